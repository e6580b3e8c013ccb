#pragma once
// The platform's REST client: signed calls, reply classification, and the
// authorisation flows that give it its access token.
#include "taobao/TaobaoTypes.h"
#include "util/ykRegExpr.h"
#include "web/ykHTTP.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class TTbCallbackServer;
struct TTbXmlNode;

// Endpoints and keys of one environment of the platform. They come from
// Brivane.conf; tests point them at the development server.
struct TTaobaoEnv {
    QString ApiUrl;        // the REST router
    QString OAuthHost;     // no trailing slash
    QString ContainerHost; // no trailing slash
    QString TradeUrl;      // with "%d" for the trade number
    QString AppKey;
    QString AppSecret;     // plain text, already deciphered
    QString RedirectUrl;
    quint16 CallbackPort = 6620;

    // Production from Brivane.conf (TaobaoApiUrl, TaobaoOAuthHost,
    // TaobaoContainerHost, TaobaoTradeUrl, TaobaoAppKey, TaobaoAppSecret
    // deciphered with TaobaoSecretKeyText, TaobaoRedirectUrl defaulting to
    // WebHost + "/publish", TaobaoCallbackPort).
    static TTaobaoEnv FromConf();
};

// RC4 under keyText (its ANSI bytes) over the bytes of the hex text, read
// as ANSI text. Empty for empty or malformed hex.
QString DecipherSecret(const QString &hex, const QString &keyText);
// The reverse, for whoever fills in TaobaoAppSecret: upper-case hex of RC4
// over the secret's ANSI bytes.
QString EncipherSecret(const QString &secret, const QString &keyText);

class TTaobaoApi
{
public:
    explicit TTaobaoApi(const TTaobaoEnv &env);
    ~TTaobaoApi();
    TTaobaoApi(const TTaobaoApi &) = delete;
    TTaobaoApi &operator=(const TTaobaoApi &) = delete;

    void ApplyToken(const QString &token);

    // The state of a trade paid and waiting to be shipped: the only one the
    // order download brings into the address book.
    static const QString PaidStatus;

    TTradeList GetTradesPaid(const QDateTime &startTime, const QDateTime &endTime, int pageNo);
    TTradeList GetTradesIncrement(const QDateTime &startModified, const QDateTime &endModified, int pageNo);
    TTradeItem GetTradeInfo(qint64 tradeId);
    bool Delivery(qint64 tradeId, const QString &code, const QString &company);
    bool GetDeliveryCompanies(QStringList &list);
    TUserItem GetUser(const QString &nick);
    QDateTime GetTime();
    QString GetTradeUrl(qint64 tradeId) const;

    QString AccessToken() const { return FAccessToken; }
    QString ErrorMsg() const { return FErrorMsg; }
    QString Username() const { return FUsername; }
    const TTaobaoEnv &Env() const { return FEnv; }
    // The text of the last reply, trimmed.
    QString Response() const { return FResponse; }
    TxHTTP &Http() { return FHttp; }

    // The call's signature over every parameter but "sign": MD5 of the
    // secret, each name followed by its raw value in sorted order, and the
    // secret; 32 upper-case hex digits.
    static QString Sign(const TxPostData &params, const QString &secret);
    static void TranslateError(QString &code, QString &message);
    // The platform's page size of the trade lists.
    static constexpr int PageSize = 50;
    // The trade field list of the trade calls, sent as it is.
    static const QString TradeFields;

    // --- authorisation ---------------------------------------------------
    // Starts the callback server, clears the token, opens the platform's
    // authorisation page in the browser (through the opener, replaceable
    // for tests). Returns the address it opened; empty, with ErrorMsg
    // saying why and the token kept, when the callback server cannot
    // listen (the result would have nowhere to go).
    QString AuthOpen(bool oauth);
    // A result handed over from outside the callback server (the command
    // line). Empty on success, else the text to show. params: decoded
    // name=value. Callers on different threads are served one after the
    // other.
    QString AuthParse(const QStringList &params);
    // Any thread: the callback server's as well as the caller's of AuthParse.
    std::function<void(const QString &username)> OnAuthSuccess;
    // What opens the browser; OpenDocument by default.
    std::function<void(const QString &url)> BrowserOpener;
    // Whether the last AuthOpen could start the browser (by default; one
    // set above counts as started). The address is shown either way.
    bool BrowserStarted() const { return FBrowserStarted; }
    TTbCallbackServer *CallbackServer() const { return FWebServer.get(); }

    // Every OAuth request carries a fresh random "state"; a code comes back
    // only with one of those still outstanding (each is good once, for
    // kStateLifeSecs), so a code planted by someone else changes nothing.
    // The outstanding ones travel as text ("state:expiry" joined by ";",
    // expiry in seconds since the epoch) so that the settings can keep them
    // for a program started later with the callback on its command line.
    static constexpr qint64 kStateLifeSecs = 30 * 60;
    QString PendingStates() const;
    // Adds the unexpired states of text to the outstanding ones.
    void MergePendingStates(const QString &text);
    // After the outstanding states or the container replies taken changed
    // (a new request, one used up); on the thread that changed them.
    std::function<void()> OnStatesChanged;
    // The refusal of a code whose state is not outstanding, and of a
    // container reply that reaches the callback server while nothing is
    // waiting for one.
    static QString StateRefusedText();

    // A container reply carries no state of ours, only the platform's
    // signature and time stamp: it is taken only within kReplyLifeSecs of
    // that time stamp (either way), only once (its signature is remembered,
    // the last kRepliesKept of them, as text joined by ";" for the
    // settings), and on the callback server only while an authorisation
    // this client opened is waiting (which the reply then ends). Nothing is
    // stored from a reply refused.
    static constexpr qint64 kReplyLifeSecs = 5 * 60;
    static constexpr int kRepliesKept = 50;
    QString SeenReplies() const;
    // Adds the signatures of text to the ones remembered.
    void MergeSeenReplies(const QString &text);
    // The refusal of a container reply taken before.
    static QString ReplyUsedText();
    // The result page with the two texts in its spans (HTML-escaped).
    static QString RenderWebHint(const QString &info, const QString &error);

private:
    // Tests reach the request steps through it.
    friend struct TTaobaoApiProbe;

    void BeginCall(const QString &method);
    void SignParams();
    bool DoRequest(bool post, const QString &url, const QString &body);
    // Classifies the reply text in FResponse (an HTML error page, an error
    // document, a loaded XML reply); false with ErrorMsg set.
    bool ReadResponse();
    bool ParseJsonResponse();

    // authorisation, kept apart from the calls
    bool StartCallbackServer();
    QByteArray HandleCallback(const QStringList &params);
    QString ParseOAuthReply(const QStringList &params);
    bool ExchangeCode(const QString &code);
    // The token reply in FResponse: sets the access token, or ErrorMsg.
    bool ReadTokenReply();
    // onCallbackPort: the reply came to our server, not the command line.
    QString ParseReply(const QStringList &params, bool onCallbackPort);
    QString ParseContainerReply(const QStringList &params, bool onCallbackPort);
    // Whether an authorisation opened here still waits for its answer.
    bool AuthWaiting() const;
    void DoAuthSuccess(const QString &username);
    QString NewState();
    bool TakeState(const QString &state);
    void StatesChanged();

    // Reads the loaded reply (FResDoc) with reader; a reply that lacks what
    // the reading needs sets ErrorMsg and gives false.
    template <class TRead>
    bool ReadReply(TRead &&reader);

    TTaobaoEnv FEnv;
    TxHTTP FHttp;
    std::unique_ptr<TTbCallbackServer> FWebServer;
    QString FAccessToken;
    QStringList FTopParams;
    TxPostData FPostParams;
    QString FResponse;
    std::unique_ptr<TTbXmlNode> FResDoc; // the last XML reply, loaded
    IykRegExprPtr FRegExpr;
    QString FErrorMsg;
    bool FBrowserStarted = false;
    QString FUsername;
    QJsonObject FJson;

    // authorisation
    std::mutex FAuthLock; // one AuthParse at a time
    mutable std::mutex FStateLock;
    QList<QPair<QString, qint64>> FStates; // state, expiry
    qint64 FContainerWaitUntil = 0;        // a container authorisation opened, until then
    QStringList FSeenReplies;              // signatures of the container replies taken, oldest first
};
