#pragma once
// The one HTTP client of both programs: synchronous GET and POST over
// libcurl, answers as bytes or as text after gzip and UTF-8 decoding.
#include "util/ykErrors.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;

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
    void Clear() { FItems.clear(); }
    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.isEmpty(); }
    const QList<TxPostItem> &Items() const { return FItems; }
    // Key=Param joined by "&"; empty for no items.
    QString Data() const;

private:
    QList<TxPostItem> FItems;
};

class TxHTTP
{
public:
    TxHTTP();
    ~TxHTTP();
    TxHTTP(const TxHTTP &) = delete;
    TxHTTP &operator=(const TxHTTP &) = delete;

    // The body as text; empty when the request failed. Throws
    // ExHTTPException "Invalid url: %s" for a scheme other than http(s),
    // before any network activity.
    QString Get(const QString &url);
    QString Post(const QString &url, const TxPostData &data);
};
