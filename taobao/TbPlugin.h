#pragma once
// The program's one gateway to the platform: it owns the platform client
// and keeps what an authorisation brings (token, account, courier list) in
// the user-interface thread's settings and database.
//
// The plugin lives on the user-interface thread. Authorisations that
// arrive through the callback server are finished there: the server's
// thread only hands the result over.
#include "taobao/TaobaoApi.h"

#include <QDateTime>
#include <QList>
#include <QObject>

class TAppParam;

#include <functional>
#include <memory>

class TTbPlugin : public QObject
{
    Q_OBJECT
public:
    // The first plugin made becomes Instance() until it is destroyed.
    explicit TTbPlugin(const TTaobaoEnv &env, QObject *parent = nullptr);
    ~TTbPlugin() override;

    // The program's plugin; null while none exists.
    static TTbPlugin *Instance();

    TTaobaoApi &Api() { return *FApi; }

    // Opens the platform's authorisation page (OAuth). Empty when the page
    // was opened, else the text to show: the result could not reach us.
    QString AuthOpen();
    // The address the last AuthOpen sent the browser to, for a seller whose
    // browser did not open (copy it into one), and whether it was started.
    QString AuthUrl() const { return FAuthUrl; }
    bool BrowserStarted() const { return FApi->BrowserStarted(); }
    // An authorisation result handed to the program (the command line).
    // Empty on success, else the text to show.
    QString AuthParse(const QStringList &params);
    // The stored token, at start-up.
    void ApplyApiToken(const QString &token);

    // Order download (TbOrders.cpp): every trade paid since the setting
    // TbLastOrderTime of param, all pages; empty on failure (notified).
    // Runs on the order task's thread with that run's own settings.
    QList<TTradeItem> ParseApi(TAppParam &param);
    // The same telling failure from an empty download: ok and, on failure,
    // error. stopping is asked between pages; when it says so the download
    // ends as failed, without a notification.
    // With windowEnd the window is not moved: its end comes back there, for
    // a caller that moves it once the trades are stored.
    QList<TTradeItem> ParseApi(TAppParam &param, bool &ok, QString &error,
                               const std::function<bool()> &stopping = {}, QDateTime *windowEnd = nullptr);
    // A client of its own for a worker thread: the plugin's environment and
    // the given token. The plugin's own client belongs to its thread.
    std::unique_ptr<TTaobaoApi> NewClient(const QString &token) const;
    bool GetDeliveryCompanies(QStringList &list);
    TUserItem GetUser(const QString &nick);

    // The user-interface thread's platform actions (TbClip.cpp).
    // The trade of a trade page copied to the clipboard; TradeID 0 when the
    // clipboard holds none.
    TTradeItem ParseClip();
    // The same over given clipboard contents (plain text and HTML).
    static TTradeItem ParseClipData(const QString &text, const QString &html);
    // Reports a shipment; on failure notifies "发货操作失败：%s".
    bool Delivery(qint64 tradeId, const QString &code, const QString &company);

    // Told on the user-interface thread once an authorisation has been
    // stored; set by the screens that started one, while they are open.
    std::function<void(const QString &token, const QString &username)> OnAuthSuccess;
    // Switches the background order download on after an authorisation
    // that named an account.
    std::function<void()> ActivateTaskChecker;

private:
    QString FAuthUrl;
    // The client's success callback; any thread.
    void AuthDone(const QString &username);
    // The part of AuthDone that touches settings, database and screens.
    void StoreAuth(const QString &token, const QString &username);
    void LoadStates();
    void SaveStates();
    // Runs fn now on the plugin's thread, else queued to it.
    void OnOwnThread(std::function<void()> fn);

    std::unique_ptr<TTaobaoApi> FApi;
};
