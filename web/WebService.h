#pragma once
// The main program's client of the maker's web service: starts the update
// check and logs the installation on once per start.
#include "util/ykRegExpr.h"
#include "web/UpdateHelper.h"
#include "web/ykHTTP.h"

#include <QJsonDocument>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// The logon's token as the maker's service checks it: Base64 of the
// HMAC-SHA1 of machine code and timestamp under the logon key.
QByteArray LogonToken(const QString &machineCode, const QString &timestamp, const QByteArray &key);

class TWebService
{
public:
    using Getter = std::function<QString(const QString &url)>;
    using Poster = std::function<QString(const QString &url, const TxPostData &data)>;

    TWebService();
    // Ends a running update check and waits for it: it writes into the
    // caller's record.
    ~TWebService();
    TWebService(const TWebService &) = delete;
    TWebService &operator=(const TWebService &) = delete;

    // Starts the update check on its own thread, filling *item. Nothing
    // happens while no web host is set up.
    void GetNotify(TUpdateItem *item);
    void WaitForNotify();

    // Blocks for the request. True when the service accepted the logon;
    // PreUpdate then holds its answer. On false, ErrorMsg says why (empty
    // when the service gave no verdict). Without a web host or a logon key
    // nothing is sent.
    bool Logon();

    QString ErrorMsg() const { return FErrorMsg; }
    bool PreUpdate() const { return FPreUpdate; }
    QString Response() const { return FResponse; }
    const TxPostData &PostData() const { return FPostData; }

    // Transport and identity seams; the defaults are the HTTP client and
    // the machine's own values.
    void SetTransport(Getter get, Poster post);
    void SetCheckEnv(TUpdateCheckEnv env) { FCheckEnv = std::move(env); }
    void SetComputerName(const QString &name) { FComputerName = name; }

    // The form encoding of the logon body: that of UrlEncode with lower-case
    // hexadecimal digits.
    static QString FormEncode(const QByteArray &bytes);

private:
    // The fuzz target reaches the reply reading through it.
    friend struct TWebServiceProbe;

    enum class Method { Get, Post };
    bool request(const QString &url, Method method);
    bool readResponse();
    // The logon reply in FResponse: its verdict, and PreUpdate on success.
    bool readLogonReply();

    std::unique_ptr<TxHTTP> FHttp;
    TxPostData FPostData;
    IykRegExprPtr FRegExpr;
    QString FResponse;
    QString FErrorMsg;
    QJsonDocument FJson;
    bool FPreUpdate = false;

    Getter FGet;
    Poster FPost;
    TUpdateCheckEnv FCheckEnv;
    QString FComputerName;
    QPointer<QThread> FCheck;
    std::shared_ptr<std::atomic<bool>> FStopCheck;
};
