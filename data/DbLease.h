#pragma once
// A lease on a piece of work that only one seat of a shop may do at a time
// (the order download): one A_Param row names the holder and, in the
// server's clock, until when it holds. A holder that dies stops renewing,
// and the others may take over once the time has run out.

#include "data/ykEntityFB.h"

#include <QString>

#include <memory>

class TDbLease {
public:
    // The lease lives on a connection of its own, opened from connStr: its
    // renewals must commit while the holder's work keeps a batch open on
    // the work's connection.
    TDbLease(const TykIBConnString &connStr, const QString &name, const QString &holder, int leaseSecs);
    ~TDbLease();
    TDbLease(const TDbLease &) = delete;
    TDbLease &operator=(const TDbLease &) = delete;

    // Takes the lease, or extends it when this holder has it. False when
    // another holder has it (OtherHolder says who) or the database could not
    // be asked (ErrMsg).
    bool Acquire();
    // Acquire again once a third of the lease has passed since the last
    // take; false only when the lease has been lost.
    bool RenewIfDue();
    // Gives the lease up at once, so that another seat need not wait for
    // its time to run out. Not done by the destructor: a lease left behind
    // runs out by itself.
    void Release();

    bool Held() const { return FHeld; }
    QString OtherHolder() const { return FOther; }
    QString ErrMsg() const { return FErrMsg; }

    // This program run on this computer: host, user and process.
    static QString SeatId();

private:
    bool connect();
    qint64 take();

    TykIBConnString FConnStr;
    QString FName;
    QString FHolder;
    int FLeaseSecs;
    std::unique_ptr<TykIBConn> FConn;
    bool FHeld = false;
    qint64 FTakenAtMs = 0;
    QString FOther;
    QString FErrMsg;
};
