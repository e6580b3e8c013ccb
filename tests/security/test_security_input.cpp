// Text from outside — a workbook, the older product's database, a name the
// user types — reaches SQL only as a bound parameter or a quoted literal.
// Each path gets values built to break out of a literal, a LIKE pattern or
// a comment, in Chinese too, and must store them exactly and leave the rest
// of the database alone.
#include "addressbook/CustomQuery.h"
#include "data/Entities.h"
#include "data/FbClient.h"
#include "data/ykEntityFB.h"
#include "import/ImpExcel.h"
#include "import/TarnwellImp.h"
#include "settings/U_Param.h"
#include "tests/TestSupport.h"
#include "tests/import/WorkbookFixtures.h"
#include "tools/MakeTarnwell/TarnwellFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One per imported field; all fit the narrowest column (20 characters).
const QStringList kHostile = {
    QStringLiteral("O'Brien -- ;"),
    QStringLiteral("50% 折扣_"),
    QStringLiteral("');DROP TABLE X;--"),
    QStringLiteral("张三'\"\\"),
    QStringLiteral("x' OR '1'='1"),
    QStringLiteral("%' ESCAPE '\\"),
    QStringLiteral("广州；路1号 -- %"),
    QStringLiteral("' || '中文' || '"),
    QStringLiteral("%1 %2 ''"),
    QStringLiteral(";-- 收货人 ;"),
    QStringLiteral("a_b%c'd /* x"),
    QStringLiteral("*/ '' ; 李四"),
};

// Runs the text as it stands, with no parameters, and copies the whole result into memory, one
// list per row in column order. The statement is finished when the function returns, so callers
// may change the same tables next.
QList<QVariantList> selectRows(TykIBConn &conn, const QString &sql)
{
    FbStatement st(&conn.Database());
    st.Prepare(sql);
    st.Execute();
    QList<QVariantList> out;
    while (st.Next()) {
        QVariantList r;
        for (int i = 0; i < st.ColumnCount(); ++i)
            r << st.Value(i);
        out << r;
    }
    return out;
}

// Gives each test its own database holding one known row, and remembers the table names. A test
// stores its hostile texts, reads them back through addresses() or selectRows(), and ends with
// expectIntact() to show that nothing else changed.
class HostileTextTest : public ::testing::Test {
protected:
    // The order matters: the connection must be open before the entities are pointed at it, and
    // the table list is taken before the test stores anything.
    void SetUp() override
    {
        db = MakeTestDatabase();
        conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), db.file, QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn->ConnectDB(true)) << conn->ErrMsg().toStdString();
        // Entities share this one static pointer, which TearDown has to clear again.
        TykEntityFB::SetDBConn(conn.get());
        // A row that any statement breaking out of its literal would hit.
        TxA_CustAddr canary(conn.get());
        // The key is drawn from the generator before Insert, so imported rows get theirs from
        // later on.
        canary.SetCustAddrID(canary.GetGenValue());
        canary.SetRecvName(QStringLiteral("金丝雀"));
        ASSERT_TRUE(canary.Insert()) << canary.ErrMsg().toStdString();
        tablesBefore = tables();
        ASSERT_TRUE(tablesBefore.contains(QStringLiteral("A_CUSTADDR")));
    }
    void TearDown() override
    {
        // Cleared before the connection is destroyed, so that the shared pointer does not outlive
        // what it points to.
        TykEntityFB::SetDBConn(nullptr);
        conn.reset();
    }

    // RDB$SYSTEM_FLAG = 0 leaves out the engine's own tables. The names are trimmed because the
    // system table may pad them with blanks, and sorted so that two lists can be compared
    // directly.
    QStringList tables()
    {
        QStringList out;
        for (const QVariantList &r : selectRows(*conn, QStringLiteral("SELECT TRIM(RDB$RELATION_NAME) FROM "
                                                                      "RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                                                                      "ORDER BY 1")))
            out << r.value(0).toString();
        return out;
    }
    // A dropped or added table shows in the list. The count of exactly 1 catches a canary that was
    // deleted, renamed or stored twice.
    void expectIntact()
    {
        EXPECT_EQ(tables(), tablesBefore);
        const auto rows =
            selectRows(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '金丝雀'"));
        // Asserted first, because the next line indexes the row.
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].value(0).toInt(), 1) << "the row that was there before";
    }
    // The named columns of every address but the canary, in key order.
    QList<QStringList> addresses(const QStringList &columns)
    {
        QList<QStringList> out;
        // IS DISTINCT FROM also keeps rows whose RecvName is null, which a plain <> would drop
        // without notice. The column names are joined in as text, which works because they come
        // from the code and not from the hostile values. A null cell reads back as an empty
        // string.
        for (const QVariantList &r :
             selectRows(*conn, QStringLiteral("SELECT %1 FROM A_CustAddr WHERE RecvName IS DISTINCT FROM '金丝雀' "
                                              "ORDER BY CustAddrID")
                                   .arg(columns.join(QLatin1Char(','))))) {
            QStringList cells;
            for (const QVariant &v : r)
                cells << v.toString();
            out << cells;
        }
        return out;
    }

    TestDatabase db;
    std::unique_ptr<TykIBConn> conn;
    QStringList tablesBefore;
};

} // namespace

TEST_F(HostileTextTest, WorkbookCellsAreStoredExactly)
{
    const QVector<TImpField> &fields = ImpFields();
    // The loop below indexes kHostile by field number, so a field added without a new text must
    // stop the test here.
    ASSERT_EQ(fields.size(), kHostile.size());
    TFixtureRow header, row, shifted;
    QStringList columns;
    for (int i = 0; i < fields.size(); ++i) {
        header << fields[i].DefaultName;
        row << kHostile[i];
        // Shifted by five places so that every text is tried in a second column: field 0 gets text
        // 5, and field 7 gets text (7 + 5) % 12 = 0.
        shifted << kHostile[(i + 5) % kHostile.size()];
        columns << fields[i].Field;
    }
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("book.csv"));
    {
        // The block closes the file, and so flushes it, before the import opens it.
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FixtureCsvText({header, row, shifted}).toUtf8());
    }
    const QString xlsx = dir.filePath(QStringLiteral("book.xlsx"));
    // The sheet's name is hostile as well, since it is one more text that comes from the workbook.
    ASSERT_TRUE(WriteFixtureXlsx(xlsx, {TFixtureSheet{QStringLiteral("地址'; --"), {header, row, shifted}}}));

    // Both files go into the same database with the same rows, so the table holds two addresses
    // after the first pass and four after the second. Each import must insert both rows even
    // though equal ones are already there.
    for (const QString &file : {csv, xlsx}) {
        SCOPED_TRACE(file.toStdString());
        TImportResult result;
        QString error;
        ASSERT_TRUE(ImportAddressFile(file, QString(), result, error, conn.get())) << error.toStdString();
        EXPECT_TRUE(result.Completed) << result.Error.toStdString();
        EXPECT_EQ(result.Inserted, 2) << result.SkipReasons.join(QLatin1Char('\n')).toStdString();
        QList<QStringList> want;
        for (const TFixtureRow &r : {row, shifted}) {
            QStringList cells;
            for (const QVariant &v : r)
                cells << v.toString();
            want << cells;
        }
        // Takes the last two rows in key order, which are the ones this pass added; the earlier
        // pass may have left others before them.
        EXPECT_EQ(addresses(columns).mid(addresses(columns).size() - 2), want);
        expectIntact();
    }
}

TEST_F(HostileTextTest, OlderDatabaseTextsAreStoredExactly)
{
    TTarnwellFixture old = StandardTarnwellFixture(2, 0);
    // The standard addresses are removed so that the one below is the only row the import can
    // bring in.
    old.Addrs.clear();
    TTarnwellAddr a;
    a.Id = 1;
    a.RecvMan = kHostile[0];
    a.Mobile = kHostile[1];
    a.Tel = kHostile[2];
    a.Postcode = kHostile[3];
    a.RecvAddr = kHostile[4];
    a.CorpName = kHostile[5];
    // The six free fields take texts 6 to 11, so with the six named fields above each of the
    // twelve texts is used once.
    for (int i = 0; i < 6; ++i)
        a.F[i] = kHostile[6 + i];
    old.Addrs << a;
    // The iterator is not const, because the report's name is changed in place. It must be checked
    // against end() before it is followed.
    const auto waybill = std::find_if(old.Reports.begin(), old.Reports.end(),
                                      [](const TTarnwellReport &r) { return r.AType == 1; });
    ASSERT_NE(waybill, old.Reports.end());
    waybill->Name = QStringLiteral("圆通'); DELETE FROM A_Report; --");

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Tarnwell.fdb"));
    WriteTarnwellDatabase(file, old);
    TAppParam settings(conn.get());
    {
        // The importer is destroyed at the end of the block, before the results are read.
        TTarnwellImp imp(conn.get(), &settings);
        ASSERT_TRUE(imp.ConnectDB(file)) << imp.ErrMessage().toStdString();
        ASSERT_TRUE(imp.DoImp()) << imp.ErrMessage().toStdString();
    }
    // Listed in the order the texts were handed out, so the single stored row can be compared with
    // kHostile as a whole.
    const QStringList columns{QStringLiteral("RecvName"), QStringLiteral("RecvMobile"), QStringLiteral("RecvTel"),
                              QStringLiteral("RecvZip"),  QStringLiteral("RecvAddr"),   QStringLiteral("CorpName"),
                              QStringLiteral("F1"),       QStringLiteral("F2"),         QStringLiteral("F3"),
                              QStringLiteral("F4"),       QStringLiteral("F5"),         QStringLiteral("F6")};
    EXPECT_EQ(addresses(columns), QList<QStringList>{kHostile});
    // The doubled quote is SQL's spelling of one quote inside a literal, so this looks for the
    // name exactly as it was given to the fixture.
    const auto names = selectRows(*conn, QStringLiteral("SELECT COUNT(*) FROM A_Report WHERE RptName = "
                                                        "'圆通''); DELETE FROM A_Report; --'"));
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0].value(0).toInt(), 1);
    expectIntact();
}

TEST_F(HostileTextTest, SavedQueryNamesAndConditionsComeBackExactly)
{
    // A valid condition that itself holds a quote and a comment mark. It is stored here as text
    // and not run.
    const QString condition = QStringLiteral("(RecvName LIKE '%''; --%')");
    {
        // The owner's name is hostile too, and must be the same in both objects for the second to
        // find what the first saved. The block ends the first one, so the second has only the
        // database to read from.
        TCustomQueryStrings saved(nullptr, QStringLiteral("TfrmCustAddr'; --"), conn.get());
        for (const QString &name : kHostile)
            saved.AddItem(name, condition);
        ASSERT_TRUE(saved.Save()) << saved.ErrMsg().toStdString();
    }
    TCustomQueryStrings again(nullptr, QStringLiteral("TfrmCustAddr'; --"), conn.get());
    ASSERT_TRUE(again.Load()) << again.ErrMsg().toStdString();
    // Asserted because the loop indexes by position; it also expects the queries back in the order
    // they were added.
    ASSERT_EQ(again.Count(), kHostile.size());
    for (int i = 0; i < kHostile.size(); ++i) {
        SCOPED_TRACE(kHostile[i].toStdString());
        // "=" is the one character a name cannot hold; it is spelt out.
        QString name = kHostile[i];
        // Only the text "x' OR '1'='1" is affected; it comes back as "x' OR '1'等于'1".
        name.replace(QLatin1Char('='), QStringLiteral("等于"));
        EXPECT_EQ(again.Name(i), name);
        EXPECT_EQ(again.Filter(i), condition);
    }
    expectIntact();
}
