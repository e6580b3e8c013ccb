#include "web/ykHTTP.h"

#include "util/AnsiText.h"
#include "util/DocumentBounds.h"
#include "util/ykEncode.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

#include <curl/curl.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kFormContentType = QStringLiteral("Content-Type: application/x-www-form-urlencoded");

// The UTF-8 byte-order mark that some servers put before a text body.
bool startsWithBom(const QByteArray &bytes)
{
    return bytes.startsWith("\xEF\xBB\xBF");
}

QString fromUtf8Body(const QByteArray &bytes)
{
    return QString::fromUtf8(startsWithBom(bytes) ? bytes.mid(3) : bytes);
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF) holding at least one multi-byte sequence. A sequence that the
// caller's prefix cut short at the very end does not count against it.
bool isMultiByteUtf8(const QByteArray &bytes, bool mayBeCut)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    // Plain ASCII leaves this false: it reads the same either way and so proves nothing about the
    // encoding.
    bool multi = false;
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        unsigned char lo = 0x80, hi = 0xBF;
        // The lead bytes C0 and C1 are left out because they could only begin overlong forms.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            // Only the second byte has a narrower range after some lead bytes: E0 needs A0 or more
            // to reach U+0800, and ED stops at 9F, just before the surrogates at U+D800. F0 and F4
            // bound the four-byte range from U+10000 to U+10FFFF in the same way.
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return false;
        }
        for (int k = 1; k < len; ++k) {
            // A prefix that ends in E4 B8 lacks its third byte. That is forgiven only if the text
            // was really cut and a whole sequence came before.
            if (i + k >= n)
                return mayBeCut && multi;
            const unsigned char t = p[i + k];
            if (t < (k == 1 ? lo : 0x80) || t > (k == 1 ? hi : 0xBF))
                return false;
        }
        multi = true;
        i += len;
    }
    return multi;
}

// Bytes 128 and up and blanks cannot stand in a request line; the rest of
// the URL goes out exactly as the caller wrote it, escapes included.
QByteArray wireUrl(const QString &url)
{
    const QByteArray utf8 = url.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        // The percent sign is within the range that passes, so "%20" stays "%20", while "é"
        // becomes its two UTF-8 bytes, "%C3%A9".
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += "0123456789ABCDEF"[c >> 4];
            out += "0123456789ABCDEF"[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

void checkUrl(const QString &url)
{
    // The scheme has to stand at the very start, and QUrl must find a host after it; a bare path
    // or another scheme throws before the handle is touched.
    static const QRegularExpression scheme(QStringLiteral("^(https?)://"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (!scheme.match(url).hasMatch() || QUrl(url).host().isEmpty())
        throw ExHTTPException(QStringLiteral("Invalid url: %1").arg(url));
}

void globalInit()
{
    // curl's global set-up has to be complete before the first handle is made. Clients may be
    // built on several threads, and call_once makes the others wait for the first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Inflates a gzip or zlib body as it arrives; anything else passes through.
class TInflater
{
public:
    ~TInflater()
    {
        if (FActive)
            inflateEnd(&FZ);
    }
    void Start()
    {
        FZ = z_stream{};
        FProduced = 0;
        FTooLarge = false;
        FActive = inflateInit2(&FZ, 15 + 32) == Z_OK;
        FFailed = !FActive;
    }
    bool Active() const { return FActive; }
    bool Failed() const { return FFailed; }
    bool Ended() const { return FEnded; }
    // The body inflated past kMaxInflatedBytes and was refused.
    bool TooLarge() const { return FTooLarge; }

    // Hands each piece of inflated output to emit; false when emit refused.
    template <typename Emit>
    bool Feed(const char *data, size_t size, Emit emit)
    {
        if (FFailed || FEnded)
            return true;
        FZ.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
        FZ.avail_in = uInt(size);
        char out[65536];
        while (FZ.avail_in > 0 && !FEnded) {
            FZ.next_out = reinterpret_cast<Bytef *>(out);
            FZ.avail_out = sizeof out;
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            const size_t produced = sizeof out - FZ.avail_out;
            // A few megabytes on the wire can inflate to gigabytes; no
            // reply of ours comes near the cap, so past it the body is
            // refused, never cut short.
            FProduced += qint64(produced);
            if (FProduced > kMaxInflatedBytes) {
                FTooLarge = true;
                return false;
            }
            if (produced > 0 && !emit(out, produced))
                return false;
            if (rc == Z_STREAM_END) {
                FEnded = true;
            } else if (rc != Z_OK && !(rc == Z_BUF_ERROR && produced > 0)) {
                qDebug("Decompress error");
                FFailed = true;
                break;
            }
        }
        return true;
    }

private:
    z_stream FZ{};
    bool FActive = false;
    bool FFailed = false;
    bool FEnded = false;
    bool FTooLarge = false;
    qint64 FProduced = 0;
};

} // namespace

bool IsTextContentType(const QString &contentType)
{
    // The words are looked for anywhere in the type, so "application/xhtml+xml" and
    // "image/svg+xml" count as text as well.
    for (const char *kind : {"text", "xml", "json", "javascript"})
        if (contentType.contains(QLatin1String(kind), Qt::CaseInsensitive))
            return true;
    return false;
}

bool IsUtf8Body(const QByteArray &body, const QString &contentType)
{
    // The evidence is tried from cheap to costly: the header, a declaration in the first 2048
    // bytes, then the byte pattern of those same bytes. A header naming another character set does
    // not end the search.
    if (contentType.contains(QLatin1String("utf-8"), Qt::CaseInsensitive))
        return true;
    const QByteArray head = body.left(2048);
    const QByteArray lower = head.toLower();
    if (lower.contains("encoding=\"utf-8\"") || lower.contains("charset=utf-8"))
        return true;
    // A body of 5000 bytes is judged by its first 2048, so its last character may be cut; one of
    // 2048 bytes or fewer is seen whole and has to end properly.
    return isMultiByteUtf8(head, body.size() > head.size());
}

// ---------------------------------------------------------------- form data

void TxPostData::AddParam(const QString &name, const QString &value, bool encode)
{
    // An item keeps the value twice, as given for ValueText and in its sending form for Data and
    // Text. Only the value is encoded; the name goes out as it is.
    FItems.append({name, value, encode ? QString::fromLatin1(UrlEncode(value.toUtf8())) : value});
}

void TxPostData::AddParam(const QString &name, qint64 value)
{
    FItems.append({name, QString::number(value), QString::number(value)});
}

QString TxPostData::BuildParamText(const QString &separator, bool useParam) const
{
    QString out;
    for (qsizetype i = 0; i < FItems.size(); ++i) {
        // The separator stands between items only: a=1 and b=2 joined by "&" give "a=1&b=2", and
        // no items give an empty text.
        if (i > 0)
            out += separator;
        out += FItems[i].Key + QLatin1Char('=') + (useParam ? FItems[i].Param : FItems[i].Value);
    }
    return out;
}

QString TxPostData::Data() const
{
    return BuildParamText(QStringLiteral("&"), true);
}

QString TxPostData::Text() const
{
    return BuildParamText(kCrLf, true);
}

QString TxPostData::ValueText() const
{
    return BuildParamText(kCrLf, false);
}

void TxPostData::SetText(const QString &text)
{
    FItems.clear();
    // CR LF comes first in the pattern, so that it counts as one break and not as two.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineBreak);
    // A final line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString &line : lines) {
        // Only the first equals sign divides: "a=b=c" gives the name "a" and the value "b=c", and
        // a line without one becomes a name with an empty value. The values are taken as already
        // encoded, which makes this the reverse of Text().
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        AddParam(eq < 0 ? line : line.left(eq), eq < 0 ? QString() : line.mid(eq + 1), false);
    }
}

// ---------------------------------------------------------------- multipart

QString GetMimeType(const QString &fileName)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("jpe"), QStringLiteral("image/jpeg")},
        {QStringLiteral("pict"), QStringLiteral("image/x-pict")},
        {QStringLiteral("png"), QStringLiteral("image/x-png")},
        {QStringLiteral("svg"), QStringLiteral("image/svg-xml")},
        {QStringLiteral("tif"), QStringLiteral("image/x-tiff")},
        {QStringLiteral("xml"), QStringLiteral("text/xml")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        {QStringLiteral("swf"), QStringLiteral("application/x-shockwave-flash")},
        {QStringLiteral("zip"), QStringLiteral("application/x-zip-compressed")},
        {QStringLiteral("doc"), QStringLiteral("application/msword")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("css"), QStringLiteral("text/css")},
        {QStringLiteral("htm"), QStringLiteral("text/html")},
        {QStringLiteral("html"), QStringLiteral("text/html")},
    };
    // The extension is what follows the last dot of the name itself, so a
    // dotted folder name does not lend one to a file without.
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name without a dot and an extension missing from the table end alike: "notes" and
    // "notes.xyz" are both sent as plain bytes.
    if (dot < 0)
        return QStringLiteral("application/octet-stream");
    return types.value(name.mid(dot + 1).toLower(), QStringLiteral("application/octet-stream"));
}

TxMultiPartFormData::TxMultiPartFormData()
    : FBoundary(QStringLiteral("bound") + QDateTime::currentDateTime().toString(QStringLiteral("MMddyyHHmmsszzz")))
{
}

void TxMultiPartFormData::AddParam(const QString &name, const QString &value)
{
    // The first character tells Read what the entry is, "0" for a text and "1" for a file. Read
    // divides at the first equals sign, so a name must not contain one, while a value may.
    FList << QLatin1Char('0') + name + QLatin1Char('=') + value;
}

void TxMultiPartFormData::AddFileParam(const QString &name, const QString &fileName)
{
    FList << QLatin1Char('1') + name + QLatin1Char('=') + fileName;
}

QString TxMultiPartFormData::ContentType() const
{
    // The boundary was fixed when the form was made, so this header and the body written by Read
    // name the same one.
    return QStringLiteral("Content-Type: multipart/form-data; boundary=%1").arg(FBoundary);
}

// The whole body is put together in memory and written in one go. A file that cannot be opened
// therefore throws before the first byte has reached the stream.
qint64 TxMultiPartFormData::Read(QIODevice &stream) const
{
    if (!stream.isSequential())
        stream.seek(0);
    QByteArray body;
    const QByteArray dashBoundary = "--" + QStringToAnsi(FBoundary);
    for (const QString &entry : FList) {
        const bool isFile = entry.startsWith(QLatin1Char('1'));
        // For "1pic=/tmp/a=b.png" the sign is at 4, so the name is the three characters "pic" and
        // the value is "/tmp/a=b.png".
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        const QString name = entry.mid(1, eq - 1);
        const QString value = entry.mid(eq + 1);
        QString head = QString::fromLatin1(dashBoundary) + kCrLf;
        if (isFile) {
            // The server is told the bare file name only; the local folder stays out of the
            // request.
            head += QStringLiteral("Content-Disposition: form-data; name=\"%1\"; filename=\"%2\"")
                        .arg(name, QFileInfo(value).fileName()) + kCrLf;
            head += QStringLiteral("Content-Type: ") + GetMimeType(value) + kCrLf;
            head += QStringLiteral("Content-Transfer-Encoding: binary") + kCrLf + kCrLf;
            QFile file(value);
            if (!file.open(QIODevice::ReadOnly))
                throw EInOutError(QStringLiteral("Cannot open file \"%1\": %2").arg(value, file.errorString()));
            body += QStringToAnsi(head);
            body += file.readAll();
        } else {
            head += QStringLiteral("Content-Disposition: form-data; name=\"%1\"").arg(name) + kCrLf;
            head += QStringLiteral("Content-Type: text/plain; charset=UTF-8") + kCrLf;
            head += QStringLiteral("Content-Transfer-Encoding: 8bit") + kCrLf + kCrLf;
            body += QStringToAnsi(head);
            body += value.toUtf8();
        }
        // This line break belongs to the boundary that follows, not to the part's content, so a
        // file's bytes arrive unchanged.
        body += "\r\n";
    }
    body += dashBoundary + "--\r\n";
    if (stream.write(body) != body.size())
        throw EInOutError(QStringLiteral("Stream write error: %1").arg(stream.errorString()));
    return stream.isSequential() ? body.size() : stream.size();
}

// ---------------------------------------------------------------- headers

TxHttpHeaders::TxHttpHeaders() : FSeparator(QStringLiteral(": "))
{
    Clear();
}

void TxHttpHeaders::Clear()
{
    // FContentType holds the complete header line with its name, unlike the agent, Accept and
    // Referer fields, which hold bare values.
    FContentType = kFormContentType;
    FAgent = QStringLiteral("Mozilla/5.0 (Windows NT 6.1; rv:2.0) Gecko/20100101 Firefox/4.0");
    FAccept = QStringLiteral("text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    FReferer.clear();
    FAcceptGZip = true;
    FList.clear();
    AddItem(QStringLiteral("Accept-Language"), QStringLiteral("zh-CN,en-US;q=0.5"));
    AddItem(QStringLiteral("Accept-Charset"), QStringLiteral("iso-8859-1,*,utf-8"));
}

void TxHttpHeaders::AddItem(const QString &name, const QString &value)
{
    // These three have fields of their own; kept in the list as well, they would go out twice.
    if (name.compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
        FContentType = QStringLiteral("Content-Type: ") + value;
        return;
    }
    if (name.compare(QLatin1String("Referer"), Qt::CaseInsensitive) == 0) {
        FReferer = value;
        return;
    }
    if (name.compare(QLatin1String("Accept"), Qt::CaseInsensitive) == 0) {
        FAccept = value;
        return;
    }
    // The equals sign is part of the prefix, so "Accept-Language" does not match a longer name
    // that merely starts the same. Case is ignored, and a replaced entry takes the new spelling.
    const QString prefix = name + QLatin1Char('=');
    qsizetype at = -1;
    for (qsizetype i = 0; i < FList.size(); ++i)
        if (FList[i].startsWith(prefix, Qt::CaseInsensitive)) {
            at = i;
            break;
        }
    if (!value.isEmpty()) {
        if (at >= 0)
            FList[at] = prefix + value;
        else
            FList << prefix + value;
        return;
    }
    // An empty value does not remove the header: the old entry goes and "name=" is added at the
    // end, which ExecRequest sends as a header without a value.
    if (at >= 0)
        FList.removeAt(at);
    FList << prefix;
}

void TxHttpHeaders::SetContentType(const QString &value)
{
    // Takes the bare type as well as the complete line that TxMultiPartFormData::ContentType()
    // returns, without putting the name in twice.
    FContentType = value.startsWith(QLatin1String("Content-Type: "), Qt::CaseInsensitive)
                       ? value
                       : QStringLiteral("Content-Type: ") + value;
}

QString TxHttpHeaders::GetHeadText(bool postRequest) const
{
    QString out;
    // A content type describes a body, so it is left out of a GET. Accept is missing here because
    // ExecRequest adds it itself.
    if (postRequest)
        out += FContentType + kCrLf;
    if (FAcceptGZip)
        out += QStringLiteral("Accept-Encoding: gzip, deflate") + kCrLf;
    for (const QString &entry : FList) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        out += entry.left(eq) + FSeparator + entry.mid(eq + 1) + kCrLf;
    }
    if (!FReferer.isEmpty())
        out += QStringLiteral("Referer: ") + FReferer + kCrLf;
    return out;
}

// ---------------------------------------------------------------- client

struct TxHTTP::TCurl {
    CURL *Handle = nullptr;
    QByteArray DefaultCaInfo; // the build's bundle, to return to
};

// The outcome of the transfer, kept apart from the server's verdict: a complete 404 page has Ok
// set and Status 404.
struct TxHTTP::TReply {
    bool Ok = false;      // the transfer ended without error
    int Status = 0;
    qint64 Received = 0;  // body bytes as sent
    qint64 ContentLength = -1;
    QString ContentType;
    bool Gzip = false;
    bool InflateFailed = false; // gzip announced but broken or cut short
    QString Error;
};

namespace {

// The state of one request, reached by the curl callbacks through their user pointer. The flags
// record why a callback stopped the transfer, since curl itself reports only that one did.
struct TTransfer {
    TxHTTP *Sender = nullptr;
    const TOnProgressEvent *OnProgress = nullptr;
    int TimeOut = 0;
    // Headers of the latest answer; a redirect or an interim answer starts
    // them afresh.
    QList<QPair<QByteArray, QByteArray>> Headers;
    int Status = 0;
    bool Started = false;
    bool TimedOut = false;
    bool CallbackFailed = false;
    bool Aborted = false;
    const std::function<bool()> *AbortCheck = nullptr;
    // What the progress event is told, where an unknown length is 0; ContentLength keeps -1 for
    // that case, so a true length of 0 can be told from none.
    qint64 Total = 0;
    qint64 Received = 0;
    qint64 ContentLength = -1;
    QString ContentType;
    bool Gzip = false;
    TInflater Inflater;
    std::function<bool(const char *, size_t)> Emit;
    std::function<void(const QString &)> OnStart;
    std::chrono::steady_clock::time_point LastActivity = std::chrono::steady_clock::now();
    curl_off_t LastDown = 0;
    curl_off_t LastUp = 0;

    QByteArray Header(const char *name) const
    {
        for (const auto &h : Headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second.left(256);
        return QByteArray();
    }

    bool Progress(qint64 readed)
    {
        if (!OnProgress || !*OnProgress)
            return true;
        // An exception must not travel through curl's C code, so it is caught and noted here, and
        // the refusal stops the transfer.
        try {
            (*OnProgress)(Sender, Total, readed);
            return true;
        } catch (...) {
            CallbackFailed = true;
            return false;
        }
    }

    bool Begin()
    {
        // Runs at the first piece of body, when the headers are those of the final answer, or
        // after the transfer when there was no body. The flag keeps OnStart and the opening
        // progress report to one call each.
        if (Started)
            return true;
        Started = true;
        ContentType = QString::fromLatin1(Header("Content-Type"));
        Gzip = Header("Content-Encoding").toLower().contains("gzip");
        bool ok = false;
        const qint64 length = Header("Content-Length").trimmed().toLongLong(&ok);
        // A missing or unreadable length becomes -1, which Download takes as nothing to compare
        // with.
        ContentLength = ok ? length : -1;
        Total = ok ? length : 0;
        if (Gzip)
            Inflater.Start();
        try {
            if (OnStart)
                OnStart(ContentType);
        } catch (...) {
            CallbackFailed = true;
            return false;
        }
        return Progress(0);
    }
};

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    // A status line opens a new answer, so what a redirect sent before is dropped: after a 302 and
    // then a 200, only the headers of the 200 remain. The number is the second word, as in
    // "HTTP/1.1 200 OK".
    if (line.startsWith("HTTP/")) {
        t->Headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        t->Status = parts.size() > 1 ? parts[1].toInt() : 0;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        t->Headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // curl ends the transfer if it gets back any other count, so lines that are not understood are
    // accepted too.
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<TTransfer *>(user);
    const size_t n = size * count;
    // Returning fewer bytes than were offered is the way to tell curl to stop.
    if (!t->Begin())
        return 0;
    // Counted before inflating, because Content-Length also gives the size as sent; Download
    // compares the two.
    t->Received += qint64(n);
    bool ok;
    try {
        if (t->Gzip)
            ok = t->Inflater.Feed(data, n, t->Emit);
        else
            ok = t->Emit(data, n);
    } catch (...) {
        t->CallbackFailed = true;
        ok = false;
    }
    if (!ok)
        return 0;
    return t->Progress(t->Received) ? n : 0;
}

// The time-out counts from the last byte that moved either way, as a
// receive time-out does, so a long download that keeps flowing never
// trips it.
int onTransferInfo(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
{
    auto *t = static_cast<TTransfer *>(user);
    // Asked before the time-out is looked at, so cancelling works even for a client without one. A
    // result other than 0 makes curl stop.
    if (t->AbortCheck && *t->AbortCheck && (*t->AbortCheck)()) {
        t->Aborted = true;
        return 1;
    }
    if (t->TimeOut <= 0)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    // With a time-out of 30000, bytes moving at second 12 start the count anew, so silence ends
    // the transfer only after second 42.
    if (dlnow != t->LastDown || ulnow != t->LastUp) {
        t->LastDown = dlnow;
        t->LastUp = ulnow;
        t->LastActivity = now;
        return 0;
    }
    if (now - t->LastActivity > std::chrono::milliseconds(t->TimeOut)) {
        t->TimedOut = true;
        return 1;
    }
    return 0;
}

struct TSlist {
    curl_slist *List = nullptr;
    ~TSlist() { curl_slist_free_all(List); }
    // curl copies the line, so temporary texts may be passed. The list itself is not copied by the
    // handle and has to live until the transfer is over.
    void Add(const QByteArray &line) { List = curl_slist_append(List, line.constData()); }
};

} // namespace

namespace {

// Clients may be made on any thread, the update check's among them, so the shared limits are read
// and written under this lock.
std::mutex gLimitsLock;
THttpLimits gLimits;

} // namespace

void TxHTTP::SetDefaultLimits(const THttpLimits &limits)
{
    std::lock_guard<std::mutex> lock(gLimitsLock);
    gLimits = limits;
}

THttpLimits TxHTTP::DefaultLimits()
{
    std::lock_guard<std::mutex> lock(gLimitsLock);
    return gLimits;
}

TxHTTP::TxHTTP() : FCurl(std::make_unique<TCurl>())
{
    // The limits are copied, so a later SetDefaultLimits affects only clients made after it.
    const THttpLimits limits = DefaultLimits();
    FTimeOut = limits.TimeOutMs;
    FLowSpeedBytes = limits.LowSpeedBytes;
    FLowSpeedSecs = limits.LowSpeedSecs;
    globalInit();
    FAgent = FHeaders.Agent();
    FCurl->Handle = curl_easy_init();
    if (!FCurl->Handle)
        throw ExHTTPException(QStringLiteral("Cannot open the HTTP session [0]"));
    CURL *h = FCurl->Handle;
    curl_easy_setopt(h, CURLOPT_USERAGENT, FAgent.toUtf8().constData());
    // Without this curl may use signals for its time-outs, which does not go together with
    // transfers on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty file name switches the cookie engine on without reading any
    // file: cookies live as long as the client.
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // Larger reads than the 16 kB default: a big download otherwise spends
    // its time in per-chunk calls rather than moving bytes.
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // Progress reports are off by default, and without them curl would not call onTransferInfo:
    // neither the time-out nor the abort check would work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    char *defaultCa = nullptr;
    // Read before a request can set another bundle, while the handle still holds its built-in
    // value.
    if (curl_easy_getinfo(h, CURLINFO_CAINFO, &defaultCa) == CURLE_OK && defaultCa)
        FCurl->DefaultCaInfo = defaultCa;
}

TxHTTP::~TxHTTP()
{
    if (FCurl && FCurl->Handle)
        curl_easy_cleanup(FCurl->Handle);
}

TxHTTP::TReply TxHTTP::ExecRequest(bool post, const QString &url, const QByteArray *body, const TStart &start,
                                   const TWrite &write)
{
    checkUrl(url);
    FLastStatus = 0;
    FLastError.clear();

    CURL *h = FCurl->Handle;
    TTransfer t;
    t.Sender = this;
    t.OnProgress = &FOnProgress;
    t.TimeOut = FTimeOut;
    t.OnStart = start;
    t.Emit = write;
    t.AbortCheck = &FAbortCheck;

    const QByteArray wire = wireUrl(url);
    curl_easy_setopt(h, CURLOPT_URL, wire.constData());
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // 0 leaves connecting to curl's own limit.
    // Setting no file would switch verification sources off, not back to
    // the system's: restore the build's own default instead.
    const QByteArray caBundle = FCaBundle.isEmpty() ? FCurl->DefaultCaInfo : QFile::encodeName(FCaBundle);
    if (!caBundle.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(FTimeOut, 0)));
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, FKeepLive ? 0L : 1L);
    const bool slowLimit = FLowSpeedBytes > 0 && FLowSpeedSecs > 0;
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, slowLimit ? long(FLowSpeedBytes) : 0L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, slowLimit ? long(FLowSpeedSecs) : 0L);
    // A redirect may lead to another web address, never to another kind of
    // resource (ftp, file, …), and a request that began encrypted stays
    // encrypted all the way.
    const bool secure = url.startsWith(QLatin1String("https:"), Qt::CaseInsensitive);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);

    TSlist headers;
    // Our own Accept-Encoding goes out below; curl must not decode on its
    // own, since only gzip is undone here.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);
    headers.Add(FHeaders.Accept().isEmpty() ? QByteArray("Accept:") : "Accept: " + FHeaders.Accept().toUtf8());
    for (const QString &line : FHeaders.GetHeadText(post).split(kCrLf, Qt::SkipEmptyParts)) {
        const qsizetype sep = line.indexOf(QLatin1Char(':'));
        // curl drops a header written with nothing after the colon; the
        // semicolon form is its way to send one with an empty value.
        if (sep > 0 && line.mid(sep + 1).trimmed().isEmpty())
            headers.Add(line.left(sep).toUtf8() + ';');
        else
            headers.Add(line.toUtf8());
    }
    if (!post) {
        headers.Add("Pragma: no-cache");
        headers.Add("Cache-Control: no-cache");
    }
    headers.Add(FKeepLive ? "Connection: Keep-Alive" : "Connection: close");
    if (post)
        headers.Add("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.List);

    if (post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? body->size() : 0));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->constData() : "");
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    // With cookies off for this request, the jar is emptied around it and
    // refilled afterwards, so nothing is sent and nothing new is kept.
    QList<QByteArray> keptCookies;
    if (FDisableCookie) {
        curl_slist *jar = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &jar) == CURLE_OK) {
            for (curl_slist *c = jar; c; c = c->next)
                keptCookies << QByteArray(c->data);
            curl_slist_free_all(jar);
        }
        curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
    }

    const CURLcode rc = curl_easy_perform(h);

    if (FDisableCookie) {
        curl_easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
        for (const QByteArray &c : keptCookies)
            curl_easy_setopt(h, CURLOPT_COOKIELIST, c.constData());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    // An answer without a body still reports its size once.
    if (rc == CURLE_OK && !t.Started)
        t.Begin();

    TReply reply;
    reply.Status = t.Status;
    reply.Received = t.Received;
    reply.ContentLength = t.ContentLength;
    reply.ContentType = t.ContentType;
    reply.Gzip = t.Gzip;
    reply.InflateFailed = t.Gzip && t.Received > 0 && (t.Inflater.Failed() || !t.Inflater.Ended());
    reply.Ok = rc == CURLE_OK && !t.CallbackFailed;
    if (t.TimedOut)
        reply.Error = QStringLiteral("The operation timed out [%1]").arg(int(CURLE_OPERATION_TIMEDOUT));
    else if (t.Aborted)
        reply.Error = QStringLiteral("The transfer was cancelled [%1]").arg(int(CURLE_ABORTED_BY_CALLBACK));
    else if (t.Inflater.TooLarge())
        reply.Error = InflatedTooLargeMessage();
    else if (t.CallbackFailed)
        reply.Error = QStringLiteral("The transfer was stopped [%1]").arg(int(CURLE_ABORTED_BY_CALLBACK));
    else if (rc != CURLE_OK)
        // curl's own account of the failure says more than the code's text
        // ("Operation too slow…", "Protocol "ftp" not supported…").
        reply.Error = QStringLiteral("%1 [%2]")
                          .arg(QString::fromUtf8(*errorText ? errorText : curl_easy_strerror(rc)))
                          .arg(int(rc));
    FLastStatus = t.Status;
    FLastError = reply.Error;
    return reply;
}


namespace {

// Collects a body in memory up to maxBytes; past that it stops the transfer
// and says so in tooLarge.
std::function<bool(const char *, size_t)> BoundedSink(QByteArray &received, qint64 maxBytes, bool &tooLarge)
{
    return [&received, maxBytes, &tooLarge](const char *data, size_t size) {
        if (received.size() + qint64(size) > maxBytes) {
            tooLarge = true;
            return false;
        }
        received.append(data, qsizetype(size));
        return true;
    };
}

} // namespace

QString TxHTTP::RequestText(bool post, const QString &url, const QByteArray *body)
{
    QByteArray received;
    bool tooLarge = false;
    // A reply is kept in memory whole: one that claims more than any
    // document of the platform or the maker is not taken in.
    const TReply reply = ExecRequest(post, url, body, nullptr, BoundedSink(received, kMaxInflatedBytes, tooLarge));
    if (tooLarge)
        FLastError = QStringLiteral("回复超过 %1 MB，已拒绝。").arg(kMaxInflatedBytes / (1024 * 1024));
    // A reply cut short (reset, closed early, too slow, timed out) is no
    // reply: its first part may well look like a whole document.
    if (reply.Received == 0 || !reply.Ok)
        return QString();
    // Bodies that are not text are handed over as the bytes they are, read
    // the way every other non-UTF-8 text of ours is read.
    if (IsTextContentType(reply.ContentType) && IsUtf8Body(received, reply.ContentType))
        return fromUtf8Body(received);
    return AnsiToQString(received);
}

QByteArray TxHTTP::GetBytes(const QString &url, qint64 maxBytes)
{
    QByteArray received;
    bool tooLarge = false;
    const TReply reply = ExecRequest(false, url, nullptr, nullptr, BoundedSink(received, maxBytes, tooLarge));
    if (tooLarge)
        FLastError = QStringLiteral("回复超过 %1 字节，已拒绝。").arg(maxBytes);
    else if (!reply.Ok)
        return QByteArray(); // ExecRequest has said why
    else if (reply.Status < 200 || reply.Status > 299)
        FLastError = QStringLiteral("HTTP status %1").arg(reply.Status);
    else if (reply.ContentLength >= 0 && reply.Received != reply.ContentLength)
        FLastError = QStringLiteral("Received %1 of %2 bytes").arg(reply.Received).arg(reply.ContentLength);
    else if (reply.InflateFailed)
        FLastError = QStringLiteral("Decompress error");
    return FLastError.isEmpty() ? received : QByteArray();
}

void TxHTTP::RequestStream(bool post, const QString &url, const QByteArray *body, QIODevice &response)
{
    // Only a text body may need re-encoding, and that needs all of it; any
    // other body goes straight into the device.
    bool holdBack = false;
    QByteArray held;
    const TReply reply = ExecRequest(
        post, url, body, [&holdBack](const QString &contentType) { holdBack = IsTextContentType(contentType); },
        [&](const char *data, size_t size) {
            if (holdBack) {
                if (held.size() + qint64(size) > kMaxInflatedBytes)
                    return false;
                held.append(data, qsizetype(size));
                return true;
            }
            return response.write(data, qint64(size)) == qint64(size);
        });
    if (held.isEmpty())
        return;
    response.write(IsUtf8Body(held, reply.ContentType) ? QStringToAnsi(fromUtf8Body(held)) : held);
}

QString TxHTTP::Get(const QString &url)
{
    return RequestText(false, url, nullptr);
}

QString TxHTTP::Get(const QString &url, const TxPostData &data)
{
    // Joins to a query already there: "page?x=1" with "y=2" becomes "page?x=1&y=2", while "page"
    // gets the question mark.
    const QChar join = url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return Get(url + join + data.Data());
}

void TxHTTP::Get(const QString &url, QIODevice &response)
{
    RequestStream(false, url, nullptr, response);
}

namespace {

// "Content-Type:" with nothing after it counts as no content type at all.
bool hasContentType(const TxHttpHeaders &headers)
{
    // Looks behind the colon, because the stored line keeps its name even when the type is empty;
    // Post then falls back to the form type.
    const QString line = headers.ContentType();
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    return !line.mid(colon + 1).trimmed().isEmpty();
}

} // namespace

void TxHTTP::Post(const QString &url, const QString &text, QIODevice &response)
{
    if (!hasContentType(FHeaders))
        FHeaders.SetContentType(kFormContentType);
    // A named variable, since curl reads the body from this memory during the whole transfer.
    const QByteArray body = text.toUtf8();
    RequestStream(true, url, &body, response);
}

QString TxHTTP::Post(const QString &url, const QString &text)
{
    if (!hasContentType(FHeaders))
        FHeaders.SetContentType(kFormContentType);
    const QByteArray body = text.toUtf8();
    return RequestText(true, url, &body);
}

QString TxHTTP::Post(const QString &url, const TxPostData &data)
{
    return Post(url, data.Data());
}

QString TxHTTP::Post(const QString &url, const TxMultiPartFormData &form)
{
    // The header has to carry this form's boundary, or the server could not divide the body into
    // its parts.
    FHeaders.SetContentType(form.ContentType());
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    form.Read(buffer);
    const QByteArray body = buffer.data();
    return RequestText(true, url, &body);
}

TDownloadResult TxHTTP::Download(const QString &url, const QString &fileName)
{
    // Checked here as well, before the temporary file exists, so that a bad address throws without
    // touching the folder.
    checkUrl(url);
    TDownloadResult result;
    // Written beside the target under a name of its own and renamed over it
    // only once complete, so that a broken download never leaves half a file
    // where a good one was. Not synced to disk here: whoever installs the
    // file makes that durable, and a download must not wait for the disk.
    const QFileInfo target(fileName);
    // It has to be in the target's own folder, since a rename cannot move a file to another file
    // system.
    QTemporaryFile part(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                        QStringLiteral(".part-XXXXXX"));
    // A second file object on the same descriptor writes without a buffer, so a full disk shows at
    // the write concerned and not later. It leaves the descriptor open, as that belongs to the
    // temporary file.
    QFile out;
    if (!part.open() ||
        !out.open(part.handle(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)) {
        result.Error = part.errorString();
        return result;
    }
    const TReply reply = ExecRequest(false, url, nullptr, nullptr, [&out](const char *data, size_t size) {
        return out.write(data, qint64(size)) == qint64(size);
    });
    // Filled for failures as well, so the caller can see how far the download came.
    result.Status = reply.Status;
    result.Bytes = reply.Received;
    result.ContentLength = reply.ContentLength;
    // The order goes from cause to effect: a failed write also ends the transfer, and the file's
    // own error then says more than curl's. Only a complete transfer is tested for its status, its
    // length and its inflating.
    if (!reply.Ok)
        result.Error = out.error() != QFileDevice::NoError ? out.errorString() : reply.Error;
    else if (reply.Status < 200 || reply.Status > 299)
        result.Error = QStringLiteral("HTTP status %1").arg(reply.Status);
    else if (reply.ContentLength >= 0 && reply.Received != reply.ContentLength)
        result.Error = QStringLiteral("Received %1 of %2 bytes").arg(reply.Received).arg(reply.ContentLength);
    else if (reply.InflateFailed)
        result.Error = QStringLiteral("Decompress error");
    out.close();
    if (result.Error.isEmpty()) {
        // A temporary file is private; the downloaded one gets the usual
        // permissions of a new file.
        part.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                            QFileDevice::ReadOther);
        part.close();
        // The rename replaces an existing target in one step. Afterwards the temporary name is no
        // longer this object's to remove; if the rename fails, the removal stays on and clears the
        // part file away.
        if (::rename(QFile::encodeName(part.fileName()).constData(), QFile::encodeName(fileName).constData()) == 0)
            part.setAutoRemove(false);
        else
            result.Error = QString::fromLocal8Bit(std::strerror(errno));
    }
    // Complete and Error always agree: each failure met above leaves a text, and only an empty one
    // counts as success.
    result.Complete = result.Error.isEmpty();
    return result;
}
