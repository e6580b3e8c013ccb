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
class TykDataSet;
class TykIBConn;
class TxA_CustAddr;
class TxA_TransItem;
class TTbPlugin;

// Drops trades already in A_TransItem and merges trades to the same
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

    // Writes one trade as one address with its goods lines. With dataSet
    // (the address book's open rows) the address row goes through it so the
    // screen shows it at once. False, with ErrorMsg naming the trade, when
    // the address or a goods line could not be written; nothing of that
    // trade stays then.
    bool Exec(const TTradeItem &item, TykDataSet *dataSet = nullptr);
    QString ErrorMsg() const { return FErrorMsg; }

    // The trade numbers (TransCode) an address carries: the trade's own and
    // those of the trades merged into it.
    static QStringList TradeNumbers(const TTradeItem &item);

private:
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
};

// What one order download did.
struct TOrderImportResult {
    bool Ok = false;       // every page came; else Error says why
    QString Error;
    int Downloaded = 0;    // trades fetched, the retried ones included
    int Addresses = 0;     // addresses written
    int Before = 0;        // trades skipped as imported before
    QStringList Failures;  // one text per address that could not be written
    // The report of the windowless command.
    QString Summary() const;
};

// One order download as the background task runs it: the plugin's ParseApi,
// the trades left over from earlier downloads fetched again, the merge, the
// addresses written on conn. Trades that cannot be written are kept in the
// settings for the next downloads (a few days at most); a kept one that is no
// longer waiting to be shipped is dropped. stopping, when it says so, ends the
// download between pages (a failed download).
TOrderImportResult ImportOrders(TTbPlugin &plugin, TykIBConn &conn, TAppParam &param,
                                const std::function<bool()> &stopping = {});
