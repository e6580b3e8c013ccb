#pragma once
// The platform's side of the development server: its REST router and its
// authorisation pages, sharing one account.
#include <QHash>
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

    // ---- authorisation
    struct TAuthState {
        quint16 CallbackPort = 6620;
        bool Denied = false;
        qint64 ContainerAge = 0;
        QHash<QString, QString> Codes; // code, the redirect address it was given for
    };
    TAuthState FAuth;
};
