#include "taobao/OrderImport.h"

#include "data/Entities.h"
#include "settings/U_Param.h"
#include "taobao/TbPlugin.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

// A trade that has failed since this many days (fetched or written) leaves
// the retry list: one the platform refuses for good would be asked for at
// every download, and the seller has seen its failure by then.
constexpr qint64 kRetryGiveUpDays = 3;

// Name, street and mobile compared exactly; the separator cannot occur in
// text the platform sends, so two different triples never give one key.
QString ReceiverKey(const TTradeItem &t)
{
    return t.RecvName + QChar(0x1F) + t.RecvStreet + QChar(0x1F) + t.RecvMobile;
}

} // namespace

QList<TTradeItem> MergeAddrList(const QList<TTradeItem> &items, TykIBConn &conn, int *skipped)
{
    QList<TTradeItem> result;
    QHash<QString, int> byReceiver;
    QSet<qint64> seen;
    TxA_TransItem transItem(&conn);
    int before = 0;
    for (const TTradeItem &trade : items) {
        // Pages fetched while trades change can hand the same trade twice.
        if (trade.TradeID != 0 && seen.contains(trade.TradeID))
            continue;
        seen.insert(trade.TradeID);
        if (transItem.Exists(QStringLiteral("(TransCode = :TransCode)"), {QString::number(trade.TradeID)})) {
            ++before;
            continue;
        }
        const QString key = ReceiverKey(trade);
        const auto it = byReceiver.constFind(key);
        if (it != byReceiver.constEnd()) {
            // Every line of every trade goes on the one address: dropping
            // any would leave goods off the packing list.
            result[*it].Orders += trade.Orders;
        } else {
            byReceiver.insert(key, int(result.size()));
            result << trade;
        }
    }
    if (skipped)
        *skipped = before;
    return result;
}

TCustAddrCreater::TCustAddrCreater(TykIBConn *conn, TAppParam *param)
    : FIBConn(conn),
      FParam(param),
      FCustAddr(std::make_unique<TxA_CustAddr>(conn)),
      FTransItem(std::make_unique<TxA_TransItem>(conn))
{
}

TCustAddrCreater::~TCustAddrCreater() = default;

QStringList TCustAddrCreater::TradeNumbers(const TTradeItem &item)
{
    QStringList numbers;
    if (item.TradeID != 0)
        numbers << QString::number(item.TradeID);
    for (const TOrderItem &line : item.Orders)
        if (!line.TransCode.isEmpty() && !numbers.contains(line.TransCode))
            numbers << line.TransCode;
    return numbers;
}

QString TCustAddrCreater::FailText(const TTradeItem &item, const QString &reason) const
{
    QStringList numbers = TradeNumbers(item);
    if (numbers.isEmpty())
        numbers << QStringLiteral("0");
    return QStringLiteral("订单 %1 导入失败：%2").arg(numbers.join(QStringLiteral("、")), reason.trimmed());
}

void TCustAddrCreater::FillAddress(const TTradeItem &item)
{
    TxA_CustAddr &a = *FCustAddr;
    a.Clear();
    a.SetCustCode(item.BuyerNick);
    a.SetCorpName(item.BuyerName);
    a.SetRecvName(item.RecvName);
    a.SetRecvMobile(item.RecvMobile);
    a.SetRecvTel(item.RecvTel);
    a.SetRecvZip(item.RecvZip);
    a.SetRecvProv(item.RecvProv);
    a.SetRecvCity(item.RecvCity);
    a.SetRecvDistrict(item.RecvDistrict);
    a.SetRecvAddr(item.RecvStreet);
    if (FParam && FParam->TbLabelCreateEnabled())
        a.SetALabel(FParam->TbLabelCreateIndex());
    a.SetCTime(QDateTime::currentDateTime());
}

bool TCustAddrCreater::InsertLines(const TTradeItem &item, int custAddrId)
{
    // An address without a receiver is a half-filled trade; its goods would
    // hang on a row nobody can ship to.
    if (item.RecvName.isEmpty())
        return true;
    TxA_TransItem &t = *FTransItem;
    for (const TOrderItem &line : item.Orders) {
        t.Clear();
        t.SetCustAddrID(custAddrId);
        t.SetTransCode(line.TransCode);
        t.SetOuterID(line.OuterID);
        t.SetTitle(line.Title);
        t.SetPrice(line.Price);
        t.SetQuantity(line.Quantity);
        if (line.ItemId > 0)
            t.SetItemID(QString::number(line.ItemId));
        t.SetCTime(QDateTime::currentDateTime());
        if (!t.Insert(false)) {
            FErrorMsg = FailText(item, t.ErrMsg());
            return false;
        }
    }
    return true;
}

bool TCustAddrCreater::Exec(const TTradeItem &item, TykDataSet *dataSet)
{
    FErrorMsg.clear();
    FillAddress(item);
    TykIBConn *conn = dataSet && dataSet->Database() ? dataSet->Database() : FIBConn;
    // The address and its goods lines are kept together or not at all.
    TykBatchScope scope(conn);
    if (!scope.Active()) {
        FErrorMsg = FailText(item, scope.ErrMsg());
        return false;
    }
    int id = 0;
    bool rowAppended = false;
    if (dataSet) {
        try {
            dataSet->Append();
            rowAppended = true;
            FCustAddr->SetObject(*dataSet, true);
            // A row set without a generator leaves the key to us.
            const int keyField = dataSet->FindField(QStringLiteral("CustAddrID"));
            if (keyField >= 0 && !dataSet->FieldValue(keyField).isValid())
                dataSet->SetFieldValue(keyField, FCustAddr->GetGenValue());
            dataSet->Post();
            FCustAddr->GetObject(*dataSet);
            id = FCustAddr->CustAddrID();
        } catch (const EykError &e) {
            scope.Rollback();
            if (rowAppended && dataSet->State() == TykDataSetState::Insert)
                dataSet->Cancel();
            FErrorMsg = FailText(item, e.message());
            return false;
        }
    } else {
        if (!FCustAddr->Insert(false)) {
            FErrorMsg = FailText(item, FCustAddr->ErrMsg());
            return false;
        }
        id = FCustAddr->CustAddrID();
    }
    bool ok = InsertLines(item, id);
    if (ok && !scope.Commit()) {
        FErrorMsg = FailText(item, scope.ErrMsg());
        ok = false;
    }
    if (!ok) {
        scope.Rollback();
        // The screen must not show an address the database no longer has.
        if (dataSet && dataSet->Locate(QStringLiteral("CustAddrID"), id)) {
            try {
                dataSet->Delete();
            } catch (const EykError &) {
                // The row is gone from the database already; only the
                // screen's copy was left.
            }
        }
        return false;
    }
    ++FCount;
    return true;
}

QString TOrderImportResult::Summary() const
{
    return QStringLiteral("新订单 %1 个，合并 %2 个，已导入过 %3 个").arg(Downloaded).arg(Addresses).arg(Before);
}

TOrderImportResult ImportOrders(TTbPlugin &plugin, TykIBConn &conn, TAppParam &param,
                                const std::function<bool()> &stopping)
{
    TOrderImportResult r;
    // The window moves on in the commit that stores the trades: moved
    // before, a run that ends in between (killed, power gone) would leave
    // the trades behind a window that never looks at them again.
    QDateTime windowEnd;
    QList<TTradeItem> trades = plugin.ParseApi(param, r.Ok, r.Error, stopping, &windowEnd);
    if (!r.Ok)
        return r;

    // Trades that could not be written last time lie behind the window now;
    // each is asked for by its number. One shipped or closed meanwhile is
    // not the address book's any more; one that cannot be fetched stays on
    // the list, for a few days.
    using TRetry = TAppParam::TRetryTrade;
    QList<TRetry> pending;
    const QList<TRetry> retry = param.TbRetryTradeList();
    QHash<qint64, QDate> since;
    for (const TRetry &t : retry)
        since.insert(t.TradeID, t.Since);
    auto keepOrGiveUp = [&pending](const TRetry &t, const QString &why) {
        if (t.Since.daysTo(QDate::currentDate()) < kRetryGiveUpDays) {
            pending << t;
            return;
        }
        Logger().Warn(QStringLiteral("订单 %1 自 %2 起一直无法导入，不再重试：%3")
                          .arg(t.TradeID)
                          .arg(t.Since.toString(QStringLiteral("yyyy-MM-dd")), why));
    };
    if (!retry.isEmpty()) {
        QSet<qint64> have;
        for (const TTradeItem &t : std::as_const(trades))
            have.insert(t.TradeID);
        const std::unique_ptr<TTaobaoApi> api = plugin.NewClient(param.TbAccessToken());
        api->Http().SetAbortCheck(stopping);
        for (const TRetry &entry : retry) {
            if (have.contains(entry.TradeID))
                continue;
            if (stopping && stopping()) {
                pending << entry;
                continue;
            }
            const TTradeItem t = api->GetTradeInfo(entry.TradeID);
            if (t.TradeID != entry.TradeID)
                keepOrGiveUp(entry, api->ErrorMsg());
            else if (t.Status == TTaobaoApi::PaidStatus)
                trades << t;
            else
                Logger().Info(QStringLiteral("订单 %1 已不是等待发货的订单（%2），不再导入").arg(entry.TradeID).arg(t.Status));
        }
    }
    r.Downloaded = int(trades.size());

    const QList<TTradeItem> merged = MergeAddrList(trades, conn, &r.Before);
    auto keepForRetry = [&pending, &since, &keepOrGiveUp](const TTradeItem &item, const QString &why) {
        for (const QString &number : TCustAddrCreater::TradeNumbers(item)) {
            const qint64 id = number.toLongLong();
            if (id <= 0 || std::any_of(pending.cbegin(), pending.cend(), [id](const TRetry &t) { return t.TradeID == id; }))
                continue;
            keepOrGiveUp({id, since.value(id, QDate::currentDate())}, why);
        }
    };
    // One commit for the whole download: a commit per address costs a disk
    // flush each. Every address still has a savepoint of its own, so one
    // that fails takes only itself back.
    TykBatchScope batch(&conn);
    TCustAddrCreater creater(&conn, &param);
    QList<int> written;
    for (int i = 0; i < merged.size(); ++i) {
        if (creater.Exec(merged[i])) {
            written << i;
            continue;
        }
        r.Failures << creater.ErrorMsg();
        keepForRetry(merged[i], creater.ErrorMsg());
    }
    // The window and the trades to fetch again go in the same commit.
    param.SetTbLastOrderTime(windowEnd);
    param.SetTbRetryTradeList(pending);
    QString paramError;
    try {
        param.UpdateFile();
    } catch (const EykError &e) {
        paramError = e.message();
    }
    if (!paramError.isEmpty() || (batch.Active() && !batch.Commit())) {
        const QString why = paramError.isEmpty() ? batch.ErrMsg() : paramError;
        batch.Rollback();
        // The window stays where it was, so the next download asks for
        // every one of these trades again.
        param.Refresh();
        for (int i : std::as_const(written))
            r.Failures << QStringLiteral("订单 %1 导入失败：%2")
                              .arg(TCustAddrCreater::TradeNumbers(merged[i]).join(QStringLiteral("、")), why);
        written.clear();
    }
    r.Addresses = int(written.size());
    return r;
}
