#include "taobao/TbCallbackServer.h"

#include <QStringList>

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Everything the client sent before the body, plus the body it announces.
// A length that is not a count we could ever accept counts as too much:
// added up as it stands, a huge or negative one would wrap the sum.
qsizetype announcedSize(const httplib::Request &req)
{
    constexpr qsizetype tooMuch = TTbCallbackServer::kMaxRequestBytes + 1;
    qsizetype size = qsizetype(req.method.size() + req.target.size() + req.version.size() + 4);
    for (const auto &[name, value] : req.headers)
        size += qsizetype(name.size() + value.size() + 4);
    if (req.has_header("Content-Length")) {
        const std::string text = req.get_header_value("Content-Length");
        char *end = nullptr;
        errno = 0;
        const long long length = std::strtoll(text.c_str(), &end, 10);
        if (errno != 0 || end == text.c_str() || length < 0 || length >= tooMuch)
            return tooMuch;
        size += qsizetype(length);
    }
    return size;
}

void refuse(httplib::Response &res, int status, const char *text)
{
    res.status = status;
    if (status == 405)
        res.set_header("Allow", "GET");
    res.set_content(text, "text/plain");
}

} // namespace

struct TTbCallbackServer::TImpl {
    THandler Handler;
    std::unique_ptr<httplib::Server> Server;
    std::thread ListenThread;
    std::thread Watchdog;
    std::atomic<bool> Listening{false};
    std::atomic<bool> ListenEnded{false};
    quint16 Port = 0;

    std::mutex Lock; // guards the fields below
    std::condition_variable Wake;
    bool Stopping = false;
    std::chrono::milliseconds IdleTimeout = kDefaultIdleTimeout;
    std::chrono::steady_clock::time_point Deadline;

    void Touch()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Deadline = std::chrono::steady_clock::now() + IdleTimeout;
        }
        Wake.notify_all();
    }

    void WatchIdle()
    {
        std::unique_lock<std::mutex> lock(Lock);
        while (!Stopping) {
            if (std::chrono::steady_clock::now() >= Deadline) {
                Server->stop();
                return;
            }
            Wake.wait_until(lock, Deadline);
        }
    }

    // Joins whatever ran before; call without holding Lock.
    void Shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Stopping = true;
        }
        Wake.notify_all();
        if (Server)
            Server->stop();
        if (ListenThread.joinable())
            ListenThread.join();
        if (Watchdog.joinable())
            Watchdog.join();
        Server.reset();
        Listening = false;
    }

    void Routes();
};

void TTbCallbackServer::TImpl::Routes()
{
    InstallRoutes(*Server, [this](const QStringList &params) {
        Touch();
        return Handler ? Handler(params) : QByteArray();
    });
}

void TTbCallbackServer::InstallRoutes(httplib::Server &server, THandler handler)
{
    using httplib::Request;
    using httplib::Response;

    // One worker: a second callback waits for the first, so the client is
    // never driven by two requests at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(size_t(kMaxRequestBytes));

    // Runs before any body is read.
    server.set_pre_routing_handler([](const Request &req, Response &res) {
        if (announcedSize(req) > kMaxRequestBytes) {
            refuse(res, 413, "Request Entity Too Large");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Methods that carry a body are refused by their handlers below,
        // once the body has been read: refusing them here would leave it
        // unread, and closing over unread data resets the connection before
        // the client sees the answer. HEAD is refused too: it would run an
        // authorisation without anyone seeing the result.
        const std::string &m = req.method;
        if (m != "GET" && m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") {
            refuse(res, 405, "Method Not Allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    auto notAllowed = [](const Request &, Response &res) { refuse(res, 405, "Method Not Allowed"); };
    server.Post(R"(.*)", notAllowed);
    server.Put(R"(.*)", notAllowed);
    server.Patch(R"(.*)", notAllowed);
    server.Delete(R"(.*)", notAllowed);

    server.Get(R"(.*)", [handler = std::move(handler)](const Request &req, Response &res) {
        QStringList params;
        for (const auto &[name, value] : req.params)
            params << QString::fromUtf8(name.data(), qsizetype(name.size())) + QLatin1Char('=') +
                          QString::fromUtf8(value.data(), qsizetype(value.size()));
        const QByteArray page = handler(params);
        res.set_content(page.constData(), size_t(page.size()), "text/html; charset=utf-8");
    });
}

TTbCallbackServer::TTbCallbackServer(THandler handler) : d(std::make_unique<TImpl>())
{
    d->Handler = std::move(handler);
}

TTbCallbackServer::~TTbCallbackServer()
{
    Stop();
}

bool TTbCallbackServer::Start(quint16 port)
{
    if (d->Listening) {
        Touch();
        return true;
    }
    // A server that stopped by itself leaves its threads to be joined.
    d->Shutdown();

    d->Server = std::make_unique<httplib::Server>();
    d->Routes();
    int bound = 0;
    if (port == 0) {
        bound = d->Server->bind_to_any_port("127.0.0.1");
    } else if (d->Server->bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0) {
        d->Server.reset();
        return false;
    }
    d->Port = quint16(bound);
    {
        std::lock_guard<std::mutex> lock(d->Lock);
        d->Stopping = false;
        d->Deadline = std::chrono::steady_clock::now() + d->IdleTimeout;
    }
    d->ListenEnded = false;
    d->Listening = true;
    d->ListenThread = std::thread([this] {
        d->Server->listen_after_bind();
        d->Listening = false;
        d->ListenEnded = true;
    });
    // A stop before the accept loop runs would be lost: wait for the loop.
    while (!d->Server->is_running() && !d->ListenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (d->ListenEnded) {
        d->ListenThread.join();
        d->Server.reset();
        return false;
    }
    d->Watchdog = std::thread([this] { d->WatchIdle(); });
    return true;
}

void TTbCallbackServer::Stop()
{
    d->Shutdown();
}

bool TTbCallbackServer::IsStopping() const
{
    std::lock_guard<std::mutex> lock(d->Lock);
    return d->Stopping;
}

bool TTbCallbackServer::IsListening() const
{
    return d->Listening;
}

quint16 TTbCallbackServer::Port() const
{
    return d->Port;
}

void TTbCallbackServer::Touch()
{
    d->Touch();
}

void TTbCallbackServer::SetIdleTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(d->Lock);
    d->IdleTimeout = timeout;
}
