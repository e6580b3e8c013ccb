/*
 * Pins down the entity layer over Firebird: the statement texts it builds, how named parameters
 * become question marks, and how values, nulls, blobs and errors travel between entity fields and
 * table rows. The EntityTest cases run on the fixture's connection, which entities use unless they
 * are given another. Where it matters what was stored, a row is usually written through one entity
 * and read through a second, so that a value still held in the first cannot hide a failed write.
 * Database failures mostly come back as false with a text in ErrMsg(), while misuse such as an
 * empty condition throws. The last case leaves the entities and checks the owner and mode of the
 * engine's lock folder.
 */
#include "tests/data/DbFixture.h"
#include "util/SysUtils.h"
#include "util/ykLogging.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>

TEST(EntitySql, BuilderTexts)
{
    TxA_Param p;
    // The key appears under two names: :ParamID carries the new value and :OLD_ParamID finds the
    // row, so the statement can also express a change of key.
    EXPECT_EQ(p.BuildUpdateSQL(),
              QStringLiteral("UPDATE A_Param SET ParamID = :ParamID,ParamCode = :ParamCode,ValueText = :ValueText,"
                             "ValueFloat = :ValueFloat,ValueBlob = :ValueBlob WHERE ParamID = :OLD_ParamID"));
    // The blank after the comma in the caller's list does not reach the statement.
    EXPECT_EQ(p.BuildInsertSQL(QStringLiteral("ParamCode, ValueText")),
              QStringLiteral("INSERT INTO A_Param (ParamCode,ValueText) VALUES (:ParamCode,:ValueText)"));
    EXPECT_EQ(p.BuildDeleteSQL(), QStringLiteral("DELETE FROM A_Param WHERE ParamID = :OLD_ParamID"));
    EXPECT_EQ(p.BuildRefreshSQL(),
              QStringLiteral("SELECT ParamID,ParamCode,ValueText,ValueFloat,ValueBlob FROM A_Param WHERE ParamID = :ParamID"));
    EXPECT_EQ(p.BuildSelectSQL(QStringLiteral("ParamCode")), QStringLiteral("SELECT ParamCode FROM A_Param"));

    TxA_Report r;
    // Naming one field limits the SET part only; the key is still used to find the row.
    EXPECT_EQ(r.BuildUpdateSQL(QStringLiteral("ASort")),
              QStringLiteral("UPDATE A_Report SET ASort = :ASort WHERE ReportID = :OLD_ReportID"));
    // With true the list names the fields to leave out, and the rest follow in declared order. The
    // result ends in a blank, which is part of the expected text.
    EXPECT_EQ(r.FieldListText(QStringLiteral("Content"), true),
              QStringLiteral("ReportID,RptType,RptName,ASort,SenderName,SenderCode,CTime "));
    // Leaving out every field gives a wholly empty text, without that trailing blank.
    EXPECT_EQ(r.FieldListText(r.FieldList().join(QLatin1Char(',')), true), QString());
    EXPECT_EQ(r.FieldListText(QStringLiteral("RptName,ASort")), QStringLiteral("RptName,ASort"));

    TxA_CustAddr a;
    EXPECT_EQ(a.FieldList().size(), 28);
    // One character per field in field order, 1 for null and 0 for a value, so a new entity with
    // 28 fields shows 28 ones.
    EXPECT_EQ(a.NullFlag(), QString(28, QLatin1Char('1')));
    // One digit per field as well; comparing the whole text makes an added, removed or retyped
    // field show up here.
    EXPECT_EQ(a.TypeFlag(), QStringLiteral("2121111111111111111111212114"));
    a.SetRecvName(QStringLiteral("张三"));
    EXPECT_EQ(a.NullFlag().count(QLatin1Char('0')), 1);
    EXPECT_FALSE(a.IsNull(QStringLiteral("RecvName")));
}

TEST(EntitySql, NamedParametersSkipQuotesAndComments)
{
    QStringList names;
    // Four colons here are not parameters: those inside the string literal, the quoted identifier,
    // the line comment and the block comment. The line comment ends at the newline, so :A right
    // after it counts again.
    const QString out = FbStatement::ParseParams(
        QStringLiteral("SELECT ':x', \"a:b\" FROM T -- :c\nWHERE A = :A AND B = :OLD_B /* :d */ AND C = ?"), names);
    // A bare question mark gets an empty name, which keeps list positions equal to parameter
    // indexes: A is 0, OLD_B is 1 and the unnamed one is 2.
    EXPECT_EQ(names, (QStringList{QStringLiteral("A"), QStringLiteral("OLD_B"), QString()}));
    EXPECT_EQ(out, QStringLiteral("SELECT ':x', \"a:b\" FROM T -- :c\nWHERE A = ? AND B = ? /* :d */ AND C = ?"));
}

class EntityTest : public DbFixture {};

TEST_F(EntityTest, InsertTakesGeneratorAndWritesNulls)
{
    TxA_CustAddr a;
    a.SetRecvName(QStringLiteral("李四"));
    ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
    // Insert() draws the missing key from the generator and puts it back into the entity. The
    // values 1 and 2 hold only while nothing else has advanced that generator.
    EXPECT_EQ(a.CustAddrID(), 1);
    TxA_CustAddr b;
    b.SetRecvName(QStringLiteral("王五"));
    ASSERT_TRUE(b.Insert());
    EXPECT_EQ(b.CustAddrID(), 2);

    TxA_CustAddr r;
    ASSERT_TRUE(r.GetObject(1));
    EXPECT_EQ(r.RecvName(), QStringLiteral("李四"));
    // Fields that were never set are stored as null, not as empty text or zero.
    EXPECT_TRUE(r.IsNull(QStringLiteral("CorpName")));
    EXPECT_TRUE(r.IsNull(QStringLiteral("ALabel")));
    EXPECT_TRUE(r.IsNull(QStringLiteral("CTime")));
    EXPECT_EQ(r.Count(QStringLiteral("CorpName IS NULL AND ALabel IS NULL")), 2);
}

TEST_F(EntityTest, ValuesAndNullsOfAllTypesRoundTrip)
{
    // A leap day and a fraction of a second, so that neither the date conversion nor the
    // milliseconds can be lost unnoticed.
    const QDateTime when(QDate(2024, 2, 29), QTime(13, 45, 7, 250));
    TxA_TransItem t;
    t.SetTitle(QStringLiteral("商品 'A'"));
    t.SetQuantity(3);
    t.SetPrice(12.5);
    t.SetCTime(when);
    ASSERT_TRUE(t.Insert());

    TxA_TransItem r;
    ASSERT_TRUE(r.GetObject(t.TransItemID()));
    EXPECT_EQ(r.Title(), QStringLiteral("商品 'A'"));
    EXPECT_EQ(r.Quantity(), 3);
    EXPECT_DOUBLE_EQ(r.Price(), 12.5);
    EXPECT_EQ(r.CTime(), when);
    EXPECT_TRUE(r.IsNull(QStringLiteral("Payment")));
    EXPECT_TRUE(r.IsNull(QStringLiteral("DeliveryTime")));
    EXPECT_TRUE(r.IsNull(QStringLiteral("OuterID")));
    // A null field reads as an invalid value, which callers can tell from a stored zero.
    EXPECT_FALSE(r.GetFieldValue(QStringLiteral("Payment")).isValid());

    // Setting back to null writes a database null.
    r.SetNull(QStringLiteral("Title"));
    r.SetNull(QStringLiteral("Quantity"));
    ASSERT_TRUE(r.Update());
    EXPECT_EQ(r.Count(QStringLiteral("Title IS NULL AND Quantity IS NULL")), 1);

    TxA_Param p;
    p.SetParamCode(QStringLiteral("X"));
    // The length has to be given: the first byte is zero, and without a length the array would end
    // there and be empty.
    p.SetValueBlob(QByteArray("\x00\x01\xff", 3));
    ASSERT_TRUE(p.Insert());
    TxA_Param q;
    ASSERT_TRUE(q.GetObject(QStringLiteral("ParamCode = ?"), {QStringLiteral("X")}));
    EXPECT_EQ(q.ValueBlob(), QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(q.IsNull(QStringLiteral("ValueFloat")));
    EXPECT_TRUE(q.IsNull(QStringLiteral("ValueText")));

    // An empty byte array leaves the bytes; null clears them.
    q.SetFieldValue(QStringLiteral("ValueBlob"), QByteArray());
    EXPECT_EQ(q.ValueBlob().size(), 3);
    q.SetNull(QStringLiteral("ValueBlob"));
    ASSERT_TRUE(q.Update());
    EXPECT_EQ(q.Count(QStringLiteral("ValueBlob IS NULL")), 1);
}

TEST_F(EntityTest, GetObjectWithoutMatchClearsAndAggregatesOverNoRows)
{
    TxA_CustAddr a;
    // Gives the entity something to lose, so the 28 ones below prove that a lookup without a match
    // clears it.
    a.SetRecvName(QStringLiteral("loaded"));
    EXPECT_FALSE(a.GetObject(QStringLiteral("CustAddrID = ?"), {12345}));
    EXPECT_EQ(a.NullFlag(), QString(28, QLatin1Char('1')));
    // No match and a failed query both return false; the empty ErrMsg() is what tells them apart.
    EXPECT_TRUE(a.ErrMsg().isEmpty());

    EXPECT_FALSE(a.Exists(QStringLiteral("RecvName = ?"), {QStringLiteral("nobody")}));
    EXPECT_EQ(a.Sum(QStringLiteral("ALabel")), 0.0);
    // SQL yields null for both aggregates over no rows. Sum() turns that into 0.0, while Max()
    // hands it on as an invalid value.
    EXPECT_FALSE(a.Max(QStringLiteral("CustAddrID")).isValid());
    EXPECT_EQ(a.Count(), 0);
}

TEST_F(EntityTest, DatabaseErrorsLandInErrMsgAndAssertionsThrow)
{
    TxA_CustAddr a;
    EXPECT_FALSE(a.GetObject(QStringLiteral("NoSuchColumn = 1"), {}));
    EXPECT_TRUE(a.ErrMsg().startsWith(QStringLiteral("Error on GetObject:\r\n")));
    // Firebird folds unquoted names to upper case, so the message does not spell the column as the
    // condition did.
    EXPECT_TRUE(a.ErrMsg().contains(QStringLiteral("NOSUCHCOLUMN")));

    a.SetCustAddrID(1);
    a.SetRecvName(QString(300, QLatin1Char('x'))); // longer than the column
    EXPECT_FALSE(a.Insert());
    EXPECT_TRUE(a.ErrMsg().startsWith(QStringLiteral("Error on Insert:\r\n")));

    EXPECT_FALSE(a.ExecSQL(QStringLiteral("UPDATE NoTable SET X = 1")));
    EXPECT_FALSE(a.ExecFetch(QStringLiteral("SELECT bad FROM RDB$DATABASE")).isValid());
    // Count() throws where ExecSQL() returns false and ExecFetch() an invalid value; a returned 0
    // could be mistaken for an empty result.
    EXPECT_THROW(a.Count(QStringLiteral("bad syntax here")), EConvertError);

    TxA_CustAddr b;
    // An empty condition would match the whole table, which for Delete() means every row, so both
    // calls refuse it.
    EXPECT_THROW(b.GetObject(QString(), {}), EAssertionFailed);
    EXPECT_THROW(b.Delete(QString(), {}), EAssertionFailed);
    // Nothing was loaded into b, so there is no key to say which row is meant.
    EXPECT_THROW(b.Update(), EAssertionFailed);
    EXPECT_THROW(b.BlobWrite(QStringLiteral("Content"), QByteArray()), EAssertionFailed);
}

TEST_F(EntityTest, UpdateDeleteAndParametersNeverChangeTheStatement)
{
    TxA_Report r;
    const int shipped = r.Count(); // the seed and the built-in templates
    r.SetRptType(1);
    // Pasted into the statement, this name would close the quote and start a DELETE. Bound as a
    // parameter it is plain text, which the lookup finds again and the count of shipped + 1
    // confirms.
    r.SetRptName(QStringLiteral("x'; DELETE FROM A_Report; --"));
    ASSERT_TRUE(r.Insert());
    r.SetASort(77);
    // Works without a reload because Insert() left the new key in the entity.
    ASSERT_TRUE(r.Update(QStringLiteral("ASort")));
    TxA_Report s;
    ASSERT_TRUE(s.GetObject(QStringLiteral("RptName = ?"), {QStringLiteral("x'; DELETE FROM A_Report; --")}));
    EXPECT_EQ(s.ASort(), 77);
    EXPECT_EQ(s.Count(), shipped + 1);
    ASSERT_TRUE(s.Delete());
    EXPECT_EQ(s.Count(), shipped);
}

TEST_F(EntityTest, BlobsRoundTripAndEmptyBlobWritesNoFile)
{
    TxA_Report r;
    // Blob calls find their row by the entity's key, so a report has to be loaded first.
    ASSERT_TRUE(r.GetObject(QStringLiteral("RptType = 10"), {}));
    // 200000 bytes are more than the 65535 one blob segment can hold, so the content travels in
    // pieces. As 7 is odd, i * 7 runs through all 256 byte values, zero included.
    QByteArray big(200000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    QBuffer in(&big);
    in.open(QIODevice::ReadOnly);
    ASSERT_TRUE(r.BlobLoadFromStream(QStringLiteral("Content"), in));
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(r.BlobSaveToStream(QStringLiteral("Content"), out));
    EXPECT_EQ(out.data(), big);

    const QString file = db.dir->path() + QStringLiteral("/blob.bin");
    ASSERT_TRUE(r.BlobSaveToFile(QStringLiteral("Content"), file));
    EXPECT_EQ(QFileInfo(file).size(), big.size());

    ASSERT_TRUE(r.BlobWrite(QStringLiteral("Content"), QByteArray()));
    const QString none = db.dir->path() + QStringLiteral("/none.bin");
    // The last argument decides about an empty blob: true returns false and creates no file, false
    // writes a file of size 0.
    EXPECT_FALSE(r.BlobSaveToFile(QStringLiteral("Content"), none, true));
    EXPECT_FALSE(QFile::exists(none));
    EXPECT_TRUE(r.BlobSaveToFile(QStringLiteral("Content"), none, false));
    EXPECT_EQ(QFileInfo(none).size(), 0);
    // The same flag on loading refuses the empty file just written.
    EXPECT_FALSE(r.BlobLoadFromFile(QStringLiteral("Content"), none, true));

    // No row has this key, and the read must say so instead of passing for an empty blob.
    r.SetReportID(999);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_FALSE(r.BlobSaveToStream(QStringLiteral("Content"), sink));
}

TEST_F(EntityTest, SecondWriterOfOneRowTriesAgainThenSaysSoInChinese)
{
    TxA_Param p;
    p.SetParamCode(QStringLiteral("Shared"));
    ASSERT_TRUE(p.Insert());

    // A conflict needs two transactions, so the second writer gets a connection of its own.
    auto second = openSecond();
    p.SetAutoCommit(false); // keep the first writer's change uncommitted
    p.SetValueText(QStringLiteral("first"));
    ASSERT_TRUE(p.Update());

    int retries = 0;
    SetLockConflictRetryHook([&](int) { ++retries; });
    TxA_Param q(second.get());
    // Reading is not blocked by the uncommitted change; q sees the last committed version, and
    // only its Update() collides.
    ASSERT_TRUE(q.GetObject(p.ParamID()));
    q.SetValueText(QStringLiteral("second"));
    EXPECT_FALSE(q.Update()); // nowait: each try fails at once, the first writer keeps the row
    // The hook holds a reference to the local counter, so it is removed before the test can
    // return.
    SetLockConflictRetryHook({});
    // The hook counts retries and the first try is none, so the number is one less than the tries.
    EXPECT_EQ(retries, kLockConflictTries - 1);
    EXPECT_TRUE(q.ErrMsg().endsWith(LockConflictText())) << q.ErrMsg().toStdString();
    EXPECT_FALSE(q.ErrMsg().contains(QStringLiteral("deadlock"))) << q.ErrMsg().toStdString();
    // The engine's own words are kept for whoever reads the log.
    QFile log(Logger().FileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    // The log holds UTF-16 text, two bytes to a code unit, hence half the byte count as length.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    EXPECT_TRUE(text.contains(QStringLiteral("update conflicts with concurrent update")));
    // Ends the transaction that SetAutoCommit(false) left open and gives the row free.
    p.Commit();
}

TEST_F(EntityTest, BlobFromStreamTakesTheWholeStreamWhereverItStands)
{
    TxA_Report r;
    ASSERT_TRUE(r.GetObject(QStringLiteral("RptType = 10"), {}));
    // A stream just filled by a writer stands at its end.
    QBuffer saved;
    saved.open(QIODevice::ReadWrite);
    saved.write(QByteArray("template bytes"));
    // Makes sure of the starting point: reading on from here would deliver no bytes at all.
    ASSERT_TRUE(saved.atEnd());
    ASSERT_TRUE(r.BlobLoadFromStream(QStringLiteral("Content"), saved)) << r.ErrMsg().toStdString();
    QByteArray stored;
    ASSERT_TRUE(r.BlobRead(QStringLiteral("Content"), stored));
    EXPECT_EQ(stored, QByteArray("template bytes"));

    // ... and one read half-way.
    saved.seek(9);
    // Position 9 lies just behind "template ", so a load from the current position would store
    // only "bytes".
    ASSERT_TRUE(r.BlobLoadFromStream(QStringLiteral("Content"), saved));
    ASSERT_TRUE(r.BlobRead(QStringLiteral("Content"), stored));
    EXPECT_EQ(stored, QByteArray("template bytes"));
}

TEST_F(EntityTest, ParametersNotSetByALaterCallAreNull)
{
    TxA_Param p;
    const QString insert = QStringLiteral(
        "INSERT INTO A_Param (ParamID, ParamCode, ValueText, ValueFloat) VALUES (GEN_ID(Gen_ParamID, 1), :C, :T, :F)");
    // The values fill :C, :T and :F by position.
    ASSERT_TRUE(p.ExecSQL(insert, {QStringLiteral("first"), QStringLiteral("secret"), 1.5})) << p.ErrMsg().toStdString();
    // One value for three parameters: :T and :F must become null and not keep "secret" and 1.5
    // from the run before.
    ASSERT_TRUE(p.ExecSQL(insert, {QStringLiteral("second")})) << p.ErrMsg().toStdString();
    ASSERT_TRUE(p.GetObject(QStringLiteral("ParamCode = ?"), {QStringLiteral("second")}));
    EXPECT_TRUE(p.IsNull(QStringLiteral("ValueText")));
    EXPECT_TRUE(p.IsNull(QStringLiteral("ValueFloat")));

    // The same on the statement itself, and through a cached statement
    // that other texts pushed aside in between.
    const QString count = QStringLiteral("SELECT COUNT(*) FROM A_Param WHERE ParamCode = :C OR ParamID > :MinID");
    // With :MinID at 0 the second half of the condition matches every row, so the result equals
    // the plain count.
    EXPECT_EQ(p.ExecFetch(count, {QStringLiteral("first"), 0}).toInt(), p.Count());
    p.Count(QStringLiteral("ParamID > 0"));
    // Now :MinID is null, and a comparison with null is never true, so only the row coded "first"
    // counts. A leftover 0 would count the whole table.
    EXPECT_EQ(p.ExecFetch(count, {QStringLiteral("first")}).toInt(), 1);

    FbStatement st(&conn->Database());
    st.Prepare(count);
    st.SetParam(0, QStringLiteral("x"));
    st.SetParam(1, 0);
    // Preparing the same text again has to drop both parameters set above; with the old 0 in place
    // the result would not be 1.
    st.Prepare(count);
    st.SetParam(0, QStringLiteral("first"));
    st.Execute();
    ASSERT_TRUE(st.Next());
    EXPECT_EQ(st.Value(0).toInt(), 1);
    st.Close();
}

TEST_F(EntityTest, DatabaseErrorsAreProgramErrors)
{
    // Checked at compile time, because handlers written for EykError rely on it to catch database
    // errors too.
    static_assert(std::is_base_of_v<EykError, EDatabaseError>);
    FbStatement st(&conn->Database());
    try {
        st.Prepare(QStringLiteral("SELECT NoSuchColumn FROM A_Param"));
        // Without this line the test would pass when Prepare() throws nothing.
        FAIL() << "prepared a statement over a column that does not exist";
    } catch (const EykError &e) {
        // Catching by reference keeps the real type of the exception, so the cast can reach
        // GdsCode().
        const auto *db = dynamic_cast<const EDatabaseError *>(&e);
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->Message().contains(QStringLiteral("NOSUCHCOLUMN"))) << db->Message().toStdString();
        EXPECT_EQ(e.message(), db->Message());
        EXPECT_NE(db->GdsCode(), 0);
    }
}

TEST_F(EntityTest, InvalidDateTimesNeverReachTheTable)
{
    TxA_CustAddr a;
    a.SetRecvName(QStringLiteral("日期"));
    // Through the field setter: refused at once, the field keeps its value.
    EXPECT_THROW(a.SetFieldValue(QStringLiteral("CTime"), QStringLiteral("昨天")), EConvertError);
    // Numbers are accepted as dates too, as the DateTimeToDouble() value further down shows, but
    // this one lies far outside any calendar.
    EXPECT_THROW(a.SetFieldValue(QStringLiteral("CTime"), 1e300), EConvertError);
    EXPECT_TRUE(a.IsNull(QStringLiteral("CTime")));
    a.SetFieldValue(QStringLiteral("CTime"), QStringLiteral("2024-05-01 08:30:00"));
    EXPECT_EQ(a.CTime(), QDateTime(QDate(2024, 5, 1), QTime(8, 30)));

    // Through the typed setter: the write is refused before the engine sees it.
    a.SetCTime(QDateTime());
    // The typed setter took the invalid date without complaint, so the check falls to Insert(),
    // whose message names the field.
    EXPECT_FALSE(a.Insert());
    EXPECT_TRUE(a.ErrMsg().contains(QStringLiteral("CTime"))) << a.ErrMsg().toStdString();
    EXPECT_EQ(a.Count(), 0);

    // Bound parameters and row sets refuse the same values.
    EXPECT_FALSE(a.ExecSQL(QStringLiteral("UPDATE A_CustAddr SET CTime = :T"), {QStringLiteral("not a date")}));
    EXPECT_TRUE(a.ErrMsg().contains(QStringLiteral("not a date"))) << a.ErrMsg().toStdString();
    EXPECT_FALSE(a.ExecSQL(QStringLiteral("UPDATE A_CustAddr SET CTime = :T"), {-1e18}));

    // Replaces the invalid date still held by the entity, without which this Insert() would fail
    // like the last.
    a.SetCTime(QDateTime(QDate(2024, 5, 1), QTime(8, 30)));
    ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
    TykDataSet ds;
    ASSERT_TRUE(a.OpenDataSet(ds));
    ds.Edit();
    // February has no day 31. The refusal leaves the row in edit state, so the next assignment and
    // Post() go through without another Edit().
    EXPECT_THROW(ds.SetFieldValue(QStringLiteral("CTime"), QStringLiteral("31/02/2024")), EDatabaseError);
    ds.SetFieldValue(QStringLiteral("CTime"), DateTimeToDouble(QDateTime(QDate(2024, 6, 2), QTime(9, 0))));
    ds.Post();
    TxA_CustAddr r;
    ASSERT_TRUE(r.GetObject(a.CustAddrID()));
    EXPECT_EQ(r.CTime(), QDateTime(QDate(2024, 6, 2), QTime(9, 0)));
}

TEST_F(EntityTest, FailedBlobSaveKeepsTheOldFileAndSaysWhy)
{
    TxA_Report r;
    ASSERT_TRUE(r.GetObject(QStringLiteral("RptType = 10"), {}));
    // Well above the limit of 64 * 1024 = 65536 bytes set below, so the save breaks off partway.
    QByteArray big(300000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 13);
    ASSERT_TRUE(r.BlobWrite(QStringLiteral("Content"), big));

    const QString file = db.dir->path() + QStringLiteral("/export.prp");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous export");
    }
    {
        // The limit ends with this block; the last save of the test needs to write all 300000
        // bytes.
        FileSizeLimit limit(64 * 1024);
        EXPECT_FALSE(r.BlobSaveToFile(QStringLiteral("Content"), file));
    }
    EXPECT_TRUE(r.ErrMsg().contains(file)) << r.ErrMsg().toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The old export survives a write that stopped partway, so the target must not be touched
    // until the new content is complete.
    EXPECT_EQ(f.readAll(), QByteArray("previous export"));
    f.close();
    // The wildcard also finds a partial file left next to the target under a name with the same
    // beginning.
    EXPECT_EQ(QDir(db.dir->path()).entryList({QStringLiteral("export*")}, QDir::Files),
              QStringList{QStringLiteral("export.prp")});

    ASSERT_TRUE(r.BlobSaveToFile(QStringLiteral("Content"), file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), big);
}

TEST(LockFolder, FallbackIsPrivateAndAnotherUsersFolderIsRefused)
{
    QTemporaryDir tmp;
    // The effective user id in the name gives users who share a temporary folder separate folders.
    const QString base = tmp.path() + QStringLiteral("/brivane-%1").arg(::geteuid());
    // Uses lstat so that a symbolic link is reported itself and not the folder it points to.
    auto mode = [](const QString &p) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
        return st.st_mode & 07777;
    };

    // No runtime folder: made private in the temporary folder.
    QString folder;
    // The returned text is the reason for a refusal and is empty on success; the path comes back
    // through the last argument.
    EXPECT_EQ(PrepareFirebirdLockFolder(QString(), tmp.path(), folder), QString());
    EXPECT_EQ(folder, base + QStringLiteral("/brivane-firebird"));
    EXPECT_EQ(mode(base), 0700u);
    EXPECT_EQ(mode(folder), 0700u);

    // Ours but left open to others (an older version, a umask): closed.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0777), 0);
    EXPECT_EQ(PrepareFirebirdLockFolder(QString(), tmp.path(), folder), QString());
    EXPECT_EQ(mode(base), 0700u);

    // Made in advance by somebody else, or a link to elsewhere: not used.
    const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
    // Giving a folder away takes root rights, so this step needs the test to run as root. The
    // other id differs from ours even when we are 65534 ourselves.
    ASSERT_EQ(::chown(QFile::encodeName(base).constData(), other, other), 0);
    QString why = PrepareFirebirdLockFolder(QString(), tmp.path(), folder);
    // The variable still held the path of the successful call, so a refusal has to empty it or the
    // caller would go on with a folder that was turned down.
    EXPECT_TRUE(folder.isEmpty());
    EXPECT_TRUE(why.contains(base) && why.contains(QStringLiteral("其他用户"))) << why.toStdString();

    QTemporaryDir tmp2, elsewhere;
    // The target is a private folder of our own, so only a look at the link itself can lead to the
    // refusal.
    ASSERT_TRUE(QFile::link(elsewhere.path(), tmp2.path() + QStringLiteral("/brivane-%1").arg(::geteuid())));
    why = PrepareFirebirdLockFolder(QString(), tmp2.path(), folder);
    EXPECT_TRUE(folder.isEmpty());
    EXPECT_FALSE(why.isEmpty());

    // With a runtime folder only our own sub-folder is made there.
    QTemporaryDir run;
    // The refused link still sits in tmp2, so success here shows that the temporary folder plays
    // no part once a runtime folder is given.
    EXPECT_EQ(PrepareFirebirdLockFolder(run.path(), tmp2.path(), folder), QString());
    EXPECT_EQ(folder, run.path() + QStringLiteral("/brivane-firebird"));
    EXPECT_EQ(mode(folder), 0700u);
}
