// The database file in a bad state: missing, read-only, truncated, not a
// database at all, held by another process, on a full file system. The
// windowless command and the window both end with a clear Chinese message,
// and the file is left exactly as it was.
#include "tests/faults/FaultSupport.h"

#include "data/Entities.h"
#include "data/dmMain.h"
#include "tests/TestSupport.h"
#include "tests/import/WorkbookFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

struct TOutcome {
    int rc = -1;
    QString err;
};

// Runs the program on the fault. Root passes every permission check, so
// for a file that must not be written (asUser) it runs without the power to
// override file permissions, as a user's program would, and with an engine
// lock folder of its own: the engine hands the files there to its own
// account, which such a process could no longer open.
TOutcome RunProgram(const QStringList &args, bool asUser = false)
{
    QProcess p;
    QProcessEnvironment env = ProgramEnv();
    QTemporaryDir lockDir;
    if (asUser && ::geteuid() == 0) {
        env.insert(QStringLiteral("FIREBIRD_LOCK"), lockDir.path());
        p.setChildProcessModifier([] {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0);
        });
    }
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRIVANE_EXE), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, QStringLiteral("did not end")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardError())};
}

QByteArray RandomBytes(qint64 n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rnd(4711);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char(rnd.bounded(256));
    return b;
}

bool WriteFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

const QString kConnectFailed = QStringLiteral("数据库文件被占用，连接数据库失败！");

TEST(DatabaseFileFault, EachBadFileGivesItsChineseReasonAndStaysUnchanged)
{
    const QString db = TDBHelper::GetDBFile();
    std::unique_ptr<TykIBConn> holder;
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString reason;
        bool asUser = false;
    };
    const QList<Case> cases = {
        {"missing", [&] { QFile::remove(db); }, QStringLiteral("数据库文件丢失，请重新安装应用程序！")},
        {"read-only",
         [&] { QFile::setPermissions(db, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther); },
         QStringLiteral("数据库文件是只读的"), true},
        {"unreadable", [&] { QFile::setPermissions(db, QFile::WriteOwner); }, QStringLiteral("无法读取数据库文件"), true},
        {"truncated to half",
         [&] {
             QFile f(db);
             ASSERT_TRUE(f.resize(f.size() / 2));
         },
         QStringLiteral("数据库文件不完整")},
        {"truncated inside a page",
         [&] {
             QFile f(db);
             ASSERT_TRUE(f.resize(f.size() / 2 + 1000));
         },
         QStringLiteral("数据库文件不完整")},
        {"empty", [&] { ASSERT_TRUE(WriteFile(db, {})); }, QStringLiteral("数据库文件不完整")},
        {"random bytes", [&] { ASSERT_TRUE(WriteFile(db, RandomBytes(QFileInfo(db).size()))); },
         QStringLiteral("不是博万单务的数据库")},
        {"a text file",
         [&] { ASSERT_TRUE(WriteFile(db, QStringLiteral("收件人,手机\r\n张三,13800000000\r\n").toUtf8().repeated(500))); },
         QStringLiteral("不是博万单务的数据库")},
        {"held by another process",
         [&] {
             // This process opens it with the embedded engine, as a second
             // copy of the program or a tool would.
             holder = std::make_unique<TykIBConn>(
                 TykIBConnString{QString(), db, QStringLiteral("sysdba"), QString()});
             ASSERT_TRUE(holder->ConnectDB(true)) << holder->ErrMsg().toStdString();
         },
         QStringLiteral("数据库文件正在被另一个程序使用")},
    };
    const QString pdf = TestHomeDir() + QStringLiteral("/fault.pdf");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(InstallSeedDatabase(db));
        c.arrange();
        const bool present = QFileInfo::exists(db);
        const QByteArray before = present ? FileDigest(db) : QByteArray();
        const QFile::Permissions mode = QFileInfo(db).permissions();

        const QList<QStringList> runs = {
            {QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1")},
            {QStringLiteral("--import-addresses"), TestHomeDir() + QStringLiteral("/none.csv")},
            {}, // the window: its start-up box goes to standard error here
        };
        for (const QStringList &args : runs) {
            SCOPED_TRACE(args.isEmpty() ? "window" : args.first().toStdString());
            const TOutcome r = RunProgram(args, c.asUser);
            EXPECT_EQ(r.rc, 1) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(kConnectFailed)) << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.reason)) << r.err.toStdString();
            if (present)
                EXPECT_TRUE(r.err.contains(db)) << r.err.toStdString();
            EXPECT_FALSE(QFile::exists(pdf));
        }
        // Nothing was written, created or repaired behind the user's back.
        EXPECT_EQ(QFileInfo::exists(db), present);
        if (present) {
            EXPECT_EQ(FileDigest(db), before);
            EXPECT_EQ(QFileInfo(db).permissions(), mode);
        }
        holder.reset();
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// A file system with no room left: the database opens, the import that
// needs more pages is refused with a Chinese reason, and what the file
// held before is intact. Needs root for the small mount.
TEST(DatabaseFileFault, FullFileSystemRefusesTheImportAndKeepsTheData)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system for the database";
    const QString folder = QFileInfo(TDBHelper::GetDBFile()).absolutePath();
    QDir().mkpath(folder);
    const qint64 seedSize = QFileInfo(QStringLiteral(BRIVANE_SEED_DB)).size();
    const QByteArray options = QByteArray("size=") + QByteArray::number((seedSize + 32 * 1024 * 1024) / 1024) + "k";
    if (::mount("brivane-full", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs on " << folder.toStdString() << ": " << std::strerror(errno);
    struct Unmount {
        QString at;
        ~Unmount() { ::umount2(QFile::encodeName(at).constData(), MNT_DETACH); }
    } unmount{folder};

    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    {
        // One address the import must not lose.
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        a.SetRecvName(QStringLiteral("张三"));
        a.SetRecvMobile(QStringLiteral("13800000000"));
        ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
    }
    // Fill what is left.
    {
        QFile filler(folder + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("list.xlsx"));
    ASSERT_TRUE(WriteFixtureXlsx(book, {AddressSheet(QStringLiteral("Sheet1"), 20000)}));
    const TOutcome r = RunProgram({QStringLiteral("--import-addresses"), book});
    EXPECT_EQ(r.rc, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("磁盘空间不足"))) << r.err.toStdString();

    QFile::remove(folder + QStringLiteral("/filler"));
    EXPECT_EQ(ValidateDatabase(TDBHelper::GetDBFile()).toStdString(), std::string());
    EXPECT_EQ(QueryValue(QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '张三'")).toInt(), 1);
    // With room again the same import goes through.
    const TOutcome again = RunProgram({QStringLiteral("--import-addresses"), book});
    EXPECT_EQ(again.rc, 0) << again.err.toStdString();
}

} // namespace
