// Several seats of a shop on one real Firebird server: the program itself
// in two homes (two seats) and the test's own connections as the shop's
// database user.
#include "data/DbLease.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "settings/ykSecret.h"
#include "taobao/TaobaoApi.h"
#include "taobao/Tasker.h"
#include "tests/TestSupport.h"
#include "tests/server/FbTestServer.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("sEcr3t-seats");
const QString kKeyText = QStringLiteral("key-text");
const QString kToken = QStringLiteral("6100ab5eab5eab5e0718293a4b5c6d7e8f90");
// Long enough for a seat to start on a busy machine before it runs out.
constexpr int kLeaseSecs = 15;

// One seat: the program in a home of its own (documents, key file, lock
// folder), sharing only Brivane.conf's lines with the other seats.
class TSeat {
public:
    TSeat()
    {
        for (const char *d : {"/.config", "/.local/share", "/Documents"})
            QDir().mkpath(FHome.path() + QLatin1String(d));
        QDir().mkpath(FHome.path() + QStringLiteral("/run"));
        // The XDG rules ask for a runtime folder that its owner alone can enter.
        QFile::setPermissions(FHome.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Redirecting HOME and the XDG folders keeps this seat's documents, settings and key file
    // apart from those of the other seat and of the person running the test. The rest of the
    // environment is inherited.
    void Start(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = FHome.path();
        env.insert(QStringLiteral("HOME"), h);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), h + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), h + QStringLiteral("/Documents"));
        // An inherited lock folder would be shared by the seats, which are meant to behave like
        // separate computers.
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        FProc.setProcessEnvironment(env);
        FProc.start(QStringLiteral(BRIVANE_EXE), args);
        ASSERT_TRUE(FProc.waitForStarted(10000));
    }
    // Waits for the end; the test's event loop turns meanwhile.
    int Finish(int ms = 120000)
    {
        // Short slices alternate between the event loop and the process. Platform lives in this
        // test process, so a plain blocking wait could leave the seat waiting for a reply that
        // nobody sends.
        QDeadlineTimer deadline(ms);
        while (FProc.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            FProc.waitForFinished(20);
        }
        EXPECT_EQ(FProc.state(), QProcess::NotRunning);
        // Output is appended, and Run clears it beforehand; a caller using Start and Finish
        // directly gets it added to what is already there.
        Out += QString::fromUtf8(FProc.readAllStandardOutput()).trimmed();
        Err += QString::fromUtf8(FProc.readAllStandardError()).trimmed();
        // A crash or a kill gives -1, which no test can mistake for one of the program's own exit
        // codes.
        return FProc.exitStatus() == QProcess::NormalExit ? FProc.exitCode() : -1;
    }
    int Run(const QStringList &args)
    {
        Out.clear();
        Err.clear();
        Start(args);
        return Finish();
    }
    void Kill()
    {
        FProc.kill();
        FProc.waitForFinished(5000);
    }
    // QProcess reports 0 once the process has ended, so the number has to be read before Kill.
    qint64 Pid() const { return FProc.processId(); }
    QString Home() const { return FHome.path(); }

    QString Out, Err;

private:
    QTemporaryDir FHome;
    QProcess FProc;
};

// Polls about every 10 ms with the event loop turning, and returns false at the deadline. The
// condition is tested before the clock, so one that already holds succeeds whatever the limit.
template <class TDone>
bool WaitFor(TDone done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

class SharedServer : public ::testing::Test {
protected:
    // Googletest makes a new fixture for each test, so each one gets its own server and a fresh
    // copy of the seed database. A skip or a failed assertion here keeps the test body from
    // running.
    void SetUp() override
    {
        const QString why = TFbTestServer::Unavailable();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString failure = Fb.Start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    // The shop's Brivane.conf, with the platform stand-in when it runs.
    std::unique_ptr<ScopedAppConf> ShopConf()
    {
        // The platform lines depend on a port being known, so StartPlatform has to come before
        // this call. The caller holds on to the returned object while the seats need the
        // configuration.
        QStringList lines = Fb.ConfLines();
        lines << QStringLiteral("OrderLeaseSeconds=%1").arg(kLeaseSecs);
        if (Platform.Port() != 0)
            lines << QStringLiteral("TaobaoApiUrl=") + Platform.Url() + QStringLiteral("/router/rest")
                  << QStringLiteral("TaobaoAppKey=") + kAppKey
                  << QStringLiteral("TaobaoAppSecret=") + EncipherSecret(kSecret, kKeyText)
                  << QStringLiteral("TaobaoSecretKeyText=") + kKeyText;
        return std::make_unique<ScopedAppConf>(lines);
    }
    std::unique_ptr<TykIBConn> Connect()
    {
        // A function that returns a value cannot use ASSERT, so a failed connection is recorded
        // and the object is still handed back.
        auto c = std::make_unique<TykIBConn>(Fb.ConnStr());
        EXPECT_TRUE(c->ConnectDB(true)) << c->ErrMsg().toStdString();
        return c;
    }
    void StartPlatform(int trades)
    {
        // The account has to carry the same key, secret and token that ShopConf and Authorise give
        // to the seats. Trades and receivers get equal numbers, so 20 orders are expected to yield
        // 20 addresses.
        Platform.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("测试卖家")});
        Platform.Taobao().SetTradeCount(trades);
        Platform.Taobao().SetReceiverCount(trades);
        ASSERT_TRUE(Platform.Start());
    }
    // One seat authorises; the token is sealed with the shop key.
    void Authorise(TykIBConn &conn)
    {
        // Needs ShopConf's object in place first, since storing a token on a shared server takes
        // the shop key. UpdateFile puts the values into the database, where the seats, being other
        // processes, can find them.
        TAppParam param(&conn);
        param.SetTaobaoActive(true);
        param.SetTbAccessToken(kToken);
        param.SetTbUsername(QStringLiteral("测试卖家"));
        param.UpdateFile();
    }
    int Count(TykIBConn &conn, const QString &sql)
    {
        TxA_CustAddr probe(&conn);
        return probe.ExecFetch(sql).toInt();
    }
    int SoldCalls()
    {
        int n = 0;
        // Matches on the start of the method name, so longer names with the same beginning count
        // too.
        for (const TTaobaoRestCall &c : Platform.Taobao().RestCalls())
            n += c.Param(QStringLiteral("method")).startsWith(QLatin1String("taobao.trades.sold")) ? 1 : 0;
        return n;
    }

    // Connections made in a test body are its locals, so they are closed before the server here is
    // stopped.
    TFbTestServer Fb;
    TDevServer Platform;
};

} // namespace

TEST_F(SharedServer, TwoSeatsEditingOneAddressAndSavingSettings)
{
    // Has to exist before TdmMain is made, because that takes its server and user from the
    // configuration. Platform is not running in this test, so the Taobao lines are left out.
    auto conf = ShopConf();
    // A seat of a shop has no local database file at all.
    QFile::remove(TDBHelper::GetDBFile());
    TdmMain seatA;
    ASSERT_TRUE(seatA.DBConnected()) << seatA.ErrMessage().toStdString();
    EXPECT_EQ(seatA.IBConnStr().UserName, kShopUser);
    auto seatB = Connect();

    TxA_CustAddr add(seatA.IBConn());
    add.SetCustAddrID(add.GetGenValue());
    add.SetRecvName(QStringLiteral("王五"));
    add.SetRecvMobile(QStringLiteral("13800000005"));
    ASSERT_TRUE(add.Insert()) << add.ErrMsg().toStdString();

    // Both datasets are opened before either one posts, so each holds the address as it was
    // inserted. Once b posts, a's copy is out of date.
    TxA_CustAddr entA(seatA.IBConn()), entB(seatB.get());
    TykDataSet a, b;
    ASSERT_TRUE(entA.OpenDataSet(a, QStringLiteral("CustAddrID")));
    ASSERT_TRUE(entB.OpenDataSet(b, QStringLiteral("CustAddrID")));
    b.Edit();
    b.SetFieldValue(QStringLiteral("RecvMobile"), QStringLiteral("13900000009"));
    b.Post();
    a.Edit();
    // Seat A changes the name while seat B changed the mobile number. The post must still be
    // refused, so a conflict is judged by the row and not by the column.
    a.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("王五五"));
    try {
        a.Post();
        FAIL() << "the second post overwrote the first";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("该地址已被其他电脑修改，请刷新后重试"));
    }
    EXPECT_EQ(a.State(), TykDataSetState::Edit);
    EXPECT_EQ(a.AsString(QStringLiteral("RecvName")), QStringLiteral("王五五"));
    // After the refusal the typed text is still in the dataset in edit state. It takes a cancel
    // and a new open to see the other seat's number.
    a.Cancel();
    ASSERT_TRUE(entA.OpenDataSet(a, QStringLiteral("CustAddrID")));
    EXPECT_EQ(a.AsString(QStringLiteral("RecvMobile")), QStringLiteral("13900000009"));

    // Settings: each seat's save keeps the other's; the token one seat
    // stores opens at the other.
    TAppParam paramA(seatA.IBConn()), paramB(seatB.get());
    // Both objects read the settings before either saves. If UpdateFile wrote back its whole
    // cache, A's later save would restore the old sender name over B's.
    paramB.SetSendName(QStringLiteral("乙座"));
    paramB.UpdateFile();
    paramA.SetSendCorp(QStringLiteral("甲座公司"));
    paramA.SetTbAccessToken(kToken);
    paramA.UpdateFile();
    TAppParam fresh(seatB.get());
    EXPECT_EQ(fresh.SendName(), QStringLiteral("乙座"));
    EXPECT_EQ(fresh.SendCorp(), QStringLiteral("甲座公司"));
    EXPECT_EQ(fresh.TbAccessToken(), kToken);
    TxA_Param stored(seatB.get());
    ASSERT_TRUE(stored.GetObject(QStringLiteral("ParamCode = ?"), {QStringLiteral("TbAccessToken")}));
    EXPECT_TRUE(IsSharedText(stored.ValueText()));
}

TEST_F(SharedServer, DownloadLeaseHandsOverWhenItsHolderIsKilled)
{
    StartPlatform(20);
    auto conf = ShopConf();
    auto conn = Connect();
    Authorise(*conn);

    // Seat 1 starts downloading and hangs on a slow platform, holding the
    // lease; then it is killed.
    TSeat seat1, seat2;
    // A reply delay of 60 seconds outlasts the 15 second lease by far, so seat 1 is still in the
    // middle of its download when it is killed.
    Platform.Taobao().SetReplyDelayMs(60000);
    seat1.Start({QStringLiteral("--download-orders")});
    // The first request for sold trades shows that seat 1 has got past taking the lease. A kill
    // before that point would leave nothing to hand over.
    ASSERT_TRUE(WaitFor([&] { return SoldCalls() > 0; }));
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    const qint64 pid1 = seat1.Pid();
    seat1.Kill();
    Platform.Taobao().SetReplyDelayMs(0);

    // Seat 2 is turned away, naming seat 1, until the lease runs out.
    EXPECT_EQ(seat2.Run({QStringLiteral("--download-orders")}), 1);
    EXPECT_TRUE(seat2.Err.contains(QStringLiteral("正在下载淘宝订单，本机这次不下载"))) << seat2.Err.toStdString();
    EXPECT_TRUE(seat2.Err.contains(QStringLiteral("/%1）").arg(pid1))) << seat2.Err.toStdString();
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 0);

    // Below 15000 ms the refusal above fell within the lease's term; past that, the rest of the
    // test would prove nothing about it.
    ASSERT_LT(sinceTaken.elapsed(), kLeaseSecs * 1000) << "the machine is too slow for this lease";
    // Waits until 16 seconds are on the clock, one more than the lease lasts, so a small
    // difference in timing does not matter.
    while (sinceTaken.elapsed() < (kLeaseSecs + 1) * 1000)
        QThread::msleep(100);
    EXPECT_EQ(seat2.Run({QStringLiteral("--download-orders")}), 0) << seat2.Err.toStdString();
    EXPECT_EQ(seat2.Out, QStringLiteral("新订单 20 个，合并 20 个，已导入过 0 个")) << seat2.Err.toStdString();
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 20);

    // Seat 2 gave the lease back: seat 1, started again, downloads at once.
    EXPECT_EQ(seat1.Run({QStringLiteral("--download-orders")}), 0) << seat1.Err.toStdString();
    // A lease still held by seat 2 would have made this run end with 1. The 20 orders count as
    // already imported, so no second set of addresses is created.
    EXPECT_TRUE(seat1.Out.contains(QStringLiteral("已导入过 20 个"))) << seat1.Out.toStdString();
}

TEST_F(SharedServer, PrintBatchAndOrderDownloadAtOnceLoseNothing)
{
    StartPlatform(200);
    auto conf = ShopConf();
    auto conn = Connect();
    Authorise(*conn);
    {
        // The 300 inserts are committed together by Commit. The block ends before the seats start,
        // so the batch is over by the time they look for the addresses.
        TykBatchScope batch(conn.get());
        TxA_CustAddr a(conn.get());
        for (int i = 0; i < 300; ++i) {
            a.Clear();
            a.SetCustAddrID(a.GetGenValue());
            a.SetRecvName(QStringLiteral("老客户%1").arg(i));
            // Padding to four digits keeps the number at 11 digits and different for each
            // customer: i = 7 gives 13700000007.
            a.SetRecvMobile(QStringLiteral("1370000%1").arg(i, 4, 10, QLatin1Char('0')));
            a.SetRecvProv(QStringLiteral("浙江省"));
            a.SetRecvAddr(QStringLiteral("文三路%1号").arg(i));
            ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        }
        ASSERT_TRUE(batch.Commit()) << batch.ErrMsg().toStdString();
    }

    TSeat printer, downloader;
    const QString pdf = printer.Home() + QStringLiteral("/batch.pdf");
    QStringList ids;
    // Relies on the generator of the fresh seed copy handing out 1 to 300 to the inserts above;
    // the query with CustAddrID <= 300 rests on the same range.
    for (int i = 1; i <= 300; ++i)
        ids << QString::number(i);
    printer.Start({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1"),
                   QStringLiteral("--ids"), ids.join(QLatin1Char(','))});
    // Both seats are started before either is waited for, so that their work overlaps. While
    // Finish waits for the printer, its event loop serves the downloader as well.
    downloader.Start({QStringLiteral("--download-orders")});
    EXPECT_EQ(printer.Finish(), 0) << printer.Err.toStdString();
    EXPECT_EQ(downloader.Finish(), 0) << downloader.Err.toStdString();
    EXPECT_EQ(downloader.Out, QStringLiteral("新订单 200 个，合并 200 个，已导入过 0 个"));

    // Every printed address carries its mark, every order is there once.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE ReportID = 1 AND CustAddrID <= 300")), 300);
    // 300 addresses from the batch and 200 from the download make 500; fewer would mean a lost
    // insert, more a doubled one.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 500);
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(DISTINCT TransCode) FROM A_TransItem")), 200);
    QProcess info;
    // Reads the page count with the external pdfinfo tool, expecting one page per address. The
    // word boundary in the pattern keeps 3000 from passing as 300.
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished();
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+300\\b"))));
}
