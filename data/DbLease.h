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
    // Extends the lease once a third of it has passed since the last take,
    // but only while it still runs: false when it has been lost, also when
    // it ran out and nobody holds it now.
    bool RenewIfDue();
    // Gives the lease up at once, so that another seat need not wait for
    // its time to run out. Not done by the destructor: a lease left behind
    // runs out by itself.
    void Release();
    // Confirms in conn's open transaction (the work's own, not the lease's
    // connection) that this holder still has the lease and its time has not
    // run out, by touching the lease row there: that row then stays locked
    // until the work commits, so no seat takes the lease between the check
    // and the commit. False when the lease has passed or run out (ErrMsg
    // says more when the database could not be asked).
    bool ConfirmOn(TykIBConn &conn);

    bool Held() const { return FHeld; }
    QString OtherHolder() const { return FOther; }
    QString ErrMsg() const { return FErrMsg; }

    // This program run on this computer: "host/user/process". Each part has
    // a value even when the environment lacks HOSTNAME, USER or LOGNAME.
    static QString SeatId();
    // A holder as the seller reads it: "host（用户 user，进程 pid）" for a
    // SeatId, any other holder as it is; empty when nothing names it.
    static QString HolderName(const QString &holder);

private:
    bool connect();
    qint64 take();
    QString committedHolder();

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
