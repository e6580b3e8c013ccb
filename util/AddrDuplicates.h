#pragma once
// When two addresses are the same receiver. Orders, workbooks and pasted
// text bring the same person in again and again, written a little
// differently each time: "138 0000 1111" and "13800001111", a street with or
// without "浙江省杭州市" in front, full-width digits from a phone keyboard.
//
// Two addresses are the same receiver when their names agree and either
// their mobile numbers agree (digits only) or their streets agree once
// blanks, full-width forms and the province/city/district names in front
// are set aside. An empty name, mobile or street agrees with nothing.

#include <QHash>
#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// The parts of an address the comparison looks at.
struct TAddrKey {
    int Id = 0;      // CustAddrID, or any number the caller tells rows by
    QString Name;    // RecvName
    QString Mobile;  // RecvMobile
    QString Street;  // RecvAddr as stored: with or without divisions in front
};

namespace AddrMatch {
// Blanks gone, full-width forms folded, Latin letters in lower case.
QString NameKey(const QString &name);
// The digits; a country code 86 in front is dropped.
QString MobileKey(const QString &mobile);
// As NameKey, and without the province, city and district names in front.
QString StreetKey(const QString &street);
bool SameReceiver(const TAddrKey &a, const TAddrKey &b);
} // namespace AddrMatch

// The comparison's keys of one address, worked out once (all empty when the
// name is: such a row is no one's double).
struct TAddrMatchKeys {
    QString Name;
    QString Mobile;
    QString Street;
};
TAddrMatchKeys MatchKeysOf(const TAddrKey &row);

// Groups of the same receiver among `rows`: each group the positions of its
// rows in `rows`, ordered by Id; groups ordered by their lowest Id. A row
// in no group has no double. Sameness chains: when A matches B by mobile and
// B matches C by street, all three are one group.
QVector<QVector<int>> FindDuplicateGroups(const QVector<TAddrKey> &rows);
// The same with every row's keys already worked out: keys[i] of rows[i].
QVector<QVector<int>> FindDuplicateGroups(const QVector<TAddrKey> &rows, const QVector<TAddrMatchKeys> &keys);

// Works out the keys of rows handed over in batches on a thread of its own:
// reading a large book from the database and working out its keys (the
// street's divisions above all) then go on side by side.
class TAddrKeyWorker {
public:
    TAddrKeyWorker();
    ~TAddrKeyWorker();
    TAddrKeyWorker(const TAddrKeyWorker &) = delete;
    TAddrKeyWorker &operator=(const TAddrKeyWorker &) = delete;

    void Add(QVector<TAddrKey> batch);
    // Waits for the thread; every row added, in order, and its keys.
    void Finish(QVector<TAddrKey> &rows, QVector<TAddrMatchKeys> &keys);

private:
    void run();

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<QVector<TAddrKey>> FQueue;
    bool FDone = false;
    QVector<TAddrKey> FRows;
    QVector<TAddrMatchKeys> FKeys;
    std::thread FThread;
};

// Addresses known so far, asked one at a time whether a new one is already
// there (an import checks each row against the book and the rows before it).
class TAddrDupIndex {
public:
    void Reserve(int n);
    void Add(const TAddrKey &row);
    // The Id of the first address added that is the same receiver, 0 when
    // none is.
    int Find(const TAddrKey &row) const;
    int Size() const { return FRows.size(); }

private:
    struct Known {
        int Id;
        QString Mobile;
        QString Street;
        mutable QString StreetKey; // worked out when first compared
        mutable bool HaveStreetKey = false;
    };
    QVector<Known> FRows;
    QHash<QString, QVector<int>> FByName; // name key -> positions in FRows
};
