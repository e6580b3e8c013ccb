/*
 * Gives typed access to records whose values are kept by position in the base class. The accessors
 * hold no data of their own: a getter reads one index as a text, number, date-time or byte array,
 * and its setter writes the same index. Those indexes are the order of the AddField calls in the
 * matching constructor in data/Entities.cpp, so the two files have to be changed together. The
 * compiler cannot notice a mismatch, because an index is a plain number.
 */
#pragma once
// Entity records of the tables in UserData.fdb: one class per table, one
// typed accessor pair per column, in column order.

#include "data/ykEntityFB.h"

#include <QDateTime>

// One address with its receiver, sender and waybill fields, at indexes 0 to 27. For example,
// DeliveryCode is the 24th AddField call of the constructor and is therefore read at index 23.
class TxA_CustAddr : public TykEntityFB {
public:
    // The connection may be left out, so a record can be made and filled before any database is at
    // hand.
    explicit TxA_CustAddr(TykIBConn *AIBConn = nullptr);
    int CustAddrID() const { return intAt(0); }
    void SetCustAddrID(int v) { setAt(0, v); }
    QString OwnerType() const { return textAt(1); }
    void SetOwnerType(const QString &v) { setAt(1, v); }
    int ALabel() const { return intAt(2); }
    void SetALabel(int v) { setAt(2, v); }
    QString CustCode() const { return textAt(3); }
    void SetCustCode(const QString &v) { setAt(3, v); }
    QString CorpName() const { return textAt(4); }
    void SetCorpName(const QString &v) { setAt(4, v); }
    QString RecvName() const { return textAt(5); }
    void SetRecvName(const QString &v) { setAt(5, v); }
    QString RecvMobile() const { return textAt(6); }
    void SetRecvMobile(const QString &v) { setAt(6, v); }
    QString RecvTel() const { return textAt(7); }
    void SetRecvTel(const QString &v) { setAt(7, v); }
    QString RecvZip() const { return textAt(8); }
    void SetRecvZip(const QString &v) { setAt(8, v); }
    QString RecvCountry() const { return textAt(9); }
    void SetRecvCountry(const QString &v) { setAt(9, v); }
    QString RecvProv() const { return textAt(10); }
    void SetRecvProv(const QString &v) { setAt(10, v); }
    QString RecvCity() const { return textAt(11); }
    void SetRecvCity(const QString &v) { setAt(11, v); }
    QString RecvDistrict() const { return textAt(12); }
    void SetRecvDistrict(const QString &v) { setAt(12, v); }
    QString RecvAddr() const { return textAt(13); }
    void SetRecvAddr(const QString &v) { setAt(13, v); }
    QString F1() const { return textAt(14); }
    void SetF1(const QString &v) { setAt(14, v); }
    QString F2() const { return textAt(15); }
    void SetF2(const QString &v) { setAt(15, v); }
    QString F3() const { return textAt(16); }
    void SetF3(const QString &v) { setAt(16, v); }
    QString F4() const { return textAt(17); }
    void SetF4(const QString &v) { setAt(17, v); }
    QString F5() const { return textAt(18); }
    void SetF5(const QString &v) { setAt(18, v); }
    QString F6() const { return textAt(19); }
    void SetF6(const QString &v) { setAt(19, v); }
    QString BuyerMessage() const { return textAt(20); }
    void SetBuyerMessage(const QString &v) { setAt(20, v); }
    QString SellerMemo() const { return textAt(21); }
    void SetSellerMemo(const QString &v) { setAt(21, v); }
    int SellerFlag() const { return intAt(22); }
    void SetSellerFlag(int v) { setAt(22, v); }
    QString DeliveryCode() const { return textAt(23); }
    void SetDeliveryCode(const QString &v) { setAt(23, v); }
    int ReportID() const { return intAt(24); }
    void SetReportID(int v) { setAt(24, v); }
    QString SenderName() const { return textAt(25); }
    void SetSenderName(const QString &v) { setAt(25, v); }
    QString SenderCode() const { return textAt(26); }
    void SetSenderCode(const QString &v) { setAt(26, v); }
    QDateTime CTime() const { return dateTimeAt(27); }
    void SetCTime(const QDateTime &v) { setAt(27, v); }
};

// One goods line of an address. CustAddrID is what ties it to its A_CustAddr row, so moving a line
// to another address means changing this column and not the line's own key, TransItemID.
class TxA_TransItem : public TykEntityFB {
public:
    explicit TxA_TransItem(TykIBConn *AIBConn = nullptr);
    int TransItemID() const { return intAt(0); }
    void SetTransItemID(int v) { setAt(0, v); }
    int CustAddrID() const { return intAt(1); }
    void SetCustAddrID(int v) { setAt(1, v); }
    QString TransCode() const { return textAt(2); }
    void SetTransCode(const QString &v) { setAt(2, v); }
    QString ItemID() const { return textAt(3); }
    void SetItemID(const QString &v) { setAt(3, v); }
    QString OuterID() const { return textAt(4); }
    void SetOuterID(const QString &v) { setAt(4, v); }
    QString Title() const { return textAt(5); }
    void SetTitle(const QString &v) { setAt(5, v); }
    // Amounts pass through double here, so compare sums of them with a tolerance or after
    // rounding.
    double Price() const { return floatAt(6); }
    void SetPrice(double v) { setAt(6, v); }
    int Quantity() const { return intAt(7); }
    void SetQuantity(int v) { setAt(7, v); }
    double Payment() const { return floatAt(8); }
    void SetPayment(double v) { setAt(8, v); }
    QDateTime CTime() const { return dateTimeAt(9); }
    void SetCTime(const QDateTime &v) { setAt(9, v); }
    QDateTime DeliveryTime() const { return dateTimeAt(10); }
    void SetDeliveryTime(const QDateTime &v) { setAt(10, v); }
};

// A delivery company as a code and a name under a numeric key.
class TxA_DeliveryCompany : public TykEntityFB {
public:
    explicit TxA_DeliveryCompany(TykIBConn *AIBConn = nullptr);
    int CompanyID() const { return intAt(0); }
    void SetCompanyID(int v) { setAt(0, v); }
    QString CompCode() const { return textAt(1); }
    void SetCompCode(const QString &v) { setAt(1, v); }
    QString CompName() const { return textAt(2); }
    void SetCompName(const QString &v) { setAt(2, v); }
};

// A named setting whose value may be a text, a number or bytes, each in a column of its own.
// TDbLease keeps its leases in the same table with its own SQL: there ValueText is the holder and
// ValueFloat the end of the lease in days since 1899-12-30. Code that saves settings must not
// overwrite those rows.
class TxA_Param : public TykEntityFB {
public:
    explicit TxA_Param(TykIBConn *AIBConn = nullptr);
    int ParamID() const { return intAt(0); }
    void SetParamID(int v) { setAt(0, v); }
    QString ParamCode() const { return textAt(1); }
    void SetParamCode(const QString &v) { setAt(1, v); }
    QString ValueText() const { return textAt(2); }
    void SetValueText(const QString &v) { setAt(2, v); }
    double ValueFloat() const { return floatAt(3); }
    void SetValueFloat(double v) { setAt(3, v); }
    // The bytes come back undecoded; whoever stored them has to know their format.
    QByteArray ValueBlob() const { return bytesAt(4); }
    void SetValueBlob(const QByteArray &v) { setAt(4, v); }
};

// Kinds of template rows (RptType) in A_Report.
inline constexpr int kUserTemplate = 1;  // the user's templates, listed in menus
// RptType tells the two kinds apart within one table, so a query for the user's menu has to filter
// on it or the seed row would be listed too.
inline constexpr int kSeedTemplate = 10; // the template every new one is copied from

// A print template: its name, sort number and sender fields, with the template itself as bytes in
// Content. RptType holds one of the kinds above.
class TxA_Report : public TykEntityFB {
public:
    explicit TxA_Report(TykIBConn *AIBConn = nullptr);
    int ReportID() const { return intAt(0); }
    void SetReportID(int v) { setAt(0, v); }
    int RptType() const { return intAt(1); }
    void SetRptType(int v) { setAt(1, v); }
    QString RptName() const { return textAt(2); }
    void SetRptName(const QString &v) { setAt(2, v); }
    int ASort() const { return intAt(3); }
    void SetASort(int v) { setAt(3, v); }
    QString SenderName() const { return textAt(4); }
    void SetSenderName(const QString &v) { setAt(4, v); }
    QString SenderCode() const { return textAt(5); }
    void SetSenderCode(const QString &v) { setAt(5, v); }
    QDateTime CTime() const { return dateTimeAt(6); }
    void SetCTime(const QDateTime &v) { setAt(6, v); }
    // Index 7 is registered as kind '5' in the constructor, so the template is handled as raw
    // bytes and no character set conversion is applied by this accessor.
    QByteArray Content() const { return bytesAt(7); }
    void SetContent(const QByteArray &v) { setAt(7, v); }
};
