#pragma once
// Our development server on loopback: the maker's web server (update
// description and files, logon) for tests, benchmarks and hand runs, and,
// apart from it under /test/, answers shaped to exercise the HTTP client.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class TTaobaoStandIn;

class TDevServer
{
public:
    TDevServer();
    ~TDevServer();
    TDevServer(const TDevServer &) = delete;
    TDevServer &operator=(const TDevServer &) = delete;

    // Files are served from here as they lie, their ".sig" files included;
    // no folder means no files.
    void SetRoot(const QString &folder);
    // The key shared with the program for logon tokens; without one every
    // logon is refused.
    void SetLogonKey(const QByteArray &key);
    // What an accepted logon says about early updates.
    void SetPreUpdate(bool preUpdate);
    // Called from the server's threads with one line per answered request.
    void SetRequestLog(std::function<void(const QString &line)> log);

    // The platform's stand-in (account, trades, failure modes).
    TTaobaoStandIn &Taobao();

    // Listens on 127.0.0.1, on a free port when port is 0. False when the
    // port cannot be bound. Settings must be made before.
    bool Start(quint16 port = 0);
    void Stop();
    bool IsRunning() const;
    quint16 Port() const;
    // "http://127.0.0.1:<port>", no trailing slash.
    QString Url() const;

    // How far a logon timestamp may lie from the server's clock.
    static constexpr qint64 LogonWindowSecs = 300;
    // The token the program sends: Base64 of HMAC-SHA1 over machine code
    // and timestamp.
    static QByteArray LogonToken(const QByteArray &key, const QByteArray &machineCode, const QByteArray &timestamp);
    // The bytes of /test/large and /test/truncated from offset on, so a
    // test can check a download byte for byte.
    static QByteArray PatternBytes(qint64 offset, qint64 count);

private:
    struct TImpl;
    std::unique_ptr<TImpl> d;
};
