#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"

#include "util/AnsiText.h"
#include "util/SysUtils.h"
#include "util/ykDateUtils.h"
#include "util/ykEncode.h"
#include "util/ykLogging.h"
#include "web/WebHost.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

// The resources live in a static library: nothing would pull them into the
// program unless something refers to them. (Outside the anonymous namespace:
// the macro declares the resource's init function where it is used.)
static void initTaobaoResources()
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // later calls cost nothing.
    static const bool done = [] {
        Q_INIT_RESOURCE(taobao);
        return true;
    }();
    (void)done;
}

namespace {

const QString kAuthSucceeded = QStringLiteral("授权成功！请返回【博万单务】软件中继续操作。");
const QString kSignMismatch = QStringLiteral("签名错误！请确认来源网站是否正确！");
const QString kClockSkew =
    QStringLiteral("服务器时间和本地时间相差超过 5 分钟。请检查您电脑的时间是否正确！");

// The value of the first name=value line with that name; names compare
// without regard to case, as the callback's own parsing does.
QString valueOf(const QStringList &pairs, const QString &name)
{
    for (const QString &pair : pairs) {
        // The first '=' must stand exactly at the end of the name, so "state2=x" does not answer
        // for "state". Later '=' signs belong to the value: "top_sign=abc==" gives "abc==".
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq == name.size() && pair.startsWith(name, Qt::CaseInsensitive))
            return pair.mid(eq + 1);
    }
    // A missing name and an empty value look the same to the callers, which test only for empty
    // text.
    return QString();
}

bool isBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= ' ';
}

// Splits as a delimited string list reads its text: at the delimiter and
// at blanks, except inside a double-quoted item (where "" is one quote).
QStringList splitDelimited(const QString &text, QChar delimiter)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i]))
            ++i;
    };
    skipBlanks();
    while (i < n) {
        QString item;
        // Quotes count only at the start of an item; inside them blanks and the delimiter are
        // ordinary text. With '&' as delimiter, "a&b" in quotes is one item, while the same text
        // without quotes is two.
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const qsizetype start = i;
            // A blank ends an unquoted item just as the delimiter does: "a b&c" gives a, b and c.
            while (i < n && text[i].unicode() > ' ' && text[i] != delimiter)
                ++i;
            item = text.mid(start, i - start);
        }
        items << item;
        skipBlanks();
        if (i < n && text[i] == delimiter) {
            // A delimiter at the very end still announces one more item, so "a&" gives "a" and an
            // empty item. The loop would stop before adding it.
            if (i + 1 == n)
                items << QString();
            ++i;
            skipBlanks();
        }
    }
    return items;
}

QString loadWebHint()
{
    initTaobaoResources();
    QFile file(QStringLiteral(":/taobao/WebHint.html"));
    // Without the resource the page is empty text; the replacements then find nothing and the
    // browser gets an empty answer.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString page = QString::fromUtf8(file.readAll());
    // A byte order mark at the head of the file would otherwise be sent on as the page's first
    // character.
    if (page.startsWith(QChar(0xFEFF)))
        page.remove(0, 1);
    return page;
}

void replaceFirst(QString &text, const QString &what, const QString &with)
{
    const qsizetype at = text.indexOf(what);
    if (at >= 0)
        text.replace(at, what.size(), with);
}

} // namespace

// ---------------------------------------------------------------- opening

QString TTaobaoApi::AuthOpen(bool oauth)
{
    if (!StartCallbackServer()) {
        FErrorMsg = QStringLiteral("无法在本机端口 %1 上接收授权结果，该端口可能已被其他程序占用。")
                        .arg(FEnv.CallbackPort);
        return QString();
    }
    FAccessToken.clear();
    QString url;
    if (oauth) {
        url = FormatPlaceholders(FEnv.OAuthHost + QStringLiteral("/authorize?response_type=code&client_id={0}"
                                                                 "&redirect_uri={1}&state={2}"),
                                 QStringList{FEnv.AppKey, FEnv.RedirectUrl, NewState()});
        StatesChanged();
    } else {
        url = FEnv.ContainerHost + QStringLiteral("/container?appkey=") + FEnv.AppKey;
        std::lock_guard<std::mutex> lock(FStateLock);
        FContainerWaitUntil = QDateTime::currentSecsSinceEpoch() + kStateLifeSecs;
    }
    if (BrowserOpener) {
        BrowserOpener(url);
        FBrowserStarted = true;
    } else {
        FBrowserStarted = OpenDocument(url);
    }
    return url;
}

bool TTaobaoApi::StartCallbackServer()
{
    // Created on first use and kept for later requests. The callback captures this, so the server
    // must not call it once this object is gone.
    if (!FWebServer)
        FWebServer = std::make_unique<TTbCallbackServer>(
            [this](const QStringList &params) { return HandleCallback(params); });
    // Restarts the idle clock when it already listens.
    return FWebServer->Start(FEnv.CallbackPort);
}

// ---------------------------------------------------------------- state

QString TTaobaoApi::NewState()
{
    // Four 32-bit words from the system's generator make 16 bytes, written as 32 hex digits. Hex
    // never contains ':' or ';', which PendingStates uses as separators.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    const QString state =
        QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(FStateLock);
    // Dropping expired entries with each new request keeps abandoned logins from piling up.
    FStates.removeIf([now](const QPair<QString, qint64> &s) { return s.second <= now; });
    FStates.append({state, now + kStateLifeSecs});
    return state;
}

bool TTaobaoApi::TakeState(const QString &state)
{
    // valueOf gives empty text when the reply has no state, so that case is refused before the
    // list is searched.
    if (state.isEmpty())
        return false;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        const qsizetype at = [&] {
            for (qsizetype i = 0; i < FStates.size(); ++i)
                if (FStates[i].first == state)
                    return i;
            return qsizetype(-1);
        }();
        if (at < 0)
            return false;
        const bool valid = FStates[at].second > now;
        // The entry goes whether or not it is still valid, so a state can be used once only.
        // Search and removal share one lock; otherwise two replies with the same state could both
        // find it.
        FStates.removeAt(at);
        if (!valid)
            return false;
    }
    // Reached after the inner block has released FStateLock, so the handler may call
    // PendingStates. An expired entry needs no notice, since PendingStates leaves those out
    // anyway.
    StatesChanged();
    return true;
}

void TTaobaoApi::StatesChanged()
{
    if (OnStatesChanged)
        OnStatesChanged();
}

QString TTaobaoApi::PendingStates() const
{
    // Gives "state:expiry" pairs joined by ';', with the expiry in seconds since the epoch:
    // "a1:5000;b2:5600". At time 5000 the first pair is already left out. MergePendingStates reads
    // the same form.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QStringList parts;
    std::lock_guard<std::mutex> lock(FStateLock);
    for (const auto &s : FStates)
        if (s.second > now)
            parts << s.first + QLatin1Char(':') + QString::number(s.second);
    return parts.join(QLatin1Char(';'));
}

void TTaobaoApi::MergePendingStates(const QString &text)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(FStateLock);
    for (const QString &part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const auto [state, expiry] = SplitPair(part, QLatin1Char(':'));
        bool ok = false;
        const qint64 until = expiry.toLongLong(&ok);
        // Nothing kept lives longer than a fresh request would.
        if (state.isEmpty() || !ok || until <= now || until > now + kStateLifeSecs)
            continue;
        // Named apart from the binding: lambdas cannot capture structured
        // bindings on every compiler we build with.
        const QString &name = state;
        // A state that is already pending keeps its own expiry, so merging the same text twice
        // changes nothing.
        if (std::none_of(FStates.cbegin(), FStates.cend(), [&](const auto &s) { return s.first == name; }))
            FStates.append({state, until});
    }
}

bool TTaobaoApi::AuthWaiting() const
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(FStateLock);
    return FContainerWaitUntil > now ||
           std::any_of(FStates.cbegin(), FStates.cend(), [now](const auto &s) { return s.second > now; });
}

QString TTaobaoApi::SeenReplies() const
{
    std::lock_guard<std::mutex> lock(FStateLock);
    return FSeenReplies.join(QLatin1Char(';'));
}

void TTaobaoApi::MergeSeenReplies(const QString &text)
{
    std::lock_guard<std::mutex> lock(FStateLock);
    // The kept ones are older than any this run took.
    QStringList merged = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &sign : std::as_const(FSeenReplies))
        if (!merged.contains(sign))
            merged << sign;
    if (merged.size() > kRepliesKept)
        merged.erase(merged.begin(), merged.end() - kRepliesKept);
    FSeenReplies = merged;
}

QString TTaobaoApi::ReplyUsedText()
{
    return QStringLiteral("这个授权结果已经使用过，已被忽略。请在【系统设置】中重新进行淘宝授权。");
}

QString TTaobaoApi::StateRefusedText()
{
    return QStringLiteral("这个授权结果不属于本软件发出的授权请求，或者授权请求已超过 30 分钟，"
                          "已被忽略。请在【系统设置】中重新进行淘宝授权。");
}

// ---------------------------------------------------------------- parsing

QString TTaobaoApi::AuthParse(const QStringList &params)
{
    return ParseReply(params, false);
}

QString TTaobaoApi::ParseReply(const QStringList &params, bool onCallbackPort)
{
    std::lock_guard<std::mutex> lock(FAuthLock);
    if (!valueOf(params, QStringLiteral("top_session")).isEmpty())
        return ParseContainerReply(params, onCallbackPort);
    return ParseOAuthReply(params);
}

QString TTaobaoApi::ParseOAuthReply(const QStringList &params)
{
    const QString error = valueOf(params, QStringLiteral("error"));
    const QString description = valueOf(params, QStringLiteral("error_description"));
    // Reported before the state is looked at, so a refused login does not use up its pending
    // state. The two-argument arg fills both places in one pass, so a "%2" inside the description
    // stays as it is.
    if (!error.isEmpty() || !description.isEmpty())
        return QStringLiteral("认证失败！%1 [%2]").arg(description, error);
    if (!TakeState(valueOf(params, QStringLiteral("state"))))
        return QStringLiteral("认证失败！") + StateRefusedText();
    if (!ExchangeCode(valueOf(params, QStringLiteral("code"))))
        return QStringLiteral("认证失败！") + FErrorMsg;
    // The token stands even when the account cannot be named.
    DoAuthSuccess(GetUser(QString()).UserName);
    return QString();
}

bool TTaobaoApi::ExchangeCode(const QString &code)
{
    FPostParams.Clear();
    FPostParams.AddParam(QStringLiteral("code"), code, false);
    FPostParams.AddParam(QStringLiteral("grant_type"), QStringLiteral("authorization_code"), false);
    FPostParams.AddParam(QStringLiteral("client_id"), FEnv.AppKey, false);
    FPostParams.AddParam(QStringLiteral("client_secret"), FEnv.AppSecret, false);
    FPostParams.AddParam(QStringLiteral("redirect_uri"), FEnv.RedirectUrl, false);
    const QString body = FPostParams.Data();
    // The secret must not linger in the client once sent.
    FPostParams.Clear();
    // The exchange runs on the callback server's worker, which a stop (the
    // program closing) waits for: a stalled platform must not hold it for
    // the whole timeout.
    const std::function<bool()> before = FHttp.AbortCheck();
    TTbCallbackServer *server = FWebServer.get();
    // The request stops when either check says so: the server is stopping, or the check that was
    // installed before asks for it.
    FHttp.SetAbortCheck([before, server] { return (server && server->IsStopping()) || (before && before()); });
    const bool sent = DoRequest(true, FEnv.OAuthHost + QStringLiteral("/token"), body);
    // Puts the earlier check back whether or not the request succeeded, so later requests do not
    // depend on the server's state.
    FHttp.SetAbortCheck(before);
    return sent && ReadTokenReply();
}

bool TTaobaoApi::ReadTokenReply()
{
    // DoRequest leaves the reply for ParseJsonResponse, which has to succeed before FJson is read.
    if (!ParseJsonResponse())
        return false;
    const QString token = FJson.value(QStringLiteral("access_token")).toVariant().toString();
    if (token.isEmpty()) {
        // An empty token would look like success and leave the seller
        // unauthorised without a word.
        FErrorMsg = QStringLiteral("No access_token in the reply");
        return false;
    }
    FAccessToken = token;
    return true;
}

QString TTaobaoApi::ParseContainerReply(const QStringList &params, bool onCallbackPort)
{
    const QString topParameters = valueOf(params, QStringLiteral("top_parameters"));
    const QString topSession = valueOf(params, QStringLiteral("top_session"));
    const QString expected = QString::fromLatin1(
        QCryptographicHash::hash((FEnv.AppKey + topParameters + topSession + FEnv.AppSecret).toUtf8(),
                                 QCryptographicHash::Md5)
            .toBase64());
    if (expected != valueOf(params, QStringLiteral("top_sign")))
        return kSignMismatch;

    // Everything is checked before anything is kept: a reply is a bearer
    // token, and whoever copied one could otherwise switch the account.
    const QStringList topParams =
        splitDelimited(AnsiToQString(QByteArray::fromBase64(topParameters.toLatin1())), QLatin1Char('&'));
    bool ok = false;
    const qint64 tsMillis = valueOf(topParams, QStringLiteral("ts")).toLongLong(&ok);
    if (!ok || qAbs(NowUnixTime() - tsMillis / 1000) > kReplyLifeSecs)
        return kClockSkew;
    if (onCallbackPort && !AuthWaiting())
        return QStringLiteral("认证失败！") + StateRefusedText();
    {
        std::lock_guard<std::mutex> lock(FStateLock);
        if (FSeenReplies.contains(expected))
            return QStringLiteral("认证失败！") + ReplyUsedText();
        FSeenReplies << expected;
        if (FSeenReplies.size() > kRepliesKept)
            FSeenReplies.removeFirst();
        // The seller is authorised: nothing opened here waits any longer.
        if (onCallbackPort) {
            FContainerWaitUntil = 0;
            FStates.clear();
        }
    }
    // Remembered before the token is stored, so that a copy handed to a
    // later start is refused even if this run ends now.
    StatesChanged();

    FAccessToken = topSession;
    FTopParams = topParams;
    DoAuthSuccess(valueOf(FTopParams, QStringLiteral("visitor_nick")));
    return QString();
}

void TTaobaoApi::DoAuthSuccess(const QString &username)
{
    FUsername = username;
    // Runs on the thread that parses the reply, with FAuthLock still held by AuthParse; a handler
    // must not call AuthParse itself.
    if (OnAuthSuccess)
        OnAuthSuccess(username);
}

// ---------------------------------------------------------------- the page

QString TTaobaoApi::RenderWebHint(const QString &info, const QString &error)
{
    QString page = loadWebHint();
    // The link first: the texts below may come from outside and must not
    // be taken for a placeholder.
    const QString home = HomePageUrl();
    replaceFirst(page, QStringLiteral("{HomePage}"),
                 home.isEmpty() ? QStringLiteral("#") : home.toHtmlEscaped());
    replaceFirst(page, QStringLiteral("{TextInfo}"), info.toHtmlEscaped());
    replaceFirst(page, QStringLiteral("{TextError}"), error.toHtmlEscaped());
    return page;
}

QByteArray TTaobaoApi::HandleCallback(const QStringList &params)
{
    const QString result = ParseReply(params, true);
    return RenderWebHint(result.isEmpty() ? kAuthSucceeded : QString(), result).toUtf8();
}
