#pragma once
// Downloaded trades into the address book: trades seen before are dropped,
// trades to one receiver become one address, and each address is written
// with its goods lines.
#include "taobao/TaobaoTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class TAppParam;
class TDbLease;
class TykDataSet;
class TykIBConn;
class TxA_CustAddr;
class TxA_TransItem;
class TTbPlugin;

// Drops trades already imported (in A_TradeImported, or with goods lines in
// A_TransItem as older releases left them) and merges trades to the same
// receiver (name, street and mobile) into the first one, which then carries
// the goods lines of all of them. A trade that comes twice is taken once.
// skipped, when given, counts the trades dropped as imported before.
QList<TTradeItem> MergeAddrList(const QList<TTradeItem> &items, TykIBConn &conn, int *skipped = nullptr);

class TCustAddrCreater {
public:
    TCustAddrCreater(TykIBConn *conn, TAppParam *param);
    ~TCustAddrCreater();
    TCustAddrCreater(const TCustAddrCreater &) = delete;
    TCustAddrCreater &operator=(const TCustAddrCreater &) = delete;

    // Addresses written since creation.
    int Count() const { return FCount; }

    // Writes one trade as one address with its goods lines, and its trade
    // numbers into A_TradeImported in the same transaction. With dataSet
    // (the address book's open rows) the address row goes through it so the
    // screen shows it at once. A trade some seat has imported already is
    // left out (SkippedBefore); when that leaves nothing, false with
    // ImportedBefore(). False, with ErrorMsg naming the trade, when the
    // address or a goods line could not be written, or another seat is
    // writing the same trade right now; nothing of that trade stays then.
    bool Exec(const TTradeItem &item, TykDataSet *dataSet = nullptr);
    QString ErrorMsg() const { return FErrorMsg; }
    // Of the last Exec's trades, how many were imported before.
    int SkippedBefore() const { return FSkippedBefore; }
    // The last Exec wrote nothing because every trade of it was imported.
    bool ImportedBefore() const { return FImportedBefore; }
    // The last Exec met a trade another seat is writing and not committed
    // yet: that seat is importing the same orders now.
    bool Busy() const { return FBusy; }

    // The trade numbers (TransCode) an address carries: the trade's own and
    // those of the trades merged into it.
    static QStringList TradeNumbers(const TTradeItem &item);

private:
    enum class TMark { Written, Before, Busy };
    // Records one trade number on conn's transaction.
    TMark MarkImported(TykIBConn &conn, qint64 tradeId);
    void FillAddress(const TTradeItem &item);
    // The goods lines of item for the address id; false with FErrorMsg.
    bool InsertLines(const TTradeItem &item, int custAddrId);
    QString FailText(const TTradeItem &item, const QString &reason) const;

    TykIBConn *FIBConn;
    TAppParam *FParam;
    int FCount = 0;
    std::unique_ptr<TxA_CustAddr> FCustAddr;
    std::unique_ptr<TxA_TransItem> FTransItem;
    QString FErrorMsg;
    int FSkippedBefore = 0;
    bool FImportedBefore = false;
    bool FBusy = false;
};

// What one order download did.
struct TOrderImportResult {
    bool Ok = false;       // every page came; else Error says why
    QString Error;
    int Downloaded = 0;    // trades fetched, the retried ones included
    int Addresses = 0;     // addresses written
    int Before = 0;        // trades skipped as imported before
    QStringList Failures;  // one text per address that could not be written
    // Nothing was kept because this seat's download lease had passed to
    // another seat before the commit (Error says so).
    bool LeaseLost = false;
    // The report of the windowless command.
    QString Summary() const;
};

// One order download as the background task runs it: the plugin's ParseApi,
// the trades left over from earlier downloads fetched again, the merge, the
// addresses written on conn. Trades that cannot be written are kept in the
// settings for the next downloads (a few days at most); a kept one that is no
// longer waiting to be shipped is dropped. stopping, when it says so, ends the
// download between pages and between addresses (a failed download; nothing
// is kept). lease, when given, is confirmed in the transaction that stores the
// trades: a seat whose lease has run out rolls back instead of committing
// beside the seat that took over.
enum class TOrderImportStep {
    Merged,  // the trades are fetched and merged, nothing written yet
    Written, // the addresses are written, not yet confirmed and committed
};
TOrderImportResult ImportOrders(TTbPlugin &plugin, TykIBConn &conn, TAppParam &param,
                                const std::function<bool()> &stopping = {}, TDbLease *lease = nullptr,
                                const std::function<void(TOrderImportStep)> &onStep = {});

// What a seat says when its lease passed before its download was stored.
extern const QString kOrderLeaseLostText;
