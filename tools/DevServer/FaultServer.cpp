/*
 * Plays a misbehaving HTTP server on loopback: the first segment of the requested path names a
 * fault, and the rest is the path to fetch from an upstream server, unless a canned answer stands
 * in for it. One thread accepts connections and gives each a worker, which reads one request,
 * obtains the proper answer where the fault needs one, and sends it back distorted. Every
 * connection carries a single exchange and is closed by its worker's wrapper in Accept, under the
 * lock that Stop also takes. Stop wakes all blocked threads before joining them, after which Start
 * may be called again.
 */
#include "tools/DevServer/FaultServer.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A response taken apart, so that a fault can announce one length and send another.
struct TAnswer {
    int Status = 200;
    QByteArray ContentType;
    // Headers to pass on as they came (Content-Encoding, Location, …);
    // length and connection are always our own.
    QList<QByteArray> Headers;
    QByteArray Body;
};

bool sendAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL matters because
        // clients hang up on purpose here, and writing to a closed connection would otherwise
        // raise SIGPIPE and end the process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    return sendAll(fd, bytes.constData(), bytes.size());
}

// Writes the length it is given without comparing it to any body, which is what the Longer and
// Shorter faults rely on. A negative length leaves the header out.
QByteArray head(int status, const QByteArray &contentType, const QList<QByteArray> &headers, qint64 length)
{
    QByteArray h = "HTTP/1.1 " + QByteArray::number(status) + (status < 300 ? " OK" : status < 400 ? " Found" : " Error") +
                   "\r\n";
    if (!contentType.isEmpty())
        h += "Content-Type: " + contentType + "\r\n";
    for (const QByteArray &line : headers)
        h += line + "\r\n";
    if (length >= 0)
        h += "Content-Length: " + QByteArray::number(length) + "\r\n";
    h += "Connection: close\r\n\r\n";
    return h;
}

// -1 when the head gives no length.
qint64 contentLength(const QByteArray &headBlock)
{
    for (const QByteArray &line : headBlock.split('\n')) {
        const QByteArray l = line.trimmed();
        // The comparison ignores case, and 15 is the length of "content-length:". A value that is
        // not a number reads as 0, not as -1.
        if (l.toLower().startsWith("content-length:"))
            return l.mid(15).trimmed().toLongLong();
    }
    return -1;
}

// Joins the chunks of a chunked body. For "4\r\nWiki\r\n0\r\n\r\n" the first size line ends at 1,
// four bytes are copied from 3, and the next size line is looked for at 1+2+4+2 = 9, where the
// zero ends it. A body that is cut off or garbled yields what was read so far.
QByteArray dechunk(const QByteArray &chunked)
{
    QByteArray out;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = chunked.indexOf("\r\n", at);
        if (lineEnd < 0)
            return out;
        bool ok = false;
        const qint64 size = chunked.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
        if (!ok || size <= 0)
            return out;
        out += chunked.mid(lineEnd + 2, qsizetype(size));
        at = lineEnd + 2 + qsizetype(size) + 2;
    }
}

// Malformed text goes where a reader must take it as text: just after the
// first '>' or '"' past the middle of the body.
QByteArray spoilUtf8(const QByteArray &body)
{
    // In the 15 bytes of <a><b>x</b></a> the search starts at 7, finds '>' at 10 and inserts at
    // 11, between the two closing tags. With no such character the bytes go to the end, which also
    // covers an empty body.
    qsizetype at = -1;
    for (qsizetype i = body.size() / 2; i < body.size(); ++i)
        if (body[i] == '>' || body[i] == '"') {
            at = i + 1;
            break;
        }
    if (at < 0)
        at = body.size();
    return body.left(at) + TFaultServer::BadUtf8Bytes() + body.mid(at);
}

} // namespace

// Lock guards Open and Workers and serves the Wake condition. The settings at the top are read by
// workers without it, so they belong before Start. Listen is -1 whenever the server is not
// running.
struct TFaultServer::TImpl {
    quint16 Upstream = 0;
    TAnswer Canned{200, "text/plain; charset=utf-8", {}, {}};
    int FaultFrom = 1;
    int TrickleMs = 1000;
    qint64 GarbageBytes = 10 * 1024 * 1024;

    int Listen = -1;
    quint16 Port = 0;
    std::thread Acceptor;
    std::atomic<bool> Stopping{false};
    std::atomic<int> Requests{0};
    std::mutex Lock;
    std::condition_variable Wake;
    std::set<int> Open;
    std::vector<std::thread> Workers;

    // Waits ms or until the server stops; false when it stops.
    bool Pause(int ms)
    {
        std::unique_lock<std::mutex> lock(Lock);
        // The predicate makes a stray wake-up continue the wait, and returns at once when the
        // server is already stopping.
        return !Wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Stopping.load(); });
    }

    void Accept()
    {
        for (;;) {
            // Blocks until a client comes or Stop shuts the listening socket down, which makes
            // accept fail and ends the thread.
            const int fd = ::accept(Listen, nullptr, nullptr);
            if (fd < 0 || Stopping) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            // Held while the descriptor and its thread are both recorded. A worker that finishes
            // at once has to wait for the lock before it can erase its entry.
            std::lock_guard<std::mutex> lock(Lock);
            Open.insert(fd);
            Workers.emplace_back([this, fd] {
                Serve(fd);
                std::lock_guard<std::mutex> guard(Lock);
                // Closing under the lock keeps Stop from shutting down a descriptor number that
                // has been closed and given out again. A finished thread stays in Workers until
                // Stop joins it.
                if (Open.erase(fd))
                    ::close(fd);
            });
        }
    }

    // The request head and body; empty when the client went away.
    QByteArray ReadRequest(int fd)
    {
        QByteArray in;
        qsizetype need = -1;
        char buf[16384];
        while (need < 0 || in.size() < need) {
            // Polls for 100 ms at a time, so that a client that connects and sends nothing cannot
            // hold up Stop.
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (Stopping)
                return QByteArray();
            if (ready <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return QByteArray();
            in.append(buf, qsizetype(n));
            const qsizetype end = in.indexOf("\r\n\r\n");
            // Found once, when the head is complete: a head ending at 96 with a length of 20 needs
            // 96+4+20 = 120 bytes. A request without a length counts as having no body.
            if (need < 0 && end >= 0)
                need = end + 4 + qMax<qint64>(0, contentLength(in.left(end)));
        }
        return in;
    }

    // The upstream server's answer to the request, read to its end.
    TAnswer Fetch(QByteArray request, const QByteArray &path)
    {
        TAnswer a;
        // Stays in place, with an empty body, when the request line is malformed or no complete
        // head comes back from upstream.
        a.Status = 502;
        const qsizetype lineEnd = request.indexOf("\r\n");
        const QList<QByteArray> line = request.left(lineEnd).split(' ');
        if (line.size() < 3)
            return a;
        QByteArray rest = request.mid(lineEnd);
        // One answer per connection, so its end is the end of the stream.
        rest.replace("Connection: Keep-Alive", "Connection: close");
        rest.replace("Connection: keep-alive", "Connection: close");
        // Only the path changes: "GET /reset/a.xml HTTP/1.1" goes on as "GET /a.xml HTTP/1.1".
        // rest still begins with the line break that ends the request line.
        request = line[0] + ' ' + path + ' ' + line[2] + rest;

        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(Upstream);
        QByteArray reply;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && sendAll(fd, request)) {
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                reply.append(buf, qsizetype(n));
                // Without a length the answer ends with the connection.
                const qsizetype end = reply.indexOf("\r\n\r\n");
                const qint64 length = end < 0 ? -1 : contentLength(reply.left(end));
                // With a known length the loop ends as soon as the body is complete, even if
                // upstream leaves the connection open.
                if (length >= 0 && reply.size() >= end + 4 + length)
                    break;
            }
        }
        ::close(fd);
        const qsizetype end = reply.indexOf("\r\n\r\n");
        if (end < 0)
            return a;
        const QByteArray headBlock = reply.left(end);
        const QList<QByteArray> lines = headBlock.split('\n');
        a.Status = lines.value(0).split(' ').value(1).toInt();
        // Starts at 1 to skip the status line. Length and connection headers are dropped because
        // head writes its own, and Transfer-Encoding because the body is passed on already
        // dechunked.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray l = lines[i].trimmed();
            const QByteArray name = l.left(l.indexOf(':')).trimmed().toLower();
            if (name == "content-type")
                a.ContentType = l.mid(l.indexOf(':') + 1).trimmed();
            else if (name != "content-length" && name != "connection" && name != "transfer-encoding" &&
                     name != "keep-alive")
                a.Headers << l;
        }
        const qint64 length = contentLength(headBlock);
        if (length >= 0)
            a.Body = reply.mid(end + 4, qsizetype(length));
        else if (headBlock.toLower().contains("transfer-encoding: chunked"))
            a.Body = dechunk(reply.mid(end + 4));
        else
            a.Body = reply.mid(end + 4);
        return a;
    }

    void Serve(int fd)
    {
        const QByteArray request = ReadRequest(fd);
        if (request.isEmpty())
            return;
        // Counts complete requests from 1. With FaultFrom at 3, the first two are answered
        // properly and the third is the first to suffer.
        const int number = ++Requests;
        // "/<fault>/<rest>": the fault's segment goes, the rest is the path.
        const qsizetype lineEnd = request.indexOf("\r\n");
        const QByteArray target = request.left(lineEnd).split(' ').value(1);
        // For "/reset/a.xml" the second slash is at 6, which gives the name "reset" and the path
        // "/a.xml". For "/reset" alone there is none, so the name runs to the end and the path
        // becomes "/".
        const qsizetype slash = target.indexOf('/', 1);
        const QByteArray name = target.mid(1, slash < 0 ? -1 : slash - 1);
        const QByteArray path = slash < 0 ? QByteArray("/") : target.mid(slash);
        TFault fault = TFault::None;
        // The list leaves out None, so "pass" and any unknown name end up as a plain answer.
        for (TFault f : All())
            if (Name(f).toLatin1() == name)
                fault = f;
        if (number < FaultFrom)
            fault = TFault::None;

        // These faults need no real answer, so they are handled before upstream is contacted.
        switch (fault) {
        case TFault::Silent:
            while (Pause(100)) {
                // Ends when the server stops or the client hangs up.
                pollfd p{fd, POLLIN, 0};
                char b;
                // MSG_PEEK looks without consuming: 0 or an error means the client has gone, while
                // further data is left unread and the silence goes on.
                if (::poll(&p, 1, 0) > 0 && ::recv(fd, &b, 1, MSG_PEEK) <= 0)
                    return;
            }
            return;
        case TFault::Loop:
            // Redirects to the very target requested, fault segment included, so a client that
            // follows comes back here each time.
            sendAll(fd, head(302, "text/html", {"Location: " + target}, 0));
            return;
        case TFault::ToFtp:
            sendAll(fd, head(302, "text/html",
                             {"Location: ftp://127.0.0.1:" + QByteArray::number(Port) + path}, 0));
            return;
        case TFault::ToFile:
            sendAll(fd, head(302, "text/html", {"Location: file:///etc/hostname"}, 0));
            return;
        default:
            break;
        }

        const TAnswer a = Upstream ? Fetch(request, path) : Canned;
        switch (fault) {
        case TFault::Trickle:
            // The head goes out at once with the true length, then one byte per interval. At the
            // default 1000 ms a body of 300 bytes takes about five minutes; a read timeout that
            // restarts with each byte would not fire.
            if (!sendAll(fd, head(a.Status, a.ContentType, a.Headers, a.Body.size())))
                return;
            for (qsizetype i = 0; i < a.Body.size(); ++i)
                if (!sendAll(fd, a.Body.constData() + i, 1) || !Pause(TrickleMs))
                    return;
            return;
        case TFault::Reset: {
            // Announces the whole body but sends half, and at least one byte if there is any, so
            // the break falls inside the body.
            sendAll(fd, head(a.Status, a.ContentType, a.Headers, a.Body.size()) +
                            a.Body.left(qMax<qsizetype>(1, a.Body.size() / 2)));
            // A zero linger turns the close into a reset, whatever is
            // still unsent.
            const linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            return;
        }
        case TFault::Longer:
            // A body of 1000 bytes is announced as 500, yet 5096 are sent, so a client that trusts
            // the length stops in the middle of the text.
            sendAll(fd, head(a.Status, a.ContentType, a.Headers, a.Body.size() / 2) + a.Body +
                            QByteArray(4096, 'x'));
            return;
        case TFault::Shorter:
            // A body of 1000 bytes is announced as 5096. Shutting down the sending side then ends
            // the stream in an orderly way, unlike the reset above.
            sendAll(fd, head(a.Status, a.ContentType, a.Headers, a.Body.size() + 4096) + a.Body);
            ::shutdown(fd, SHUT_WR);
            return;
        case TFault::Garbage: {
            // The answer fetched above lends only its content type; status, length and body are
            // made up here.
            if (!sendAll(fd, head(200, a.ContentType.isEmpty() ? "text/xml" : a.ContentType, {}, GarbageBytes)))
                return;
            QByteArray chunk(65536, Qt::Uninitialized);
            // The last piece is cut to what is left: 100000 bytes go out as 65536 and 34464.
            // fillRange counts in 32-bit words, hence the division by 4.
            for (qint64 left = GarbageBytes; left > 0 && !Stopping; left -= chunk.size()) {
                QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                                      chunk.size() / 4);
                if (!sendAll(fd, chunk.constData(), qsizetype(qMin<qint64>(left, chunk.size()))))
                    return;
            }
            return;
        }
        case TFault::BadUtf8: {
            const QByteArray body = spoilUtf8(a.Body);
            // The length is taken after the insertion, so only the text is wrong and the framing
            // stays correct.
            sendAll(fd, head(a.Status, a.ContentType, a.Headers, body.size()) + body);
            return;
        }
        default:
            sendAll(fd, head(a.Status, a.ContentType, a.Headers, a.Body.size()) + a.Body);
            return;
        }
    }
};

TFaultServer::TFaultServer() : d(std::make_unique<TImpl>())
{
}

TFaultServer::~TFaultServer()
{
    Stop();
}

void TFaultServer::SetUpstream(quint16 port)
{
    d->Upstream = port;
}

void TFaultServer::SetBody(const QByteArray &body, const QByteArray &contentType, int status)
{
    // A canned answer is used only while no upstream port is set, and it carries no headers beyond
    // its content type.
    d->Canned = TAnswer{status, contentType, {}, body};
}

void TFaultServer::SetFaultFrom(int n)
{
    d->FaultFrom = n;
}

void TFaultServer::SetTrickleIntervalMs(int ms)
{
    d->TrickleMs = ms;
}

void TFaultServer::SetGarbageBytes(qint64 bytes)
{
    d->GarbageBytes = bytes;
}

bool TFaultServer::Start()
{
    d->Listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is zero, so the system picks a free one, and getsockname writes it back
    // into addr. The chain stops at the first call that fails.
    socklen_t len = sizeof addr;
    if (d->Listen < 0 || ::bind(d->Listen, reinterpret_cast<sockaddr *>(&addr), len) != 0 ||
        ::listen(d->Listen, 16) != 0 || ::getsockname(d->Listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        if (d->Listen >= 0)
            ::close(d->Listen);
        d->Listen = -1;
        return false;
    }
    d->Port = ntohs(addr.sin_port);
    d->Stopping = false;
    // Starting from zero again makes FaultFrom count anew after each Start.
    d->Requests = 0;
    // The socket already listens at this point, so a client that connects before the thread runs
    // waits in the queue and is not refused.
    d->Acceptor = std::thread([this] { d->Accept(); });
    return true;
}

void TFaultServer::Stop()
{
    if (d->Listen < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(d->Lock);
        // Set under the lock so that a worker between testing the flag and going to sleep in Pause
        // cannot miss the notification. The sockets are only shut down, which wakes blocked reads
        // and writes; closing them remains the workers' job.
        d->Stopping = true;
        for (int fd : d->Open)
            ::shutdown(fd, SHUT_RDWR);
    }
    d->Wake.notify_all();
    ::shutdown(d->Listen, SHUT_RDWR);
    // Once the acceptor has ended, nothing adds to Workers any more. The listening socket is
    // closed only afterwards, so accept never sees a reused descriptor number.
    d->Acceptor.join();
    ::close(d->Listen);
    d->Listen = -1;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(d->Lock);
        // The threads are moved out and joined without the lock, because each worker needs it to
        // close its socket. Joining while holding it would deadlock.
        workers.swap(d->Workers);
    }
    for (std::thread &t : workers)
        t.join();
}

quint16 TFaultServer::Port() const
{
    return d->Port;
}

QString TFaultServer::Url(TFault fault) const
{
    // Ends without a slash, so a path such as "/a.xml" can be appended directly.
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(d->Port).arg(Name(fault));
}

int TFaultServer::Requests() const
{
    return d->Requests;
}

// Url writes these names and Serve compares them with the request, so a new fault needs an entry
// both here and in All.
QString TFaultServer::Name(TFault fault)
{
    switch (fault) {
    case TFault::None: return QStringLiteral("pass");
    case TFault::Silent: return QStringLiteral("silent");
    case TFault::Trickle: return QStringLiteral("trickle");
    case TFault::Reset: return QStringLiteral("reset");
    case TFault::Longer: return QStringLiteral("longer");
    case TFault::Shorter: return QStringLiteral("shorter");
    case TFault::Garbage: return QStringLiteral("garbage");
    case TFault::BadUtf8: return QStringLiteral("badutf8");
    case TFault::Loop: return QStringLiteral("loop");
    case TFault::ToFtp: return QStringLiteral("toftp");
    case TFault::ToFile: return QStringLiteral("tofile");
    }
    return QString();
}

QList<TFault> TFaultServer::All()
{
    return {TFault::Silent, TFault::Trickle, TFault::Reset,   TFault::Longer, TFault::Shorter,
            TFault::Garbage, TFault::BadUtf8, TFault::Loop, TFault::ToFtp,  TFault::ToFile};
}

QByteArray TFaultServer::BadUtf8Bytes()
{
    return QByteArrayLiteral("\x80\xC3\x28\xC0\xAF\xED\xA0\x80\xFE\xFF");
}
