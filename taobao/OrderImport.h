#pragma once
// Downloaded trades into the address book: trades seen before are dropped,
// trades to one receiver become one address, and each address is written
// with its goods lines.
#include "taobao/TaobaoTypes.h"

#include <QList>
#include <QString>

#include <memory>

class TAppParam;
class TykDataSet;
class TykIBConn;

// Drops trades already in A_TransItem and merges trades to the same
// receiver (name, street and mobile) into the first one.
QList<TTradeItem> MergeAddrList(const QList<TTradeItem> &items, TykIBConn &conn);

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

private:
    TykIBConn *FIBConn;
    TAppParam *FParam;
    int FCount = 0;
    QString FErrorMsg;
};
