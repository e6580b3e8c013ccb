// The platform's authorisation pages and, beside them, the maker's
// /publish page that passes the result on to the program.
#include "tools/DevServer/TaobaoStandIn.h"

#include "util/AnsiText.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <httplib.h>

namespace {

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// An absent parameter comes back as an empty string, so the handlers below test for emptiness
// instead of presence. httplib has already decoded the value, which is why it has to be encoded
// again before it goes into another URL.
QString param(const httplib::Request &req, const char *name)
{
    return fromStd(req.get_param_value(name));
}

// Escapes the characters that separate fields, so a value holding &, = or + stays one value inside
// a query. The + and = of Base64 text depend on this.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The fields of an application/x-www-form-urlencoded body.
QHash<QString, QString> parseForm(const std::string &body)
{
    // A repeated name keeps its last value, because insert overwrites. Splitting comes before
    // decoding, so an escaped & or = stays part of its value. The cut is at the first = sign:
    // "a=b=c" gives a the value "b=c", and a piece without = becomes a name with an empty value.
    QHash<QString, QString> fields;
    for (const QByteArray &pair : QByteArray::fromStdString(body).split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        fields.insert(QString::fromUtf8(UrlDecode(key)), QString::fromUtf8(UrlDecode(value)));
    }
    return fields;
}

void sendJson(httplib::Response &res, int status, const QJsonObject &object)
{
    res.status = status;
    res.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(),
                    "application/json;charset=UTF-8");
}

void sendOAuthError(httplib::Response &res, int status, const char *error, const QString &description)
{
    sendJson(res, status,
             QJsonObject{{QStringLiteral("error"), QLatin1String(error)},
                         {QStringLiteral("error_description"), description}});
}

// The text fills both the title and the heading, since arg replaces every %1. It is escaped first,
// so markup in it shows as text.
void sendPage(httplib::Response &res, int status, const QString &text)
{
    res.status = status;
    res.set_content(QStringLiteral("<html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                                   "<body><h2>%1</h2></body></html>")
                        .arg(text.toHtmlEscaped())
                        .toStdString(),
                    "text/html; charset=utf-8");
}

void redirect(httplib::Response &res, const QString &location)
{
    res.status = 302;
    res.set_header("Location", location.toStdString());
}

// Gives two hex digits per byte: 16 bytes make 32 characters, which can go into a URL without
// escaping.
QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw)
        c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

} // namespace

const QString TTaobaoStandIn::DeniedDescription = QStringLiteral("用户取消了授权");

void TTaobaoStandIn::SetCallbackPort(quint16 port)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FAuth.CallbackPort = port;
}

quint16 TTaobaoStandIn::CallbackPort() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FAuth.CallbackPort;
}

void TTaobaoStandIn::SetAuthDenied(bool denied)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FAuth.Denied = denied;
}

// A positive age puts the "ts" of the container reply into the past, a negative one into the
// future. The age is read when a reply is built, so a change applies from the next reply on.
void TTaobaoStandIn::SetContainerAge(qint64 seconds)
{
    std::lock_guard<std::mutex> lock(FMutex);
    FAuth.ContainerAge = seconds;
}

// Counts the codes handed out by /oauth/authorize and not yet exchanged; a successful exchange at
// /oauth/token takes its code out.
int TTaobaoStandIn::PendingCodes() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return int(FAuth.Codes.size());
}

// The sign is the Base64 of the raw MD5 digest over key, parameters, session and secret, in that
// order and before percent-encoding. A receiver therefore has to decode the query values first and
// check the sign over the decoded text. With an age of 600 at clock 1700000000, "ts" becomes
// 1699999400000.
QString TTaobaoStandIn::ContainerReplyQuery() const
{
    const TTaobaoAccount account = Account();
    qint64 age = 0;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        age = FAuth.ContainerAge;
    }
    // The platform's parameters are in the seller's code page; "ts" counts
    // milliseconds on the clock the program compares it with.
    const QString parameters = QStringLiteral("ts=%1&visitor_id=3580000001&visitor_nick=%2&expires_in=86400")
                                   .arg(QString::number((NowUnixTime() - age) * 1000), account.Nick);
    const QString topParameters = QString::fromLatin1(QStringToAnsi(parameters).toBase64());
    const QString topSession = account.AccessToken;
    const QString topSign = QString::fromLatin1(
        QCryptographicHash::hash((account.AppKey + topParameters + topSession + account.AppSecret).toUtf8(),
                                 QCryptographicHash::Md5)
            .toBase64());
    // One arg call fills the four places together. The encoded values hold sequences such as %3D,
    // which a chain of arg calls would take for place markers.
    return QStringLiteral("top_appkey=%1&top_parameters=%2&top_session=%3&top_sign=%4")
        .arg(encoded(account.AppKey), encoded(topParameters), encoded(topSession), encoded(topSign));
}

void TTaobaoStandIn::AddAuthRoutes(httplib::Server &server)
{
    using httplib::Request;
    using httplib::Response;

    // The seller is taken to have logged on and agreed (unless denied):
    // back to the redirect address with a one-time code and the state.
    server.Get("/oauth/authorize", [this](const Request &req, Response &res) {
        const TTaobaoAccount account = Account();
        const QString redirectUri = param(req, "redirect_uri");
        // Checked before the redirect address is used at all, so a wrong client gets a plain error
        // page and is sent nowhere.
        if (param(req, "client_id") != account.AppKey) {
            sendPage(res, 400, QStringLiteral("invalid client_id"));
            return;
        }
        if (param(req, "response_type") != QLatin1String("code") || redirectUri.isEmpty()) {
            sendPage(res, 400, QStringLiteral("invalid request"));
            return;
        }
        // A redirect address that already has a query is extended with &, otherwise ? starts one.
        const QString join = redirectUri.contains(QLatin1Char('?')) ? QStringLiteral("&") : QStringLiteral("?");
        const QString state = encoded(param(req, "state"));
        std::lock_guard<std::mutex> lock(FMutex);
        // A denial stores no code. The state goes back in both cases, so the client can match the
        // reply to its request.
        if (FAuth.Denied) {
            redirect(res, redirectUri + join + QStringLiteral("error=access_denied&error_description=") +
                              encoded(DeniedDescription) + QStringLiteral("&state=") + state);
            return;
        }
        const QString code = randomHex(16);
        // The code is kept together with the address it was issued for, since the token call has
        // to name the same address to redeem it.
        FAuth.Codes.insert(code, redirectUri);
        redirect(res, redirectUri + join + QStringLiteral("code=") + code + QStringLiteral("&state=") + state);
    });

    // Code for token, once; every failure as the platform's JSON error.
    server.Post("/oauth/token", [this](const Request &req, Response &res) {
        const TTaobaoAccount account = Account();
        const QHash<QString, QString> form = parseForm(req.body);
        const QString code = form.value(QStringLiteral("code"));
        if (form.value(QStringLiteral("grant_type")) != QLatin1String("authorization_code")) {
            sendOAuthError(res, 400, "unsupported_grant_type", QStringLiteral("grant_type must be authorization_code"));
            return;
        }
        if (form.value(QStringLiteral("client_id")) != account.AppKey ||
            form.value(QStringLiteral("client_secret")) != account.AppSecret) {
            sendOAuthError(res, 401, "invalid_client", QStringLiteral("client_id or client_secret is wrong"));
            return;
        }
        if (code.isEmpty()) {
            sendOAuthError(res, 400, "invalid_request", QStringLiteral("code is missing"));
            return;
        }
        {
            // Lookup, comparison and removal run under one lock, so of two simultaneous calls with
            // the same code just one gets a token.
            std::lock_guard<std::mutex> lock(FMutex);
            const auto it = FAuth.Codes.constFind(code);
            if (it == FAuth.Codes.cend()) {
                sendOAuthError(res, 400, "invalid_grant", QStringLiteral("authorize code is invalid or used"));
                return;
            }
            // A mismatch leaves the code in place, and a later call with the right address can
            // still redeem it. The texts are compared exactly, so even a trailing slash counts.
            if (it.value() != form.value(QStringLiteral("redirect_uri"))) {
                sendOAuthError(res, 400, "invalid_grant", QStringLiteral("redirect_uri does not match"));
                return;
            }
            FAuth.Codes.erase(it);
        }
        // The nick is percent-encoded inside the JSON, so the reader has to decode it once more
        // after parsing. The refresh token is new on each exchange and is not kept here.
        sendJson(res, 200,
                 QJsonObject{{QStringLiteral("access_token"), account.AccessToken},
                             {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                             {QStringLiteral("expires_in"), 86400},
                             {QStringLiteral("refresh_token"), randomHex(16)},
                             {QStringLiteral("re_expires_in"), 2592000},
                             {QStringLiteral("taobao_user_id"), QStringLiteral("3580000001")},
                             {QStringLiteral("taobao_user_nick"), encoded(account.Nick)}});
    });

    // The container entry hands the token over directly, signed.
    server.Get("/container", [this](const Request &req, Response &res) {
        if (param(req, "appkey") != Account().AppKey) {
            sendPage(res, 400, QStringLiteral("invalid appkey"));
            return;
        }
        // Host comes from the request, so the client is sent back to the address and port it used
        // to get here.
        const QString host = fromStd(req.get_header_value("Host"));
        redirect(res, QStringLiteral("http://") + host + QStringLiteral("/publish?") + ContainerReplyQuery());
    });

    // ---- the maker's side
    // The registered redirect page: on to the program's callback server,
    // the query exactly as it came.
    server.Get("/publish", [this](const Request &req, Response &res) {
        // Without a ? find returns npos, which the cast turns into -1 for the test below. The
        // target is the undecoded request target, so the query's escapes survive.
        const qsizetype q = qsizetype(req.target.find('?'));
        const QString query = q < 0 ? QString() : fromStd(req.target.substr(size_t(q) + 1));
        // The port is filled in before the query is added, because arg would otherwise look for
        // place markers among the query's percent escapes.
        QString location = QStringLiteral("http://127.0.0.1:%1/").arg(CallbackPort());
        if (!query.isEmpty())
            location += QLatin1Char('?') + query;
        redirect(res, location);
    });
}
