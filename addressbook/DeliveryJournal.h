#pragma once
// Shipments the platform has accepted, kept on disk until their marks (the
// goods line's DeliveryTime, the address's label) are stored. The platform
// refuses a trade it has shipped, so a mark that is lost would make the row
// look unshipped for ever; one that waits here is written at the next
// chance (the next start of the address book, the next 批量发货).
#include <QDateTime>
#include <QList>
#include <QString>

class TykIBConn;

struct TDeliveryMark {
    qint64 TradeID = 0;
    int TransItemID = 0;  // the goods line that gets DeliveryTime
    int CustAddrID = 0;
    QDateTime Time;
    int Label = -1;       // the address's label after shipping; -1 leaves it
    bool operator==(const TDeliveryMark &o) const
    {
        return TradeID == o.TradeID && TransItemID == o.TransItemID && CustAddrID == o.CustAddrID &&
               Time == o.Time && Label == o.Label;
    }
};

class TDeliveryJournal {
public:
    // The journal of the database conn works on (one file serves every
    // database this user opens; each keeps to its own lines). The default
    // file is DeliveryJournal.txt in the Brivane folder of the documents,
    // beside the database.
    explicit TDeliveryJournal(const TykIBConn &conn, const QString &fileName = QString());

    // Appends the mark and flushes it to the disk before returning; false
    // with ErrorMsg when it could not be written.
    bool Add(const TDeliveryMark &mark);
    // This database's marks not yet stored, oldest first. A damaged line is
    // skipped; the file is read up to a bounded size.
    QList<TDeliveryMark> Pending() const;
    // Forgets these marks (they are stored); false with ErrorMsg when the
    // file could not be rewritten (the marks then come again: writing them
    // twice changes nothing).
    bool Remove(const QList<TDeliveryMark> &marks);
    // Stores marks (all pending ones when not given) in one transaction on
    // conn, then forgets them. A goods line that has its time already keeps
    // it; rows deleted meanwhile are skipped. False with ErrorMsg when the
    // transaction failed; the marks stay then.
    bool Store(TykIBConn &conn, const QList<TDeliveryMark> &marks);
    bool StorePending(TykIBConn &conn) { return Store(conn, Pending()); }

    QString ErrorMsg() const { return FErrorMsg; }
    QString FileName() const { return FFileName; }

    // "订单 1、2、3" for a message.
    static QString TradesText(const QList<TDeliveryMark> &marks);

private:
    QString FFileName;
    QString FDbKey;
    QString FErrorMsg;
};
