#pragma once
// The small HTTP server the browser calls back after the seller has
// authorised us on the platform. Loopback only.
//
// It answers GET on any path and nothing else: other methods get 405 and a
// request larger than kMaxRequestBytes gets 413, before any handler runs.
// Each connection is served on a thread of its own, up to kMaxConnections
// at once, and must have sent its whole request within the request time-out
// (however it spaces its bytes); one more connection than that cuts the
// oldest one still sending. So the handler may run on several threads at
// once. A stop ends every connection at once, whatever its client does.
// Without a request or a Touch for the idle time-out it stops listening by
// itself; Start listens again.
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace httplib {
class Server;
}

class TTbCallbackServer
{
public:
    // Gets the request's query parameters (decoded, name=value) and returns
    // the page to answer with. Runs on the connection's thread.
    using THandler = std::function<QByteArray(const QStringList &params)>;

    static constexpr qsizetype kMaxRequestBytes = 16 * 1024;
    static constexpr std::chrono::milliseconds kDefaultIdleTimeout = std::chrono::minutes(10);
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::seconds(5);
    static constexpr int kMaxConnections = 8;

    explicit TTbCallbackServer(THandler handler);
    ~TTbCallbackServer();
    TTbCallbackServer(const TTbCallbackServer &) = delete;
    TTbCallbackServer &operator=(const TTbCallbackServer &) = delete;

    // Listens on 127.0.0.1:port unless already listening; port 0 picks a
    // free one. False when the port cannot be bound. Starts the idle clock.
    bool Start(quint16 port);
    void Stop();
    bool IsListening() const;
    // True from the moment a stop begins: a handler's own request (the
    // token exchange) asks it so that the stop need not wait for it.
    bool IsStopping() const;
    // The port last listened on; 0 before the first Start.
    quint16 Port() const;

    // Restarts the idle clock.
    void Touch();
    // Takes effect at the next Start or Touch.
    void SetIdleTimeout(std::chrono::milliseconds timeout);
    // Takes effect at the next Start.
    void SetRequestTimeout(std::chrono::milliseconds timeout);

    // What the server has seen since it last started listening.
    struct TStats {
        quint64 Accepted = 0;  // connections taken from the port
        int Open = 0;          // connections being served now
        quint64 BytesRead = 0; // request bytes read, all connections
    };
    TStats Stats() const;

    // The limits and routes of the server on an httplib server of the
    // caller's, with handler answering the GET requests. The fuzz target
    // feeds raw requests to a server set up this way, without a socket.
    static void InstallRoutes(httplib::Server &server, THandler handler);

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
