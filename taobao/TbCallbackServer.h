#pragma once
// The small HTTP server the browser calls back after the seller has
// authorised us on the platform. Loopback only.
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class TTbCallbackServer
{
public:
    // Gets the request's query parameters (decoded, name=value) and returns
    // the page to answer with. Runs on the server's thread.
    using THandler = std::function<QByteArray(const QStringList &params)>;

    explicit TTbCallbackServer(THandler handler);
    ~TTbCallbackServer();
    TTbCallbackServer(const TTbCallbackServer &) = delete;
    TTbCallbackServer &operator=(const TTbCallbackServer &) = delete;

    // Listens on 127.0.0.1:port unless already listening; port 0 picks a
    // free one. False when the port cannot be bound.
    bool Start(quint16 port);
    void Stop();
    bool IsListening() const;
    quint16 Port() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
