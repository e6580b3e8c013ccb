#pragma once
// A loopback HTTP server that misbehaves on purpose, for tests of how the
// clients end a request that goes wrong. Plain sockets rather than the
// server library: resets, wrong lengths and stalls must reach the wire
// exactly as made.
//
// The first path segment names the fault ("/reset/update/update.xml");
// the rest is the path of the answer that gets damaged. That answer is
// the upstream server's to the same request without the fault's segment
// when an upstream is set, else the body set here.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

enum class TFault {
    None,    // the answer as it is
    Silent,  // takes the request and never answers
    Trickle, // the head at once, then the body one byte per interval
    Reset,   // half the announced body, then a TCP reset
    Longer,  // more body than Content-Length announces
    Shorter, // less body than announced, then an orderly close
    Garbage, // a large body of random bytes under the answer's type
    BadUtf8, // the answer with malformed UTF-8 put into its text
    Loop,    // a redirect to itself, for ever
    ToFtp,   // a redirect to ftp:// on this server
    ToFile,  // a redirect to file:///etc/hostname
};

class TFaultServer
{
public:
    TFaultServer();
    ~TFaultServer();
    TFaultServer(const TFaultServer &) = delete;
    TFaultServer &operator=(const TFaultServer &) = delete;

    // Settings are made before Start.
    void SetUpstream(quint16 port);
    void SetBody(const QByteArray &body, const QByteArray &contentType = "text/plain; charset=utf-8",
                 int status = 200);
    // Requests before the n-th (counted from 1 since Start) pass unchanged,
    // so a client can get some way before the fault hits.
    void SetFaultFrom(int n);
    void SetTrickleIntervalMs(int ms);
    void SetGarbageBytes(qint64 bytes);

    // Listens on 127.0.0.1, on a free port.
    bool Start();
    // Ends every connection, stalled ones included, and waits for them.
    void Stop();
    quint16 Port() const;
    // "http://127.0.0.1:<port>/<fault>", no trailing slash.
    QString Url(TFault fault) const;
    // Requests received so far.
    int Requests() const;

    static QString Name(TFault fault);
    // Every fault that damages an answer (all but None).
    static QList<TFault> All();
    // What BadUtf8 puts into a text: a stray continuation byte, a cut
    // two-byte sequence, an overlong slash, a surrogate and bytes that never
    // occur in UTF-8.
    static QByteArray BadUtf8Bytes();

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
