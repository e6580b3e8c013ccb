#pragma once
// The records the platform client fills from its XML replies; the rest of
// the program sees only these, never the reply documents.
#include <QDateTime>
#include <QList>
#include <QString>

// Money as the platform sends it (yuan), kept with four fractional digits.
using TMoney = double;

struct TOrderItem {
    QString TransCode; // the trade's number, the same on every line of a trade
    QString Title;
    TMoney Price = 0;
    int Quantity = 0;
    qint64 ItemId = 0;
    QString Status;
    QString OuterID;
};

struct TTradeItem {
    qint64 TradeID = 0;
    QString SellerNick;
    QString ShopName;
    QString AuctionType;
    QString Status;
    QString BuyerNick;
    QString BuyerName; // only the clipboard reader fills it
    QString BuyerEmail;
    QString BuyerMessage;
    QDateTime Created;
    QDateTime PayTime; // invalid when the trade carries no pay time
    TMoney Payment = 0;
    TMoney TotalFee = 0;
    TMoney PostFee = 0;
    QString ShippingType;
    QString RecvName;
    QString RecvProv;
    QString RecvCity;
    QString RecvDistrict;
    QString RecvStreet;
    QString RecvMobile;
    QString RecvTel;
    QString RecvZip;
    QList<TOrderItem> Orders;
    // The other trades to the same receiver that MergeAddrList put on this
    // one; their goods lines are in Orders, but a trade without lines would
    // leave no number behind otherwise.
    QList<qint64> MergedTradeIDs;
};

struct TTradeList {
    bool ExecRet = false;
    qint64 TotalCount = 0; // the reply's total_results
    bool HasNext = false;
    QList<TTradeItem> Items;
};

struct TUserItem {
    qint64 UserId = 0;
    QString UserUid;
    QString UserName;
    QString Prov;
    QString City;
    QDateTime CreateTime;
    int Level = 0;
    int Score = 0;
};
