// The windowless order download: the program itself, on the test's
// documents folder, against the platform stand-in over loopback.
#include "addressbook/CustAddrFrm.h"
#include "app/SingleInstance.h"
#include "app/Startup.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/TaobaoApi.h"
#include "tests/TestSupport.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"
#include "widgets/ykDBGrid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("sEcr3t-cli");
const QString kKeyText = QStringLiteral("key-text");
const QString kToken = QStringLiteral("6100c0ffee0718293a4b5c6d7e8f90");

// What a finished run left behind. Both streams are decoded as UTF-8 and trimmed, so a test can
// compare a whole line without its newline.
struct TProgramRun {
    int rc = -1;
    QString out;
    QString err;
};

// Runs the program; the event loop turns meanwhile, so that a hand-over to
// this process can be answered.
TProgramRun RunProgram(const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRIVANE_EXE), args);
    EXPECT_TRUE(p.waitForStarted(10000));
    QDeadlineTimer deadline(90000);
    // A single long waitForFinished would not turn this process's event loop. The wait is
    // therefore cut into slices of 20 ms that alternate with processEvents, for at most 90 s in
    // all.
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(20);
    }
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

class DownloadOrders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fresh seed database for each test, so the row counts start from zero. The
        // configuration comes last because it carries the started server's Url().
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        Server.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("测试卖家")});
        ASSERT_TRUE(Server.Start());
        Conf = std::make_unique<ScopedAppConf>(QStringList{
            QStringLiteral("TaobaoApiUrl=") + Server.Url() + QStringLiteral("/router/rest"),
            QStringLiteral("TaobaoAppKey=") + kAppKey,
            QStringLiteral("TaobaoAppSecret=") + EncipherSecret(kSecret, kKeyText),
            QStringLiteral("TaobaoSecretKeyText=") + kKeyText,
        });
    }
    // Stores the token as a finished sign-in would; a test that skips this call runs unauthorised.
    // The connection is local, so it is gone before the program is started on the same file.
    void Authorise()
    {
        TykIBConn conn(Db());
        ASSERT_TRUE(conn.ConnectDB(true)) << conn.ErrMsg().toStdString();
        // The token is sealed with the key of the program's configuration
        // folder, which goes by the application's name.
        const QString ownName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
        TAppParam param(&conn);
        param.SetTaobaoActive(true);
        param.SetTbAccessToken(kToken);
        param.SetTbUsername(QStringLiteral("测试卖家"));
        param.UpdateFile();
        QCoreApplication::setApplicationName(ownName);
    }
    static TykIBConnString Db() { return {QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()}; }
    // Opens a connection for one query and drops it on return, which leaves the database file free
    // for the next program run.
    int count(const char *sql)
    {
        TykIBConn conn(Db());
        EXPECT_TRUE(conn.ConnectDB(true));
        TxA_TransItem probe(&conn);
        return probe.ExecFetch(QString::fromUtf8(sql)).toInt();
    }

    TDevServer Server;
    std::unique_ptr<ScopedAppConf> Conf;
};

TEST_F(DownloadOrders, ImportsEveryReceiverWithAllGoodsOnceAndOnlyOnce)
{
    // 500 trades of 3 goods lines make 1500 items. With 300 receivers and at most two trades each,
    // 200 receivers have two trades and 100 have one, so the largest group holds 2 x 3 = 6 lines.
    Server.Taobao().SetTradeCount(500);
    Server.Taobao().SetReceiverCount(300);
    Server.Taobao().SetGoodsLines(3);
    Authorise();

    const TProgramRun first = RunProgram({QStringLiteral("--download-orders")});
    EXPECT_EQ(first.rc, 0) << first.err.toStdString();
    EXPECT_EQ(first.out, QStringLiteral("新订单 500 个，合并 300 个，已导入过 0 个")) << first.err.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 300);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 1500);
    // A receiver of two trades has the goods lines of both.
    EXPECT_EQ(count("SELECT MAX(c) FROM (SELECT COUNT(*) AS c FROM A_TransItem GROUP BY CustAddrID)"), 6);

    // The server offers the same trades again. Nothing may be merged and both tables must keep
    // their counts, or a repeated download would double the orders.
    const TProgramRun second = RunProgram({QStringLiteral("--download-orders")});
    EXPECT_EQ(second.rc, 0) << second.err.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("合并 0 个"))) << second.out.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 300);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 1500);

    // The address book opens on them, the current one with its goods lines.
    QTemporaryDir layoutDir;
    TykDBGrid::SetDefaultIniFileName(layoutDir.filePath(QStringLiteral("Grid.ini")));
    QStringList boxes;
    // The handler refers to the local list, so it must not stay installed after the test. The
    // grid's default file name is reset for the same reason: its folder is temporary.
    SetMsgBoxHandler([&boxes](MsgKind, const QString &, const QString &text) {
        boxes << text;
        return false;
    });
    RegisterAppParamService();
    {
        // The data module is declared before the window, so it is destroyed after it and the forms
        // never outlive their connection.
        TdmMain dm;
        ASSERT_TRUE(dm.DBConnected()) << dm.ErrMessage().toStdString();
        TfrmSDiMain host;
        host.resize(1100, 700);
        host.show();
        TfrmCustAddr *book = host.ShowSDIForm<TfrmCustAddr>();
        QCoreApplication::processEvents();
        EXPECT_EQ(book->dstCustAddr->RecordCount(), 300);
        EXPECT_GE(book->dstItems->RecordCount(), 1);
        EXPECT_TRUE(book->pnlItems->isVisible());
        const QString shots = qEnvironmentVariable("BRIVANE_SCREENSHOTS");
        if (!shots.isEmpty())
            host.grab().save(shots + QStringLiteral("/custaddr-downloaded-orders.png"));
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    SetMsgBoxHandler({});
    TykDBGrid::SetDefaultIniFileName(QString());
}

TEST_F(DownloadOrders, RefusesWithoutAuthorisationAndReportsAFailedDownload)
{
    // The database holds no token yet, so this run must stop with 1. The next one has the token
    // but gets an HTML page from the server; it must print nothing on stdout and store no address.
    const TProgramRun unauthorised = RunProgram({QStringLiteral("--download-orders")});
    EXPECT_EQ(unauthorised.rc, 1);
    EXPECT_TRUE(unauthorised.err.contains(QStringLiteral("还未进行淘宝授权"))) << unauthorised.err.toStdString();

    Authorise();
    Server.Taobao().SetRestFailure(TTaobaoRestFailure::HtmlPage);
    const TProgramRun failed = RunProgram({QStringLiteral("--download-orders")});
    EXPECT_EQ(failed.rc, 1);
    EXPECT_TRUE(failed.out.isEmpty()) << failed.out.toStdString();
    EXPECT_TRUE(failed.err.startsWith(QStringLiteral("下载淘宝订单失败："))) << failed.err.toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 0);
}

TEST_F(DownloadOrders, HandsTheRequestToTheRunningProgram)
{
    // This process stands in for the program's window on the database.
    TSingleInstance window(TDBHelper::GetDBFile());
    ASSERT_TRUE(window.Acquire());
    int asked = 0;
    QObject::connect(&window, &TSingleInstance::downloadOrdersRequested, [&] { ++asked; });

    const TProgramRun r = RunProgram({QStringLiteral("--download-orders")});
    EXPECT_EQ(r.rc, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("博万单务正在运行，已交给它立即下载订单。"));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(Server.Taobao().RestCalls().isEmpty());

    // A window with nothing to download with answers as the command would
    // itself: the reason, exit 1, and no download started.
    window.SetDownloadGate([] { return QStringLiteral("还未进行淘宝授权。请在【系统设置】中进行授权！"); });
    const TProgramRun refused = RunProgram({QStringLiteral("--download-orders")});
    EXPECT_EQ(refused.rc, 1);
    EXPECT_TRUE(refused.out.isEmpty()) << refused.out.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("还未进行淘宝授权"))) << refused.err.toStdString();
    EXPECT_EQ(asked, 1);
}

TEST_F(DownloadOrders, TheWindowDeclinesWithoutTokenOrWithThePlatformOff)
{
    TykIBConn conn(Db());
    ASSERT_TRUE(conn.ConnectDB(true));
    TAppParam param(&conn);
    EXPECT_TRUE(DownloadOrdersRefusal(nullptr).contains(QStringLiteral("还未进行淘宝授权")));
    EXPECT_TRUE(DownloadOrdersRefusal(&param).contains(QStringLiteral("还未进行淘宝授权")));
    param.SetTbAccessToken(kToken);
    EXPECT_TRUE(DownloadOrdersRefusal(&param).contains(QStringLiteral("淘宝功能没有开启")));
    param.SetTaobaoActive(true);
    EXPECT_TRUE(DownloadOrdersRefusal(&param).isEmpty());
}

} // namespace
