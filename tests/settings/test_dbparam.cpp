#include "settings/U_DBParam.h"
#include "tests/data/DbFixture.h"
#include "util/AnsiText.h"

#include <cmath>

namespace {

class DBParamTest : public DbFixture {
protected:
    static std::shared_ptr<TxDBIniFile> openStore(TykIBConn *c)
    {
        auto store = std::make_shared<TxDBIniFile>();
        store->SetDBConn(c);
        return store;
    }
    int rowsNamed(const QString &name)
    {
        TxA_Param p(conn.get());
        return p.Count(QStringLiteral("ParamCode = ?"), {name});
    }
    // A row as an older program or another tool may have left it.
    void insertRow(const QString &name, const QVariant &text, const QVariant &number)
    {
        TxA_Param p(conn.get());
        ASSERT_TRUE(p.ExecSQL(QStringLiteral("INSERT INTO A_Param (ParamID, ParamCode, ValueText, ValueFloat) "
                                             "VALUES (GEN_ID(Gen_ParamID, 1), ?, ?, ?)"),
                              {name, text, number}))
            << p.ErrMsg().toStdString();
    }
};

} // namespace

TEST_F(DBParamTest, WritesOfOneNameMakeOneRowAndWaitForUpdateFile)
{
    auto store = openStore(conn.get());
    store->WriteString(QStringLiteral("SendName"), QStringLiteral("张三"));
    store->WriteString(QStringLiteral("SendName"), QStringLiteral("李四"));
    store->WriteFloat(QStringLiteral("SendName"), 2.5);
    // Names are compared exactly: another spelling is another row.
    store->WriteString(QStringLiteral("sendname"), QStringLiteral("other"));
    EXPECT_EQ(store->ReadString(QStringLiteral("SendName"), QString()), QStringLiteral("李四"));
    EXPECT_TRUE(store->UpdatesPending());
    EXPECT_EQ(rowsNamed(QStringLiteral("SendName")), 0);

    store->UpdateFile();
    EXPECT_FALSE(store->UpdatesPending());
    EXPECT_EQ(rowsNamed(QStringLiteral("SendName")), 1);
    EXPECT_EQ(rowsNamed(QStringLiteral("sendname")), 1);

    auto c2 = openSecond();
    auto other = openStore(c2.get());
    EXPECT_EQ(other->ReadString(QStringLiteral("SendName"), QString()), QStringLiteral("李四"));
    EXPECT_EQ(other->ReadFloat(QStringLiteral("SendName"), 0), 2.5);
    EXPECT_EQ(other->ReadString(QStringLiteral("sendname"), QString()), QStringLiteral("other"));
    EXPECT_EQ(other->ReadString(QStringLiteral("SENDNAME"), QStringLiteral("d")), QStringLiteral("d"));
}

TEST_F(DBParamTest, NumbersReadFromTheStoredFloat)
{
    insertRow(QStringLiteral("On"), QVariant(), 1.0);
    insertRow(QStringLiteral("Off"), QVariant(), 0.0);
    insertRow(QStringLiteral("Near"), QVariant(), 2.6);
    insertRow(QStringLiteral("Huge"), QVariant(), 1e20);
    conn->CommitRetaining();
    auto store = openStore(conn.get());

    const struct {
        const char *name;
        bool def, expected;
    } bools[] = {{"On", false, true}, {"Off", true, false}, {"Absent", true, true}, {"Absent", false, false}};
    for (const auto &c : bools)
        EXPECT_EQ(store->ReadBool(QString::fromUtf8(c.name), c.def), c.expected) << c.name << " " << c.def;

    EXPECT_EQ(store->ReadInteger(QStringLiteral("Near"), 0), 3);
    EXPECT_EQ(store->ReadInt64(QStringLiteral("Near"), 0), 3);
    // Out of range for a 32-bit integer: the default, not an undefined conversion.
    EXPECT_EQ(store->ReadInteger(QStringLiteral("Huge"), -1), -1);
    EXPECT_EQ(store->ReadInt64(QStringLiteral("Huge"), -1), -1);

    store->WriteInt64(QStringLiteral("Big"), qint64(1) << 40);
    store->WriteBool(QStringLiteral("Flag"), true);
    EXPECT_EQ(store->ReadInt64(QStringLiteral("Big"), 0), qint64(1) << 40);
    EXPECT_EQ(store->ReadFloat(QStringLiteral("Flag"), 0), 1.0);
}

TEST_F(DBParamTest, LongTextAndDatesRoundTrip)
{
    auto store = openStore(conn.get());
    const QString longText = QStringLiteral("第一行 line\r\n").repeated(800);
    const QDateTime when(QDate(2023, 11, 30), QTime(23, 59, 58, 500));
    store->WriteLongString(QStringLiteral("Memo"), longText);
    store->WriteDateTime(QStringLiteral("When"), when);
    store->UpdateFile();

    // A blob the old program wrote in its code page.
    TxA_Param legacy(conn.get());
    legacy.SetParamCode(QStringLiteral("OldMemo"));
    ASSERT_TRUE(legacy.InsertEx(QStringLiteral("ValueBlob"))) << legacy.ErrMsg().toStdString();
    ASSERT_TRUE(legacy.BlobWrite(QStringLiteral("ValueBlob"), QStringToAnsi(QStringLiteral("旧的备注"))));

    auto again = openStore(conn.get());
    EXPECT_EQ(again->ReadLongString(QStringLiteral("Memo"), QString()), longText);
    EXPECT_EQ(again->ReadLongString(QStringLiteral("OldMemo"), QString()), QStringLiteral("旧的备注"));
    EXPECT_EQ(again->ReadLongString(QStringLiteral("Absent"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(again->ReadDateTime(QStringLiteral("When"), QDateTime()), when);
    // An absent date-time gives its default as it is.
    EXPECT_FALSE(again->ReadDateTime(QStringLiteral("Absent"), QDateTime()).isValid());

    // A stored number that is no date-time reads as the default; an invalid
    // date-time is not written at all.
    insertRow(QStringLiteral("Huge"), QVariant(), 1e300);
    insertRow(QStringLiteral("Beyond"), QVariant(), 2958466.0); // 10000-01-01
    auto third = openStore(conn.get());
    const QDateTime def(QDate(2020, 1, 1), QTime(0, 0));
    EXPECT_EQ(third->ReadDateTime(QStringLiteral("Huge"), def), def);
    EXPECT_EQ(third->ReadDateTime(QStringLiteral("Beyond"), def), def);
    EXPECT_THROW(third->WriteDateTime(QStringLiteral("When"), QDateTime()), EConvertError);
    EXPECT_THROW(third->WriteDateTime(QStringLiteral("When"), QDateTime(QDate(10000, 1, 1), QTime(0, 0))),
                 EConvertError);
    EXPECT_FALSE(third->UpdatesPending());
    EXPECT_EQ(third->ReadDateTime(QStringLiteral("When"), QDateTime()), when);
}

TEST_F(DBParamTest, RefreshAndDestructionDropUnappliedWrites)
{
    auto store = openStore(conn.get());
    store->WriteString(QStringLiteral("A"), QStringLiteral("1"));
    store->UpdateFile();
    store->WriteString(QStringLiteral("A"), QStringLiteral("2"));
    store->WriteString(QStringLiteral("B"), QStringLiteral("x"));
    store->Refresh();
    EXPECT_EQ(store->ReadString(QStringLiteral("A"), QString()), QStringLiteral("1"));
    EXPECT_EQ(store->ReadString(QStringLiteral("B"), QStringLiteral("d")), QStringLiteral("d"));

    store->WriteString(QStringLiteral("A"), QStringLiteral("3"));
    store.reset();
    EXPECT_EQ(openStore(conn.get())->ReadString(QStringLiteral("A"), QString()), QStringLiteral("1"));
    EXPECT_EQ(rowsNamed(QStringLiteral("B")), 0);
}

TEST_F(DBParamTest, UnreadableTableGivesDefaultsAndRefusesWrites)
{
    auto store = openStore(conn.get());
    store->WriteString(QStringLiteral("A"), QStringLiteral("1"));
    store->UpdateFile();

    TykIBConn closed(conn->ConnRec()); // never connected
    EXPECT_THROW(store->SetDBConn(&closed), EDatabaseError);
    EXPECT_FALSE(store->Loaded());
    EXPECT_EQ(store->ReadString(QStringLiteral("A"), QStringLiteral("d")), QStringLiteral("d"));
    // Writing defaults over values that could not be seen would lose them.
    EXPECT_THROW(store->WriteString(QStringLiteral("A"), QStringLiteral("2")), EDatabaseError);
    EXPECT_NO_THROW(store->UpdateFile());
    EXPECT_EQ(rowsNamed(QStringLiteral("A")), 1);
}

// Two seats of a shop, each with its settings loaded at start: a save
// carries only what that seat changed, so the other seat's newer values
// survive it, even in the same row.
TEST_F(DBParamTest, SaveWritesOnlyChangedValuesOverWhatOtherSeatsSaved)
{
    insertRow(QStringLiteral("SendName"), QStringLiteral("原名"), QVariant());
    insertRow(QStringLiteral("DataLabel_3"), QStringLiteral("已填单"), 0xFF00FF);
    auto c2 = openSecond();
    auto seatA = openStore(conn.get());
    auto seatB = openStore(c2.get());

    seatB->WriteString(QStringLiteral("SendName"), QStringLiteral("乙座新名"));
    seatB->WriteInteger(QStringLiteral("DataLabel_3"), 0x00FF00);
    seatB->UpdateFile();

    // Seat A still shows the old values; its screen writes them back as
    // they were, with its own changes beside them.
    EXPECT_EQ(seatA->ReadString(QStringLiteral("SendName"), QString()), QStringLiteral("原名"));
    seatA->WriteString(QStringLiteral("SendName"), QStringLiteral("原名"));
    seatA->WriteString(QStringLiteral("DataLabel_3"), QStringLiteral("已写单"));
    seatA->WriteInteger(QStringLiteral("DataLabel_3"), 0xFF00FF);
    seatA->WriteString(QStringLiteral("SendCity"), QStringLiteral("杭州"));
    seatA->UpdateFile();

    auto fresh = openStore(c2.get());
    EXPECT_EQ(fresh->ReadString(QStringLiteral("SendName"), QString()), QStringLiteral("乙座新名"));
    EXPECT_EQ(fresh->ReadString(QStringLiteral("DataLabel_3"), QString()), QStringLiteral("已写单"));
    EXPECT_EQ(fresh->ReadInteger(QStringLiteral("DataLabel_3"), 0), 0x00FF00);
    EXPECT_EQ(fresh->ReadString(QStringLiteral("SendCity"), QString()), QStringLiteral("杭州"));
    EXPECT_EQ(rowsNamed(QStringLiteral("SendCity")), 1);
    // The save read the table again: seat A sees seat B's values now.
    EXPECT_EQ(seatA->ReadString(QStringLiteral("SendName"), QString()), QStringLiteral("乙座新名"));
    EXPECT_FALSE(seatA->UpdatesPending());

    // A name both seats store for the first time ends up in one row.
    seatA->WriteString(QStringLiteral("SendZip"), QStringLiteral("310000"));
    seatB->WriteString(QStringLiteral("SendZip"), QStringLiteral("310001"));
    seatB->UpdateFile();
    seatA->UpdateFile();
    EXPECT_EQ(rowsNamed(QStringLiteral("SendZip")), 1);
    EXPECT_EQ(openStore(c2.get())->ReadString(QStringLiteral("SendZip"), QString()), QStringLiteral("310000"));
}
