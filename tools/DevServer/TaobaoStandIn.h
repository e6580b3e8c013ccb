#pragma once
// The platform's side of the development server: its REST router and its
// authorisation pages, sharing one account.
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

private:
    mutable std::mutex FMutex;
    TTaobaoAccount FAccount;
};
