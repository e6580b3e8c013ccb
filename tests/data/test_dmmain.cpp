/*
 * Checks how the data module starts on real database files: it finds or copies the local file,
 * connects with retries, makes services and adds tables that an older file lacks. Tests pass in a
 * connect function where they count or refuse attempts, and otherwise let the engine open the
 * file. The module publishes itself and its connection through static accessors, so inner blocks
 * bound its lifetime where the state after its destruction matters. The database path and the
 * service registrations are shared by the whole process, so a test first puts the file into the
 * state it needs and takes back what it registered.
 */
#include "data/SchemaStep.h"
#include "data/dmMain.h"
#include "tests/data/DbFixture.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <sys/stat.h>

TEST(DataModule, MissingFileGivesMessageWithoutConnecting)
{
    // The path comes from the same helper the module uses; a file left by another test would let
    // the start go on to the connect function.
    QFile::remove(TDBHelper::GetDBFile());
    int attempts = 0;
    // This connect function would succeed, so a count of zero shows that the file check ends the
    // start before any attempt.
    TdmMain dm(nullptr, [&](TykIBConn &) {
        ++attempts;
        return true;
    });
    EXPECT_FALSE(dm.DBConnected());
    EXPECT_EQ(dm.ErrMessage(), QStringLiteral("数据库文件丢失，请重新安装应用程序！"));
    EXPECT_EQ(attempts, 0);
    // IBConn() is null after this failure, so callers have to check DBConnected() before they use
    // the pointer.
    EXPECT_EQ(dm.IBConn(), nullptr);
}

namespace {

// Gives an empty array for an empty file and for one that cannot be opened alike, so compare the
// result with non-empty content only.
QByteArray fileBytes(const QString &name)
{
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(DataModule, FirstStartCopiesTheSeedPrivatelyAndSaysSoOnce)
{
    ScopedSeedFolder seed;
    const QString db = TDBHelper::GetDBFile();
    QFile::remove(db);
    // The parent folder goes too, so the start has to create it before it can copy the seed.
    QDir(QFileInfo(db).absolutePath()).removeRecursively();
    {
        // The block ends the module before the file is inspected and before the second start opens
        // it.
        TdmMain dm;
        ASSERT_TRUE(dm.DBConnected()) << dm.ErrMessage().toStdString();
        EXPECT_TRUE(dm.SeedCopiedText().contains(db)) << dm.SeedCopiedText().toStdString();
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(db).constData(), &st), 0);
    // The mask drops the file type and keeps all permission bits, so 0600 means read and write for
    // the owner and nothing for anybody else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(db + QStringLiteral(".part")));
    // The next start finds its database and copies nothing.
    TdmMain again;
    EXPECT_TRUE(again.DBConnected());
    // The seed folder is still in scope here, so the empty text comes from the database being
    // present.
    EXPECT_TRUE(again.SeedCopiedText().isEmpty());
}

TEST(DataModule, AnExistingFileIsNeverReplacedByTheSeed)
{
    ScopedSeedFolder seed;
    const QString db = TDBHelper::GetDBFile();
    QDir().mkpath(QFileInfo(db).absolutePath());
    QFile::remove(db);
    {
        QFile f(db);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // These bytes are no database: the file exists, so nothing is copied, but the engine
        // cannot open it. The known pattern lets the last check prove that not one byte changed.
        f.write(QByteArray(4096, 'x'));
    }
    QString error;
    EXPECT_FALSE(TDBHelper::CopySeedDatabaseIfMissing(error));
    // False with an empty error means there was nothing to do, so a caller must read the text as
    // well as the result.
    EXPECT_TRUE(error.isEmpty());
    TdmMain dm;
    EXPECT_FALSE(dm.DBConnected());
    EXPECT_TRUE(dm.SeedCopiedText().isEmpty());
    EXPECT_EQ(fileBytes(db), QByteArray(4096, 'x'));
    QFile::remove(db);
}

TEST(DataModule, AServerSeatCopiesNothing)
{
    ScopedSeedFolder seed;
    ScopedAppConf conf({QStringLiteral("DatabaseServer=127.0.0.1/1"), QStringLiteral("DatabasePath=shop"),
                        QStringLiteral("DatabaseUser=SHOP")});
    // The seed is available and the local file is gone, so only the server settings can be what
    // prevents the copy.
    QFile::remove(TDBHelper::GetDBFile());
    QString error;
    EXPECT_FALSE(TDBHelper::CopySeedDatabaseIfMissing(error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(TDBHelper::GetDBFile()));
}

TEST(DataModule, ThirdAttemptCountsAndDefaultConnectionFollowsTheModule)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    EXPECT_TRUE(TDBHelper::GetDBFile().endsWith(QStringLiteral("/Documents/Brivane/UserData.fdb")));
    int attempts = 0;
    {
        // The short circuit keeps ConnectDB from running early: calls 1 and 2 stop at the
        // comparison, and call 3 really opens the database.
        TdmMain dm(nullptr, [&](TykIBConn &c) { return ++attempts == 3 && c.ConnectDB(true); });
        EXPECT_TRUE(dm.DBConnected());
        EXPECT_EQ(attempts, 3);
        EXPECT_EQ(TykEntityFB::DefaultConnection(), dm.IBConn());
        EXPECT_EQ(dm.IBConnStr().UserName, QStringLiteral("sysdba"));
        EXPECT_EQ(TdmMain::Instance(), &dm);

        // The print buffer is open with its fields.
        TykDataSet *buf = dm.cdsCustAddr();
        ASSERT_TRUE(buf->Active());
        EXPECT_EQ(buf->FieldCount(), 19);
        EXPECT_EQ(buf->Fields()[buf->FieldIndex(QStringLiteral("RecvAddr"))].Size, 100);
        EXPECT_EQ(buf->Fields()[buf->FieldIndex(QStringLiteral("RecvZip"))].Size, 10);
    }
    // Destruction clears both static pointers, so entities are not left with a default connection
    // that no longer exists.
    EXPECT_EQ(TykEntityFB::DefaultConnection(), nullptr);
    EXPECT_EQ(TdmMain::Instance(), nullptr);

    attempts = 0;
    TdmMain failing(nullptr, [&](TykIBConn &) {
        ++attempts;
        return false;
    });
    EXPECT_FALSE(failing.DBConnected());
    // A connect function that never succeeds is called three times and no more, so the start ends
    // instead of looping.
    EXPECT_EQ(attempts, 3);
}

TEST(DataModule, RealConnectionFailureReportsTheEngineText)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    QFile f(TDBHelper::GetDBFile());
    // The installed database is cut to zero and overwritten with text. The file check therefore
    // passes and the failure has to come from the engine.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("this is not a database");
    // Closing flushes the buffered text to disk before the engine opens the same file.
    f.close();
    TdmMain dm;
    EXPECT_FALSE(dm.DBConnected());
    EXPECT_FALSE(dm.ErrMessage().isEmpty());
    // A damaged file must not be reported as a missing one, since that message tells the user to
    // reinstall.
    EXPECT_NE(dm.ErrMessage(), QStringLiteral("数据库文件丢失，请重新安装应用程序！"));
}

class CourierTest : public DbFixture {};

TEST_F(CourierTest, RefillLeavesExactlyTheListAndFailureKeepsTheTable)
{
    TxA_DeliveryCompany c;
    for (int i = 0; i < 5; ++i) {
        // The entity is reused, so Clear() drops what the previous round left and each Insert
        // starts from a blank row.
        c.Clear();
        c.SetCompCode(QStringLiteral("OLD%1").arg(i));
        ASSERT_TRUE(c.Insert());
    }
    TCourierList list;
    for (int i = 0; i < 12; ++i)
        list << qMakePair(QStringLiteral("C%1").arg(i), QStringLiteral("快递%1").arg(i));
    // The callback fills the list and returns true to let the refill go ahead.
    ASSERT_TRUE(TDBHelper::UpdateDeliveryCompany([&](TCourierList &out) {
        out = list;
        return true;
    }));
    // Twelve and not seventeen: the five OLD rows go in the same refill that stores the new ones.
    EXPECT_EQ(c.Count(), 12);
    EXPECT_EQ(c.Count(QStringLiteral("CompCode LIKE 'OLD%'")), 0);
    ASSERT_TRUE(c.GetObject(QStringLiteral("CompCode = ?"), {QStringLiteral("C7")}));
    EXPECT_EQ(c.CompName(), QStringLiteral("快递7"));

    QString error;
    EXPECT_FALSE(TDBHelper::UpdateDeliveryCompany([](TCourierList &) { return false; }, nullptr, &error));
    EXPECT_EQ(c.Count(), 12);
    // When the callback itself reports failure, the helper adds no text of its own; the error is
    // filled when storing fails, as below.
    EXPECT_TRUE(error.isEmpty());

    // A list that cannot be stored whole changes nothing and says why.
    EXPECT_FALSE(TDBHelper::UpdateDeliveryCompany(
        [](TCourierList &out) {
            // The first pair can be stored and the second, with a code of 300 characters, cannot.
            // That NEW1 is absent afterwards shows that the refill is undone as a whole, including
            // the removal of the old rows.
            out << qMakePair(QStringLiteral("NEW1"), QStringLiteral("新快递"))
                << qMakePair(QString(300, QLatin1Char('X')), QStringLiteral("太长的编码"));
            return true;
        },
        nullptr, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("太长的编码"))) << error.toStdString();
    EXPECT_EQ(c.Count(), 12);
    EXPECT_EQ(c.Count(QStringLiteral("CompCode = 'NEW1'")), 0);
    ASSERT_TRUE(c.GetObject(QStringLiteral("CompCode = ?"), {QStringLiteral("C7")}));
}

TEST(DataModule, ServicesAreMadeAfterOpeningAndFreedBeforeTheConnection)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    QStringList log;
    // Factories are registered before a module exists and capture the local log by reference, so
    // they must be unregistered before this test returns.
    TdmMain::RegisterService(QStringLiteral("first"), [&](TdmMain &dm) {
        log << QStringLiteral("make first, default connection set: %1").arg(TykEntityFB::DefaultConnection() == dm.IBConn());
        auto *o = new QObject;
        // QObject emits destroyed from its destructor, so the entry records the connection state
        // at the moment the service is freed. Instance() must still be valid then.
        QObject::connect(o, &QObject::destroyed, [&] { log << QStringLiteral("free first, connected: %1").arg(TdmMain::Instance()->IBConn()->Connected()); });
        return o;
    });
    TdmMain::RegisterService(QStringLiteral("second"), [&](TdmMain &) {
        auto *o = new QObject;
        QObject::connect(o, &QObject::destroyed, [&] { log << QStringLiteral("free second"); });
        return o;
    });
    {
        TdmMain dm;
        ASSERT_TRUE(dm.DBConnected());
        EXPECT_NE(dm.Service(QStringLiteral("second")), nullptr);
        EXPECT_EQ(dm.Service(QStringLiteral("none")), nullptr);
    }
    TdmMain::UnregisterService(QStringLiteral("first"));
    TdmMain::UnregisterService(QStringLiteral("second"));
    // The services are freed in reverse order of registration, and the first one still finds the
    // connection open.
    EXPECT_EQ(log, (QStringList{QStringLiteral("make first, default connection set: 1"), QStringLiteral("free second"),
                                QStringLiteral("free first, connected: 1")}));

    // Not connected: no services at all.
    QFile::remove(TDBHelper::GetDBFile());
    TdmMain::RegisterService(QStringLiteral("x"), [&](TdmMain &) {
        log << QStringLiteral("made");
        return new QObject;
    });
    TdmMain missing;
    // Unregistered only after the construction, so the factory was on offer and its missing log
    // entry comes from the failed start.
    TdmMain::UnregisterService(QStringLiteral("x"));
    EXPECT_FALSE(log.contains(QStringLiteral("made")));
}

TEST(DataModule, ServerModeSendsTheServerPathAsTheShopUserWithoutALocalFile)
{
    QFile::remove(TDBHelper::GetDBFile());
    struct Case {
        QStringList conf;
        QString error; // empty: a connection is attempted
    };
    const QString noPath = QStringLiteral("DatabasePath");
    const QString noUser = QStringLiteral("DatabaseUser");
    // The first two cases each leave out one required setting and expect its name in the message.
    // The third is complete and reaches the connect function.
    const Case cases[] = {
        {{QStringLiteral("DatabaseServer=10.0.0.5/3050"), QStringLiteral("DatabaseUser=shop")}, noPath},
        {{QStringLiteral("DatabaseServer=10.0.0.5/3050"), QStringLiteral("DatabasePath=brivane")}, noUser},
        {{QStringLiteral("DatabaseServer=10.0.0.5/3050"), QStringLiteral("DatabasePath=brivane"),
          QStringLiteral("DatabaseUser=shop"), QStringLiteral("DatabasePassword=pw")},
         QString()},
    };
    for (const Case &c : cases) {
        ScopedAppConf conf(c.conf);
        EXPECT_TRUE(TDBHelper::ServerMode());
        TykIBConnString seen;
        int attempts = 0;
        TdmMain dm(nullptr, [&](TykIBConn &conn) {
            ++attempts;
            seen = conn.ConnRec();
            // Refusing each attempt keeps the test off the network; the copied connection record
            // is all it needs.
            return false;
        });
        EXPECT_FALSE(dm.DBConnected());
        if (!c.error.isEmpty()) {
            EXPECT_EQ(attempts, 0);
            EXPECT_TRUE(dm.ErrMessage().contains(c.error)) << dm.ErrMessage().toStdString();
            continue;
        }
        // No "file missing" although there is no local file.
        EXPECT_EQ(attempts, TdmMain::kConnectAttempts);
        EXPECT_EQ(seen.Server, QStringLiteral("10.0.0.5/3050"));
        EXPECT_EQ(seen.FileName, QStringLiteral("brivane"));
        EXPECT_EQ(seen.UserName, QStringLiteral("shop"));
        EXPECT_EQ(seen.Password, QStringLiteral("pw"));
        // The server's path or alias is passed on as written and not turned into a local path.
        EXPECT_EQ(dm.DbFile(), QStringLiteral("brivane"));
    }
    ScopedAppConf embedded({QStringLiteral("DatabasePassword=pw")});
    // A password alone does not select server mode; the settings above that did so all name a
    // DatabaseServer.
    EXPECT_FALSE(TDBHelper::ServerMode());
}

namespace {
class IcuTest : public DbFixture {};
} // namespace

// The engine finds the system's ICU at once: names of other versions fail
// without a search, and what needs ICU still works.
TEST_F(IcuTest, OnlyTheLoadedVersionIsLookedForAndCollationsStillWork)
{
    // Qt's own ICU is loaded: its name opens, and so does any other library.
    void *self = dlopen("libicuuc.so.4_2", RTLD_LAZY);
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(dlopen("libicui18n.so.63", RTLD_LAZY), nullptr);
    EXPECT_EQ(dlopen("libicuuc.so.721", RTLD_LAZY), nullptr);
    void *z = dlopen("libz.so.1", RTLD_LAZY);
    EXPECT_NE(z, nullptr);
    if (z)
        dlclose(z);

    // Upper case and a case-blind collation are ICU's work in the engine.
    TxA_CustAddr a;
    // The mapping goes character by character: ä becomes Ä, while ß stays and is not expanded to
    // SS.
    EXPECT_EQ(a.ExecFetch(QStringLiteral("SELECT UPPER(_UTF8 'straße ä') FROM RDB$DATABASE")).toString(),
              QStringLiteral("STRAßE Ä"));
    // RDB$DATABASE holds exactly one row, so the count is 1 if the two words compare equal and 0
    // if not.
    EXPECT_EQ(a.ExecFetch(QStringLiteral("SELECT COUNT(*) FROM RDB$DATABASE WHERE _UTF8 'Ärger' COLLATE UNICODE_CI = "
                                         "_UTF8 'äRGER'"))
                  .toInt(),
              1);
}

TEST(DataModule, AFileOfAnOlderReleaseGetsTheNewTablesAtStartAndAgainIsHarmless)
{
    const QString db = TDBHelper::GetDBFile();
    QDir().mkpath(QFileInfo(db).absolutePath());
    ASSERT_TRUE(InstallSeedDatabase(db));
    {
        // As an older release left it: without the trade record.
        TykIBConn old(TykIBConnString{QString(), db, QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(old.ConnectDB(true)) << old.ErrMsg().toStdString();
        old.Database().ExecuteImmediate(QStringLiteral("DROP TABLE A_TradeImported"));
        // Without the commit the drop would be lost with the connection, and the module would find
        // the table still there.
        old.Database().CommitRetaining();
        ASSERT_FALSE(TableExists(old, QString::fromLatin1(kTradeImportedTable)));
    }
    // Start 0 has to add the table; start 1 finds it and must succeed just the same.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        TdmMain dm;
        ASSERT_TRUE(dm.DBConnected()) << dm.ErrMessage().toStdString();
        EXPECT_TRUE(TableExists(*dm.IBConn(), QString::fromLatin1(kTradeImportedTable)));
        EXPECT_TRUE(BringSchemaUpToDate(*dm.IBConn()).isEmpty());
        // The table takes each trade number once.
        FbStatement st(&dm.IBConn()->Database());
        st.Prepare(QStringLiteral("INSERT INTO A_TradeImported (TradeID) VALUES (?)"));
        // The row of start 0 stays in the file, so start 1 uses the next number, 9000000000002.
        // Both exceed 32 bits, hence qint64.
        st.SetParam(0, qint64(9000000000001) + start);
        st.Execute();
        // Close() ends the execution but keeps the statement prepared, so setting the parameter is
        // enough to run it again.
        st.Close();
        st.SetParam(0, qint64(9000000000001) + start);
        EXPECT_THROW(st.Execute(), EDatabaseError);
        dm.IBConn()->CommitRetaining();
    }
    QFile::remove(db);
}
