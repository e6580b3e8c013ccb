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

// Groups of the same receiver among `rows`: each group the positions of its
// rows in `rows`, ordered by Id; groups ordered by their lowest Id. A row
// in no group has no double. Sameness chains: when A matches B by mobile and
// B matches C by street, all three are one group.
QVector<QVector<int>> FindDuplicateGroups(const QVector<TAddrKey> &rows);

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
