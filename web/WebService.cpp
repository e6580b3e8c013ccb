#include "web/WebService.h"

#include "util/AppConf.h"
#include "util/DocumentBounds.h"
#include "util/SysUtils.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykLogging.h"
#include "web/MachineCode.h"
#include "web/WebHost.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

namespace {

// The log must never cost the logon its result.
void debugLog(const QString &text)
{
    try {
        Logger().Debug(text);
    } catch (const std::exception &) {
    }
}

} // namespace

TWebService::TWebService() : FHttp(std::make_unique<TxHTTP>()), FRegExpr(NewPerlRegEx())
{
    SetTransport({}, {});
}

TWebService::~TWebService()
{
    // The flag has to be set before the wait; otherwise the wait could last as long as a stalled
    // server does.
    if (FStopCheck)
        *FStopCheck = true;
    WaitForNotify();
}

void TWebService::SetTransport(Getter get, Poster post)
{
    // The defaults capture this and reach FHttp only when called, which holds because the class
    // can be neither copied nor moved.
    FGet = get ? std::move(get) : Getter([this](const QString &url) { return FHttp->Get(url); });
    FPost = post ? std::move(post)
                 : Poster([this](const QString &url, const TxPostData &data) { return FHttp->Post(url, data); });
}

void TWebService::GetNotify(TUpdateItem *item)
{
    TUpdateCheckEnv env = FCheckEnv;
    if (env.Url.isNull())
        env.Url = UpdateXmlUrl();
    if (env.Url.isEmpty())
        return;
    // One check runs at a time, so a second call blocks until the first has finished.
    WaitForNotify();
    // The flag is shared with the function handed to the thread, and each check gets a fresh one
    // that is not yet set. A Stopping given through SetCheckEnv takes its place.
    FStopCheck = std::make_shared<std::atomic<bool>>(false);
    if (!env.Stopping)
        env.Stopping = [stop = FStopCheck] { return stop->load(); };
    FCheck = CheckUpdate(item, std::move(env));
}

void TWebService::WaitForNotify()
{
    if (!FCheck)
        return;
    FCheck->wait();
    // Deleted here because the deferred deletion needs an event loop, which may not run again at
    // shutdown. The QPointer turns null by itself, so a repeated call returns at once.
    delete FCheck.data();
}

QString TWebService::FormEncode(const QByteArray &bytes)
{
    QByteArray e = UrlEncode(bytes);
    for (qsizetype i = 0; i < e.size(); ++i) {
        // In "a%2Fb" only the two characters after the percent sign change, giving "a%2fb".
        // Lower-casing the whole text would spoil the Base64 token, where case carries meaning.
        if (e[i] == '%' && i + 2 < e.size()) {
            e[i + 1] = char(QChar::toLower(char32_t(e[i + 1])));
            e[i + 2] = char(QChar::toLower(char32_t(e[i + 2])));
        }
    }
    return QString::fromLatin1(e);
}

QByteArray LogonToken(const QString &machineCode, const QString &timestamp, const QByteArray &key)
{
    return QMessageAuthenticationCode::hash((machineCode + timestamp).toLatin1(), key, QCryptographicHash::Sha1)
        .toBase64();
}

bool TWebService::Logon()
{
    FErrorMsg.clear();
    const QString url = LogonUrl();
    if (url.isEmpty()) {
        FErrorMsg = QStringLiteral("No web host is set up.");
        return false;
    }
    const QByteArray key = AppConfValue(QStringLiteral("LogonKey")).toUtf8();
    if (key.isEmpty()) {
        FErrorMsg = QStringLiteral("No logon key is set up.");
        return false;
    }

    const QString machineCode = GetMachineCode();
    const QString computerName =
        (FComputerName.isEmpty() ? QSysInfo::machineHostName() : FComputerName).left(15);
    const QString version = FileVersionText(QCoreApplication::applicationFilePath());
    const QString timestamp = QString::number(NowUnixTime());
    const QByteArray token = LogonToken(machineCode, timestamp, key);

    FPostData.Clear();
    FPostData.AddParam(QStringLiteral("MachineCode"), FormEncode(machineCode.toLatin1()), false);
    FPostData.AddParam(QStringLiteral("ComputerName"), FormEncode(computerName.toUtf8()), false);
    FPostData.AddParam(QStringLiteral("AppVersion"), FormEncode(version.toLatin1()), false);
    FPostData.AddParam(QStringLiteral("Timestamp"), FormEncode(timestamp.toLatin1()), false);
    FPostData.AddParam(QStringLiteral("Token"), FormEncode(token), false);

    return request(url, Method::Post) && readLogonReply();
}

bool TWebService::readLogonReply()
{
    if (!readResponse())
        return false;
    // The detour through QVariant takes true, 1 and "true" alike; a missing PreUpdate counts as
    // false.
    FPreUpdate = FJson.object().value(QLatin1String("PreUpdate")).toVariant().toBool();
    return true;
}

bool TWebService::request(const QString &url, Method method)
{
    // Cleared first, so that a failed request does not leave the previous answer to be read.
    FResponse.clear();
    debugLog(QString());
    debugLog(QString(50, QLatin1Char('=')));
    debugLog(QStringLiteral("Request: %1").arg(url));
    debugLog(QStringLiteral("Post Data: %1").arg(FPostData.Data()));
    try {
        if (method == Method::Post) {
            // The default transport reports a failed transfer as an empty text, not as an
            // exception; readResponse() then rejects that text.
            FResponse = FPost(url, FPostData);
        } else {
            const QString query = FPostData.Data();
            FResponse = FGet(query.isEmpty() ? url : url + QLatin1Char('?') + query);
        }
    } catch (const std::exception &e) {
        FErrorMsg = QString::fromUtf8(e.what());
        debugLog(QStringLiteral("Request Error: %1").arg(FErrorMsg));
        return false;
    }
    // A server gone wrong may send megabytes; the log keeps the start.
    constexpr qsizetype kLoggedChars = 64 * 1024;
    debugLog(FResponse.size() <= kLoggedChars
                 ? QStringLiteral("Response: %1").arg(FResponse)
                 : QStringLiteral("Response: %1 …(%2 more characters)")
                       .arg(FResponse.left(kLoggedChars))
                       .arg(FResponse.size() - kLoggedChars));
    return true;
}

bool TWebService::readResponse()
{
    FErrorMsg.clear();
    FJson = QJsonDocument();
    QString json;
    if (FResponse.startsWith(QLatin1Char('{'))) {
        json = FResponse;
    } else if (!FRegExpr->GetMatch(FResponse, QStringLiteral("\\(({.+?})\\)"), json, 1)) {
        FErrorMsg = QStringLiteral("Response is not json format!");
        return false;
    }
    const QByteArray utf8 = json.toUtf8();
    if (!JsonDepthWithin(utf8)) {
        FErrorMsg = DocumentTooDeepMessage();
        return false;
    }
    QJsonParseError error{};
    FJson = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !FJson.isObject()) {
        debugLog(QStringLiteral("Json Parse Error: %1").arg(json));
        FErrorMsg = error.error != QJsonParseError::NoError ? error.errorString()
                                                             : QStringLiteral("Response is not json format!");
        FJson = QJsonDocument();
        return false;
    }
    const QJsonObject reply = FJson.object();
    const QJsonValue result = reply.value(QLatin1String("Result"));
    if (result.isUndefined() || result.isNull())
        return false;
    if (result.toVariant().toBool())
        return true;
    FErrorMsg = reply.value(QLatin1String("Message")).toVariant().toString();
    return false;
}
