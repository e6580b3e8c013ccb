#include "app/SingleInstance.h"
#include "app/SplashFrm.h"
#include "app/Startup.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "tests/TestSupport.h"
#include "util/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

QProcessEnvironment childEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct RunResult {
    int exitCode = -1;
    QString err;
};

RunResult runBrivane(const QStringList &args = {})
{
    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(QStringLiteral(BRIVANE_EXE), args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(Startup, MissingDatabaseShowsTheTwoLineTextAndEnds)
{
    QFile::remove(TDBHelper::GetDBFile());
    const RunResult r = runBrivane();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("错误: 数据库文件被占用，连接数据库失败！\r\n请检查您是否已经运行了另一个博万单务。\r\n"
                                              "数据库文件丢失，请重新安装应用程序！")))
        << r.err.toStdString();
}

TEST(Startup, SecondInstanceIsTurnedAwayAndRestoresTheFirst)
{
    // This process plays the first instance for the same documents folder.
    TSingleInstance first(TDBHelper::GetDBFile());
    ASSERT_TRUE(first.Acquire());
    QSignalSpy restored(&first, &TSingleInstance::restoreRequested);

    QProcess second;
    second.setProcessEnvironment(childEnv());
    second.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(second.waitForStarted());
    EXPECT_TRUE(restored.wait(20000));
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("程序已经有一个实例在运行！")), 1) << err.toStdString();

    // Another installation (another database path) is not affected.
    TSingleInstance other(QStringLiteral("/elsewhere/UserData.fdb"));
    EXPECT_TRUE(other.Acquire());
    TSingleInstance again(TDBHelper::GetDBFile());
    EXPECT_FALSE(again.Acquire());
}

TEST(Startup, RunsWithTheSeedDatabaseAndAnswersHelpAndVersion)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));

    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(p.waitForStarted());
    // Running means the main window is up: it keeps going until told to stop.
    EXPECT_FALSE(p.waitForFinished(3000)) << p.readAllStandardError().toStdString();
    p.terminate(); // ends the loop; the normal shutdown follows
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    QProcess v;
    v.start(QStringLiteral(BRIVANE_EXE), {QStringLiteral("--version")});
    ASSERT_TRUE(v.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(v.readAllStandardOutput()).trimmed(),
              QStringLiteral("Brivane ") + QStringLiteral(BRIVANE_VERSION_TEXT));
    QProcess h;
    h.start(QStringLiteral(BRIVANE_EXE), {QStringLiteral("--help")});
    ASSERT_TRUE(h.waitForFinished(10000));
    EXPECT_TRUE(h.readAllStandardOutput().contains("--version"));
    EXPECT_EQ(FileVersionText(QStringLiteral(BRIVANE_EXE)),
              QStringLiteral("%1.%2.%3").arg(BRIVANE_VERSION_MAJOR).arg(BRIVANE_VERSION_MINOR).arg(BRIVANE_VERSION_BUILD, 4, 10, QLatin1Char('0')));
}

TEST(Startup, SplashLayout)
{
    TfrmSplash s;
    EXPECT_EQ(s.size(), QSize(480, 360));
    EXPECT_EQ(s.lbProgress->text(), QStringLiteral("正在启动系统..."));
    EXPECT_EQ(s.lbProgress->pos(), QPoint(56, 184));
    EXPECT_EQ(s.lbVersion->pos(), QPoint(56, 302));
    EXPECT_TRUE(s.lbVersion->text().startsWith(QStringLiteral("版本: ")));
    s.grab().save(TestHomeDir() + QStringLiteral("/splash.png"));
}

TEST(Startup, PrintPdfWithoutAWindow)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    const QStringList names{QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五"), QStringLiteral("赵六")};
    {
        // The embedded engine lets one process at a time open the file.
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        for (const QString &n : names) {
            a.Clear();
            a.SetRecvName(n);
            a.SetRecvMobile(QStringLiteral("13800000000"));
            a.SetRecvProv(QStringLiteral("浙江省"));
            a.SetRecvCity(QStringLiteral("杭州市"));
            a.SetRecvAddr(QStringLiteral("文三路1号"));
            ASSERT_TRUE(a.Insert());
        }
    }
    const QString pdf = TestHomeDir() + QStringLiteral("/batch.pdf");
    const RunResult r = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"),
                                    QStringLiteral("1"), QStringLiteral("--ids"), QStringLiteral("1,3,4")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished();
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\b"))));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished();
    const QString t = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString &n : {names[0], names[2], names[3]})
        EXPECT_TRUE(t.contains(n)) << n.toStdString();
    EXPECT_FALSE(t.contains(names[1]));
    EXPECT_EQ(t.count(QStringLiteral("您的姓名")), 3); // the default sender name on every page
    EXPECT_TRUE(t.contains(QStringLiteral("浙江省杭州市文三路1号")));

    // Each printed address now records the template, as from the address book.
    TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(conn.ConnectDB(true));
    TxA_CustAddr a(&conn);
    EXPECT_EQ(a.Count(QStringLiteral("ReportID = 1")), 3);
    ASSERT_TRUE(a.GetObject(1));
    EXPECT_EQ(a.SenderName(), QStringLiteral("空白模板"));
    conn.Disconnect();

    const RunResult bad = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("99")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("快递单模板 99 不存在！"))) << bad.err.toStdString();
}

// A database whose settings table cannot be read: the program says so once
// and runs on; the windowless print refuses rather than print the default
// sender on every waybill.
TEST(Startup, UnreadableSettingsAreReportedOnceAndStopTheWindowlessPrint)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    {
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        a.SetRecvName(QStringLiteral("张三"));
        ASSERT_TRUE(a.Insert());
        conn.Database().ExecuteImmediate(QStringLiteral("DROP TABLE A_Param"));
        conn.CommitRetaining();
    }
    const QString pdf = TestHomeDir() + QStringLiteral("/unread.pdf");
    QFile::remove(pdf);
    const RunResult r = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法读取数据库中的设置"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("A_PARAM"))) << r.err.toStdString(); // the engine's reason
    EXPECT_FALSE(QFile::exists(pdf));

    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(p.waitForStarted());
    EXPECT_FALSE(p.waitForFinished(3000));
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("错误: 无法读取数据库中的设置")), 1) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0);
}
