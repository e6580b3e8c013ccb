// The platform authorisation over real HTTP on loopback: the program's
// callback server, the platform's stand-in in the development server, and
// the settings the outcome is stored in (a fresh database each time).
#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"
#include "taobao/TbPlugin.h"

#include "data/Entities.h"
#include "data/dmMain.h"
#include "options/OptionFrm.h"
#include "settings/U_Param.h"
#include "settings/ykSecret.h"
#include "tests/TestSupport.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "ui/SDiMainFrm.h"
#include "util/AnsiText.h"
#include "util/EventNotify.h"
#include "util/MsgBox.h"
#include "util/ykDateUtils.h"
#include "web/ykHTTP.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Compared with a whole span of the result page, so each text must match the program's wording
// character for character, punctuation included. A rewording there needs the same change here.
const QString kSucceeded = QStringLiteral("授权成功！请返回【博万单务】软件中继续操作。");
const QString kSignMismatch = QStringLiteral("签名错误！请确认来源网站是否正确！");
const QString kClockSkew = QStringLiteral("服务器时间和本地时间相差超过 5 分钟。请检查您电脑的时间是否正确！");

// Status 0 stands for no usable answer: no connection, or nothing that reads as a status line.
// Head stops before the blank line, Body starts after it.
struct RawReply {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
};

// One request exactly as given, read until the server closes.
RawReply rawRequest(quint16 port, const QByteArray &request)
{
    // A bare socket sends the bytes untouched, so a test can announce impossible lengths, and it
    // stops at a redirect instead of following it. The calls block this thread without running its
    // event loop, so a server tested this way has to answer from another thread.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(5000);
    QByteArray all;
    // Ends when the server closes or has been silent for five seconds. A connection kept open
    // therefore costs time but does not lose what has come so far.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        all += socket.readAll();
    // The last bytes can arrive together with the close. The loop then stops with them still in
    // the socket's buffer, and without this read the end of the body would be missing.
    all += socket.readAll();
    RawReply reply;
    const qsizetype split = all.indexOf("\r\n\r\n");
    reply.Head = all.left(split);
    reply.Body = split < 0 ? QByteArray() : all.mid(split + 4);
    // "HTTP/1.1 405 Method Not Allowed" splits at the blanks into "HTTP/1.1", "405" and so on, so
    // item 1 is the status. Fewer than two items give 0.
    const QList<QByteArray> statusLine = reply.Head.left(reply.Head.indexOf("\r\n")).split(' ');
    reply.Status = statusLine.size() > 1 ? statusLine[1].toInt() : 0;
    return reply;
}

// The texts of the result page's two spans; null when the page has no
// such spans.
std::optional<std::pair<QString, QString>> pageSpans(const QString &page)
{
    // The two spans must follow each other directly, each on one line, as "." does not match a
    // line break. An empty span still matches and gives an empty text, which callers can tell from
    // a page without spans.
    static const QRegularExpression spans(
        QStringLiteral("<span id=\"TextInfo\">(.*?)</span><span id=\"TextError\">(.*?)</span>"));
    const auto m = spans.match(page);
    if (!m.hasMatch())
        return std::nullopt;
    return std::make_pair(m.captured(1), m.captured(2));
}

// Lets the hand-over to this (the user-interface) thread run.
bool waitFor(const std::function<bool()> &done)
{
    // The limit matters only for a failure: done() is asked first, so a condition that already
    // holds returns without handling an event.
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Handles what is queued, for at most 20 ms, then asks again. Merely sleeping here would
        // keep a result posted to this thread from arriving.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Stands as the target of EventNotify() and counts the restore events it receives; other events
// take QObject's usual way.
class RestoreSink : public QObject
{
public:
    int Restores = 0;
    bool event(QEvent *e) override
    {
        if (e->type() == TRestoreEvent::EventType()) {
            ++Restores;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

// ------------------------------------------------------------ callback server

TEST(TbCallbackServer, AnswersGetOnAnyPathAndRefusesOtherMethodsAndLargeRequests)
{
    // Atomic because the handler runs on the server's side while rawRequest() holds up this
    // thread.
    std::atomic<int> calls{0};
    QStringList seen;
    TTbCallbackServer server([&](const QStringList &params) {
        ++calls;
        seen = params;
        return QByteArrayLiteral("<html>page</html>");
    });
    // Port 0 lets the system pick a free port, so a port in use elsewhere cannot fail the test;
    // Port() names the one chosen.
    ASSERT_TRUE(server.Start(0));
    ASSERT_TRUE(server.IsListening());

    // Three lines of about 6,000 bytes make some 18,000, over the limit of 16 KB (16,384), while
    // no single line comes near it. It is the sum that has to be limited.
    const QByteArray bigHeaders = [] {
        QByteArray h;
        for (int i = 0; i < 3; ++i)
            h += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(6000, 'a') + "\r\n";
        return h;
    }();
    struct Case {
        const char *name;
        QByteArray request;
        int status;
        bool handled;
    };
    // Size is judged before the method: the POST announcing 20 KB expects 413, the small one 405.
    // The large bodies are announced but not sent, so the answer has to come from the headers
    // alone. The long row of nines overflows 64 bits, and the negative length would slip through a
    // plain "greater than the limit" check.
    const Case cases[] = {
        {"GET with a query, any path",
         "GET /some/where?code=c%2B1&state=%E4%B8%AD&x=a+b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, true},
        {"POST", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n\r\ncode=1", 405, false},
        {"PUT", "PUT /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405, false},
        {"HEAD", "HEAD /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, false},
        {"OPTIONS", "OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405, false},
        {"GET over 16 KB of headers", "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + bigHeaders + "\r\n", 413,
         false},
        {"GET announcing a 20 KB body", "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n",
         413, false},
        {"POST announcing a 20 KB body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20000\r\n\r\n", 413,
         false},
        {"GET announcing more than a count holds",
         "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413, false},
        {"GET announcing a negative body",
         "GET /?code=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: -9223372036854775807\r\n\r\n", 413, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted per request, so a refusal that had still reached the handler would show.
        const int before = calls;
        const RawReply reply = rawRequest(server.Port(), c.request);
        EXPECT_EQ(reply.Status, c.status) << reply.Head.toStdString();
        EXPECT_EQ(calls - before, c.handled ? 1 : 0);
        if (c.handled) {
            EXPECT_TRUE(reply.Head.contains("Content-Type: text/html; charset=utf-8")) << reply.Head.toStdString();
            EXPECT_EQ(reply.Body, QByteArrayLiteral("<html>page</html>"));
        }
    }
    // Decoded, "+" as a blank as a form's query has it.
    seen.sort();
    // These are still the first case's parameters, as refused requests do not reach the handler.
    // Blanks have to be put in before the percent codes are decoded: "a+b" becomes "a b", while
    // "c%2B1" must end as "c+1". Sorting makes the check independent of the order handed over.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("code=c+1"), QStringLiteral("state=中"), QStringLiteral("x=a b")}));
}

TEST(TbCallbackServer, StopsListeningWhenIdleAndListensAgainOnStart)
{
    TTbCallbackServer server([](const QStringList &) { return QByteArrayLiteral("ok"); });
    // Set before Start() and kept short, so the wait for the idle stop takes a fraction of a
    // second.
    server.SetIdleTimeout(std::chrono::milliseconds(200));
    ASSERT_TRUE(server.Start(0));
    const quint16 port = server.Port();
    ASSERT_TRUE(waitFor([&] { return !server.IsListening(); }));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(2000));

    // The default goes back in first; with 200 ms the server could close again before the request
    // below arrives. Starting on the same number also shows that the idle stop gave the port up.
    server.SetIdleTimeout(TTbCallbackServer::kDefaultIdleTimeout);
    ASSERT_TRUE(server.Start(port));
    EXPECT_EQ(rawRequest(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n").Status, 200);
    server.Stop();
    EXPECT_FALSE(server.IsListening());
}

TEST(TbCallbackServer, DrippingAndSilentClientsDoNotHoldUpARequest)
{
    std::atomic<int> calls{0};
    TTbCallbackServer server([&](const QStringList &) {
        ++calls;
        return QByteArrayLiteral("<html>page</html>");
    });
    // Nobody is cut for being slow here: only crowding may end a connection.
    server.SetRequestTimeout(std::chrono::hours(1));
    ASSERT_TRUE(server.Start(0));
    const quint16 port = server.Port();

    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    QTcpSocket dripping;
    dripping.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(dripping.waitForConnected(5000));
    const QByteArray drip = "GET /?drip=1 HTTP/1.1\r\nHost: 1";
    // A byte at a time, each once the server has read the one before, and
    // every silent connection taken from the port before the real request.
    qsizetype sent = 0;
    ASSERT_TRUE(waitFor([&] {
        const TTbCallbackServer::TStats stats = server.Stats();
        if (sent < drip.size() && stats.BytesRead == quint64(sent)) {
            dripping.write(drip.mid(sent, 1));
            dripping.flush();
            ++sent;
        }
        return sent == drip.size() && stats.BytesRead == quint64(sent) && stats.Accepted == 21;
    }));

    const RawReply reply = rawRequest(port, "GET /?real=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, QByteArrayLiteral("<html>page</html>"));
    EXPECT_EQ(calls, 1);
    EXPECT_LE(server.Stats().Open, TTbCallbackServer::kMaxConnections);
    // The others were held open or cut, never answered.
    QCoreApplication::processEvents();
    for (const auto &socket : silent) {
        EXPECT_EQ(socket->bytesAvailable(), 0);
        EXPECT_TRUE(socket->state() == QAbstractSocket::ConnectedState ||
                    socket->state() == QAbstractSocket::UnconnectedState ||
                    socket->state() == QAbstractSocket::ClosingState);
    }
    EXPECT_EQ(dripping.bytesAvailable(), 0);
    server.Stop();
    EXPECT_EQ(server.Stats().Open, 0);
}

TEST(TbCallbackServer, ARequestNotWholeByItsDeadlineIsCutHoweverItsBytesAreSpaced)
{
    std::atomic<int> calls{0};
    TTbCallbackServer server([&](const QStringList &) {
        ++calls;
        return QByteArrayLiteral("page");
    });
    // Short enough to end long before the client runs out of header lines,
    // sending one each time the server has read the last.
    server.SetRequestTimeout(std::chrono::milliseconds(50));
    ASSERT_TRUE(server.Start(0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(client.waitForConnected(5000));
    const QByteArray drip = "GET / HTTP/1.1\r\n" + QByteArray("X-Drip: 1\r\n").repeated(1000);
    qsizetype sent = 0;
    ASSERT_TRUE(waitFor([&] {
        if (client.state() != QAbstractSocket::ConnectedState)
            return true;
        if (sent < drip.size() && server.Stats().BytesRead == quint64(sent)) {
            client.write(drip.mid(sent, 1));
            client.flush();
            ++sent;
        }
        return false;
    }));
    EXPECT_LT(sent, drip.size());
    EXPECT_EQ(calls, 0);
}

TEST(TbCallbackServer, StoppingDoesNotWaitForADrippingClient)
{
    TTbCallbackServer server([](const QStringList &) { return QByteArrayLiteral("page"); });
    server.SetRequestTimeout(std::chrono::hours(1));
    ASSERT_TRUE(server.Start(0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.Port());
    ASSERT_TRUE(client.waitForConnected(5000));
    // A request that never ends, a byte each time the server has read the
    // one before: the client goes on as long as the server listens to it.
    const QByteArray drip = "GET / HTTP/1.1\r\n" + QByteArray("X-Drip: 1\r\n").repeated(1000);
    qsizetype sent = 0;
    auto dripOnce = [&] {
        if (sent < drip.size() && server.Stats().BytesRead == quint64(sent)) {
            client.write(drip.mid(sent, 1));
            client.flush();
            ++sent;
        }
    };
    ASSERT_TRUE(waitFor([&] {
        if (sent < 20)
            dripOnce();
        return server.Stats().BytesRead == 20;
    }));

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server.Stop();
        stopped = true;
    });
    // The stop must not wait for the client to give up.
    const bool returned = waitFor([&] {
        dripOnce();
        return stopped || sent == drip.size();
    });
    stopper.join();
    EXPECT_TRUE(returned);
    EXPECT_LT(sent, drip.size());
    EXPECT_FALSE(server.IsListening());
    EXPECT_EQ(server.Stats().Open, 0);
}

// ------------------------------------------------------------ the flows

class TaobaoAuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
        EventNotify().SetTarget(&sink);

        account.AppKey = QStringLiteral("21870412");
        account.AppSecret = QStringLiteral("0b5e2f1c9d7a43e8a6f0c3b2d1e4f5a6");
        account.AccessToken = QStringLiteral("6101c2e7f9a8b3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4");
        account.Nick = QStringLiteral("卖家甲");
        dev.Taobao().SetAccount(account);
        ASSERT_TRUE(dev.Start());

        plugin = makePlugin();
    }
    void TearDown() override
    {
        plugin.reset();
        dev.Stop();
        EventNotify().SetTarget(nullptr);
        dm.reset();
        SetMsgBoxHandler({});
    }

    TTaobaoEnv env() const
    {
        TTaobaoEnv e;
        e.ApiUrl = dev.Url() + QStringLiteral("/router/rest");
        e.OAuthHost = dev.Url() + QStringLiteral("/oauth");
        e.ContainerHost = dev.Url();
        e.TradeUrl = dev.Url() + QStringLiteral("/trade/%d");
        e.AppKey = account.AppKey;
        e.AppSecret = account.AppSecret;
        e.RedirectUrl = dev.Url() + QStringLiteral("/publish");
        e.CallbackPort = 0;
        return e;
    }
    std::unique_ptr<TTbPlugin> makePlugin()
    {
        auto p = std::make_unique<TTbPlugin>(env());
        p->Api().BrowserOpener = [this](const QString &url) { opened << url; };
        p->OnAuthSuccess = [this](const QString &token, const QString &username) {
            successes << token + QLatin1Char('|') + username;
        };
        p->ActivateTaskChecker = [this] { ++activations; };
        return p;
    }
    // Opens the authorisation and points the maker's page at the callback
    // server; the address the browser was sent to.
    QString open(bool oauth = true)
    {
        opened.clear();
        if (oauth)
            EXPECT_TRUE(plugin->AuthOpen().isEmpty());
        else
            EXPECT_FALSE(plugin->Api().AuthOpen(false).isEmpty());
        EXPECT_EQ(opened.size(), 1);
        dev.Taobao().SetCallbackPort(plugin->Api().CallbackServer()->Port());
        return opened.value(0);
    }
    // What a browser shows after following every redirect.
    static QString browse(const QString &url)
    {
        TxHTTP browser;
        return browser.Get(url);
    }
    QString callbackUrl(const QString &query) const
    {
        return QStringLiteral("http://127.0.0.1:%1/?%2").arg(plugin->Api().CallbackServer()->Port()).arg(query);
    }
    // What the next start of the program would see.
    std::unique_ptr<TAppParam> stored() const { return std::make_unique<TAppParam>(dm->IBConn()); }
    void storeOld()
    {
        AppParam()->SetTbAccessToken(QStringLiteral("old-token"));
        AppParam()->SetTbUsername(QStringLiteral("旧卖家"));
        AppParam()->UpdateFile();
    }
    void expectOldStored()
    {
        EXPECT_EQ(stored()->TbAccessToken(), QStringLiteral("old-token"));
        EXPECT_EQ(stored()->TbUsername(), QStringLiteral("旧卖家"));
        EXPECT_TRUE(successes.isEmpty());
    }
    // A container reply as the platform signs it, its time stamp age
    // seconds old; salt milliseconds set it apart from the others of the
    // same second (and so its signature).
    QStringList containerReply(qint64 age, int salt, bool badSign = false) const
    {
        const QString parameters = QStringLiteral("ts=%1&visitor_id=3580000001&visitor_nick=%2&expires_in=86400")
                                       .arg(QString::number((NowUnixTime() - age) * 1000 + salt), account.Nick);
        const QString top = QString::fromLatin1(QStringToAnsi(parameters).toBase64());
        QString sign = QString::fromLatin1(
            QCryptographicHash::hash((account.AppKey + top + account.AccessToken + account.AppSecret).toUtf8(),
                                     QCryptographicHash::Md5)
                .toBase64());
        if (badSign)
            sign[5] = sign[5] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        return {QStringLiteral("top_appkey=") + account.AppKey, QStringLiteral("top_parameters=") + top,
                QStringLiteral("top_session=") + account.AccessToken, QStringLiteral("top_sign=") + sign};
    }
    // Hands a reply over as the browser brings it to the callback server,
    // or on the command line; the error shown, empty when it was taken.
    QString send(bool onPort, const QStringList &reply)
    {
        if (!onPort)
            return plugin->AuthParse(reply);
        QStringList query;
        for (const QString &pair : reply) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            query << pair.left(eq) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(pair.mid(eq + 1)));
        }
        const auto spans = pageSpans(browse(callbackUrl(query.join(QLatin1Char('&')))));
        if (!spans)
            return QStringLiteral("(no result page)");
        EXPECT_EQ(spans->first, spans->second.isEmpty() ? kSucceeded : QString());
        return spans->second;
    }
    // A code the platform gave out for the given state.
    QString codeFor(const QString &state)
    {
        const QByteArray target = "/oauth/authorize?response_type=code&client_id=" + account.AppKey.toUtf8() +
                                  "&redirect_uri=" + env().RedirectUrl.toUtf8() + "&state=" + state.toUtf8();
        // Stop at the platform's answer: its Location names the code.
        const RawReply reply = rawRequest(dev.Port(), "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const qsizetype at = reply.Head.indexOf("Location: ");
        if (at < 0)
            return QString();
        const qsizetype end = reply.Head.indexOf("\r\n", at);
        const QUrl location(QString::fromLatin1(reply.Head.mid(at + 10, end < 0 ? -1 : end - at - 10)));
        return QUrlQuery(location).queryItemValue(QStringLiteral("code"));
    }

    std::unique_ptr<TdmMain> dm;
    TDevServer dev;
    TTaobaoAccount account;
    // A pointer, so that a test can drop the plugin and build another halfway through, as a
    // restart of the program would.
    std::unique_ptr<TTbPlugin> plugin;
    RestoreSink sink;
    QStringList opened;
    QStringList successes;
    QStringList boxes;
    int activations = 0;
};

TEST_F(TaobaoAuthTest, AccessDeniedShowsTheDescriptionAndChangesNothing)
{
    storeOld();
    dev.Taobao().SetAuthDenied(true);
    const auto spans = pageSpans(browse(open()));
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->first, QString());
    EXPECT_EQ(spans->second,
              QStringLiteral("认证失败！%1 [access_denied]").arg(TTaobaoStandIn::DeniedDescription));
    // Gives an outcome queued by mistake the chance to run before the stored values are checked;
    // without this the check could pass too early.
    QCoreApplication::processEvents();
    expectOldStored();
}

TEST_F(TaobaoAuthTest, CallbacksWithoutAGoodStateOrCodeFailCleanly)
{
    storeOld();
    open();
    const QString state = QUrlQuery(QUrl(opened.value(0))).queryItemValue(QStringLiteral("state"));
    // Stops here if the address carried no proper state, since the cases below would then be
    // refused for the wrong reason.
    ASSERT_EQ(state.size(), 32);
    struct Case {
        const char *name;
        QString query;
        QString error;
    };
    const QString refused = QStringLiteral("认证失败！") + TTaobaoApi::StateRefusedText();
    // The order counts: "no code" sends the outstanding state and uses it up, which the last case
    // relies on. The codes are fetched while this table is built, before the first callback is
    // sent.
    const Case cases[] = {
        {"nothing at all", QString(), refused},
        {"a code without state", QStringLiteral("code=") + codeFor(state), refused},
        {"a code for a state never asked for", QStringLiteral("code=%1&state=0123456789abcdef0123456789abcdef")
                                                   .arg(codeFor(QStringLiteral("0123456789abcdef0123456789abcdef"))),
         refused},
        // The outstanding state, but no code: the exchange itself fails,
        // with the platform's reason.
        {"no code", QStringLiteral("state=") + state,
         QStringLiteral("认证失败！code is missing [invalid_request]")},
        // The state was used up by the case before.
        {"the used state again", QStringLiteral("code=%1&state=%2").arg(codeFor(state), state), refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto spans = pageSpans(browse(callbackUrl(c.query)));
        ASSERT_TRUE(spans);
        EXPECT_EQ(spans->first, QString());
        EXPECT_EQ(spans->second, c.error);
    }
    QCoreApplication::processEvents();
    expectOldStored();
    // No refused code was exchanged.
    EXPECT_EQ(dev.Taobao().PendingCodes(), 3);
}

TEST_F(TaobaoAuthTest, ContainerReplyWithOneWrongSignatureCharacterIsRefused)
{
    storeOld();
    open(false);
    // Differs from the stored "old-token", so an overwrite in memory and one in the database would
    // each show.
    plugin->ApplyApiToken(QStringLiteral("current-token"));
    QUrlQuery good(dev.Taobao().ContainerReplyQuery());
    const QString sign = good.queryItemValue(QStringLiteral("top_sign"), QUrl::FullyDecoded);
    ASSERT_EQ(sign.size(), 24);
    // 24 characters is what 16 bytes take in Base64: 22 that carry data and two "=". The positions
    // are the first, one in the middle and the last before the padding, so a comparison that stops
    // early would be caught.
    for (const int at : {0, 11, 21}) {
        SCOPED_TRACE(at);
        QString wrong = sign;
        // The character changes whatever stood there: "A" becomes "B", anything else "A". With one
        // fixed letter, a signature that already had it would stay valid.
        wrong[at] = wrong[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QUrlQuery forged(good);
        forged.removeQueryItem(QStringLiteral("top_sign"));
        // Base64 may contain "+", "/" and "=". Left unencoded, a "+" would be read as a blank, and
        // the refusal would say nothing about the changed character.
        forged.addQueryItem(QStringLiteral("top_sign"), QString::fromLatin1(QUrl::toPercentEncoding(wrong)));
        const auto spans = pageSpans(browse(callbackUrl(forged.toString(QUrl::FullyEncoded))));
        ASSERT_TRUE(spans);
        EXPECT_EQ(spans->first, QString());
        EXPECT_EQ(spans->second, kSignMismatch);
        EXPECT_EQ(plugin->Api().AccessToken(), QStringLiteral("current-token"));
    }
    QCoreApplication::processEvents();
    expectOldStored();
}

TEST_F(TaobaoAuthTest, ContainerReplyThroughTheBrowserIsStoredAndAStaleOneChangesNothing)
{
    struct Case {
        qint64 age;
        QString info;
        QString error;
    };
    const Case cases[] = {
        {0, kSucceeded, QString()},
        {11 * 60, QString(), kClockSkew},
        {-11 * 60, QString(), kClockSkew},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        storeOld();
        successes.clear();
        dev.Taobao().SetContainerAge(c.age);
        // The platform's container entry, the maker's page, the program.
        const QString page = browse(open(false));
        EXPECT_FALSE(page.startsWith(QChar(0xFEFF)));
        EXPECT_TRUE(page.contains(QStringLiteral("<title>博万单务 淘宝授权</title>")));
        const auto spans = pageSpans(page);
        ASSERT_TRUE(spans);
        EXPECT_EQ(spans->first, c.info);
        EXPECT_EQ(spans->second, c.error);
        if (!c.error.isEmpty()) {
            QCoreApplication::processEvents();
            expectOldStored();
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return !successes.isEmpty(); }));
        EXPECT_EQ(successes, QStringList{account.AccessToken + QStringLiteral("|卖家甲")});
        EXPECT_EQ(stored()->TbAccessToken(), account.AccessToken);
        EXPECT_EQ(stored()->TbUsername(), QStringLiteral("卖家甲"));
    }
}

TEST_F(TaobaoAuthTest, ContainerRepliesAreTakenFreshOnceAndOnThePortOnlyWhileAwaited)
{
    // What this run (or one before it) did before the reply comes.
    enum class Before { Nothing, ContainerOpen, OAuthOpen, ContainerAnswered, OAuthAnswered };
    // The same reply taken once already: on the port in an earlier run, or
    // on the command line in this one.
    enum class Seen { Never, OnThePortEarlier, OnTheCommandLine };
    struct Case {
        const char *name;
        bool onPort; // else the command line
        Before before;
        qint64 age;
        bool badSign;
        Seen seen;
        QString error;
    };
    const QString refused = QStringLiteral("认证失败！") + TTaobaoApi::StateRefusedText();
    const QString used = QStringLiteral("认证失败！") + TTaobaoApi::ReplyUsedText();
    const qint64 day = 24 * 3600;
    const Case cases[] = {
        {"port: fresh, a container authorisation waiting", true, Before::ContainerOpen, 0, false, Seen::Never, {}},
        {"port: fresh, an OAuth authorisation waiting", true, Before::OAuthOpen, 0, false, Seen::Never, {}},
        {"port: four minutes old", true, Before::ContainerOpen, 4 * 60, false, Seen::Never, {}},
        {"port: four minutes ahead", true, Before::ContainerOpen, -4 * 60, false, Seen::Never, {}},
        {"port: five and a half minutes old", true, Before::ContainerOpen, 330, false, Seen::Never, kClockSkew},
        {"port: eleven minutes old", true, Before::ContainerOpen, 11 * 60, false, Seen::Never, kClockSkew},
        {"port: a day old", true, Before::ContainerOpen, day, false, Seen::Never, kClockSkew},
        {"port: eleven minutes ahead", true, Before::ContainerOpen, -11 * 60, false, Seen::Never, kClockSkew},
        {"port: bad signature", true, Before::ContainerOpen, 0, true, Seen::Never, kSignMismatch},
        {"port: its authorisation already answered", true, Before::ContainerAnswered, 0, false, Seen::Never,
         refused},
        {"port: only an OAuth authorisation, already answered", true, Before::OAuthAnswered, 0, false,
         Seen::Never, refused},
        {"port: taken on the port in an earlier run", true, Before::OAuthOpen, 0, false, Seen::OnThePortEarlier,
         used},
        {"port: taken on the command line", true, Before::ContainerOpen, 0, false, Seen::OnTheCommandLine, used},
        {"command line: fresh, nothing opened", false, Before::Nothing, 0, false, Seen::Never, {}},
        {"command line: fresh, an authorisation waiting", false, Before::ContainerOpen, 0, false, Seen::Never, {}},
        {"command line: four minutes old", false, Before::Nothing, 4 * 60, false, Seen::Never, {}},
        {"command line: eleven minutes old", false, Before::Nothing, 11 * 60, false, Seen::Never, kClockSkew},
        {"command line: thirty days old", false, Before::Nothing, 30 * day, false, Seen::Never, kClockSkew},
        {"command line: eleven minutes ahead", false, Before::Nothing, -11 * 60, false, Seen::Never, kClockSkew},
        {"command line: bad signature", false, Before::Nothing, 0, true, Seen::Never, kSignMismatch},
        {"command line: taken on the port in an earlier run", false, Before::Nothing, 0, false,
         Seen::OnThePortEarlier, used},
        {"command line: taken on the command line before", false, Before::Nothing, 0, false,
         Seen::OnTheCommandLine, used},
    };
    int salt = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++salt;
        const QStringList reply = containerReply(c.age, salt, c.badSign);
        auto tookOne = [&] { return waitFor([&] { return !successes.isEmpty(); }); };
        plugin.reset();
        plugin = makePlugin();
        successes.clear();
        if (c.seen == Seen::OnThePortEarlier) {
            open(false);
            ASSERT_EQ(send(true, reply), QString());
            ASSERT_TRUE(tookOne());
            plugin.reset();
            plugin = makePlugin();
        }
        successes.clear();
        switch (c.before) {
        case Before::Nothing:
            break;
        case Before::ContainerOpen:
            open(false);
            break;
        case Before::OAuthOpen:
            open(true);
            break;
        case Before::ContainerAnswered:
            open(false);
            ASSERT_EQ(send(true, containerReply(0, salt + 500)), QString());
            ASSERT_TRUE(tookOne());
            break;
        case Before::OAuthAnswered: {
            const auto spans = pageSpans(browse(open(true)));
            ASSERT_TRUE(spans);
            ASSERT_EQ(spans->first, kSucceeded);
            ASSERT_TRUE(tookOne());
            break;
        }
        }
        if (c.seen == Seen::OnTheCommandLine) {
            ASSERT_EQ(send(false, reply), QString());
        }

        storeOld();
        successes.clear();
        plugin->ApplyApiToken(QStringLiteral("current-token"));
        EXPECT_EQ(send(c.onPort, reply), c.error);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(tookOne());
            EXPECT_EQ(successes, QStringList{account.AccessToken + QStringLiteral("|卖家甲")});
            EXPECT_EQ(stored()->TbAccessToken(), account.AccessToken);
            EXPECT_EQ(stored()->TbUsername(), QStringLiteral("卖家甲"));
            EXPECT_EQ(plugin->Api().AccessToken(), account.AccessToken);
        } else {
            QCoreApplication::processEvents();
            expectOldStored();
            EXPECT_EQ(plugin->Api().AccessToken(), QStringLiteral("current-token"));
        }
    }
    // Only the last ones are remembered.
    EXPECT_LE(AppParam()->TbSeenReplies().split(QLatin1Char(';')).size(), TTaobaoApi::kRepliesKept);
}

TEST_F(TaobaoAuthTest, OnlyTheLastContainerRepliesAreRemembered)
{
    TTaobaoApi api(env());
    QStringList signs;
    for (int i = 0; i < TTaobaoApi::kRepliesKept + 10; ++i)
        signs << QStringLiteral("sign%1").arg(i);
    api.MergeSeenReplies(signs.join(QLatin1Char(';')));
    EXPECT_EQ(api.SeenReplies(), signs.mid(10).join(QLatin1Char(';')));
}

TEST_F(TaobaoAuthTest, ACodeForwardedToALaterStartIsTakenOnceAndAForgedOneIsNot)
{
    storeOld();
    open();
    const QString state = QUrlQuery(QUrl(opened.value(0))).queryItemValue(QStringLiteral("state"));
    // The program ends before the browser comes back ...
    plugin.reset();
    // The state asked for by the first plugin can reach this one only through the settings.
    plugin = makePlugin();

    // ... and is started with the result on its command line.
    EXPECT_EQ(plugin->AuthParse({QStringLiteral("code=") + codeFor(QStringLiteral("forged")),
                                 QStringLiteral("state=forged")}),
              QStringLiteral("认证失败！") + TTaobaoApi::StateRefusedText());
    expectOldStored();

    // The same "name=value" form the callback server hands to its handler. An empty result from
    // AuthParse() means success, a text is the error.
    const QStringList forwarded{QStringLiteral("code=") + codeFor(state), QStringLiteral("state=") + state};
    EXPECT_EQ(plugin->AuthParse(forwarded), QString());
    // On this thread the outcome is stored at once.
    EXPECT_EQ(stored()->TbAccessToken(), account.AccessToken);
    EXPECT_EQ(stored()->TbUsername(), QStringLiteral("卖家甲"));
    EXPECT_EQ(successes.size(), 1);

    // Good once only, in this run and the next.
    EXPECT_NE(plugin->AuthParse(forwarded), QString());
    // Another restart, this time with a fresh code, so the refusal cannot come from a spent one:
    // the use of the state must have reached the settings too.
    plugin.reset();
    plugin = makePlugin();
    EXPECT_NE(plugin->AuthParse({QStringLiteral("code=") + codeFor(state), QStringLiteral("state=") + state}),
              QString());
}

TEST_F(TaobaoAuthTest, AFailingUserLookupStillStoresTheTokenWithoutAnAccount)
{
    storeOld();
    // The exchange works; every REST call (the user lookup) answers with a
    // gateway's error page.
    dev.Taobao().SetRestFailure(TTaobaoRestFailure::HtmlPage);
    // Empties the record, so the methods collected below belong to this authorisation alone.
    dev.Taobao().ClearRestLog();
    const auto spans = pageSpans(browse(open()));
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->first, kSucceeded);
    EXPECT_EQ(spans->second, QString());
    ASSERT_TRUE(waitFor([&] { return !successes.isEmpty(); }));
    EXPECT_EQ(successes, QStringList{account.AccessToken + QLatin1Char('|')});
    EXPECT_EQ(stored()->TbAccessToken(), account.AccessToken);
    // The old name has to go as well; kept, it would pair the former seller with the new token.
    EXPECT_EQ(stored()->TbUsername(), QString());
    // Without an account neither the courier list nor the order download.
    EXPECT_EQ(activations, 0);
    QStringList methods;
    for (const TTaobaoRestCall &call : dev.Taobao().RestCalls())
        methods << call.Param(QStringLiteral("method"));
    EXPECT_EQ(methods, QStringList{QStringLiteral("taobao.user.get")});
}

TEST_F(TaobaoAuthTest, StatesAreKeptSealedAndExpire)
{
    open();
    const QString state = QUrlQuery(QUrl(opened.value(0))).queryItemValue(QStringLiteral("state"));
    // Read beneath the TbAuthStates() accessor, which returns the text unsealed; this is the value
    // as it is kept.
    const QString raw = AppParam()->IniParam()->ReadString(QStringLiteral("TbAuthStates"), QString());
    EXPECT_TRUE(IsProtectedText(raw));
    EXPECT_FALSE(raw.contains(state));
    EXPECT_TRUE(AppParam()->TbAuthStates().contains(state + QLatin1Char(':')));

    // Kept ones that have run out, or claim more than a fresh request's
    // life, are not taken in.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    TTaobaoApi api(env());
    // Entries are "state:expiry" in seconds, joined by ";". a ran out a second ago, b lies 60 s
    // beyond the longest life and d has no number, so only c stays. The 60 s margins keep the
    // result the same if the clock moves on a little before the check.
    api.MergePendingStates(QStringLiteral("a:%1;b:%2;c:%3;d:x")
                               .arg(now - 1)
                               .arg(now + TTaobaoApi::kStateLifeSecs + 60)
                               .arg(now + 60));
    EXPECT_EQ(api.PendingStates(), QStringLiteral("c:%1").arg(now + 60));
}

TEST_F(TaobaoAuthTest, FullAuthorisationFromTheSettingsScreen)
{
    AppParam()->SetTaobaoActive(true);
    // Yesterday, so the jump to 30 days back checked at the end cannot be mistaken for a value
    // left alone.
    AppParam()->SetTbLastOrderTime(QDateTime::currentDateTime().addDays(-1));
    AppParam()->UpdateFile();
    TfrmSDiMain host;
    host.resize(900, 600);
    host.show();
    auto *screen = host.ShowSDIForm<TfrmOption>();
    QApplication::processEvents();
    screen->pgcOption->setCurrentIndex(2);
    ASSERT_TRUE(screen->btnTbAuth->isEnabled());
    EXPECT_EQ(screen->lbTbAuth->text(), QStringLiteral("- 未授权"));
    // Takes the fixture's recorder off, leaving the place to the screen's own handler. successes
    // stays empty in this test, so the wait below watches the label instead.
    plugin->OnAuthSuccess = nullptr;

    QTest::mouseClick(screen->btnTbAuth, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(screen->lbTbAuth->text(), QStringLiteral("等待认证..."));
    const QUrl authorize(opened[0]);
    EXPECT_EQ(authorize.toString(QUrl::RemoveQuery), dev.Url() + QStringLiteral("/oauth/authorize"));
    const QUrlQuery q(authorize);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("client_id")), account.AppKey);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("redirect_uri")), env().RedirectUrl);
    EXPECT_EQ(q.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
    // open() is not used here, as the click did the opening, so the port has to be passed on by
    // hand.
    dev.Taobao().SetCallbackPort(plugin->Api().CallbackServer()->Port());

    // The browser: the platform's page, the maker's page, the program.
    const auto spans = pageSpans(browse(opened[0]));
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->first, kSucceeded);
    EXPECT_EQ(spans->second, QString());

    // The browser can have its page while the outcome is still queued for this thread; the label
    // changes once the queue has run.
    ASSERT_TRUE(waitFor([&] { return screen->lbTbAuth->text() != QStringLiteral("等待认证..."); }));
    EXPECT_EQ(screen->lbTbAuth->text(), QStringLiteral("- 已通过授权。用户名：卖家甲"));
    // The screen's handler took itself off.
    EXPECT_FALSE(static_cast<bool>(plugin->OnAuthSuccess));
    // Delivers what has been posted to the sink right away, without relying on a further turn of
    // the event loop.
    QCoreApplication::sendPostedEvents(&sink);
    EXPECT_GE(sink.Restores, 1);

    const auto param = stored();
    EXPECT_EQ(param->TbAccessToken(), account.AccessToken);
    EXPECT_EQ(param->TbUsername(), QStringLiteral("卖家甲"));
    // A new account downloads its orders from 30 days back.
    EXPECT_EQ(param->TbLastOrderTime(), QDate::currentDate().addDays(-30).startOfDay());
    // Read past the TbAccessToken() accessor, to see that the token itself does not lie readable
    // in the database.
    const QString raw = param->DBParam()->ReadString(QStringLiteral("TbAccessToken"), QString());
    EXPECT_TRUE(IsProtectedText(raw));
    EXPECT_FALSE(raw.contains(account.AccessToken));
    EXPECT_EQ(plugin->Api().AccessToken(), account.AccessToken);

    // With the account named, the courier list is refreshed and the order
    // download switched on.
    EXPECT_EQ(activations, 1);
    TxA_DeliveryCompany companies(dm->IBConn());
    EXPECT_GT(companies.Count(), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}
