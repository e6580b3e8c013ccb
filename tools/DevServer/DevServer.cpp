#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "tools/DevServer/SendBytes.h"

#include "util/ykEncode.h"
#include "util/ykErrors.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

#include <httplib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Passes the size along, so bodies with zero bytes in them survive whole.
QByteArray fromStd(const std::string &s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

// gzip (windowBits 15 + 16) or a bare zlib stream, the two things a server
// may call "gzip" and "deflate".
QByteArray compress(const QByteArray &bytes, bool gzip)
{
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest size the result can have, so the single deflate call with
    // Z_FINISH below completes without a loop for more output space. The buffer is cut to the true
    // length afterwards.
    QByteArray out(qsizetype(deflateBound(&z, uLong(bytes.size())) + 32), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Goes by the last suffix only, in any case: "A.XML" is text/xml, but "a.xml.sig" has the suffix
// "sig" and falls through to application/octet-stream.
std::string contentTypeOf(const QString &fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("xml"))
        return "text/xml";
    if (ext == QLatin1String("htm") || ext == QLatin1String("html"))
        return "text/html";
    if (ext == QLatin1String("txt"))
        return "text/plain";
    if (ext == QLatin1String("json"))
        return "application/json";
    return "application/octet-stream";
}

// Lets Qt do the quoting and escaping by wrapping the text in a one-element array and cutting off
// the brackets: a"b becomes ["a\"b"] and then "a\"b", with its quotes kept.
QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The form fields of an application/x-www-form-urlencoded body, decoded
// the way the program encodes them ("+" for a blank).
QHash<QByteArray, QByteArray> parseForm(const QByteArray &body)
{
    QHash<QByteArray, QByteArray> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        // Only the first '=' separates, so "a=b=c" gives the key "a" and the value "b=c". A pair
        // without '=' becomes a key with an empty value.
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = eq < 0 ? pair : pair.left(eq);
        const QByteArray value = eq < 0 ? QByteArray() : pair.mid(eq + 1);
        // Decoding comes after the splitting, so an encoded '&' or '=' inside a value does not
        // split it. When a key occurs twice, the later value replaces the earlier one.
        fields.insert(UrlDecode(key), UrlDecode(value));
    }
    return fields;
}

// A missing parameter and one that is not a whole number both give the fallback, so "size=abc"
// counts as no size at all.
qint64 intParam(const httplib::Request &req, const char *name, qint64 fallback)
{
    if (!req.has_param(name))
        return fallback;
    bool ok = false;
    const qint64 v = QByteArray::fromStdString(req.get_param_value(name)).toLongLong(&ok);
    return ok ? v : fallback;
}

} // namespace

// State shared between the owner's thread and the server's threads. The two flags are atomic
// because they change while the server runs; the settings are plain members and must stay
// unchanged during that time.
struct TDevServer::TImpl {
    httplib::Server Server;
    std::thread Thread;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> ListenEnded{false};
    QString Root;
    QByteArray LogonKey;
    bool PreUpdate = false;
    int Port = 0;
    TTaobaoStandIn Taobao;

    // Waits in slices so that stopping the server never waits out a slow
    // answer.
    bool Pause(qint64 ms)
    {
        // Uses the steady clock, so a change of the system time neither shortens nor stretches the
        // wait. With slices of 10 ms, a stop is noticed about that soon.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (Stopping)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return !Stopping;
    }

    void Routes();
    void Logon(const httplib::Request &req, httplib::Response &res);
    void ServeFile(const httplib::Request &req, httplib::Response &res);
};

TDevServer::TDevServer() : d(std::make_unique<TImpl>())
{
    // Routes are added once per object and not in Start, so starting again after a stop does not
    // register them twice.
    d->Routes();
}

TTaobaoStandIn &TDevServer::Taobao()
{
    return d->Taobao;
}

TDevServer::~TDevServer()
{
    Stop();
}

void TDevServer::SetRoot(const QString &folder)
{
    d->Root = folder;
}

void TDevServer::SetLogonKey(const QByteArray &key)
{
    d->LogonKey = key;
}

void TDevServer::SetPreUpdate(bool preUpdate)
{
    d->PreUpdate = preUpdate;
}

void TDevServer::SetRequestLog(std::function<void(const QString &line)> log)
{
    // An empty function would throw when called, so it removes the logger instead of being
    // wrapped.
    if (!log) {
        d->Server.set_logger(nullptr);
        return;
    }
    d->Server.set_logger([log = std::move(log)](const httplib::Request &req, const httplib::Response &res) {
        log(QStringLiteral("%1 %2 %3").arg(QString::fromStdString(req.method), QString::fromStdString(req.target))
                .arg(res.status));
    });
}

bool TDevServer::Start(quint16 port)
{
    // A second Start on a running server changes nothing and ignores the port given; the server
    // stays on the port it has.
    if (d->Thread.joinable())
        return true;
    d->Stopping = false;
    // An idle kept-alive connection occupies a server thread until it times out, and Stop has to
    // wait for those threads. One second keeps that wait short.
    d->Server.set_keep_alive_timeout(1);
    if (port == 0) {
        // Returns the port the system chose, or a value that is not positive when binding failed.
        d->Port = d->Server.bind_to_any_port("127.0.0.1");
        if (d->Port <= 0)
            return false;
    } else {
        if (!d->Server.bind_to_port("127.0.0.1", port))
            return false;
        d->Port = port;
    }
    // A stop that comes before the accept loop runs would be lost, and the
    // join in Stop would wait for ever: wait until the loop runs.
    d->ListenEnded = false;
    d->Thread = std::thread([this] {
        d->Server.listen_after_bind();
        d->ListenEnded = true;
    });
    while (!d->Server.is_running() && !d->ListenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop ended before Start could return. Joining makes the thread unjoinable again, so
    // IsRunning tells the truth and a later Start is possible.
    if (d->ListenEnded) {
        d->Thread.join();
        return false;
    }
    return true;
}

void TDevServer::Stop()
{
    if (!d->Thread.joinable())
        return;
    // The flag has to be raised before the join: a handler waiting in Pause returns only when it
    // sees the flag, and the accept thread finishes only after its handlers have.
    d->Stopping = true;
    d->Server.stop();
    d->Thread.join();
}

bool TDevServer::IsRunning() const
{
    // A joinable thread is the mark of a running server: Start leaves it so only on success, and
    // Stop joins it.
    return d->Thread.joinable();
}

quint16 TDevServer::Port() const
{
    return quint16(d->Port);
}

QString TDevServer::Url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->Port);
}

QByteArray TDevServer::LogonToken(const QByteArray &key, const QByteArray &machineCode, const QByteArray &timestamp)
{
    // The two parts are joined without a separator, so machine code "AB" and timestamp "1700" are
    // hashed as "AB1700". The 20 bytes of the digest become 28 Base64 characters.
    return QMessageAuthenticationCode::hash(machineCode + timestamp, key, QCryptographicHash::Sha1).toBase64();
}

// Each byte depends on its position alone, so chunks of any size fit together: offset 250 with
// count 3 gives 250, 0, 1, and a chunk starting at 65536 begins with 25.
QByteArray TDevServer::PatternBytes(qint64 offset, qint64 count)
{
    QByteArray out(qsizetype(count), Qt::Uninitialized);
    // A period of 251 never lines up with buffer sizes, so a chunk written
    // twice or skipped shows.
    for (qint64 i = 0; i < count; ++i)
        out[qsizetype(i)] = char((offset + i) % 251);
    return out;
}

void TDevServer::TImpl::Routes()
{
    using httplib::Request;
    using httplib::Response;

    // The platform's side; before the catch-all file route below.
    Taobao.AddRestRoutes(Server);
    Taobao.AddAuthRoutes(Server);

    // ------------------------------------------------ the maker's protocol
    Server.Post("/Api/Logon", [this](const Request &req, Response &res) { Logon(req, res); });

    // ------------------------------------------------ for the client's tests
    // /test/body?status=404&type=text/plain&pad=2048&data=%E4%B8%AD&encoding=gzip
    // answers status with pad ASCII bytes followed by the bytes of data,
    // compressed and labelled when encoding is gzip or deflate; label sets
    // a Content-Encoding without compressing anything.
    auto body = [](const Request &req, Response &res) {
        res.status = int(intParam(req, "status", 200));
        QByteArray bytes(qsizetype(intParam(req, "pad", 0)), 'a');
        // The parameter arrives already percent-decoded, so data may hold any bytes, broken text
        // included.
        bytes += fromStd(req.get_param_value("data"));
        const std::string encoding = req.get_param_value("encoding");
        if (encoding == "gzip" || encoding == "deflate") {
            bytes = compress(bytes, encoding == "gzip");
            res.set_header("Content-Encoding", encoding);
        } else if (req.has_param("label")) {
            // Looked at only when encoding is neither gzip nor deflate. The body then stays as it
            // is and contradicts its own label.
            res.set_header("Content-Encoding", req.get_param_value("label"));
        }
        sendBytes(res, bytes, req.get_param_value("type"));
    };
    Server.Get("/test/body", body);
    Server.Post("/test/body", body);

    // The request as it arrived: request line, headers, an empty line and
    // the body.
    auto echo = [](const Request &req, Response &res) {
        std::string text = req.method + ' ' + req.target + ' ' + req.version + "\r\n";
        for (const auto &[name, value] : req.headers) {
            // The server's own notes about the connection, not sent headers.
            if (name == "LOCAL_ADDR" || name == "LOCAL_PORT" || name == "REMOTE_ADDR" || name == "REMOTE_PORT")
                continue;
            text += name + ": " + value + "\r\n";
        }
        text += "\r\n" + req.body;
        sendBytes(res, fromStd(text), "text/plain; charset=utf-8");
    };
    Server.Get("/test/echo", echo);
    Server.Post("/test/echo", echo);

    // Nothing at all for delay milliseconds, then data.
    Server.Get("/test/slow", [this](const Request &req, Response &res) {
        // False means the server is stopping. The handler then returns without a body, so that
        // Stop can go on.
        if (!Pause(intParam(req, "delay", 1000)))
            return;
        sendBytes(res, fromStd(req.get_param_value("data")), "text/plain");
    });

    // size bytes of PatternBytes.
    Server.Get("/test/large", [](const Request &req, Response &res) {
        const qint64 size = intParam(req, "size", 1 << 20);
        // The library calls the provider again with a growing offset until size bytes are sent.
        // Pieces are capped at 64 KiB, so a large answer never sits in memory whole: 100000 bytes
        // go out as at most 65536 and then the rest.
        res.set_content_provider(size_t(size), "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink &sink) {
                                     const QByteArray chunk =
                                         PatternBytes(qint64(offset), qMin<qint64>(qint64(length), 65536));
                                     return sink.write(chunk.constData(), size_t(chunk.size()));
                                 });
    });

    // Announces size bytes, sends the first send of them and hangs up.
    Server.Get("/test/truncated", [](const Request &req, Response &res) {
        const qint64 size = intParam(req, "size", 100000);
        const qint64 send = intParam(req, "send", size / 2);
        res.set_content_provider(size_t(size), "application/octet-stream",
                                 [send](size_t offset, size_t length, httplib::DataSink &sink) {
                                     // Returning false breaks the transfer off, which closes the
                                     // connection short of the announced length. With the
                                     // defaults, 100000 bytes are announced and the call at offset
                                     // 50000 ends it.
                                     if (qint64(offset) >= send)
                                         return false;
                                     const QByteArray chunk = PatternBytes(
                                         qint64(offset), qMin<qint64>(qint64(length), send - qint64(offset)));
                                     return sink.write(chunk.constData(), size_t(chunk.size()));
                                 });
    });

    // Sets the cookie name=value for the whole site.
    Server.Get("/test/cookie", [](const Request &req, Response &res) {
        // Name and value go into the header as decoded, without quoting or checks.
        res.set_header("Set-Cookie", req.get_param_value("name") + '=' + req.get_param_value("value") + "; Path=/");
        sendBytes(res, "ok", "text/plain");
    });

    // ------------------------------------------------ files
    Server.Get(R"(/(.+))", [this](const Request &req, Response &res) { ServeFile(req, res); });
}

// Every outcome is answered with a JSON object: a refusal shows as Result false with a message,
// and no HTTP error status is set here.
void TDevServer::TImpl::Logon(const httplib::Request &req, httplib::Response &res)
{
    bool accepted = false;
    QString message;
    try {
        const QHash<QByteArray, QByteArray> form = parseForm(fromStd(req.body));
        QStringList missing;
        // An empty value counts as missing. All missing names are gathered, so one answer lists
        // them together.
        for (const char *name : {"MachineCode", "ComputerName", "AppVersion", "Timestamp", "Token"})
            if (form.value(name).isEmpty())
                missing << QLatin1String(name);
        bool numeric = false;
        // The checks below run in order and the first that fails supplies the message. The time
        // window is symmetric: a stamp 300 seconds ahead or behind passes, 301 fails. The token is
        // computed over the timestamp text as sent, not over the parsed number.
        const qint64 stamp = form.value("Timestamp").toLongLong(&numeric);
        if (!missing.isEmpty())
            message = QStringLiteral("缺少参数：%1").arg(missing.join(QLatin1Char(',')));
        else if (LogonKey.isEmpty())
            message = QStringLiteral("服务器未设置密钥");
        else if (!numeric || qAbs(QDateTime::currentSecsSinceEpoch() - stamp) > LogonWindowSecs)
            message = QStringLiteral("时间戳无效或已过期");
        else if (form.value("Token") != LogonToken(LogonKey, form.value("MachineCode"), form.value("Timestamp")))
            message = QStringLiteral("令牌校验失败");
        else
            accepted = true;
    } catch (const EConvertError &) {
        // Caught here so that a field that cannot be decoded gets an ordinary refusal instead of
        // an exception escaping the handler.
        message = QStringLiteral("参数格式错误");
    }

    // The three values are filled in by a single arg call, so a percent sign followed by a digit
    // in the message would not be taken for another placeholder. jsonString already brings the
    // quotes for Message.
    const QString json = QStringLiteral("{\"Result\":%1,\"Message\":%2,\"PreUpdate\":%3}")
                             .arg(accepted ? QLatin1String("true") : QLatin1String("false"), jsonString(message),
                                  accepted && PreUpdate ? QLatin1String("true") : QLatin1String("false"));
    // Only a name a script could call is echoed back.
    static const QRegularExpression callable(QStringLiteral("^[A-Za-z_$][A-Za-z0-9_$.]*$"));
    const QString callback = QString::fromStdString(req.get_param_value("callback"));
    // With callback=cb the answer is cb({...}), sent as a script. A name such as "f(1)" fails the
    // pattern and gets plain JSON.
    if (!callback.isEmpty() && callable.match(callback).hasMatch())
        sendBytes(res, (callback + QLatin1Char('(') + json + QLatin1Char(')')).toUtf8(),
                  "application/javascript; charset=utf-8");
    else
        sendBytes(res, json.toUtf8(), "application/json; charset=utf-8");
}

void TDevServer::TImpl::ServeFile(const httplib::Request &req, httplib::Response &res)
{
    // Set first, so each early return below answers 404, whatever the reason.
    res.status = 404;
    if (Root.isEmpty())
        return;
    const QString rel = QString::fromStdString(req.path);
    const QString rootPath = QFileInfo(Root).canonicalFilePath();
    // The leading slash is cut off because QDir::filePath returns an absolute path unchanged and
    // would ignore the folder. canonicalFilePath resolves ".." and symbolic links, and is empty
    // when nothing exists there. The comparison below adds a slash to the root, so for a root
    // /srv/web the file /srv/web2/a is refused.
    const QString path = QFileInfo(QDir(Root).filePath(rel.mid(1))).canonicalFilePath();
    // Nothing outside the folder, however the path is spelt.
    if (rootPath.isEmpty() || path.isEmpty() || !path.startsWith(rootPath + QLatin1Char('/')) ||
        !QFileInfo(path).isFile())
        return;
    // Shared ownership keeps the file open for the provider, which is called after this function
    // has returned.
    auto file = std::make_shared<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return;
    res.status = 200;
    res.set_content_provider(size_t(file->size()), contentTypeOf(path),
                             [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                 if (!file->seek(qint64(offset)))
                                     return false;
                                 const QByteArray chunk = file->read(qMin<qint64>(qint64(length), 65536));
                                 // An empty read means an error or a file that has shrunk since
                                 // its size was announced. Returning false ends the transfer
                                 // instead of asking for the same offset again.
                                 return !chunk.isEmpty() && sink.write(chunk.constData(), size_t(chunk.size()));
                             });
}
