#pragma once
// The one HTTP client of both programs: synchronous GET and POST over
// libcurl, answers as bytes or as text after gzip and UTF-8 decoding.
#include "util/ykErrors.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QIODevice;
class TxHTTP;

class ExHTTPException : public EykError
{
    using EykError::EykError;
};

struct TxPostItem {
    QString Key;
    QString Value; // as passed in
    QString Param; // as it goes on the wire
};

// An ordered list of form fields (no check for duplicate names), rendered
// as an application/x-www-form-urlencoded body or query string.
class TxPostData
{
public:
    // With encode, the value goes on the wire as the percent-encoded form
    // of its UTF-8 bytes; otherwise unchanged.
    void AddParam(const QString &name, const QString &value, bool encode = true);
    void AddParam(const QString &name, qint64 value);
    // Without these a literal would pick the integer overload.
    void AddParam(const QString &name, const char *value, bool encode = true)
    {
        AddParam(name, QString::fromUtf8(value), encode);
    }
    void AddParam(const QString &name, int value) { AddParam(name, qint64(value)); }
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    const QList<TxPostItem> &Items() const { return FItems; }
    // Key=Param joined by "&"; empty for no items.
    QString Data() const;
    // Key=Param joined by CR LF.
    QString Text() const;
    // Replaces the items by the lines of text, each split at its first "="
    // and added unencoded.
    void SetText(const QString &text);
    // Key=Value (the raw values) joined by CR LF: what the platform client
    // signs.
    QString ValueText() const;

private:
    QString BuildParamText(const QString &separator, bool useParam) const;

    QList<TxPostItem> FItems;
};

// The MIME type of a file name by its extension; application/octet-stream
// for one not in the table.
QString GetMimeType(const QString &fileName);

// A multipart/form-data body of plain and file fields, in the order added.
class TxMultiPartFormData
{
public:
    // The boundary is fixed here, from the clock to the millisecond.
    TxMultiPartFormData();

    void AddParam(const QString &name, const QString &value);
    void AddFileParam(const QString &name, const QString &fileName);
    void Clear() { FList.clear(); }
    QString Boundary() const { return FBoundary; }
    // The complete header line for the request.
    QString ContentType() const;
    // Writes the whole body into stream from position 0 and returns its
    // size. A file that cannot be read raises EInOutError.
    qint64 Read(QIODevice &stream) const;

private:
    // "0name=value" for a plain field, "1name=file" for a file field.
    QStringList FList;
    QString FBoundary;
};

// The request headers of a client. The defaults imitate a desktop browser,
// which some of the services we talk to still expect.
class TxHttpHeaders
{
public:
    TxHttpHeaders();

    // Restores every default and leaves exactly Accept-Language and
    // Accept-Charset in the list.
    void Clear();
    // Content-Type, Referer and Accept (any case) set their own fields. Any
    // other name replaces or appends its entry; an empty value moves the
    // entry to the end with nothing after "=", so it is sent empty.
    void AddItem(const QString &name, const QString &value);
    // The name=value entries in order.
    QStringList Items() const { return FList; }

    QString ContentType() const { return FContentType; }
    // Takes a complete "Content-Type: ..." line or just the type.
    void SetContentType(const QString &value);
    QString Agent() const { return FAgent; }
    void SetAgent(const QString &value) { FAgent = value; }
    QString Accept() const { return FAccept; }
    void SetAccept(const QString &value) { FAccept = value; }
    QString Referer() const { return FReferer; }
    void SetReferer(const QString &value) { FReferer = value; }
    bool AcceptGZip() const { return FAcceptGZip; }
    void SetAcceptGZip(bool value) { FAcceptGZip = value; }
    QString Separator() const { return FSeparator; }

    // The header block, every line ended by CR LF: content type (POST
    // only), Accept-Encoding, the list, Referer.
    QString GetHeadText(bool postRequest) const;

private:
    QStringList FList;
    QString FSeparator;
    QString FContentType;
    QString FAgent;
    QString FAccept;
    QString FReferer;
    bool FAcceptGZip = true;
};

// Total is the answer's Content-Length (0 when it has none); readed counts
// the body bytes received so far.
using TOnProgressEvent = std::function<void(TxHTTP *sender, qint64 total, qint64 readed)>;

struct TDownloadResult {
    // The status was 2xx, the body arrived whole (as long as Content-Length
    // said, when it was given) and the file is in place.
    bool Complete = false;
    int Status = 0;         // 0 when no answer arrived
    qint64 Bytes = 0;       // body bytes received, as sent
    qint64 ContentLength = -1; // -1 when the answer gave none
    QString Error;          // empty when complete
};

// Limits every new client starts with. A transfer ends when no byte moves
// for TimeOutMs, or when it averages under LowSpeedBytes a second for
// LowSpeedSecs (a server dripping a byte now and then never trips the
// first). Tests shorten them; 0 or less switches one off.
struct THttpLimits {
    int TimeOutMs = 30000;
    int LowSpeedBytes = 1024;
    int LowSpeedSecs = 30;
};

class TxHTTP
{
public:
    // The user agent is taken from the header list here, once: changing
    // Agent later does not change what is sent. The proxy comes from the
    // environment (http_proxy, https_proxy, no_proxy).
    TxHTTP();
    ~TxHTTP();
    TxHTTP(const TxHTTP &) = delete;
    TxHTTP &operator=(const TxHTTP &) = delete;

    // Requests whose URL is not http or https throw ExHTTPException
    // "Invalid url: %s" before any network activity. Nothing else throws
    // from the transport: a failed request gives empty text, or leaves in a
    // stream what arrived. The status is never looked at: an error page is
    // a body like any other. A gzip body that inflates past
    // kMaxInflatedBytes (util/DocumentBounds.h) is refused whole: the
    // request fails as above and LastError says why.

    // The body as text; empty when the transfer failed, also part-way (a
    // body cut short is never taken for a whole one). A text body read as
    // UTF-8 decodes as UTF-8, every other body as GBK.
    QString Get(const QString &url);
    // The form is appended as a query, after "&" when the URL holds a "?".
    QString Get(const QString &url, const TxPostData &data);
    // The body is the UTF-8 of text; the content type falls back to the
    // form type when the header list's is empty.
    QString Post(const QString &url, const QString &text);
    QString Post(const QString &url, const TxPostData &data);
    // Sets the header list's content type to the form's own.
    QString Post(const QString &url, const TxMultiPartFormData &form);

    // The body exactly as sent (only gzip undone), for bytes a signature is
    // checked over; empty unless the answer was 2xx, arrived whole and held
    // at most maxBytes, which ends the transfer as soon as it is passed.
    QByteArray GetBytes(const QString &url, qint64 maxBytes);

    // Into the caller's device, at its current position: the body after
    // gzip inflation, a UTF-8 text body re-encoded into GBK.
    void Get(const QString &url, QIODevice &response);
    void Post(const QString &url, const QString &text, QIODevice &response);

    // The body, gzip inflated and otherwise unchanged, streamed into a file
    // beside fileName that replaces it only when the download is complete;
    // an incomplete one leaves fileName as it was.
    TDownloadResult Download(const QString &url, const QString &fileName);

    // For clients made from now on, in any thread.
    static void SetDefaultLimits(const THttpLimits &limits);
    static THttpLimits DefaultLimits();

    TxHttpHeaders &Headers() { return FHeaders; }
    int TimeOut() const { return FTimeOut; }
    // Milliseconds for connecting and for any stretch without a byte moving;
    // 0 or less for no limit.
    void SetTimeOut(int ms) { FTimeOut = ms; }
    void SetLowSpeedLimit(int bytesPerSec, int secs)
    {
        FLowSpeedBytes = bytesPerSec;
        FLowSpeedSecs = secs;
    }
    // Asked while a transfer runs (about once a second when nothing moves);
    // true ends it as failed. Lets a thread that is told to stop leave a
    // request to a stalled server at once.
    void SetAbortCheck(std::function<bool()> check) { FAbortCheck = std::move(check); }
    const std::function<bool()> &AbortCheck() const { return FAbortCheck; }
    bool KeepLive() const { return FKeepLive; }
    void SetKeepLive(bool value) { FKeepLive = value; }
    bool DisableCookie() const { return FDisableCookie; }
    // Neither send the cookies kept so far nor keep new ones.
    void SetDisableCookie(bool value) { FDisableCookie = value; }
    TOnProgressEvent OnProgress() const { return FOnProgress; }
    void SetOnProgress(TOnProgressEvent handler) { FOnProgress = std::move(handler); }
    // Certificates to trust for https instead of the system's (a company's
    // own authority, a test server); empty for the system's.
    QString CaBundle() const { return FCaBundle; }
    void SetCaBundle(const QString &fileName) { FCaBundle = fileName; }
    // The status of the last answer, 0 when none arrived.
    int LastStatus() const { return FLastStatus; }
    // Why the last request failed; empty when it did not.
    QString LastError() const { return FLastError; }

private:
    struct TReply;
    // start sees the answer's Content-Type before the first body byte;
    // write takes the body (gzip already undone) and refuses with false.
    using TStart = std::function<void(const QString &contentType)>;
    using TWrite = std::function<bool(const char *data, size_t size)>;
    TReply ExecRequest(bool post, const QString &url, const QByteArray *body, const TStart &start,
                       const TWrite &write);
    QString RequestText(bool post, const QString &url, const QByteArray *body);
    void RequestStream(bool post, const QString &url, const QByteArray *body, QIODevice &response);

    struct TCurl;
    TxHttpHeaders FHeaders;
    std::unique_ptr<TCurl> FCurl;
    TOnProgressEvent FOnProgress;
    bool FKeepLive = true;
    int FTimeOut = 30000;
    int FLowSpeedBytes = 1024;
    int FLowSpeedSecs = 30;
    std::function<bool()> FAbortCheck;
    bool FDisableCookie = false;
    QString FAgent;
    QString FCaBundle;
    int FLastStatus = 0;
    QString FLastError;
};

// Whether a body counts as UTF-8: the Content-Type says so, or its first
// 2048 bytes carry encoding="UTF-8" or charset=utf-8, or are well-formed
// UTF-8 with at least one multi-byte sequence.
bool IsUtf8Body(const QByteArray &body, const QString &contentType);
// Whether the Content-Type names a body that is text (text, xml, json,
// javascript).
bool IsTextContentType(const QString &contentType);
