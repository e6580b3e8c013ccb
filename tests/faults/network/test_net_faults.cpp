// Every client that talks to a server, against servers that go wrong on
// purpose: refused, silent, dripping, reset, lying about the length, garbage,
// malformed text, endless or foreign redirects. Each must end within its
// limits, say so the way its caller expects, leave no thread behind and
// write nothing half.
#include "data/Entities.h"
#include "settings/U_Param.h"
#include "taobao/OrderImport.h"
#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"
#include "taobao/TbPlugin.h"
#include "tests/TestSupport.h"
#include "tests/data/DbFixture.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/FaultServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "updater/UpdateCore.h"
#include "util/EventNotify.h"
#include "util/ykDateUtils.h"
#include "web/UpdateHelper.h"
#include "web/WebService.h"
#include "web/ykHTTP.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QByteArray kLogonKey = "n3tFault!";
const QString kAppKey = QStringLiteral("12450001");
const QString kSecret = QStringLiteral("fault-secret");
const QString kToken = QStringLiteral("6200faultfaultfault0123456789abcdef");

// Short limits for every client made in this process: the stalls below end
// in about a second instead of half a minute.
const THttpLimits kShort{700, 1024, 1};
// What a failure may take at most under kShort, with room for a loaded
// machine; the defaults would take 30 s.
constexpr qint64 kBoundMs = 8000;
// Garbage read as GBK text costs an iconv call per invalid byte, which the
// address sanitizer slows a hundredfold; its build gets a smaller heap.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kGarbageBytes = 1024 * 1024;
#else
constexpr qint64 kGarbageBytes = 10 * 1024 * 1024;
#endif

// A fault, or a port where nothing listens.
struct TCase {
    TFault Fault;
    bool Refused = false;
    QString Name() const { return Refused ? QStringLiteral("refused") : TFaultServer::Name(Fault); }
};

QList<TCase> allCases()
{
    QList<TCase> cases{{TFault::None, true}};
    for (TFault f : TFaultServer::All())
        cases << TCase{f};
    return cases;
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Returns once the fault server has taken `count` requests since it
// started (false after timeoutMs): a client stalled by it is then past its
// start, waiting for an answer, and only its limits or being stopped end it.
bool WaitForRequests(const TFaultServer &server, int count, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (server.Requests() < count) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Every file under dir with its bytes, hidden ones included.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files[QDir(dir).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("?");
    }
    return files;
}

class NotifySink : public QObject
{
public:
    NotifySink() { EventNotify().SetTarget(this); }
    ~NotifySink() override { EventNotify().SetTarget(nullptr); }
    QList<int> Codes;
    QStringList Texts;
    bool event(QEvent *e) override
    {
        if (e->type() != TNotifyEvent::EventType())
            return QObject::event(e);
        auto *n = static_cast<TNotifyEvent *>(e);
        Codes << int(n->Code());
        if (n->Code() == ncText)
            Texts << EventNotify().GetText(int(n->Value()));
        return true;
    }
};

// The upstream (the development server: the maker's side and the platform)
// and the fault server in front of it, with short client limits.
class NetFaults : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("no_proxy", "127.0.0.1,localhost");
        Saved = TxHTTP::DefaultLimits();
        TxHTTP::SetDefaultLimits(kShort);
    }
    static void TearDownTestSuite() { TxHTTP::SetDefaultLimits(Saved); }

    void SetUp() override
    {
        ASSERT_TRUE(Root.isValid());
        Dev.SetRoot(Root.path());
        Dev.SetLogonKey(kLogonKey);
        Dev.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("故障测试店")});
        ASSERT_TRUE(Dev.Start());
        Fault.SetUpstream(Dev.Port());
        Fault.SetTrickleIntervalMs(200);
        Fault.SetGarbageBytes(kGarbageBytes);
        ASSERT_TRUE(Fault.Start());
        Refused = QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort());
    }
    void TearDown() override
    {
        Fault.Stop();
        Dev.Stop();
    }

    // Where a client reaches the upstream's base address through the case.
    QString Base(const TCase &c) const { return c.Refused ? Refused : Fault.Url(c.Fault); }

    static inline THttpLimits Saved;
    QTemporaryDir Root;
    TDevServer Dev;
    TFaultServer Fault;
    QString Refused;
};

// ------------------------------------------------------------ the HTTP layer

TEST_F(NetFaults, EveryFaultEndsTheRequestWithAReasonAndTheClientGoesOn)
{
    ASSERT_TRUE(writeFile(Root.filePath(QStringLiteral("page.txt")), QByteArray(4000, 'p')));
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        TxHTTP http;
        QElapsedTimer clock;
        clock.start();
        QString text;
        EXPECT_NO_THROW(text = http.Get(Base(c) + QStringLiteral("/page.txt")));
        EXPECT_LT(clock.elapsed(), kBoundMs);
        // The two that carry a whole-looking body: the part announced, and
        // a body of the right length whose text is damaged.
        if (c.Fault == TFault::Longer || c.Fault == TFault::BadUtf8 || c.Fault == TFault::Garbage) {
            EXPECT_NE(text, QString(4000, QLatin1Char('p')));
        } else {
            EXPECT_FALSE(http.LastError().isEmpty());
        }
        // The same client serves the next request.
        EXPECT_EQ(http.Get(Fault.Url(TFault::None) + QStringLiteral("/page.txt")), QString(4000, QLatin1Char('p')));
    }
}

TEST_F(NetFaults, ADrippingServerIsCutOffWhileAFastLargeDownloadPasses)
{
    // Only the speed limit can end this one: a byte moves every 200 ms, so
    // the time-out without traffic never runs out.
    Fault.Stop();
    Fault.SetUpstream(0);
    Fault.SetBody(QByteArray(2000, 'd'));
    ASSERT_TRUE(Fault.Start());
    TxHTTP http;
    http.SetTimeOut(30000);
    http.SetLowSpeedLimit(1024, 2);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(http.Get(Fault.Url(TFault::Trickle)), QString());
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_LT(clock.elapsed(), kBoundMs);
    EXPECT_TRUE(http.LastError().contains(QLatin1String("too slow"))) << http.LastError().toStdString();

    // Under the same limits a 200 MB file streams through whole.
    QTemporaryDir dir;
    const qint64 size = 200LL * 1024 * 1024;
    const QString target = dir.filePath(QStringLiteral("big.bin"));
    clock.restart();
    const TDownloadResult r = http.Download(Dev.Url() + QStringLiteral("/test/large?size=%1").arg(size), target);
    const qint64 ms = clock.elapsed();
    EXPECT_TRUE(r.Complete) << r.Error.toStdString();
    EXPECT_EQ(QFileInfo(target).size(), size);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.read(1 << 20) == TDevServer::PatternBytes(0, 1 << 20));
    ASSERT_TRUE(f.seek(size - 4096));
    EXPECT_TRUE(f.read(4096) == TDevServer::PatternBytes(size - 4096, 4096));
    RecordProperty("large_download_ms", int(ms));
}

TEST_F(NetFaults, RedirectsEndAtTheLimitAndNeverLeaveTheWeb)
{
    struct Case {
        TFault fault;
        const char *reason; // in the client's error
    };
    for (const Case &c : {Case{TFault::Loop, "redirects"}, Case{TFault::ToFtp, "ftp"}, Case{TFault::ToFile, "file"}}) {
        SCOPED_TRACE(TFaultServer::Name(c.fault).toStdString());
        TxHTTP http;
        // Long limits: a followed ftp redirect would wait here for the
        // greeting our server never sends.
        http.SetTimeOut(20000);
        QElapsedTimer clock;
        clock.start();
        const int before = Fault.Requests();
        EXPECT_EQ(http.Get(Fault.Url(c.fault) + QStringLiteral("/x")), QString());
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_TRUE(http.LastError().contains(QLatin1String(c.reason), Qt::CaseInsensitive))
            << http.LastError().toStdString();
        // The loop is followed ten times, then given up; the others not at all.
        EXPECT_EQ(Fault.Requests() - before, c.fault == TFault::Loop ? 11 : 1);
        QTemporaryDir dir;
        EXPECT_FALSE(http.Download(Fault.Url(c.fault) + QStringLiteral("/x"), dir.filePath(QStringLiteral("f"))).Complete);
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("f"))));
    }
}

TEST_F(NetFaults, AStallCanBeAbandonedAtOnceFromAnotherThread)
{
    TxHTTP http;
    http.SetTimeOut(30000);
    http.SetLowSpeedLimit(0, 0);
    std::atomic<bool> stop{false};
    http.SetAbortCheck([&stop] { return stop.load(); });
    const int before = Fault.Requests();
    std::atomic<bool> reached{false};
    std::atomic<qint64> stoppedAt{0};
    QElapsedTimer clock;
    clock.start();
    std::thread stopper([&] {
        // Stopped while the request waits on the silent server, not before
        // it went out.
        reached = WaitForRequests(Fault, before + 1);
        stoppedAt = clock.elapsed();
        stop = true;
    });
    EXPECT_EQ(http.Get(Fault.Url(TFault::Silent) + QStringLiteral("/x")), QString());
    const qint64 endedAt = clock.elapsed();
    stopper.join();
    ASSERT_TRUE(reached);
    EXPECT_LT(endedAt - stoppedAt, 3000);
    EXPECT_TRUE(http.LastError().contains(QLatin1String("cancelled"))) << http.LastError().toStdString();
}

// ------------------------------------------------------------ the update check

TEST_F(NetFaults, UpdateCheckEndsQuietlyAndShutdownDoesNotWaitForAStalledServer)
{
    QTemporaryDir exeDir;
    // Signed, so that the forced version counts.
    ASSERT_GE(sodium_init(), 0);
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    const ScopedAppConf conf({QStringLiteral("UpdatePublicKey=") +
                              QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(pk), sizeof pk).toBase64())});
    const QString expire = QDate::currentDate().addDays(3).toString(QStringLiteral("yyyy-MM-dd"));
    const QByteArray xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Update><UpdateID>9</UpdateID>"
                                         "<Expert>false</Expert><Files><File><RelativePath>Brivane</RelativePath>"
                                         "<Version>9.0.0001</Version><DownUrl>http://127.0.0.1/b</DownUrl></File>"
                                         "</Files><ForceVersion>9.0.0.1</ForceVersion><ChangeLog>修正了很多问题，"
                                         "包括打印和下载订单时的若干问题，以及界面上的一些文字。</ChangeLog>"
                                         "<Notifies><Notify><ID>3</ID><Title>通知</Title><Url></Url><Popup>true"
                                         "</Popup><Expire>%1</Expire></Notify></Notifies></Update>")
                               .arg(expire)
                               .toUtf8();
    ASSERT_TRUE(writeFile(Root.filePath(QStringLiteral("update/update.xml")), xml));
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(xml.constData()), quint64(xml.size()), sk);
    ASSERT_TRUE(writeFile(Root.filePath(QStringLiteral("update/update.xml.sig")),
                          QByteArray(reinterpret_cast<const char *>(sig), sizeof sig)));
    auto check = [&](const QString &base, QList<int> &codes) {
        NotifySink sink;
        TUpdateItem item;
        TUpdateCheckEnv env;
        env.Url = base + QStringLiteral("/update/update.xml");
        env.RunningVersion = QStringLiteral("1.0.0.1");
        env.ExeDir = exeDir.path() + QLatin1Char('/');
        QElapsedTimer clock;
        clock.start();
        {
            TWebService ws;
            ws.SetCheckEnv(env);
            ws.GetNotify(&item);
            ws.WaitForNotify();
        }
        QCoreApplication::sendPostedEvents(&sink);
        codes = sink.Codes;
        return clock.elapsed();
    };
    QList<int> codes;
    check(Fault.Url(TFault::None), codes);
    ASSERT_EQ(codes, (QList<int>{ncNotice, ncOutdated, ncUpdateOffer}));
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        EXPECT_LT(check(Base(c), codes), kBoundMs);
        // Malformed text lands in the change log: the description still
        // reads, with replacement characters, but its bytes are no longer
        // the signed ones, so the forced version is not taken.
        if (c.Fault == TFault::BadUtf8 && !c.Refused) {
            EXPECT_EQ(codes, (QList<int>{ncNotice, ncUpdateOffer}));
        } else {
            EXPECT_TRUE(codes.isEmpty()) << codes.size();
        }
    }

    // At the usual limits a silent server holds the check for half a
    // minute; the program closing meanwhile ends it at once.
    TxHTTP::SetDefaultLimits(THttpLimits{});
    NotifySink sink;
    TUpdateItem item;
    TUpdateCheckEnv env;
    env.Url = Fault.Url(TFault::Silent) + QStringLiteral("/update/update.xml");
    env.RunningVersion = QStringLiteral("1.0.0.1");
    QElapsedTimer clock;
    const int before = Fault.Requests();
    bool reached = false;
    {
        TWebService ws;
        ws.SetCheckEnv(env);
        ws.GetNotify(&item);
        // Closed while the check waits on the silent server.
        reached = WaitForRequests(Fault, before + 1);
        clock.start();
    }
    TxHTTP::SetDefaultLimits(kShort);
    ASSERT_TRUE(reached);
    EXPECT_LT(clock.elapsed(), 3000);
    QCoreApplication::sendPostedEvents(&sink);
    EXPECT_TRUE(sink.Codes.isEmpty());
    EXPECT_EQ(item.NotifyID, 0);
}

// ------------------------------------------------------------ the logon

TEST_F(NetFaults, LogonFailsQuietlyWithAReason)
{
    auto logon = [&](const QString &base, TWebService &ws) {
        ScopedAppConf conf({QStringLiteral("WebHost=") + base, QStringLiteral("LogonKey=") + QString::fromLatin1(kLogonKey)});
        Dev.SetPreUpdate(true);
        QElapsedTimer clock;
        clock.start();
        const bool ok = ws.Logon();
        EXPECT_LT(clock.elapsed(), kBoundMs);
        return ok;
    };
    {
        TWebService ws;
        ASSERT_TRUE(logon(Fault.Url(TFault::None), ws)) << ws.ErrorMsg().toStdString();
        EXPECT_TRUE(ws.PreUpdate());
    }
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        TWebService ws;
        // The answer is short; the malformed bytes land in a member name
        // or value, which the reader takes as replacement characters.
        if (c.Fault == TFault::BadUtf8) {
            logon(Base(c), ws);
            continue;
        }
        EXPECT_FALSE(logon(Base(c), ws));
        EXPECT_FALSE(ws.ErrorMsg().isEmpty());
        EXPECT_FALSE(ws.PreUpdate());
    }
}

// ------------------------------------------------------------ the updater

class NetFaultsUpdater : public NetFaults
{
protected:
    void SetUp() override
    {
        NetFaults::SetUp();
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(Pk, Sk);
        Conf = std::make_unique<ScopedAppConf>(QStringList{
            QStringLiteral("UpdatePublicKey=") +
            QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(Pk), sizeof Pk).toBase64())});
        ASSERT_TRUE(Program.isValid());
        // The installed program: two files and a folder.
        ASSERT_TRUE(writeFile(Program.filePath(QStringLiteral("Brivane")), "old program"));
        ASSERT_TRUE(writeFile(Program.filePath(QStringLiteral("plugins/tb.so")), "old plugin"));
    }
    void Publish(const QString &name, const QByteArray &bytes)
    {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
                             quint64(bytes.size()), Sk);
        ASSERT_TRUE(writeFile(Root.filePath(QStringLiteral("files/") + name), bytes));
        ASSERT_TRUE(writeFile(Root.filePath(QStringLiteral("files/") + name + QStringLiteral(".sig")),
                              QByteArray(reinterpret_cast<const char *>(sig), sizeof sig)));
        Published[name] = bytes;
    }
    QString Listed(const QString &name) const
    {
        const QByteArray bytes = Published.value(name);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()), quint64(bytes.size()));
        return QStringLiteral("<Size>%1</Size><SHA256>%2</SHA256>")
            .arg(bytes.size())
            .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex()));
    }
    // A description whose first file comes straight and whose second comes
    // through base.
    QString Describe(const QString &base)
    {
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Update><UpdateID>5</UpdateID><Expert>false</Expert>"
                           "<Release>1</Release>"
                           "<Files><File><RelativePath>plugins/tb.so</RelativePath><Version>2099.12.31</Version>"
                           "<DownUrl>%1/files/tb.so</DownUrl>%3</File>"
                           "<File><RelativePath>Brivane</RelativePath><Version>2099.12.31</Version>"
                           "<DownUrl>%2/files/Brivane</DownUrl>%4</File></Files></Update>")
                .arg(Dev.Url(), base, Listed(QStringLiteral("tb.so")), Listed(QStringLiteral("Brivane")));
        EXPECT_TRUE(writeFile(Root.filePath(QStringLiteral("update.xml")), xml.toUtf8()));
        const QByteArray bytes = xml.toUtf8();
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
                             quint64(bytes.size()), Sk);
        EXPECT_TRUE(writeFile(Root.filePath(QStringLiteral("update.xml.sig")),
                              QByteArray(reinterpret_cast<const char *>(sig), sizeof sig)));
        return Dev.Url() + QStringLiteral("/update.xml");
    }

    unsigned char Pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char Sk[crypto_sign_SECRETKEYBYTES];
    std::unique_ptr<ScopedAppConf> Conf;
    QTemporaryDir Program;
    QMap<QString, QByteArray> Published;
};

TEST_F(NetFaultsUpdater, AFaultyDownloadInstallsNothingAndLeavesNoStagedFile)
{
    Publish(QStringLiteral("tb.so"), QByteArray(30000, 'n'));
    Publish(QStringLiteral("Brivane"), QByteArray(50000, 'B') + "new program");
    const QMap<QString, QByteArray> before = snapshot(Program.path());
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        TUpdateCore core(Program.path());
        const TUpdateCheck check = core.Check(Describe(Base(c)), false);
        ASSERT_TRUE(check.Allowed) << check.Error.toStdString();
        QString error;
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(core.Download(check.Files, error));
        EXPECT_LT(clock.elapsed(), kBoundMs);
        // Cut short or damaged, the file never reaches the signature check
        // whole: either way the message names it.
        EXPECT_TRUE(error.endsWith(QStringLiteral("：Brivane"))) << error.toStdString();
        EXPECT_EQ(snapshot(Program.path()), before);
    }

    // The description itself behind the fault: nothing is offered.
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        Describe(Dev.Url());
        TUpdateCore core(Program.path());
        const TUpdateCheck check =
            core.Check(c.Refused ? Refused : Fault.Url(c.Fault) + QStringLiteral("/update.xml"), false);
        if (c.Fault != TFault::BadUtf8) {
            EXPECT_FALSE(check.Allowed) << check.Files.join(QLatin1Char(' ')).toStdString();
        }
        EXPECT_EQ(snapshot(Program.path()), before);
    }

    // Afterwards the same update goes through.
    TUpdateCore core(Program.path());
    const TUpdateCheck check = core.Check(Describe(Fault.Url(TFault::None)), false);
    QString error;
    ASSERT_TRUE(core.Download(check.Files, error)) << error.toStdString();
    EXPECT_EQ(core.Install(check.Files).Installed, 2);
    EXPECT_EQ(snapshot(Program.path()).value(QStringLiteral("Brivane")), QByteArray(50000, 'B') + "new program");
}

// ------------------------------------------------------------ the platform

TTaobaoEnv platformEnv(const QString &api, const QString &oauth)
{
    TTaobaoEnv env;
    env.ApiUrl = api + QStringLiteral("/router/rest");
    env.OAuthHost = oauth + QStringLiteral("/oauth");
    env.AppKey = kAppKey;
    env.AppSecret = kSecret;
    env.RedirectUrl = QStringLiteral("http://127.0.0.1/publish");
    return env;
}

TEST_F(NetFaults, PlatformCallsFailWithTheReasonTheUserSees)
{
    Dev.Taobao().SetTradeCount(20);
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        TTaobaoApi api(platformEnv(Base(c), Dev.Url()));
        api.ApplyToken(kToken);
        const QDateTime now = QDateTime::currentDateTime();
        QElapsedTimer clock;
        clock.start();
        TTradeList list;
        QStringList companies;
        EXPECT_NO_THROW(list = api.GetTradesPaid(now.addDays(-1), now, 1));
        EXPECT_LT(clock.elapsed(), kBoundMs);
        if (c.Fault == TFault::BadUtf8)
            continue;
        EXPECT_FALSE(list.ExecRet);
        EXPECT_TRUE(list.Items.isEmpty());
        EXPECT_FALSE(api.ErrorMsg().isEmpty());
        EXPECT_FALSE(api.GetDeliveryCompanies(companies));
        EXPECT_TRUE(companies.isEmpty());
    }
    // What the user reads for a server that cannot be reached at all.
    TTaobaoApi api(platformEnv(Refused, Dev.Url()));
    api.GetTime();
    EXPECT_EQ(api.ErrorMsg(), QStringLiteral("Http error! Response is empty!"));
}

// A code the stand-in hands out, read from its redirect.
QString freshCode(quint16 port, const QString &state)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
        const QByteArray request = "GET /oauth/authorize?response_type=code&client_id=" + kAppKey.toUtf8() +
                                   "&redirect_uri=http://127.0.0.1/publish&state=" + state.toUtf8() +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, qsizetype(n));
    }
    ::close(fd);
    const qsizetype at = reply.indexOf("Location: ");
    if (at < 0)
        return QString();
    const qsizetype end = reply.indexOf("\r\n", at);
    return QUrlQuery(QUrl(QString::fromLatin1(reply.mid(at + 10, end - at - 10)))).queryItemValue(QStringLiteral("code"));
}

TEST_F(NetFaults, TokenExchangeFailsWithItsMessageAndKeepsTheOldToken)
{
    int state = 0;
    auto exchange = [&](TTaobaoApi &api) {
        const QString s = QStringLiteral("%1").arg(++state, 32, 10, QLatin1Char('0'));
        api.MergePendingStates(QStringLiteral("%1:%2").arg(s).arg(NowUnixTime() + 600));
        const QString code = freshCode(Dev.Port(), s);
        EXPECT_FALSE(code.isEmpty());
        QElapsedTimer clock;
        clock.start();
        const QString result = api.AuthParse({QStringLiteral("code=") + code, QStringLiteral("state=") + s});
        EXPECT_LT(clock.elapsed(), kBoundMs);
        return result;
    };
    {
        TTaobaoApi api(platformEnv(Dev.Url(), Fault.Url(TFault::None)));
        EXPECT_EQ(exchange(api), QString());
        EXPECT_EQ(api.AccessToken(), kToken);
    }
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        TTaobaoApi api(platformEnv(Dev.Url(), Base(c)));
        api.ApplyToken(QStringLiteral("the-old-token"));
        bool told = false;
        api.OnAuthSuccess = [&told](const QString &) { told = true; };
        const QString result = exchange(api);
        if (c.Fault == TFault::BadUtf8)
            continue;
        EXPECT_TRUE(result.startsWith(QStringLiteral("认证失败！"))) << result.toStdString();
        EXPECT_GT(result.size(), 5);
        EXPECT_FALSE(told);
        EXPECT_EQ(api.AccessToken(), QStringLiteral("the-old-token"));
    }
}

// At the usual limits a silent platform holds the exchange, and so the
// callback server's worker, for half a minute; closing the program
// meanwhile ends it at once, and no authorisation is reported.
TEST_F(NetFaults, ClosingDuringATokenExchangeDoesNotWaitForAStalledPlatform)
{
    TxHTTP::SetDefaultLimits(THttpLimits{});
    TTaobaoEnv env = platformEnv(Dev.Url(), Fault.Url(TFault::Silent));
    env.CallbackPort = 0;
    auto api = std::make_unique<TTaobaoApi>(env);
    bool told = false;
    api->OnAuthSuccess = [&told](const QString &) { told = true; };
    QString opened;
    api->BrowserOpener = [&opened](const QString &url) { opened = url; };
    api->AuthOpen(true);
    ASSERT_NE(api->CallbackServer(), nullptr);
    const quint16 port = api->CallbackServer()->Port();
    const QString state = QUrlQuery(QUrl(opened)).queryItemValue(QStringLiteral("state"));
    ASSERT_FALSE(state.isEmpty()) << opened.toStdString();

    const int before = Fault.Requests();
    std::thread browser([port, state] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            const QByteArray request = "GET /publish?code=stalled&state=" + state.toUtf8() +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            char buf[4096];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
        ::close(fd);
    });
    // The exchange has reached the silent platform.
    const bool reached = WaitForRequests(Fault, before + 1);
    QElapsedTimer clock;
    clock.start();
    api->CallbackServer()->Stop();
    const qint64 stopMs = clock.elapsed();
    browser.join();
    TxHTTP::SetDefaultLimits(kShort);
    ASSERT_TRUE(reached);
    EXPECT_LT(stopMs, 3000);
    EXPECT_FALSE(told);
    EXPECT_TRUE(api->AccessToken().isEmpty());
}

// ------------------------------------------------------------ the order download

class NetFaultsOrders : public DbFixture
{
protected:
    static void SetUpTestSuite()
    {
        qputenv("no_proxy", "127.0.0.1,localhost");
        Saved = TxHTTP::DefaultLimits();
        TxHTTP::SetDefaultLimits(kShort);
    }
    static void TearDownTestSuite() { TxHTTP::SetDefaultLimits(Saved); }

    void SetUp() override
    {
        DbFixture::SetUp();
        Dev.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("故障测试店")});
        // Two pages of trades, two goods lines each, each to a receiver of
        // its own.
        Dev.Taobao().SetTradeCount(70);
        Dev.Taobao().SetReceiverCount(70);
        Dev.Taobao().SetGoodsLines(2);
        ASSERT_TRUE(Dev.Start());
        Fault.SetUpstream(Dev.Port());
        Fault.SetTrickleIntervalMs(200);
        Param = std::make_unique<TAppParam>(conn.get());
        Param->SetTaobaoActive(true);
        Param->SetTbAccessToken(kToken);
        Param->UpdateFile();
    }
    void TearDown() override
    {
        Param.reset();
        Fault.Stop();
        Dev.Stop();
        DbFixture::TearDown();
    }
    int count(const char *sql)
    {
        TxA_TransItem probe(conn.get());
        return probe.ExecFetch(QString::fromUtf8(sql)).toInt();
    }

    static inline THttpLimits Saved;
    TDevServer Dev;
    TFaultServer Fault;
    std::unique_ptr<TAppParam> Param;
};

TEST_F(NetFaultsOrders, AFaultOnTheSecondPageWritesNoTradeAndTheNextDownloadWritesEachWhole)
{
    // The first page comes whole, the second hits the fault.
    Fault.SetFaultFrom(2);
    ASSERT_TRUE(Fault.Start());
    const QDateTime window = Param->TbLastOrderTime();
    for (const TCase &c : allCases()) {
        SCOPED_TRACE(c.Name().toStdString());
        if (c.Fault == TFault::BadUtf8)
            continue; // damaged text, not a failed download: below
        Fault.Stop();
        ASSERT_TRUE(Fault.Start());
        TTbPlugin plugin(platformEnv(c.Refused ? QStringLiteral("http://127.0.0.1:%1").arg(closedPort())
                                               : Fault.Url(c.Fault),
                                     Dev.Url()));
        NotifySink sink;
        QElapsedTimer clock;
        clock.start();
        const TOrderImportResult r = ImportOrders(plugin, *conn, *Param);
        EXPECT_LT(clock.elapsed(), 2 * kBoundMs);
        EXPECT_FALSE(r.Ok);
        EXPECT_FALSE(r.Error.isEmpty());
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 0);
        EXPECT_EQ(Param->TbLastOrderTime(), window);
        QCoreApplication::sendPostedEvents(&sink);
        ASSERT_EQ(sink.Texts.size(), 1);
        EXPECT_TRUE(sink.Texts[0].startsWith(QStringLiteral("下载淘宝订单失败："))) << sink.Texts[0].toStdString();
    }

    // Malformed text in the second page: the download goes through and
    // each trade is written with both of its lines or not at all.
    Fault.Stop();
    ASSERT_TRUE(Fault.Start());
    TTbPlugin damaged(platformEnv(Fault.Url(TFault::BadUtf8), Dev.Url()));
    const TOrderImportResult r = ImportOrders(damaged, *conn, *Param);
    if (r.Ok) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr a WHERE (SELECT COUNT(*) FROM A_TransItem t "
                        "WHERE t.CustAddrID = a.CustAddrID) <> 2"),
                  0);
    } else {
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 0);
    }
}

TEST_F(NetFaultsOrders, StoppingLeavesAStalledDownloadAtOnceWithNothingWritten)
{
    // The usual half-minute limits: only being told to stop ends this soon.
    TxHTTP::SetDefaultLimits(THttpLimits{});
    ASSERT_TRUE(Fault.Start());
    TTbPlugin plugin(platformEnv(Fault.Url(TFault::Silent), Dev.Url()));
    std::atomic<bool> stop{false};
    TOrderImportResult r;
    const int before = Fault.Requests();
    // The test's thread leaves the database alone until the worker is done.
    std::thread worker([&] { r = ImportOrders(plugin, *conn, *Param, [&stop] { return stop.load(); }); });
    // Stopped while the first page waits on the silent platform.
    const bool reached = WaitForRequests(Fault, before + 1);
    QElapsedTimer clock;
    clock.start();
    stop = true;
    worker.join();
    TxHTTP::SetDefaultLimits(kShort);
    ASSERT_TRUE(reached);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Error, QStringLiteral("下载已中止。"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 0);
}

} // namespace
