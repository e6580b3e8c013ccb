#pragma once
// Duplicate addresses in the database: finding every group of the same
// receiver in the address book, and merging a group into its oldest row.

#include "util/AddrDuplicates.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVector>

class TykIBConn;

// The matching parts of every address (CustAddrID, RecvName, RecvMobile,
// RecvAddr). False with the engine's reason in `error`.
bool LoadAddressKeys(TykIBConn *conn, QVector<TAddrKey> &keys, QString &error);

// An index of the address book as it is now, for checking new rows against.
bool LoadAddressIndex(TykIBConn *conn, TAddrDupIndex &index, QString &error);

// One address of a group, with what the list of groups shows of it.
struct TDupAddress {
    int Id = 0;
    QString Name;
    QString Mobile;
    QString Tel;
    QString Province;
    QString City;
    QString District;
    QString Street;
    QString DeliveryCode;
    QDateTime CTime;
    int Items = 0; // goods lines (A_TransItem)
};

using TDupGroup = QVector<TDupAddress>; // ordered by Id; the first is kept

// Every group of the same receiver in the book, ordered by lowest Id.
bool FindDuplicateAddresses(TykIBConn *conn, QVector<TDupGroup> &groups, QString &error);

struct TMergeResult {
    bool Ok = false;
    int KeptId = 0;
    QList<int> Deleted;
    int ItemsMoved = 0;
    QString Error; // why nothing was changed
};

// Merges the addresses with these Ids into the one with the lowest Id: its
// empty fields take the others' values (in Id order), the others' goods
// lines move to it, and the others are deleted. One transaction: on any
// failure nothing is changed. Refused when two rows carry different waybill
// numbers, since one of them would be lost.
TMergeResult MergeAddresses(const QList<int> &ids, TykIBConn *conn = nullptr);
