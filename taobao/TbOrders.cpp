// The plugin's order side: the download of paid trades, the courier list
// and the user query.
#include "taobao/TbPlugin.h"

#include "settings/U_Param.h"
#include "util/EventNotify.h"

namespace {

constexpr qint64 kOverlapSecs = 300;
constexpr qint64 kDaySecs = 24 * 60 * 60;
constexpr int kMaxDaysBack = 60;
// The pages of one download: 50,000 trades waiting to be shipped, far more
// than a shop has in the 60 days a window may span. A reply claiming more
// is not believed, so a platform (or whatever answers in its place) cannot
// keep the download paging, and its memory growing, for ever.
constexpr int kMaxPages = 1000;

} // namespace

std::unique_ptr<TTaobaoApi> TTbPlugin::NewClient(const QString &token) const
{
    auto api = std::make_unique<TTaobaoApi>(FApi->Env());
    api->ApplyToken(token);
    return api;
}

QList<TTradeItem> TTbPlugin::ParseApi(TAppParam &param)
{
    bool ok = false;
    QString error;
    return ParseApi(param, ok, error);
}

QList<TTradeItem> TTbPlugin::ParseApi(TAppParam &param, bool &ok, QString &error,
                                      const std::function<bool()> &stopping, QDateTime *windowEnd)
{
    ok = false;
    error.clear();
    // The download runs on the order task's thread while the plugin's client
    // serves the screens: a client of its own shares nothing with them.
    const std::unique_ptr<TTaobaoApi> api = NewClient(param.TbAccessToken());
    // Told to stop, the download leaves a request in flight at once rather
    // than when the server answers.
    api->Http().SetAbortCheck(stopping);

    const QDateTime now = QDateTime::currentDateTime();
    QDateTime start = param.TbLastOrderTime().addSecs(-kOverlapSecs);
    const QDate today = QDate::currentDate();
    if (start >= now)
        start = today.addDays(-1).startOfDay();
    else if (start.secsTo(now) > kMaxDaysBack * kDaySecs)
        start = today.addDays(-kMaxDaysBack).startOfDay();
    // The increment call serves only short windows; anything longer is
    // asked by creation time.
    const bool byCreation = start.secsTo(now) > kDaySecs;

    QList<TTradeItem> result;
    int page = 1;
    for (;;) {
        if (stopping && stopping()) {
            error = QStringLiteral("下载已中止。");
            return {};
        }
        const TTradeList list =
            byCreation ? api->GetTradesPaid(start, now, page) : api->GetTradesIncrement(start, now, page);
        if (!list.ExecRet) {
            if (stopping && stopping()) {
                error = QStringLiteral("下载已中止。");
                return {};
            }
            error = api->ErrorMsg();
            EventNotify().PostText(QStringLiteral("下载淘宝订单失败：%1").arg(error));
            return {};
        }
        QString contradiction;
        if (list.TotalCount > qint64(kMaxPages) * TTaobaoApi::PageSize)
            contradiction = QStringLiteral("淘宝回复的订单数 %1 超出一次下载的上限 %2 个，下载已停止。")
                                .arg(list.TotalCount)
                                .arg(kMaxPages * TTaobaoApi::PageSize);
        else if (list.HasNext && list.Items.isEmpty())
            contradiction = QStringLiteral("淘宝的回复前后矛盾：第 %1 页没有订单，却说还有下一页。下载已停止。").arg(page);
        else if (list.HasNext && page >= kMaxPages)
            contradiction = QStringLiteral("一次下载超过 %1 页，下载已停止。").arg(kMaxPages);
        if (!contradiction.isEmpty()) {
            error = contradiction;
            EventNotify().PostText(QStringLiteral("下载淘宝订单失败：%1").arg(error));
            return {};
        }
        result += list.Items;
        ++page;
        if (!list.HasNext)
            break;
    }

    // Only a download that saw every page moves the window on.
    if (windowEnd) {
        *windowEnd = now;
    } else {
        param.SetTbLastOrderTime(now);
        param.UpdateFile();
    }
    ok = true;
    return result;
}

bool TTbPlugin::GetDeliveryCompanies(QStringList &list)
{
    return FApi->GetDeliveryCompanies(list);
}

TUserItem TTbPlugin::GetUser(const QString &nick)
{
    TUserItem user = FApi->GetUser(nick);
    if (user.UserId == 0)
        EventNotify().PostText(QStringLiteral("操作失败：%1").arg(FApi->ErrorMsg()));
    return user;
}
