#include "taobao/TbCallbackServer.h"

#include <QStringList>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <list>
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

int remainingMs(std::chrono::steady_clock::time_point until)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    return int(std::clamp<qint64>(left.count(), 0, 24 * 3600 * 1000));
}

// Waits for the socket; false on time-out, error or a stop's shutdown
// (which reports readable and then reads as the end).
bool pollSocket(int sock, short events, int timeoutMs)
{
    pollfd p{sock, events, 0};
    int r = 0;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    return r > 0;
}

void addressOf(int sock, bool peer, std::string &ip, int &port)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    const int r = peer ? ::getpeername(sock, reinterpret_cast<sockaddr *>(&addr), &len)
                       : ::getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
    char text[INET_ADDRSTRLEN] = {};
    if (r != 0 || addr.sin_family != AF_INET || !::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof(text))) {
        ip.clear();
        port = 0;
        return;
    }
    ip = text;
    port = ntohs(addr.sin_port);
}

// A connection's stream whose reading, all of it, must be over by one
// deadline: the library's own time-out counts per read, so a client sending
// a byte now and then would keep the connection for as long as it likes.
class TDeadlineStream : public httplib::Stream
{
public:
    TDeadlineStream(int sock, std::chrono::steady_clock::time_point readUntil, std::chrono::milliseconds writeTimeout,
                    std::atomic<quint64> &bytesRead)
        : FSock(sock), FReadUntil(readUntil), FWriteTimeout(writeTimeout), FBytesRead(bytesRead)
    {
    }

    bool is_readable() const override
    {
        // Past the deadline even bytes waiting are not read.
        const int left = remainingMs(FReadUntil);
        return left > 0 && pollSocket(FSock, POLLIN, left);
    }
    bool is_writable() const override { return pollSocket(FSock, POLLOUT, int(FWriteTimeout.count())); }
    ssize_t read(char *ptr, size_t size) override
    {
        if (!is_readable())
            return -1;
        ssize_t n = 0;
        do {
            n = ::recv(FSock, ptr, size, 0);
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            FBytesRead += quint64(n);
        return n;
    }
    ssize_t write(const char *ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t n = 0;
        do {
            n = ::send(FSock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }
    void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(FSock, true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(FSock, false, ip, port); }
    socket_t socket() const override { return FSock; }

private:
    int FSock;
    std::chrono::steady_clock::time_point FReadUntil;
    std::chrono::milliseconds FWriteTimeout;
    std::atomic<quint64> &FBytesRead;
};

// A thread for each connection as it is accepted, so that no connection
// waits behind another; the server bounds how many stay open.
class TThreadPerConnection : public httplib::TaskQueue
{
public:
    void enqueue(std::function<void()> fn) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FRunning.remove_if([](TRun &run) {
            if (!*run.Done)
                return false;
            run.Thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        FRunning.push_back({std::thread([fn = std::move(fn), done] {
                                fn();
                                *done = true;
                            }),
                            done});
    }
    void shutdown() override
    {
        std::list<TRun> running;
        {
            std::lock_guard<std::mutex> lock(FLock);
            running.swap(FRunning);
        }
        for (TRun &run : running)
            run.Thread.join();
    }

private:
    struct TRun {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    std::mutex FLock;
    std::list<TRun> FRunning;
};

// Kept apart from the server object, which a stop destroys: asked from
// any thread.
struct TCounters {
    std::atomic<quint64> Accepted{0};
    std::atomic<int> Open{0};
    std::atomic<quint64> BytesRead{0};
};

struct TConnection {
    int Sock = -1;
    std::atomic<bool> Answering{false}; // its request is read, the handler runs
    bool Cut = false;                   // shut down to make room; guarded by the server's lock
};

// The connection whose request the calling thread serves, while it does.
thread_local TConnection *tCurrent = nullptr;

class TServer : public httplib::Server
{
public:
    std::chrono::milliseconds RequestTimeout = TTbCallbackServer::kDefaultRequestTimeout;
    std::chrono::milliseconds WriteTimeout = std::chrono::seconds(5);

    explicit TServer(TCounters &counters) : FCounters(counters)
    {
        new_task_queue = [] { return new TThreadPerConnection; };
    }

    // Ends every connection now, whatever its client does, and refuses
    // the ones still to be taken; the accept loop is stopped apart.
    void CutAll()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FClosing = true;
        for (TConnection &c : FOpen)
            ::shutdown(c.Sock, SHUT_RDWR);
    }
    static void CurrentIsAnswering()
    {
        if (tCurrent)
            tCurrent->Answering = true;
    }

private:
    bool process_and_close_socket(socket_t sock) override
    {
        std::list<TConnection>::iterator me;
        {
            std::lock_guard<std::mutex> lock(FLock);
            ++FCounters.Accepted;
            if (FClosing || !admit()) {
                closeSocket(sock);
                return false;
            }
            me = FOpen.emplace(FOpen.end());
            me->Sock = sock;
            FCounters.Open = OpenCountLocked();
        }
        tCurrent = &*me;
        TDeadlineStream stream(sock, std::chrono::steady_clock::now() + RequestTimeout, WriteTimeout, FCounters.BytesRead);
        bool closed = false;
        const bool ok = process_request(stream, true, closed, nullptr);
        tCurrent = nullptr;
        {
            // Off the list before the descriptor can be reused: a stop
            // must not shut down somebody else's socket.
            std::lock_guard<std::mutex> lock(FLock);
            FOpen.erase(me);
            FCounters.Open = OpenCountLocked();
        }
        closeSocket(sock);
        return ok;
    }

    // Makes room for one more under FLock. When all are taken, the oldest
    // connection still sending its request gives way: clients that connect
    // and send nothing cannot keep the seller's browser out. When every one
    // is being answered, the newcomer is turned away.
    bool admit()
    {
        if (OpenCountLocked() < TTbCallbackServer::kMaxConnections)
            return true;
        const auto victim = std::find_if(FOpen.begin(), FOpen.end(),
                                         [](const TConnection &c) { return !c.Cut && !c.Answering; });
        if (victim == FOpen.end())
            return false;
        victim->Cut = true;
        ::shutdown(victim->Sock, SHUT_RDWR);
        FCounters.Open = OpenCountLocked();
        return true;
    }
    int OpenCountLocked() const
    {
        return int(std::count_if(FOpen.cbegin(), FOpen.cend(), [](const TConnection &c) { return !c.Cut; }));
    }
    static void closeSocket(int sock)
    {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }

    TCounters &FCounters;
    std::mutex FLock;
    std::list<TConnection> FOpen; // in the order they came
    bool FClosing = false;
};

} // namespace

struct TTbCallbackServer::TImpl {
    THandler Handler;
    std::unique_ptr<TServer> Server;
    std::thread ListenThread;
    std::thread Watchdog;
    std::atomic<bool> Listening{false};
    std::atomic<bool> ListenEnded{false};
    TCounters Counters;
    quint16 Port = 0;

    std::mutex Lock; // guards the fields below
    std::condition_variable Wake;
    bool Stopping = false;
    std::chrono::milliseconds IdleTimeout = kDefaultIdleTimeout;
    std::chrono::milliseconds RequestTimeout = kDefaultRequestTimeout;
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
                Server->CutAll();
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
        // Cut first: the accept loop's end waits for every connection.
        if (Server) {
            Server->CutAll();
            Server->stop();
        }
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
        TServer::CurrentIsAnswering();
        Touch();
        return Handler ? Handler(params) : QByteArray();
    });
}

void TTbCallbackServer::InstallRoutes(httplib::Server &server, THandler handler)
{
    using httplib::Request;
    using httplib::Response;

    server.set_keep_alive_max_count(1);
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

    d->Counters.Accepted = 0;
    d->Counters.Open = 0;
    d->Counters.BytesRead = 0;
    d->Server = std::make_unique<TServer>(d->Counters);
    {
        std::lock_guard<std::mutex> lock(d->Lock);
        d->Server->RequestTimeout = d->RequestTimeout;
    }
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

void TTbCallbackServer::SetRequestTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> lock(d->Lock);
    d->RequestTimeout = timeout;
}

TTbCallbackServer::TStats TTbCallbackServer::Stats() const
{
    TStats stats;
    stats.Accepted = d->Counters.Accepted;
    stats.Open = d->Counters.Open;
    stats.BytesRead = d->Counters.BytesRead;
    return stats;
}
