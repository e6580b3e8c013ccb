// The platform client against the development server's stand-in, over
// loopback: signing, reply classification, reply documents, paging.
#include "taobao/TaobaoApi.h"
#include "taobao/TaobaoXml.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "util/DocumentBounds.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

// Failures show texts as texts.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Reaches the client's request steps, as the authorisation code does.
struct TTaobaoApiProbe {
    // Puts the text where a reply received over HTTP would stand and runs the client's own parser
    // on it, so the JSON rules are tested without a server. The outcome is then read from the
    // client through Json() and ErrorMsg().
    static bool ParseJson(TTaobaoApi &api, const QString &reply)
    {
        api.FResponse = reply;
        return api.ParseJsonResponse();
    }
    static QJsonObject Json(const TTaobaoApi &api) { return api.FJson; }
    static QString ErrorMsg(const TTaobaoApi &api) { return api.FErrorMsg; }
};

namespace {

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("sEcr3t-密钥");
const QString kToken = QStringLiteral("6100a2b3c4d5e6f70718293a4b5c6d7e8f90");
const QString kNick = QStringLiteral("测试卖家");
// What ErrorMsg() holds after a refusal with code 27: the translated text, a blank and the code in
// brackets. TranslatesTheKnownErrors lists the same text without that suffix, because
// TranslateError() keeps code and message apart.
const QString kExpired = QStringLiteral("淘宝授权已过期，请在【系统设置】中进行淘宝授权！ [27]");

// The tests' own digest, independent of the client: MD5 over the UTF-8 bytes, written as 32
// upper-case hex digits.
QString md5Upper(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// Reads a local time in exactly this pattern. A text that does not fit it gives an invalid
// QDateTime, not an error.
QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Gives each test its own running server and an environment pointing at it. GoogleTest builds a
// new fixture for every test, so tests may change the platform's settings without putting them
// back. A test that needs another address or secret changes Env before it calls Authorised(),
// because the client is built from Env there.
class TaobaoApi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Server.Taobao().SetAccount({kAppKey, kSecret, kToken, kNick});
        // A fatal failure in SetUp() keeps the test body from running, so no test talks to a
        // server that did not start. The address is taken only after the start.
        ASSERT_TRUE(Server.Start());
        Env.ApiUrl = Server.Url() + QStringLiteral("/router/rest");
        Env.AppKey = kAppKey;
        Env.AppSecret = kSecret;
        // The client puts the trade id in place of "%d": GetTradeUrl(42) must give "id=42", with
        // the rest of the address unchanged.
        Env.TradeUrl = QStringLiteral("http://trade.example/detail?id=%d&his=false");
    }

    // A client that holds the account's token.
    std::unique_ptr<TTaobaoApi> Authorised()
    {
        auto api = std::make_unique<TTaobaoApi>(Env);
        api->ApplyToken(kToken);
        return api;
    }

    TTaobaoRestCall LastCall()
    {
        const QList<TTaobaoRestCall> calls = Server.Taobao().RestCalls();
        return calls.isEmpty() ? TTaobaoRestCall() : calls.last();
    }

    TTaobaoStandIn &Platform() { return Server.Taobao(); }

    TDevServer Server;
    TTaobaoEnv Env;
    const QDateTime From = at("2024-05-01 08:00:00");
    const QDateTime To = at("2024-05-01 20:00:00");
};

// ------------------------------------------------------------- signing

TEST(TaobaoSign, SortsNamesAndWrapsTheSecret)
{
    // The parameters go in unsorted, so the expected text matches only if Sign() orders them by
    // name. The last argument of AddParam() says whether the value is sent encoded.
    TxPostData p;
    p.AddParam(QStringLiteral("v"), QStringLiteral("2.0"), false);
    p.AddParam(QStringLiteral("format"), QStringLiteral("xml"), false);
    p.AddParam(QStringLiteral("app_key"), QStringLiteral("12345678"), false);
    p.AddParam(QStringLiteral("session"), QStringLiteral("tok"), false);
    p.AddParam(QStringLiteral("timestamp"), QStringLiteral("1700000000"), false);
    p.AddParam(QStringLiteral("sign_method"), QStringLiteral("md5"), false);
    p.AddParam(QStringLiteral("method"), QStringLiteral("taobao.time.get"), false);
    p.AddParam(QStringLiteral("fields"), QStringLiteral("a, b,c"), false);
    // A value added encoded is still signed over its raw text.
    p.AddParam(QStringLiteral("company_code"), QStringLiteral("顺丰 速运"), true);

    // Name and value follow each other with no separator, pairs are in alphabetical order, and the
    // secret "S" stands at both ends. The blank in "a, b,c" counts as part of the value.
    const QString expected = md5Upper(QStringLiteral("S") + QStringLiteral("app_key12345678") +
                                      QStringLiteral("company_code顺丰 速运") + QStringLiteral("fieldsa, b,c") +
                                      QStringLiteral("formatxml") + QStringLiteral("methodtaobao.time.get") +
                                      QStringLiteral("sessiontok") + QStringLiteral("sign_methodmd5") +
                                      QStringLiteral("timestamp1700000000") + QStringLiteral("v2.0") +
                                      QStringLiteral("S"));
    const QString sign = TTaobaoApi::Sign(p, QStringLiteral("S"));
    EXPECT_EQ(sign, expected);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(sign).hasMatch()) << qPrintable(sign);

    // An earlier signature is not part of the next one.
    p.AddParam(QStringLiteral("sign"), sign, false);
    // Signing again with "sign" present must give the same digest. Only that exact name is left
    // out: "sign_method" is part of the expected text.
    EXPECT_EQ(TTaobaoApi::Sign(p, QStringLiteral("S")), expected);
}

TEST(TaobaoSign, TranslatesTheKnownErrors)
{
    // Two codes are translated, and one of them also gets a new code: B101 becomes 15. B102 shares
    // the long prefix but stays as it is, so a comparison by prefix would be wrong. Code 7 shows
    // that an unknown error keeps both its parts.
    struct {
        const char *code, *message, *newCode, *newMessage;
    } cases[] = {
        {"27", "Invalid session", "27", "淘宝授权已过期，请在【系统设置】中进行淘宝授权！"},
        {"isv.logistics-online-service-error:B101", "没有地址", "15", "请在“我的淘宝”中指定默认收货地址！"},
        {"isv.logistics-online-service-error:B102", "别的", "isv.logistics-online-service-error:B102", "别的"},
        {"7", "App Call Limited", "7", "App Call Limited"},
    };
    for (const auto &c : cases) {
        QString code = QString::fromUtf8(c.code);
        QString message = QString::fromUtf8(c.message);
        // Both arguments are changed in place, which is why each row gets fresh copies.
        TTaobaoApi::TranslateError(code, message);
        EXPECT_EQ(code, QString::fromUtf8(c.newCode)) << c.code;
        EXPECT_EQ(message, QString::fromUtf8(c.newMessage)) << c.code;
    }
}

TEST_F(TaobaoApi, SendsSystemParametersInOrderAndSignsWhatItSends)
{
    auto api = Authorised();
    ASSERT_TRUE(api->GetTradesPaid(From, To, 1).ExecRet) << qPrintable(api->ErrorMsg());
    const TTaobaoRestCall call = LastCall();
    QStringList names;
    for (const auto &p : call.Params)
        names << p.first;
    // Comparing the joined names checks the order, the count and the absence of extra parameters
    // in one step. "sign" comes last because it is computed over the others.
    EXPECT_EQ(names.join(QLatin1Char(',')),
              QStringLiteral("v,format,app_key,session,timestamp,sign_method,method,fields,start_created,"
                             "end_created,status,page_no,page_size,sign"));
    EXPECT_EQ(call.Param(QStringLiteral("sign")), TTaobaoStandIn::SignOf(call.Params, kSecret));
    EXPECT_EQ(call.Param(QStringLiteral("start_created")), QStringLiteral("2024-05-01 08:00:00"));
    EXPECT_EQ(call.Param(QStringLiteral("fields")), TTaobaoApi::TradeFields);
    // The field list and the window go out with their blanks as they are.
    EXPECT_TRUE(call.RawBody.contains("&fields=seller_nick, buyer_nick, title,")) << call.RawBody.left(300).constData();
    EXPECT_TRUE(call.RawBody.contains("&start_created=2024-05-01 08:00:00&")) << call.RawBody.constData();
}

TEST_F(TaobaoApi, CallBeforeAuthorisationIsSignedOverAnEmptySession)
{
    // Built without ApplyToken(), so the client has no session to send.
    TTaobaoApi api(Env);
    QStringList companies;
    ASSERT_TRUE(api.GetDeliveryCompanies(companies)) << qPrintable(api.ErrorMsg());
    const TTaobaoRestCall call = LastCall();
    EXPECT_TRUE(call.HasParam(QStringLiteral("session")));
    EXPECT_TRUE(call.Param(QStringLiteral("session")).isEmpty());
    EXPECT_TRUE(call.RawBody.contains("&session=&")) << call.RawBody.constData();
    EXPECT_EQ(call.ErrorCode, 0);
    ASSERT_EQ(companies.size(), 10);
    // Each entry is one text of the form "code=name".
    EXPECT_EQ(companies.first(), QStringLiteral("POST=中国邮政"));
    EXPECT_TRUE(companies.contains(QStringLiteral("SF=顺丰速运")));

    // A call that needs the session is refused, in the user's words.
    const TTradeList list = api.GetTradesPaid(From, To, 1);
    EXPECT_FALSE(list.ExecRet);
    EXPECT_EQ(api.ErrorMsg(), kExpired);
    EXPECT_EQ(LastCall().ErrorCode, 27);

    // The list is emptied even when the call fails.
    Platform().SetRestFailure(TTaobaoRestFailure::EmptyBody);
    EXPECT_FALSE(api.GetDeliveryCompanies(companies));
    EXPECT_TRUE(companies.isEmpty());
}

TEST_F(TaobaoApi, ChineseCompanyIsSignedRawAndSentPercentEncoded)
{
    auto api = Authorised();
    const qint64 tid = TTaobaoStandIn::TradeId(5);
    // The company is given by its Chinese name in place of a code. Success also shows that the
    // signature matched, although the value travels encoded.
    ASSERT_TRUE(api->Delivery(tid, QStringLiteral("SF1234567890"), QStringLiteral("顺丰速运")))
        << qPrintable(api->ErrorMsg());
    const TTaobaoRestCall call = LastCall();
    EXPECT_TRUE(call.RawBody.contains("&company_code=" + UrlEncode(QStringLiteral("顺丰速运").toUtf8()) + "&"))
        << call.RawBody.constData();
    // The encoded form alone may appear in the body; the raw UTF-8 bytes must not occur anywhere
    // in it.
    EXPECT_FALSE(call.RawBody.contains(QStringLiteral("顺丰").toUtf8()));
    const QList<TTaobaoShipment> shipments = Platform().Shipments();
    ASSERT_EQ(shipments.size(), 1);
    EXPECT_EQ(shipments[0].Tid, tid);
    EXPECT_EQ(shipments[0].OutSid, QStringLiteral("SF1234567890"));
    EXPECT_EQ(shipments[0].CompanyCode, QStringLiteral("顺丰速运"));

    // Shipped once: the platform refuses the second report, and the trade
    // leaves the list of trades waiting to be shipped.
    EXPECT_FALSE(api->Delivery(tid, QStringLiteral("SF1234567890"), QStringLiteral("SF")));
    // Only the code at the end is compared; the platform's wording before it may change.
    EXPECT_TRUE(api->ErrorMsg().endsWith(QStringLiteral("[isv.logistics-offline-service-error:B04]")))
        << qPrintable(api->ErrorMsg());
    const TTradeList list = api->GetTradesPaid(From, To, 3);
    ASSERT_TRUE(list.ExecRet);
    // One trade is shipped, so 119 are still waiting. Pages hold 50, pages 1 and 2 take 100 of
    // them, and page 3 is left with 19.
    EXPECT_EQ(list.Items.size(), 119 - 100);
}

TEST_F(TaobaoApi, ErrorDocumentsAndBrokenRepliesFailWithTheirReason)
{
    auto api = Authorised();
    struct {
        const char *name;
        std::function<void(TTaobaoStandIn &)> setUp;
        QString message;
    } cases[] = {
        {"B101 translated", [](TTaobaoStandIn &p) { p.SetNoDefaultAddress(true); },
         QStringLiteral("请在“我的淘宝”中指定默认收货地址！ [15]")},
        {"sub_msg and sub_code",
         [](TTaobaoStandIn &p) {
             // The first call sets what the error document says, the second makes the platform
             // answer with it. Here both sub fields are given, and they win over "Remote service
             // error" and 15.
             p.SetRestErrorReply({15, QStringLiteral("Remote service error"), QStringLiteral("isv.x-error"),
                                  QStringLiteral("出错了")});
             p.SetRestFailure(TTaobaoRestFailure::ErrorDocument);
         },
         QStringLiteral("出错了 [isv.x-error]")},
        {"msg and code",
         [](TTaobaoStandIn &p) {
             // Without sub fields the message falls back to the plain text and the plain code.
             p.SetRestErrorReply({7, QStringLiteral("App Call Limited"), QString(), QString()});
             p.SetRestFailure(TTaobaoRestFailure::ErrorDocument);
         },
         QStringLiteral("App Call Limited [7]")},
        // The translation goes by the code shown, which is the sub-code
        // when there is one.
        {"27 with a sub-code",
         [](TTaobaoStandIn &p) {
             // Text and code fall back separately: the sub-code is shown because it exists, while
             // the text comes from the main message because there is no sub-message. The code
             // shown is not 27, so no translation takes place.
             p.SetRestErrorReply({27, QStringLiteral("Invalid session"), QStringLiteral("session-expired"), QString()});
             p.SetRestFailure(TTaobaoRestFailure::ErrorDocument);
         },
         QStringLiteral("Invalid session [session-expired]")},
        {"sub-code without a code",
         [](TTaobaoStandIn &p) {
             // A document with a sub-code but no main code is still a complete error.
             p.SetRestCannedReply("<?xml version=\"1.0\"?><error_response><msg>m</msg><sub_code>isv.y</sub_code>"
                                  "<sub_msg>坏了</sub_msg></error_response>");
         },
         QStringLiteral("坏了 [isv.y]")},
        {"neither code nor sub-code",
         [](TTaobaoStandIn &p) {
             // With both codes absent the message "m" is not shown. The reply counts as malformed,
             // and the error names the element that was needed.
             p.SetRestCannedReply("<?xml version=\"1.0\"?><error_response><msg>m</msg></error_response>");
         },
         QStringLiteral("Invalid reply: \"error_response/code\" has no value")},
        {"HTML page: its h2", [](TTaobaoStandIn &p) { p.SetRestFailure(TTaobaoRestFailure::HtmlPage); },
         QStringLiteral("服务器繁忙，请稍后再试")},
        {"HTML page: its title",
         [](TTaobaoStandIn &p) {
             // The end tag is in capitals while the start tag is not, so an HTML page must be
             // recognised regardless of case.
             p.SetRestCannedReply("<html><head><title>404 Not Found</title></head><body></body></HTML>", "text/html");
         },
         QStringLiteral("404 Not Found")},
        {"HTML page: neither",
         [](TTaobaoStandIn &p) { p.SetRestCannedReply("<html><body>x</body></html>", "text/html"); },
         QStringLiteral("Http error! please try again later.")},
        {"empty body", [](TTaobaoStandIn &p) { p.SetRestFailure(TTaobaoRestFailure::EmptyBody); },
         QStringLiteral("Http error! Response is empty!")},
        {"garbage", [](TTaobaoStandIn &p) { p.SetRestFailure(TTaobaoRestFailure::Garbage); },
         QStringLiteral("Invalid reply: not an XML document")},
        {"another document",
         [](TTaobaoStandIn &p) {
             // Well-formed XML, but the answer to another method. The root name is compared with
             // the one this call expects, so a foreign document is not read as a success.
             p.SetRestCannedReply("<?xml version=\"1.0\"?><time_get_response><time>2024-05-01 10:00:00</time>"
                                  "</time_get_response>");
         },
         QStringLiteral("Invalid reply: \"time_get_response\" instead of \"logistics_offline_send_response\"")},
    };
    for (const auto &c : cases) {
        // Each row gets its own server, because failure modes and canned replies stay set and
        // would reach the next row.
        TDevServer server;
        TTaobaoAccount account = Platform().Account();
        server.Taobao().SetAccount(account);
        c.setUp(server.Taobao());
        ASSERT_TRUE(server.Start());
        // A copy, so that the fixture's own environment keeps its address.
        TTaobaoEnv env = Env;
        env.ApiUrl = server.Url() + QStringLiteral("/router/rest");
        TTaobaoApi client(env);
        client.ApplyToken(kToken);
        EXPECT_FALSE(client.Delivery(TTaobaoStandIn::TradeId(1), QStringLiteral("YT100"), QStringLiteral("YTO")))
            << c.name;
        EXPECT_EQ(client.ErrorMsg(), c.message) << c.name;
        // A failure reported to the user must not leave a shipment recorded on the platform.
        EXPECT_TRUE(server.Taobao().Shipments().isEmpty()) << c.name;
    }
}

TEST_F(TaobaoApi, NeitherCredentialsNorBuyersReachTheLog)
{
    QFile log(Logger().FileName());
    // The log may already hold lines from earlier tests or runs, so the scan starts at its present
    // end. A file that does not exist yet is scanned from 0.
    const qint64 from = log.exists() ? log.size() : 0;
    // Lines of our own around the calls: a log that cannot be read, or a
    // scan that starts in the wrong place, finds no secret either.
    const QString marker = QStringLiteral("scan-%1").arg(QDateTime::currentMSecsSinceEpoch());
    Logger().Debug(marker + QStringLiteral(" before"));
    auto api = Authorised();
    ASSERT_TRUE(api->GetUser(QString()).UserId > 0) << qPrintable(api->ErrorMsg());
    const TTradeList page = api->GetTradesPaid(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime(), 1);
    ASSERT_TRUE(page.ExecRet) << qPrintable(api->ErrorMsg());
    // Items[0] supplies the buyer's name and street searched for below, so an empty page has to
    // stop the test here.
    ASSERT_FALSE(page.Items.isEmpty());
    // This is the signature of the trades call, the last one made; the one of the user call before
    // it is not searched for.
    const QString sign = LastCall().Param(QStringLiteral("sign"));
    Logger().Debug(marker + QStringLiteral(" after"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << qPrintable(log.fileName());
    ASSERT_TRUE(log.seek(from));
    const QByteArray bytes = log.readAll();
    // The log is read as UTF-16 in the machine's byte order, two bytes for each unit, hence the
    // halved size. The offset must fall between two units, or every character would come out
    // wrong; the marker check below would then fail.
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    ASSERT_TRUE(text.contains(marker + QStringLiteral(" before")) && text.contains(marker + QStringLiteral(" after")))
        << "the scan has nothing to look at";
    // contains() is true for an empty text, so a receiver field that came back empty makes this
    // fail instead of passing unnoticed.
    for (const QString &secret : {kToken, sign, kSecret, page.Items[0].RecvName, page.Items[0].RecvStreet})
        EXPECT_FALSE(text.contains(secret)) << qPrintable(secret);
}

TEST_F(TaobaoApi, NetworkFailureIsAnEmptyReply)
{
    // Listening on port 0 lets the system pick a free port. Once it is closed nothing answers
    // there, so the client's connection is refused at once and the test need not wait for a
    // timeout.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    // Must come before Authorised(), which builds the client from Env.
    Env.ApiUrl = QStringLiteral("http://127.0.0.1:%1/router/rest").arg(port);
    auto api = Authorised();
    EXPECT_FALSE(api->GetTradesPaid(From, To, 1).ExecRet);
    // The same text as for an empty body from a live server: the client does not tell the two
    // cases apart.
    EXPECT_EQ(api->ErrorMsg(), QStringLiteral("Http error! Response is empty!"));
    EXPECT_TRUE(api->GetTime().isNull() || !api->GetTime().isValid());
    EXPECT_EQ(api->GetUser(QString()).UserId, 0);
}

TEST_F(TaobaoApi, WrongSecretOrStaleClockIsRefused)
{
    Env.AppSecret = QStringLiteral("not-the-secret");
    auto api = Authorised();
    EXPECT_FALSE(api->GetTime().isValid());
    EXPECT_EQ(api->ErrorMsg(), QStringLiteral("Invalid signature [25]"));

    // With a negative window even a timestamp of this very moment is refused, so the test need not
    // shift any clock.
    Platform().SetTimestampWindow(-1);
    TTaobaoEnv env = Env;
    // Env still holds the wrong secret. The right one is needed here, or the call would fail with
    // 25 instead of 31.
    env.AppSecret = kSecret;
    TTaobaoApi right(env);
    EXPECT_FALSE(right.GetTime().isValid());
    EXPECT_EQ(right.ErrorMsg(), QStringLiteral("Invalid Timestamp [31]"));
    Platform().SetTimestampWindow(600);
    const QDateTime now = right.GetTime();
    ASSERT_TRUE(now.isValid()) << qPrintable(right.ErrorMsg());
    // Allows a few seconds for the round trip and for the platform's time having no fractions.
    EXPECT_LE(qAbs(now.secsTo(QDateTime::currentDateTime())), 5);
}

// ------------------------------------------------------------ documents

TEST_F(TaobaoApi, TradesCarryTheirGoodsLinesAndReceivers)
{
    // Twelve trades fit on one page of 50, hence no next page. Five receivers are used in turn, so
    // trade 5 gets receiver 0 again and trade 9 gets receiver 4.
    Platform().SetTradeCount(12);
    Platform().SetGoodsLines(3);
    Platform().SetReceiverCount(5);
    auto api = Authorised();
    const TTradeList list = api->GetTradesPaid(From, To, 1);
    ASSERT_TRUE(list.ExecRet) << qPrintable(api->ErrorMsg());
    EXPECT_FALSE(list.HasNext);
    EXPECT_EQ(list.TotalCount, 12);
    ASSERT_EQ(list.Items.size(), 12);

    // Collects the ids so that a trade read twice shows up as fewer than 12 distinct ones.
    QSet<qint64> ids;
    for (const TTradeItem &t : list.Items) {
        ids.insert(t.TradeID);
        EXPECT_EQ(t.SellerNick, kNick);
        EXPECT_EQ(t.ShopName, kNick + QStringLiteral("的小店"));
        EXPECT_EQ(t.Status, QStringLiteral("WAIT_SELLER_SEND_GOODS"));
        EXPECT_EQ(t.AuctionType, QStringLiteral("fixed"));
        EXPECT_TRUE(t.Created >= From && t.Created <= To) << qPrintable(t.Created.toString());
        EXPECT_FALSE(t.RecvName.isEmpty());
        EXPECT_FALSE(t.RecvProv.isEmpty());
        EXPECT_TRUE(t.BuyerName.isEmpty());
        ASSERT_EQ(t.Orders.size(), 3);
        double total = 0;
        for (const TOrderItem &o : t.Orders) {
            // A goods line carries the id of its trade as text, which links the two.
            EXPECT_EQ(o.TransCode, QString::number(t.TradeID));
            EXPECT_FALSE(o.Title.isEmpty());
            EXPECT_GT(o.Quantity, 0);
            EXPECT_GT(o.ItemId, 0);
            EXPECT_TRUE(o.OuterID.startsWith(QStringLiteral("SP-")));
            EXPECT_EQ(o.Status, QStringLiteral("WAIT_SELLER_SEND_GOODS"));
            total += o.Price * o.Quantity;
        }
        // The total is the sum of price times quantity over the three lines, and the payment adds
        // the postage. Both compare as doubles with a small tolerance, because sums of prices are
        // not exact in binary.
        EXPECT_DOUBLE_EQ(t.TotalFee, total);
        EXPECT_DOUBLE_EQ(t.Payment, t.TotalFee + t.PostFee);
    }
    EXPECT_EQ(ids.size(), 12);

    // Trades 0 and 5 ship to the same receiver.
    EXPECT_EQ(list.Items[0].RecvName, list.Items[5].RecvName);
    EXPECT_EQ(list.Items[0].RecvStreet, list.Items[5].RecvStreet);
    EXPECT_NE(list.Items[0].RecvName, list.Items[1].RecvName);
    // Trade 9 is cash on delivery: no pay time. Receiver 2 gives no phone.
    EXPECT_FALSE(list.Items[9].PayTime.isValid());
    EXPECT_TRUE(list.Items[0].PayTime.isValid());
    EXPECT_TRUE(list.Items[2].RecvTel.isEmpty());
    EXPECT_FALSE(list.Items[2].RecvMobile.isEmpty());
    EXPECT_FALSE(list.Items[0].RecvTel.isEmpty());
    // Markup in a buyer's message arrives as it was typed.
    EXPECT_EQ(list.Items[2].BuyerMessage, QStringLiteral("周末不在家 <请周一送> & 谢谢"));

    // A trade fetched alone must match the same trade from the list, including its goods lines and
    // receiver.
    const TTradeItem one = api->GetTradeInfo(TTaobaoStandIn::TradeId(4));
    EXPECT_EQ(one.TradeID, TTaobaoStandIn::TradeId(4)) << qPrintable(api->ErrorMsg());
    EXPECT_EQ(one.Orders.size(), 3);
    EXPECT_EQ(one.RecvName, list.Items[4].RecvName);
    // Only trades 0 to 11 exist. An unknown id gives an empty record with TradeID 0, and the
    // reason stands in ErrorMsg(); callers have to check the id.
    const TTradeItem none = api->GetTradeInfo(TTaobaoStandIn::TradeId(400));
    EXPECT_EQ(none.TradeID, 0);
    EXPECT_TRUE(none.Orders.isEmpty());
    EXPECT_EQ(api->ErrorMsg(), QStringLiteral("交易不存在 [isv.trade-not-exist]"));
    EXPECT_EQ(api->GetTradeUrl(42), QStringLiteral("http://trade.example/detail?id=42&his=false"));
}

TEST_F(TaobaoApi, ReplyLackingANumberFailsWithoutARecord)
{
    // Trade 3 is damaged in one field per row, and the error must name that element. A pay time
    // may be missing, as for cash on delivery, but one that is present and unreadable fails like
    // any other field.
    struct {
        const char *name;
        std::function<void(TTaobaoStandIn &)> setUp;
        const char *element;
    } cases[] = {
        {"no payment", [](TTaobaoStandIn &p) { p.RemoveTradeField(3, QStringLiteral("payment")); }, "payment"},
        {"bad total", [](TTaobaoStandIn &p) { p.SetTradeField(3, QStringLiteral("total_fee"), QStringLiteral("12,5")); },
         "total_fee"},
        {"no tid", [](TTaobaoStandIn &p) { p.RemoveTradeField(3, QStringLiteral("tid")); }, "tid"},
        {"bad created", [](TTaobaoStandIn &p) { p.SetTradeField(3, QStringLiteral("created"), QStringLiteral("yesterday")); },
         "created"},
        {"bad pay time", [](TTaobaoStandIn &p) { p.SetTradeField(3, QStringLiteral("pay_time"), QStringLiteral("soon")); },
         "pay_time"},
    };
    for (const auto &c : cases) {
        TDevServer server;
        server.Taobao().SetAccount(Platform().Account());
        // Six trades put the damaged one between good ones. The list must still come back empty:
        // no part of a page is handed out.
        server.Taobao().SetTradeCount(6);
        c.setUp(server.Taobao());
        ASSERT_TRUE(server.Start());
        TTaobaoEnv env = Env;
        env.ApiUrl = server.Url() + QStringLiteral("/router/rest");
        TTaobaoApi api(env);
        api.ApplyToken(kToken);
        const TTradeList list = api.GetTradesPaid(From, To, 1);
        EXPECT_FALSE(list.ExecRet) << c.name;
        EXPECT_TRUE(list.Items.isEmpty()) << c.name;
        EXPECT_TRUE(api.ErrorMsg().contains(QLatin1String(c.element))) << c.name << ": " << qPrintable(api.ErrorMsg());
        // The same field must also stop a single trade, and nothing read before the failure, such
        // as the receiver's name, may remain in the record.
        const TTradeItem one = api.GetTradeInfo(TTaobaoStandIn::TradeId(3));
        EXPECT_EQ(one.TradeID, 0) << c.name;
        EXPECT_TRUE(one.RecvName.isEmpty()) << c.name;
        // The other trades still read.
        EXPECT_EQ(api.GetTradeInfo(TTaobaoStandIn::TradeId(2)).TradeID, TTaobaoStandIn::TradeId(2)) << c.name;
    }
}

TEST_F(TaobaoApi, CharacterReferencesXmlForbidsAreDroppedOnRetry)
{
    Platform().SetTradeCount(3);
    // The hex escapes end where the Chinese text begins, since an escape takes in every hex digit
    // that follows it. The message thus holds exactly two control characters between the words.
    Platform().SetTradeField(1, QStringLiteral("buyer_message"), QStringLiteral("放门口\x01\x1f谢谢"));
    auto api = Authorised();
    TTradeList list = api->GetTradesPaid(From, To, 1);
    ASSERT_TRUE(list.ExecRet) << qPrintable(api->ErrorMsg());
    // Shows that the forbidden reference really was in the reply. Without it the document would
    // load at the first try and the retry would go untested. The response is kept as received, not
    // as cleaned.
    ASSERT_TRUE(api->Response().contains(QLatin1String("&#1;")));
    EXPECT_EQ(list.Items[1].BuyerMessage, QStringLiteral("放门口谢谢"));

    // Every other decimal reference goes with it; a reply that loads at once
    // keeps them.
    const QByteArray reply =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><trades_sold_increment_get_response><has_next>false</has_next>"
        "<trades list=\"true\"><trade><tid>7</tid><created>2024-05-01 09:00:00</created><payment>1.00</payment>"
        "<total_fee>1.00</total_fee><post_fee>0.00</post_fee><buyer_message>A&#2;B&#20013;C&#x4e2d;</buyer_message>"
        "</trade></trades></trades_sold_increment_get_response>";
    // "&#2;" makes the first load fail. The retry drops "&#2;" and also "&#20013;", while the
    // hexadecimal "&#x4e2d;" stays, so "A", "B", "C" and one character remain.
    Platform().SetRestCannedReply(reply);
    list = api->GetTradesIncrement(From, To, 1);
    ASSERT_TRUE(list.ExecRet) << qPrintable(api->ErrorMsg());
    // value(0) gives an empty record for an empty list, so a missing trade fails the comparison
    // and does not read past the end.
    EXPECT_EQ(list.Items.value(0).BuyerMessage, QStringLiteral("ABC中"));
    // Without "&#2;" the reply loads at once. No retry happens, and both the decimal and the
    // hexadecimal reference are decoded.
    Platform().SetRestCannedReply(QByteArray(reply).replace("&#2;", ""));
    list = api->GetTradesIncrement(From, To, 1);
    ASSERT_TRUE(list.ExecRet);
    EXPECT_EQ(list.Items.value(0).BuyerMessage, QStringLiteral("AB中C中"));

    // A reply that is not XML even then fails with the parser's message.
    Platform().SetRestCannedReply("<?xml version=\"1.0\"?><trades_sold_get_response><total_results>1</total_results>");
    list = api->GetTradesPaid(From, To, 1);
    EXPECT_FALSE(list.ExecRet);
    EXPECT_FALSE(api->ErrorMsg().isEmpty());
}

TEST_F(TaobaoApi, HtmlEndTagInsideABuyerMessageCountsAsAnErrorPage)
{
    Platform().SetTradeCount(3);
    // The message carries the end tag by which the client recognises an HTML page. It looks for
    // the tag in the whole reply text, wherever it stands.
    Platform().SetTradeField(0, QStringLiteral("buyer_message"), QStringLiteral("别寄 </html> 谢谢"));
    auto api = Authorised();
    const TTradeList list = api->GetTradesPaid(From, To, 1);
    EXPECT_FALSE(list.ExecRet);
    EXPECT_TRUE(list.Items.isEmpty());
    // Taken for a page, the reply gives its first "<title>" onwards: the
    // trades' titles.
    EXPECT_TRUE(api->ErrorMsg().startsWith(kNick + QStringLiteral("的小店</title>"))) << qPrintable(api->ErrorMsg());
}

TEST_F(TaobaoApi, PaidPagesFollowTotalResults)
{
    // The next page follows from the total and 50 trades a page: of 100 trades page 2 is the last,
    // since 2 * 50 reaches 100, while of 101 page 3 still holds one. No trades at all is a success
    // with an empty list.
    struct {
        int trades, page;
        qsizetype items;
        bool hasNext;
    } cases[] = {
        {100, 1, 50, true}, {100, 2, 50, false}, {101, 2, 50, true}, {101, 3, 1, false}, {0, 1, 0, false},
    };
    for (const auto &c : cases) {
        Platform().SetTradeCount(c.trades);
        auto api = Authorised();
        const TTradeList list = api->GetTradesPaid(From, To, c.page);
        ASSERT_TRUE(list.ExecRet) << c.trades << "/" << c.page << ": " << qPrintable(api->ErrorMsg());
        EXPECT_EQ(list.Items.size(), c.items) << c.trades << "/" << c.page;
        EXPECT_EQ(list.HasNext, c.hasNext) << c.trades << "/" << c.page;
    }
}

TEST_F(TaobaoApi, IncrementPagesEndWhenHasNextIsFalse)
{
    Platform().SetTradeCount(120);
    Platform().SetGoodsLines(1);
    auto api = Authorised();
    QSet<qint64> seen;
    int pages = 0;
    // The loop has no end condition of its own; it stops when HasNext is false. The bound of 10
    // below turns a flag that never clears into a failure instead of an endless run.
    for (int page = 1;; ++page) {
        const TTradeList list = api->GetTradesIncrement(From, To, page);
        ASSERT_TRUE(list.ExecRet) << qPrintable(api->ErrorMsg());
        ++pages;
        for (const TTradeItem &t : list.Items)
            seen.insert(t.TradeID);
        if (!list.HasNext)
            break;
        ASSERT_LT(page, 10);
    }
    EXPECT_EQ(pages, 3);
    // A trade lost between two pages would leave fewer than 120 ids.
    EXPECT_EQ(seen.size(), 120);
    // This parameter asks the platform to send "has_next", on which the paging here depends.
    EXPECT_EQ(LastCall().Param(QStringLiteral("use_has_next")), QStringLiteral("true"));

    // "has_next" decides, whatever "total_results" says.
    Platform().SetRestCannedReply(
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><trades_sold_increment_get_response><has_next>false</has_next>"
        "<total_results>500</total_results><trades list=\"true\"><trade><tid>7</tid><created>2024-05-01 09:00:00"
        "</created><payment>1.00</payment><total_fee>1.00</total_fee><post_fee>0.00</post_fee></trade></trades>"
        "</trades_sold_increment_get_response>");
    // The total of 500 would promise more pages. GetTradesPaid() goes by the total,
    // GetTradesIncrement() by the flag alone.
    const TTradeList last = api->GetTradesIncrement(From, To, 1);
    ASSERT_TRUE(last.ExecRet);
    EXPECT_EQ(last.Items.size(), 1);
    EXPECT_FALSE(last.HasNext);
    // A trade without goods lines and without texts reads as empty texts.
    EXPECT_TRUE(last.Items[0].Orders.isEmpty());
    EXPECT_TRUE(last.Items[0].RecvTel.isEmpty());
    EXPECT_FALSE(last.Items[0].PayTime.isValid());
}

TEST_F(TaobaoApi, UsersByTokenOrByNick)
{
    auto api = Authorised();
    // An empty nick asks for the owner of the token. The parameter is then left out altogether, as
    // checked below, and not sent empty.
    TUserItem me = api->GetUser(QString());
    EXPECT_EQ(me.UserName, kNick) << qPrintable(api->ErrorMsg());
    EXPECT_GT(me.UserId, 0);
    EXPECT_EQ(me.Prov, QStringLiteral("浙江省"));
    EXPECT_EQ(me.City, QStringLiteral("杭州市"));
    EXPECT_EQ(me.Level, 6);
    EXPECT_EQ(me.Score, 1534);
    EXPECT_EQ(me.CreateTime, at("2009-06-18 10:30:00"));
    EXPECT_EQ(me.UserUid.size(), 32);
    EXPECT_FALSE(LastCall().HasParam(QStringLiteral("nick")));

    // Another user by nick needs no authorisation; the nick goes encoded.
    TTaobaoApi anonymous(Env);
    const TUserItem other = anonymous.GetUser(QStringLiteral("小 明"));
    EXPECT_EQ(other.UserName, QStringLiteral("小 明")) << qPrintable(anonymous.ErrorMsg());
    // The nick is the last parameter before the signature, with its blank and its Chinese
    // characters encoded. The signature is plain hex and goes out as it is.
    EXPECT_TRUE(LastCall().RawBody.endsWith("&nick=" + UrlEncode(QStringLiteral("小 明").toUtf8()) + "&sign=" +
                                            LastCall().Param(QStringLiteral("sign")).toLatin1()))
        << LastCall().RawBody.constData();
    // Without a nick the platform has only the session to go by, and this client has none.
    EXPECT_EQ(anonymous.GetUser(QString()).UserId, 0);
    EXPECT_EQ(anonymous.ErrorMsg(), kExpired);
}

// -------------------------------------------------------- JSON replies

TEST(TaobaoJson, ParsesBareAndPaddedRepliesAndReportsErrors)
{
    // No request is sent, so an empty environment will do. The one client serves all rows, so each
    // parse must also clear what the last one left: the "<html>" row expects no token although the
    // row before it read "def", and the "ghi" row expects no message after an error.
    TTaobaoApi api{TTaobaoEnv()};
    struct {
        const char *reply;
        bool ok;
        const char *errorMsg; // null: anything not empty
        const char *token;
    } cases[] = {
        {R"({"access_token":"abc","taobao_user_nick":"x"})", true, "", "abc"},
        {R"(jsonp123({"access_token":"def","expires_in":86400}))", true, "", "def"},
        {R"(<html>no json</html>)", false, "No json string", ""},
        {R"(abc)", false, "No json string", ""},
        {R"({"error":"invalid_client","error_description":"client_id is invalid"})", false,
         "client_id is invalid [invalid_client]", ""},
        {R"(cb({"error":"27","error_description":"session expired"}))", false,
         "淘宝授权已过期，请在【系统设置】中进行淘宝授权！ [27]", ""},
        {R"({"error":null,"access_token":"ghi"})", true, "", "ghi"},
        {R"({"access_token":"abc",)", false, nullptr, ""},
    };
    // Text around the braces is cut away before parsing, as the "jsonp123(...)" row shows; without
    // braces there is nothing to parse. An "error" that is null counts as no error.
    for (const auto &c : cases) {
        EXPECT_EQ(TTaobaoApiProbe::ParseJson(api, QString::fromUtf8(c.reply)), c.ok) << c.reply;
        // Tests the pointer, not the text: an empty string still means that the message must be
        // empty. Only a null pointer accepts any message, because the parser's own wording is not
        // fixed here.
        if (c.errorMsg)
            EXPECT_EQ(api.ErrorMsg(), QString::fromUtf8(c.errorMsg)) << c.reply;
        else
            EXPECT_FALSE(api.ErrorMsg().isEmpty()) << c.reply;
        EXPECT_EQ(TTaobaoApiProbe::Json(api).value(QStringLiteral("access_token")).toString(),
                  QString::fromUtf8(c.token))
            << c.reply;
    }
}

// ------------------------------------------------------------ settings

TEST(TaobaoEnv, ReadsTheInstallationSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString keyText = QStringLiteral("钥匙-key");
    const QString secret = QStringLiteral("a12231e98423790fa70c83313aaf2de8");
    // The enciphered secret is written as hex digits in capitals. The key text holds Chinese
    // characters, so both directions must turn it into bytes in the same way.
    const QString hex = EncipherSecret(secret, keyText);
    EXPECT_NE(hex, secret);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]+$")).match(hex).hasMatch());
    EXPECT_EQ(DecipherSecret(hex, keyText), secret);
    // Hex digits are read in either case. A wrong key text gives a different result without an
    // error, whereas a text that is not hex gives an empty one.
    EXPECT_EQ(DecipherSecret(hex.toLower(), keyText), secret);
    EXPECT_NE(DecipherSecret(hex, QStringLiteral("other")), secret);
    EXPECT_TRUE(DecipherSecret(QStringLiteral("zz"), keyText).isEmpty());
    EXPECT_TRUE(DecipherSecret(QString(), keyText).isEmpty());

    const QString conf = dir.filePath(QStringLiteral("Brivane.conf"));
    // A failed ASSERT_TRUE leaves only this lambda, not the test. The file is closed when the
    // lambda returns, so the text is on disk before FromConf() reads it.
    auto write = [&conf](const QByteArray &text) {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    };
    const QByteArray old = qgetenv("BRIVANE_CONF");
    // Points FromConf() at the temporary file. The old value is kept so that later tests find the
    // environment as it was.
    qputenv("BRIVANE_CONF", conf.toLocal8Bit());
    // The OAuth host and the web host end in a slash on purpose, to check how addresses are
    // joined.
    write("[Settings]\nWebHost=http://127.0.0.1:8080/\nTaobaoApiUrl=http://gw.example/router/rest\n"
          "TaobaoOAuthHost=https://oauth.example/\nTaobaoContainerHost=http://container.example\n"
          "TaobaoTradeUrl=http://trade.example/detail?id=%d\nTaobaoAppKey=12345678\nTaobaoAppSecret=" +
          hex.toLatin1() + "\nTaobaoSecretKeyText=" + keyText.toUtf8() + "\n");
    TTaobaoEnv env = TTaobaoEnv::FromConf();
    EXPECT_EQ(env.ApiUrl, QStringLiteral("http://gw.example/router/rest"));
    // The trailing slash is dropped, so a path can be appended without doubling it.
    EXPECT_EQ(env.OAuthHost, QStringLiteral("https://oauth.example"));
    EXPECT_EQ(env.ContainerHost, QStringLiteral("http://container.example"));
    EXPECT_EQ(env.TradeUrl, QStringLiteral("http://trade.example/detail?id=%d"));
    EXPECT_EQ(env.AppKey, QStringLiteral("12345678"));
    EXPECT_EQ(env.AppSecret, secret);
    EXPECT_EQ(env.RedirectUrl, QStringLiteral("http://127.0.0.1:8080/publish"));
    EXPECT_EQ(env.CallbackPort, 6620);

    // The file is written anew, so the earlier settings are gone. An explicit redirect address and
    // port take the place of the derived and default ones, and settings that are absent read as
    // empty.
    write("[Settings]\nTaobaoRedirectUrl=https://example.com/back\nTaobaoCallbackPort=7001\n");
    env = TTaobaoEnv::FromConf();
    EXPECT_EQ(env.RedirectUrl, QStringLiteral("https://example.com/back"));
    EXPECT_EQ(env.CallbackPort, 7001);
    EXPECT_TRUE(env.AppSecret.isEmpty());
    EXPECT_TRUE(env.ApiUrl.isEmpty());

    // qgetenv() returns the same empty value for a variable that is unset and one that is set to
    // nothing; both are put back as unset.
    if (old.isEmpty())
        qunsetenv("BRIVANE_CONF");
    else
        qputenv("BRIVANE_CONF", old);
}

// The reading rules on their own: money keeps four digits, Boolean and
// numbers are strict, and each document is bound to its own root.
TEST(TaobaoXml, ConvertsElementTextByType)
{
    EXPECT_DOUBLE_EQ(TbToMoney(QStringLiteral("12.50"), QString()), 12.5);
    // Rounded at the fourth digit with a half going up. Rounding to the even digit would give
    // 0.1234.
    EXPECT_DOUBLE_EQ(TbToMoney(QStringLiteral("0.12345"), QString()), 0.1235);
    EXPECT_DOUBLE_EQ(TbToMoney(QStringLiteral("-3"), QString()), -3.0);
    EXPECT_DOUBLE_EQ(TbToMoney(QStringLiteral(" 7.1 "), QString()), 7.1);
    // Exponents, a lone point and a decimal comma are refused. The last value lies just above
    // 922337203685477.5807, the most a 64-bit count of ten-thousandths can hold, so it must fail
    // and not wrap round.
    for (const char *bad : {"", "abc", "1.2.3", "1e5", ".", "12,50", "922337203685477.9999"})
        EXPECT_THROW(TbToMoney(QString::fromLatin1(bad), QStringLiteral("x")), EConvertError) << bad;
    EXPECT_TRUE(TbToBoolean(QStringLiteral("true"), QString()));
    EXPECT_FALSE(TbToBoolean(QStringLiteral("false"), QString()));
    EXPECT_THROW(TbToBoolean(QStringLiteral("yes"), QString()), EConvertError);
    // Trade ids do not fit into 32 bits, hence the 64-bit reader.
    EXPECT_EQ(TbToInt64(QStringLiteral("3215000000000001"), QString()), Q_INT64_C(3215000000000001));
    EXPECT_THROW(TbToInteger(QStringLiteral("12a"), QString()), EConvertError);
    EXPECT_EQ(TbToDateTime(QStringLiteral("2024-05-01 09:08:07"), QString()), at("2024-05-01 09:08:07"));

    TTbXmlNode root;
    QString error;
    ASSERT_TRUE(TbLoadXml(QStringLiteral("<?xml version=\"1.0\"?><logistics_companies_get_response>"
                                         "<logistics_companies list=\"true\"><logistics_company><code>A</code>"
                                         "<id>1</id><name>甲</name></logistics_company><logistics_company><code>B"
                                         "</code><name><![CDATA[乙 & 丙]]></name></logistics_company>"
                                         "</logistics_companies></logistics_companies_get_response>"),
                          root, error))
        << qPrintable(error);
    // The second company has no id and still reads. Its name comes from a CDATA section, so the
    // bare "&" is kept as text.
    EXPECT_EQ(TbReadCompanies(root), QStringList({QStringLiteral("A=甲"), QStringLiteral("B=乙 & 丙")}));
    // The tree is sound but has the root of another reply, and each reader accepts only its own.
    EXPECT_THROW(TbReadUser(root), EConvertError);
}

TEST(TaobaoXml, LoadsWellFormedRepliesOnly)
{
    // The rows that load cover both kinds of quotes, blanks around "=", comments outside the root,
    // a byte order mark, CDATA joined to the text after it, and "\r\n" read as "\n". The others
    // break one rule of XML each; a DOCTYPE is refused as well, so entities declared there are
    // never expanded.
    struct {
        const char *xml;
        const char *text; // of the first child of the root; null: must not load
    } cases[] = {
        {"<?xml version='1.0'?><!-- c --><r a='1' b = \"x&amp;y\"><v>1 &lt; 2 &gt; 0 &quot;&apos;</v></r><!--e-->", "1 < 2 > 0 \"'"},
        {"\xEF\xBB\xBF<r><v><![CDATA[<b>&amp;</b>]]>!</v><w/></r>", "<b>&amp;</b>!"},
        {"<r><v>&#20013;&#x4e2d;&#x1F600;</v></r>", "中中\xF0\x9F\x98\x80"},
        {"<r>\n  <v>\ta b\r\n</v>\n</r>\n", "\ta b\n"},
        {"<r><v>&#1;</v></r>", nullptr},
        {"<r><v>&#xD800;</v></r>", nullptr},
        {"<r><v>\x01</v></r>", nullptr},
        {"<r><v>&nbsp;</v></r>", nullptr},
        {"<r><v>a & b</v></r>", nullptr},
        {"<r><v>a</w></r>", nullptr},
        {"<r><v>a</v>", nullptr},
        {"<r><v>a</v></r><r/>", nullptr},
        {"<r><v>a]]>b</v></r>", nullptr},
        {"<r><v a=1>a</v></r>", nullptr},
        {"<r><v a='<'>a</v></r>", nullptr},
        {"<!DOCTYPE r [<!ENTITY x 'y'>]><r><v>&x;</v></r>", nullptr},
        {"<r><v><![CDATA[open</v></r>", nullptr},
        {"<r><1v>a</1v></r>", nullptr},
        {"", nullptr},
        {"just text", nullptr},
    };
    for (const auto &c : cases) {
        TTbXmlNode root;
        QString error;
        const bool loaded = TbLoadXml(QString::fromUtf8(c.xml), root, error);
        EXPECT_EQ(loaded, c.text != nullptr) << c.xml << ": " << qPrintable(error);
        if (loaded && c.text) {
            ASSERT_FALSE(root.Children.empty()) << c.xml;
            EXPECT_EQ(root.Children.front().Text, QString::fromUtf8(c.text)) << c.xml;
        } else if (!loaded) {
            // A failed load must give a reason and leave no half-built tree behind.
            EXPECT_FALSE(error.isEmpty()) << c.xml;
            EXPECT_TRUE(root.Name.isEmpty() && root.Children.empty()) << c.xml;
        }
    }
}

// Broken replies of every shape either load or fail with a message; reading
// a loaded one gives records or a conversion error, nothing else.
TEST(TaobaoXml, MangledRepliesLoadOrFailCleanly)
{
    // One small reply with CDATA, an entity, a character reference and nested lists, so that
    // random edits strike every kind of construct.
    const QString reply = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?><trades_sold_get_response><trades list=\"true\"><trade>"
        "<buyer_message><![CDATA[周末 <请周一送> & 谢谢]]></buyer_message><created>2024-05-01 09:00:00</created>"
        "<payment>21.50</payment><post_fee>0.00</post_fee><receiver_name>张伟</receiver_name><tid>7</tid>"
        "<total_fee>21.50</total_fee><orders list=\"true\"><order><num>1</num><num_iid>52</num_iid>"
        "<price>21.50</price><title>手机壳 &amp; 膜&#20013;</title></order></orders></trade></trades>"
        "<total_results>1</total_results></trades_sold_get_response>");
    // Mostly characters with a meaning in XML, plus a control character and one Chinese character;
    // plain letters would seldom damage anything.
    const QString pieces = QStringLiteral("<>&;#/![]-?'\"=x \x01\r\n中");
    // A fixed seed makes the same 3000 texts in every run, so a failure can be repeated.
    quint32 seed = 20240501;
    auto next = [&seed](quint32 bound) {
        // The product wraps at 32 bits, which is well defined for unsigned numbers. The low eight
        // bits are shifted out because in such a generator they repeat after few steps. The bound
        // must not be zero.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % bound;
    };
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        QString text = reply;
        const int edits = 1 + int(next(3));
        for (int e = 0; e < edits; ++e) {
            // Positions run from 0 up to and including the length, so an insertion may also fall
            // at the end. The added one keeps the bound above zero once a cut has emptied the
            // text.
            const qsizetype at = qsizetype(next(quint32(text.size() + 1)));
            switch (next(4)) {
            case 0:
                text.remove(at, 1 + qsizetype(next(6)));
                break;
            case 1:
                text.insert(at, pieces.at(qsizetype(next(quint32(pieces.size())))));
                break;
            case 2:
                text.truncate(at);
                break;
            default:
                // Copies up to 12 characters from a random place to another, which tends to double
                // or misplace whole tags.
                text.insert(at, text.mid(qsizetype(next(quint32(text.size() + 1))), 12));
                break;
            }
        }
        TTbXmlNode root;
        QString error;
        if (TbLoadXml(text, root, error)) {
            ++loaded;
            try {
                TbReadTradesSold(root);
            } catch (const EConvertError &) {
            }
        } else {
            ASSERT_FALSE(error.isEmpty()) << qPrintable(text);
        }
    }
    // If no text loaded, the reader above would never have run and the test would prove nothing
    // about it.
    EXPECT_GT(loaded, 0);
}

} // namespace

// A reply nested a million deep once overflowed the stack while its tree was
// freed; now it is refused at the bound, before the tree grows past it, and
// a tree of any depth is freed without recursion.
TEST(TaobaoXml, RepliesNestedPastTheBoundAreRefusedAndDeepTreesFreeWithoutRecursion)
{
    const auto nested = [](int depth) {
        QString out;
        // Each level costs seven characters, three for "<a>" and four for "</a>", so a million
        // levels take seven million. Reserving them avoids repeated copying.
        out.reserve(qsizetype(depth) * 7);
        for (int i = 0; i < depth; ++i)
            out += QStringLiteral("<a>");
        for (int i = 0; i < depth; ++i)
            out += QStringLiteral("</a>");
        return out;
    };
    struct Case {
        int depth;
        bool loads;
    };
    // The bound itself must still load and one level more must not, which fixes the limit exactly.
    // The million shows that the refusal also holds far beyond it.
    for (const Case c : {Case{kMaxDocumentDepth, true}, Case{kMaxDocumentDepth + 1, false}, Case{1000000, false}}) {
        SCOPED_TRACE(c.depth);
        TTbXmlNode root;
        QString error;
        EXPECT_EQ(TbLoadXml(nested(c.depth), root, error), c.loads);
        if (!c.loads) {
            EXPECT_TRUE(error.contains(DocumentTooDeepMessage())) << qPrintable(error);
            EXPECT_TRUE(root.Name.isEmpty() && root.Children.empty());
        }
    }

    // The optional lets the test destroy the tree at a chosen line and not at the end of the
    // scope.
    std::optional<TTbXmlNode> deep(std::in_place);
    TTbXmlNode *node = &*deep;
    for (int i = 0; i < 1000000; ++i)
        node = &node->Children.emplace_back();
    node->Text = QStringLiteral("leaf");
    // The million nodes are freed here. Destructors calling each other level by level would
    // exhaust the stack at this point.
    deep.reset();
    EXPECT_FALSE(deep.has_value());
}

// A JSON reply is measured before it is parsed.
TEST(TaobaoJson, RepliesNestedPastTheBoundAreRefused)
{
    const auto nested = [](int depth) {
        // For depth 2 this gives {"a":{"a":1}}, so the depth equals the number of open braces.
        return QStringLiteral("{\"a\":").repeated(depth) + QStringLiteral("1") + QStringLiteral("}").repeated(depth);
    };
    for (const int depth : {kMaxDocumentDepth, kMaxDocumentDepth + 1, 1000000}) {
        SCOPED_TRACE(depth);
        TTaobaoApi api{TTaobaoEnv()};
        // The return value is not looked at; the message alone decides below.
        TTaobaoApiProbe::ParseJson(api, nested(depth));
        // Compares two truth values, so the message must appear above the bound and must be absent
        // at it.
        EXPECT_EQ(TTaobaoApiProbe::ErrorMsg(api) == DocumentTooDeepMessage(), depth > kMaxDocumentDepth)
            << qPrintable(TTaobaoApiProbe::ErrorMsg(api));
    }
}
