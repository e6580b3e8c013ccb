#include "taobao/OrderImport.h"

#include "data/DbLease.h"
#include "data/Entities.h"
#include "settings/U_Param.h"
#include "taobao/TbPlugin.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <ibase.h>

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

bool IsImported(TykIBConn &conn, qint64 tradeId)
{
    FbStatement st(&conn.Database());
    st.Prepare(QStringLiteral("SELECT COUNT(*) FROM A_TradeImported WHERE TradeID = ?"));
    st.SetParam(0, tradeId);
    st.Execute();
    const bool found = st.Next() && st.Value(0).toInt() > 0;
    st.Close();
    return found;
}

} // namespace

const QString kOrderLeaseLostText =
    QStringLiteral("订单下载的租约已过期，本次下载没有保存，将由持有租约的电脑完成。");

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
        // Older releases left only the goods lines behind.
        if ((trade.TradeID != 0 && IsImported(conn, trade.TradeID))
            || transItem.Exists(QStringLiteral("(TransCode = :TransCode)"), {QString::number(trade.TradeID)})) {
            ++before;
            continue;
        }
        const QString key = ReceiverKey(trade);
        const auto it = byReceiver.constFind(key);
        if (it != byReceiver.constEnd()) {
            // Every line of every trade goes on the one address: dropping
            // any would leave goods off the packing list.
            result[*it].Orders += trade.Orders;
            if (trade.TradeID != 0)
                result[*it].MergedTradeIDs << trade.TradeID;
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
    for (qint64 id : item.MergedTradeIDs)
        if (id != 0 && !numbers.contains(QString::number(id)))
            numbers << QString::number(id);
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

TCustAddrCreater::TMark TCustAddrCreater::MarkImported(TykIBConn &conn, qint64 tradeId)
{
    try {
        FbStatement st(&conn.Database());
        st.Prepare(QStringLiteral("INSERT INTO A_TradeImported (TradeID) VALUES (?)"));
        st.SetParam(0, tradeId);
        st.Execute();
        st.Close();
        return TMark::Written;
    } catch (const EDatabaseError &e) {
        if (e.GdsCode() != isc_unique_key_violation && e.GdsCode() != isc_no_dup && !e.LockConflict())
            throw;
    }
    // The key is taken: by a committed import, or by one still being
    // written on another seat, which may yet roll back. Only the first is
    // a trade to leave out; the other one is asked for again later.
    return IsImported(conn, tradeId) ? TMark::Before : TMark::Busy;
}

bool TCustAddrCreater::Exec(const TTradeItem &original, TykDataSet *dataSet)
{
    FErrorMsg.clear();
    FSkippedBefore = 0;
    FImportedBefore = false;
    FBusy = false;
    TykIBConn *conn = dataSet && dataSet->Database() ? dataSet->Database() : FIBConn;
    // The address, its goods lines and its trade numbers are kept together
    // or not at all.
    TykBatchScope scope(conn);
    if (!scope.Active()) {
        FErrorMsg = FailText(original, scope.ErrMsg());
        return false;
    }
    // The trade numbers first: the database, not the seats' lease, decides
    // which seat imports a trade, and a trade that lost leaves no address.
    TTradeItem item = original;
    QSet<QString> before;
    try {
        for (const QString &number : TradeNumbers(original)) {
            const qint64 id = number.toLongLong();
            if (id <= 0)
                continue;
            const TMark mark = MarkImported(*conn, id);
            if (mark == TMark::Before) {
                before.insert(number);
            } else if (mark == TMark::Busy) {
                scope.Rollback();
                FBusy = true;
                FErrorMsg = FailText(original, QStringLiteral("另一台电脑正在导入这个订单"));
                return false;
            }
        }
    } catch (const EDatabaseError &e) {
        scope.Rollback();
        FErrorMsg = FailText(original, e.Message());
        return false;
    }
    if (!before.isEmpty()) {
        FSkippedBefore = int(before.size());
        if (before.contains(QString::number(item.TradeID)))
            item.TradeID = 0;
        item.MergedTradeIDs.removeIf([&before](qint64 id) { return before.contains(QString::number(id)); });
        item.Orders.removeIf([&before](const TOrderItem &line) { return before.contains(line.TransCode); });
        if (TradeNumbers(item).isEmpty()) {
            scope.Rollback();
            FImportedBefore = true;
            FErrorMsg = QStringLiteral("订单 %1 已导入过").arg(QStringList(before.values()).join(QStringLiteral("、")));
            return false;
        }
    }
    FillAddress(item);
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
                                const std::function<bool()> &stopping, TDbLease *lease,
                                const std::function<void(TOrderImportStep)> &onStep)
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
    if (onStep)
        onStep(TOrderImportStep::Merged);
    TykBatchScope batch(&conn);
    TCustAddrCreater creater(&conn, &param);
    QList<int> written;
    for (int i = 0; i < merged.size(); ++i) {
        // Writing many thousands of addresses can outlast the lease; the
        // check renews it like the pages do.
        if (stopping && stopping()) {
            batch.Rollback();
            param.Refresh();
            r.Ok = false;
            r.Error = QStringLiteral("下载已中断，本次下载没有保存。");
            return r;
        }
        const bool ok = creater.Exec(merged[i]);
        r.Before += creater.SkippedBefore();
        if (ok) {
            written << i;
            continue;
        }
        if (creater.ImportedBefore())
            continue;
        if (creater.Busy()) {
            // A seat stalled while writing this window holds its trades
            // until it commits or rolls back; the window stays where it is,
            // and the next download sees how that ended.
            batch.Rollback();
            param.Refresh();
            r.Ok = false;
            r.Error = QStringLiteral("另一台电脑正在保存同一批订单，本次下载没有保存，下次下载时再试。");
            r.Addresses = 0;
            return r;
        }
        r.Failures << creater.ErrorMsg();
        keepForRetry(merged[i], creater.ErrorMsg());
    }
    if (onStep)
        onStep(TOrderImportStep::Written);
    // The window and the trades to fetch again go in the same commit.
    param.SetTbLastOrderTime(windowEnd);
    param.SetTbRetryTradeList(pending);
    QString paramError;
    try {
        param.UpdateFile();
    } catch (const EykError &e) {
        paramError = e.message();
    }
    // A seat that stalled past its lease (stopped, its lid closed) may have
    // been overtaken by another seat downloading the same window; the trade
    // numbers keep the two from doubling any trade, and this keeps the
    // window and the retry list from going back and forth between them.
    if (paramError.isEmpty() && lease && batch.Active() && !lease->ConfirmOn(conn)) {
        if (!lease->ErrMsg().isEmpty())
            Logger().Warn(QStringLiteral("无法确认订单下载的租约：%1").arg(lease->ErrMsg()));
        batch.Rollback();
        param.Refresh();
        r.Ok = false;
        r.LeaseLost = true;
        r.Error = kOrderLeaseLostText;
        r.Addresses = 0;
        return r;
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
