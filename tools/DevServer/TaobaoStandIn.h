#pragma once
// The platform's side of the development server: its REST router and its
// authorisation pages, sharing one account.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>

#include <mutex>

namespace httplib {
class Server;
}

struct TTaobaoAccount {
    QString AppKey;
    QString AppSecret;
    // The token the authorisation hands out and the router accepts as
    // "session".
    QString AccessToken;
    QString Nick;
};

// ---- REST side: what the router received and how it fails ------------
// One offline shipment the router accepted.
struct TTaobaoShipment {
    qint64 Tid = 0;
    QString OutSid;
    QString CompanyCode; // decoded
};

// One call as the router received it.
struct TTaobaoRestCall {
    QString Verb;       // "GET" or "POST"
    QByteArray RawBody; // the POST body as sent
    QByteArray RawQuery;
    QList<QPair<QString, QString>> Params; // decoded, in the order sent
    int ErrorCode = 0;                     // of the error document answered; 0 for none

    // The first value of that parameter; empty when it was not sent.
    QString Param(const QString &name) const;
    bool HasParam(const QString &name) const;
};

enum class TTaobaoRestFailure {
    None,
    HtmlPage,      // a gateway's HTML error page (status 502)
    Garbage,       // text that is neither XML nor HTML
    EmptyBody,     // status 200 and nothing
    ErrorDocument, // the error document set by SetRestErrorReply
    Canned         // the bytes set by SetRestCannedReply
};

struct TTaobaoErrorReply {
    int Code = 15;
    QString Msg = QStringLiteral("Remote service error");
    QString SubCode;
    QString SubMsg;
};

class TTaobaoStandIn
{
public:
    void SetAccount(const TTaobaoAccount &account)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FAccount = account;
    }
    TTaobaoAccount Account() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FAccount;
    }

    // REST router: /router/rest
    void AddRestRoutes(httplib::Server &server);
    // Authorisation: /oauth/authorize, /oauth/token, /container
    void AddAuthRoutes(httplib::Server &server);

    // ---- REST ----------------------------------------------------------
    // Generated data: trades waiting to be shipped (default 120), goods
    // lines per trade (default 3) and different receivers (default 80;
    // trade i ships to receiver i mod count, so some share one). A trade's
    // times fall inside the window a list call asks for.
    void SetTradeCount(int count);
    int TradeCount() const
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return FTradeCount;
    }
    void SetGoodsLines(int lines);
    void SetReceiverCount(int count);
    // Trades with times of their own: trade i is created at first + i ×
    // spacingSecs (paid 90 s, modified 300 s later), and a list call returns
    // only the trades whose creation (paid list) or modification (increment
    // list) lies in the window it asks for. Without it every window holds
    // every trade, spread over it.
    void SetTradeTimes(const QDateTime &first, int spacingSecs);
    // The platform's number of generated trade index.
    static qint64 TradeId(int index);
    // Overrides (or adds) one element of trade index in every reply; the
    // text is escaped the way the platform does (control characters as
    // character references, text with markup as CDATA).
    void SetTradeField(int index, const QString &element, const QString &text);
    // Leaves that element out of trade index.
    void RemoveTradeField(int index, const QString &element);
    // The seller has no default address: the offline shipment answers the
    // B101 error.
    void SetNoDefaultAddress(bool missing);
    // How far "timestamp" may lie from the server's clock (default 600 s).
    void SetTimestampWindow(qint64 seconds);
    // Every call answered this way until set back to None.
    void SetRestFailure(TTaobaoRestFailure failure);
    void SetRestErrorReply(const TTaobaoErrorReply &reply);
    void SetRestCannedReply(const QByteArray &body, const QByteArray &contentType = "text/xml;charset=UTF-8");
    // Every reply waits this long after the call is logged, as a slow
    // platform would; setting it back to 0 lets replies still waiting go.
    void SetReplyDelayMs(int ms)
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FReplyDelayMs = ms;
    }
    // What the router received, oldest first.
    QList<TTaobaoShipment> Shipments() const;
    QList<TTaobaoRestCall> RestCalls() const;
    void ClearRestLog();
    // The signature the platform computes: MD5 over secret, each name and
    // value in ascending order of the names ("sign" left out), secret; 32
    // upper-case hex digits.
    static QString SignOf(const QList<QPair<QString, QString>> &params, const QString &secret);

    // ---- authorisation -------------------------------------------------
    // Where the maker's /publish page forwards the browser: the program's
    // callback server on 127.0.0.1 (default 6620).
    void SetCallbackPort(quint16 port);
    quint16 CallbackPort() const;
    // /oauth/authorize answers error=access_denied instead of a code, as
    // when the seller declines.
    static const QString DeniedDescription;
    void SetAuthDenied(bool denied);
    // How many seconds in the past the container reply's "ts" lies.
    void SetContainerAge(qint64 seconds);
    // The query of a container reply for the account (top_appkey,
    // top_parameters, top_session, top_sign; values percent-encoded),
    // signed as the platform signs it.
    QString ContainerReplyQuery() const;
    // Codes handed out by /oauth/authorize and not yet exchanged.
    int PendingCodes() const;

private:
    mutable std::mutex FMutex;
    TTaobaoAccount FAccount;

    // ---- REST ----------------------------------------------------------
    struct TRestRequest;
    QByteArray RestAnswer(TRestRequest &request, QByteArray &contentType, int &status);
    int FReplyDelayMs = 0;
    int FTradeCount = 120;
    int FGoodsLines = 3;
    int FReceiverCount = 80;
    QDateTime FTradeFirst;
    int FTradeSpacing = 60;
    QMap<int, QMap<QString, QString>> FTradeOverrides;
    QMap<int, QSet<QString>> FTradeRemovals;
    bool FNoDefaultAddress = false;
    qint64 FTimestampWindow = 600;
    TTaobaoRestFailure FRestFailure = TTaobaoRestFailure::None;
    TTaobaoErrorReply FRestErrorReply;
    QByteArray FCannedBody;
    QByteArray FCannedType;
    QSet<qint64> FShipped;
    QList<TTaobaoShipment> FShipments;
    QList<TTaobaoRestCall> FRestCalls;

    // ---- authorisation
    struct TAuthState {
        quint16 CallbackPort = 6620;
        bool Denied = false;
        qint64 ContainerAge = 0;
        QHash<QString, QString> Codes; // code, the redirect address it was given for
    };
    TAuthState FAuth;
};
