#include "taobao/TaobaoApi.h"
#include "taobao/TaobaoXml.h"
#include "taobao/TbCallbackServer.h"

#include "util/AnsiText.h"
#include "util/AppConf.h"
#include "util/DocumentBounds.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "web/MachineCode.h"
#include "web/WebHost.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>

// This text enters the signature as well as the request body, so the blanks after the commas count
// in both.
const QString TTaobaoApi::TradeFields = QStringLiteral(
    "seller_nick, buyer_nick, title, type, created, tid, status, payment, pay_time, post_fee, total_fee, "
    "shipping_type, receiver_name, receiver_state, receiver_city, receiver_district, receiver_address, "
    "receiver_zip, receiver_mobile, receiver_phone, buyer_message, buyer_email, orders.title, orders.price, "
    "orders.num, orders.num_iid, orders.sku_id, orders.outer_iid, orders.status");

const QString TTaobaoApi::PaidStatus = QStringLiteral("WAIT_SELLER_SEND_GOODS");

namespace {

const QString &kStatusPaid = TTaobaoApi::PaidStatus;
const QString kEmptyResponse = QStringLiteral("Http error! Response is empty!");

// The request log is kept as calls to this function, but it writes
// nothing: the replies carry buyers' names, telephones and addresses, and a
// copy of them in a plain log file would outlive what the address book
// deletes. Credentials travel in the same texts.
void Log(const QString &)
{
}

// Shifts the time into the machine's own zone before formatting and drops fractions of a second:
// midnight UTC on a machine at UTC+8 becomes 08:00:00 of the same day.
QString windowTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Lets paths be appended with their own leading slash; "host//" becomes "host".
QString withoutTrailingSlash(QString url)
{
    url = url.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace

// ------------------------------------------------------------ environment

TTaobaoEnv TTaobaoEnv::FromConf()
{
    TTaobaoEnv env;
    env.ApiUrl = AppConfValue(QStringLiteral("TaobaoApiUrl")).trimmed();
    env.OAuthHost = withoutTrailingSlash(AppConfValue(QStringLiteral("TaobaoOAuthHost")));
    env.ContainerHost = withoutTrailingSlash(AppConfValue(QStringLiteral("TaobaoContainerHost")));
    env.TradeUrl = AppConfValue(QStringLiteral("TaobaoTradeUrl")).trimmed();
    env.AppKey = AppConfValue(QStringLiteral("TaobaoAppKey")).trimmed();
    // The hex is trimmed because a stray blank would make it malformed, but the key text is taken
    // as it stands, since a blank in it is part of the RC4 key.
    env.AppSecret = DecipherSecret(AppConfValue(QStringLiteral("TaobaoAppSecret")).trimmed(),
                                   AppConfValue(QStringLiteral("TaobaoSecretKeyText")));
    env.RedirectUrl = AppConfValue(QStringLiteral("TaobaoRedirectUrl")).trimmed();
    if (env.RedirectUrl.isEmpty())
        env.RedirectUrl = PublishUrl();
    // Text that is no number, 0 or a value above 65535 leaves the default port in place. The range
    // has to be tested before the cast: 70000 would otherwise wrap to port 4464.
    bool ok = false;
    const uint port = AppConfValue(QStringLiteral("TaobaoCallbackPort")).trimmed().toUInt(&ok);
    if (ok && port > 0 && port <= 65535)
        env.CallbackPort = quint16(port);
    return env;
}

QString DecipherSecret(const QString &hex, const QString &keyText)
{
    // Two hex digits make one byte, so an odd length cannot be decoded. The upper limit counts
    // bytes, not digits.
    if (hex.isEmpty() || hex.size() % 2 != 0 || hex.size() / 2 > 32766)
        return QString();
    QByteArray bytes(hex.size() / 2, '\0');
    if (!HexToBytes(hex, bytes.data(), int(bytes.size())))
        return QString();
    // RC4 is its own inverse, so the same function serves both directions. It carries no check
    // value: a wrong key text gives garbage here, not an empty string or an error.
    return AnsiToQString(Rc4(QStringToAnsi(keyText), bytes));
}

QString EncipherSecret(const QString &secret, const QString &keyText)
{
    // The result is twice as long as the secret's ANSI bytes, so 32 ASCII characters give 64
    // digits. DecipherSecret needs the same key text to read it back.
    return QString::fromLatin1(Rc4(QStringToAnsi(keyText), QStringToAnsi(secret)).toHex().toUpper());
}

// ---------------------------------------------------------------- client

TTaobaoApi::TTaobaoApi(const TTaobaoEnv &env) : FEnv(env), FResDoc(std::make_unique<TTbXmlNode>()), FRegExpr(NewPerlRegEx())
{
    FHttp.SetDisableCookie(true);
}

TTaobaoApi::~TTaobaoApi()
{
    // The server exists only once it has been created. It is stopped before the members go,
    // because its thread may still be delivering a callback that uses them.
    if (FWebServer)
        FWebServer->Stop();
}

void TTaobaoApi::ApplyToken(const QString &token)
{
    FAccessToken = token;
}

QString TTaobaoApi::GetTradeUrl(qint64 tradeId) const
{
    // Works on a copy because replace changes the string in place; FEnv keeps its "%d" for the
    // next trade.
    return QString(FEnv.TradeUrl).replace(QStringLiteral("%d"), QString::number(tradeId));
}

// With secret "S" and the parameters b=2 and a=1 the text hashed is "Sa1b2S": no separators and no
// equals signs remain.
QString TTaobaoApi::Sign(const TxPostData &params, const QString &secret)
{
    QStringList lines;
    for (const TxPostItem &item : params.Items())
        if (item.Key != QLatin1String("sign"))
            lines << item.Key + QLatin1Char('=') + item.Value;
    // Whole lines without regard to case. For the names the platform uses
    // (lower case, digits and "_") this is ascending character order of the
    // names, which is what the platform signs over.
    std::stable_sort(lines.begin(), lines.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QString text = secret;
    for (const QString &line : lines) {
        // Cuts at the first "=", so a value holding one itself survives: "x=a=b" contributes
        // "xa=b". The sign is certain to be found, as the loop above put it there.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        text += line.left(eq);
        text += line.mid(eq + 1);
    }
    text += secret;
    // The hash runs over UTF-8 bytes, which matters as soon as a value such as a nick holds
    // Chinese characters.
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

void TTaobaoApi::TranslateError(QString &code, QString &message)
{
    // Both texts tell the user what to do: the first says the authorisation has expired and must
    // be renewed in the system settings, the second asks for a default delivery address to be set
    // on the platform. Codes not listed here pass through with their message unchanged.
    if (code == QLatin1String("27")) {
        message = QStringLiteral("淘宝授权已过期，请在【系统设置】中进行淘宝授权！");
    } else if (code == QLatin1String("isv.logistics-online-service-error:B101")) {
        code = QStringLiteral("15");
        message = QStringLiteral("请在“我的淘宝”中指定默认收货地址！");
    }
}

void TTaobaoApi::BeginCall(const QString &method)
{
    // Without this the previous call's parameters would be sent and signed again with the new
    // ones. Token and timestamp are also read afresh here, so a token set by ApplyToken takes
    // effect with the next call.
    FPostParams.Clear();
    FPostParams.AddParam(QStringLiteral("v"), QStringLiteral("2.0"), false);
    FPostParams.AddParam(QStringLiteral("format"), QStringLiteral("xml"), false);
    FPostParams.AddParam(QStringLiteral("app_key"), FEnv.AppKey, false);
    FPostParams.AddParam(QStringLiteral("session"), FAccessToken, false);
    FPostParams.AddParam(QStringLiteral("timestamp"), QString::number(NowUnixTime()), false);
    FPostParams.AddParam(QStringLiteral("sign_method"), QStringLiteral("md5"), false);
    FPostParams.AddParam(QStringLiteral("method"), method, false);
}

void TTaobaoApi::SignParams()
{
    // Has to be the last parameter added: one that follows would travel in the request without
    // being covered by the signature.
    FPostParams.AddParam(QStringLiteral("sign"), Sign(FPostParams, FEnv.AppSecret), false);
}

bool TTaobaoApi::DoRequest(bool post, const QString &url, const QString &body)
{
    // Cleared before sending, so that after a failed request neither Response() nor the tree still
    // shows the previous reply. FErrorMsg is not cleared, so its text means something only after a
    // failure.
    FResponse.clear();
    *FResDoc = TTbXmlNode();
    Log(QString());
    Log(QStringLiteral("=================================================="));
    Log(QStringLiteral("Request: %1").arg(url));
    Log(QStringLiteral("Post Data: %1").arg(body));
    Log(QStringLiteral("-"));
    try {
        FHttp.Headers().Clear();
        FResponse = (post ? FHttp.Post(url, body) : FHttp.Get(url)).trimmed();
        Log(QStringLiteral("Response: %1").arg(FResponse));
    } catch (const std::exception &e) {
        FErrorMsg = QString::fromUtf8(e.what());
        Log(QStringLiteral("Request Error: %1").arg(FErrorMsg));
        // Returns without classifying the reply; the empty response would otherwise replace the
        // transport error with a less telling text.
        return false;
    }
    return ReadResponse();
}

bool TTaobaoApi::ReadResponse()
{
    *FResDoc = TTbXmlNode();
    try {
        // Thrown to the catch block below, which turns it into FErrorMsg like a parse failure.
        if (FResponse.isEmpty())
            throw EykError(kEmptyResponse);

        // Tested before XML because an XHTML error page may itself begin with an XML declaration
        // and would then be loaded as if it were a reply.
        if (FResponse.contains(QLatin1String("</html>"), Qt::CaseInsensitive)) {
            QString text;
            // The (?s) lets the heading run over several lines; the title pattern lacks it and
            // matches within one line only.
            FRegExpr->GetMatch(FResponse, QStringLiteral("(?s)<h2>(.*)</h2>"), text, 1);
            if (text.isEmpty())
                FRegExpr->GetMatch(FResponse, QStringLiteral("<title>(.*)</title>"), text, 1);
            FErrorMsg = text.isEmpty() ? QStringLiteral("Http error! please try again later.") : text;
            return false;
        }

        if (FResponse.contains(QLatin1String("<?xml"), Qt::CaseInsensitive)) {
            QString error;
            // Replies may carry references to characters that XML forbids
            // (control characters typed into a buyer's message); without
            // them the rest of the reply is still good.
            if (!TbLoadXml(FResponse, *FResDoc, error) && !TbLoadXml(TbStripCharRefs(FResponse), *FResDoc, error))
                throw EykError(error);
            if (FResponse.contains(QLatin1String("</error_response>"))) {
                const TTbErrorDoc doc = TbReadError(*FResDoc);
                // The sub-message and sub-code are preferred where present, being the more
                // specific. A sub-code ending in B101 that TranslateError knows thus shows its
                // Chinese text followed by "[15]", while a bare code 27 ends in "[27]".
                QString message = doc.SubMsg.isEmpty() ? doc.Msg : doc.SubMsg;
                QString code = doc.SubCode.isEmpty() ? QString::number(doc.Code) : doc.SubCode;
                TranslateError(code, message);
                FErrorMsg = QStringLiteral("%1 [%2]").arg(message, code);
                return false;
            }
        }
        // Text that is neither HTML nor XML also counts as good here, with FResDoc left empty; a
        // JSON reply gets its own check in ParseJsonResponse.
        return true;
    } catch (const std::exception &e) {
        FErrorMsg = QString::fromUtf8(e.what());
        Log(QStringLiteral("Request Error: %1").arg(FErrorMsg));
        return false;
    }
}

bool TTaobaoApi::ParseJsonResponse()
{
    FErrorMsg.clear();
    FJson = QJsonObject();
    QString json;
    if (FResponse.startsWith(QLatin1Char('{')))
        json = FResponse;
    else if (!FRegExpr->GetMatch(FResponse, QStringLiteral("\\(({.+?})\\)"), json, 1) || json.isEmpty()) {
        FErrorMsg = QStringLiteral("No json string");
        return false;
    }

    const QByteArray utf8 = json.toUtf8();
    if (!JsonDepthWithin(utf8)) {
        FErrorMsg = DocumentTooDeepMessage();
        Log(QStringLiteral("Json Parse Error: %1").arg(FErrorMsg));
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        FErrorMsg = parseError.error != QJsonParseError::NoError
                        ? QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(parseError.offset)
                        : QStringLiteral("The reply is not a JSON object");
        Log(QStringLiteral("Json Parse Error: %1").arg(FErrorMsg));
        return false;
    }
    FJson = doc.object();

    auto text = [this](const char *name) {
        const QJsonValue v = FJson.value(QLatin1String(name));
        if (v.isUndefined() || v.isNull())
            return QStringLiteral("null");
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble(), 'g', 17);
        if (v.isBool())
            return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        const QJsonDocument nested = v.isObject() ? QJsonDocument(v.toObject()) : QJsonDocument(v.toArray());
        return QString::fromUtf8(nested.toJson(QJsonDocument::Compact));
    };
    QString error = text("error");
    if (error != QLatin1String("null")) {
        QString description = text("error_description");
        if (description == QLatin1String("null"))
            description.clear();
        TranslateError(error, description);
        FErrorMsg = QStringLiteral("%1 [%2]").arg(description, error).trimmed();
        return false;
    }
    return true;
}

template <class TRead>
bool TTaobaoApi::ReadReply(TRead &&reader)
{
    // Readers report unusable replies by throwing. Callers let them fill a local variable and
    // return early on false, so a half-read result does not get out.
    try {
        reader(*FResDoc);
        return true;
    } catch (const std::exception &e) {
        FErrorMsg = QString::fromUtf8(e.what());
        Log(QStringLiteral("Reply Error: %1").arg(FErrorMsg));
        return false;
    }
}

// ------------------------------------------------------------------ calls

TTradeList TTaobaoApi::GetTradesPaid(const QDateTime &startTime, const QDateTime &endTime, int pageNo)
{
    TTradeList result;
    BeginCall(QStringLiteral("taobao.trades.sold.get"));
    FPostParams.AddParam(QStringLiteral("fields"), TradeFields, false);
    FPostParams.AddParam(QStringLiteral("start_created"), windowTime(startTime), false);
    FPostParams.AddParam(QStringLiteral("end_created"), windowTime(endTime), false);
    FPostParams.AddParam(QStringLiteral("status"), kStatusPaid, false);
    FPostParams.AddParam(QStringLiteral("page_no"), pageNo);
    FPostParams.AddParam(QStringLiteral("page_size"), QString::number(PageSize), false);
    SignParams();
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return result;
    TTbTradePage page;
    if (!ReadReply([&page](const TTbXmlNode &doc) { page = TbReadTradesSold(doc); }))
        return result;
    result.Items = std::move(page.Items);
    result.TotalCount = page.TotalResults;
    result.HasNext = qint64(pageNo) * PageSize < page.TotalResults;
    result.ExecRet = true;
    return result;
}

TTradeList TTaobaoApi::GetTradesIncrement(const QDateTime &startModified, const QDateTime &endModified, int pageNo)
{
    TTradeList result;
    BeginCall(QStringLiteral("taobao.trades.sold.increment.get"));
    FPostParams.AddParam(QStringLiteral("fields"), TradeFields, false);
    FPostParams.AddParam(QStringLiteral("start_modified"), windowTime(startModified), false);
    FPostParams.AddParam(QStringLiteral("end_modified"), windowTime(endModified), false);
    FPostParams.AddParam(QStringLiteral("status"), kStatusPaid, false);
    FPostParams.AddParam(QStringLiteral("page_no"), pageNo);
    FPostParams.AddParam(QStringLiteral("page_size"), QString::number(PageSize), false);
    FPostParams.AddParam(QStringLiteral("use_has_next"), QStringLiteral("true"), false);
    SignParams();
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return result;
    TTbTradePage page;
    if (!ReadReply([&page](const TTbXmlNode &doc) { page = TbReadTradesIncrement(doc); }))
        return result;
    result.Items = std::move(page.Items);
    result.TotalCount = page.TotalResults;
    result.HasNext = page.HasNext;
    result.ExecRet = true;
    return result;
}

TTradeItem TTaobaoApi::GetTradeInfo(qint64 tradeId)
{
    BeginCall(QStringLiteral("taobao.trade.fullinfo.get"));
    FPostParams.AddParam(QStringLiteral("fields"), TradeFields, false);
    FPostParams.AddParam(QStringLiteral("tid"), tradeId);
    SignParams();
    // Both failure exits give a default trade; the reason is in ErrorMsg.
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return {};
    TTradeItem trade;
    if (!ReadReply([&trade](const TTbXmlNode &doc) { trade = TbReadTradeFullinfo(doc); }))
        return {};
    return trade;
}

bool TTaobaoApi::Delivery(qint64 tradeId, const QString &code, const QString &company)
{
    BeginCall(QStringLiteral("taobao.logistics.offline.send"));
    FPostParams.AddParam(QStringLiteral("tid"), tradeId);
    FPostParams.AddParam(QStringLiteral("out_sid"), code, false);
    FPostParams.AddParam(QStringLiteral("company_code"), company, true);
    SignParams();
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return false;
    // False has two sources: the call or its reading failed, or the reply was read and did not
    // report success.
    bool success = false;
    if (!ReadReply([&success](const TTbXmlNode &doc) { success = TbReadOfflineSend(doc); }))
        return false;
    return success;
}

bool TTaobaoApi::GetDeliveryCompanies(QStringList &list)
{
    // The caller's list is emptied first and filled only after a complete read, so a failure
    // leaves it empty, not with old companies.
    list.clear();
    BeginCall(QStringLiteral("taobao.logistics.companies.get"));
    FPostParams.AddParam(QStringLiteral("fields"), QStringLiteral("id,code,name,reg_mail_no"), false);
    SignParams();
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return false;
    QStringList companies;
    if (!ReadReply([&companies](const TTbXmlNode &doc) { companies = TbReadCompanies(doc); }))
        return false;
    list = companies;
    return true;
}

TUserItem TTaobaoApi::GetUser(const QString &nick)
{
    BeginCall(QStringLiteral("taobao.user.get"));
    FPostParams.AddParam(QStringLiteral("fields"),
                         QStringLiteral("user_id, uid, nick, sex, seller_credit, location, created"), false);
    // An empty nick is left out altogether, so it appears neither in the request nor in the
    // signature.
    if (!nick.isEmpty())
        FPostParams.AddParam(QStringLiteral("nick"), nick, true);
    SignParams();
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return {};
    TUserItem user;
    if (!ReadReply([&user](const TTbXmlNode &doc) { user = TbReadUser(doc); }))
        return {};
    return user;
}

QDateTime TTaobaoApi::GetTime()
{
    BeginCall(QStringLiteral("taobao.time.get"));
    SignParams();
    if (!DoRequest(true, FEnv.ApiUrl, FPostParams.Data()))
        return {};
    // Stays an invalid QDateTime unless the reply is read, so callers can test isValid().
    QDateTime time;
    if (!ReadReply([&time](const TTbXmlNode &doc) { time = TbReadTime(doc); }))
        return {};
    return time;
}
