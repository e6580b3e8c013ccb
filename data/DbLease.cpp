#include "data/DbLease.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>

#include <ibase.h>

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

// Days since 1899-12-30 in the server's clock: the unit the settings keep
// date-times in, so the row reads as a date-time there too. Only the server's
// clock counts, whatever the seats' clocks say.
const QString kNowDays = QStringLiteral(
    "(CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO CURRENT_TIMESTAMP) AS DOUBLE PRECISION)"
    " / 86400000)");

// A holder that was a program on this computer which is no longer running:
// it was killed or crashed, and its lease need not be waited out. A holder
// on another computer, or one whose process still runs (or whose number is
// in use again), is left to the lease's time.
bool holderIsGoneFromThisComputer(const QString &holder)
{
    const QStringList mine = TDbLease::SeatId().split(QLatin1Char('/'));
    const QStringList theirs = holder.split(QLatin1Char('/'));
    if (theirs.size() != 3 || mine.size() != 3 || theirs[0] != mine[0] || theirs[1] != mine[1])
        return false;
    bool ok = false;
    const qint64 pid = theirs[2].toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
        return false;
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

} // namespace

TDbLease::TDbLease(const TykIBConnString &connStr, const QString &name, const QString &holder, int leaseSecs)
    : FConnStr(connStr), FName(name), FHolder(holder), FLeaseSecs(leaseSecs)
{
}

TDbLease::~TDbLease() = default;

QString TDbLease::SeatId()
{
    // A service or a script may run with a bare environment; the holder must
    // still name a computer and a user, both for the other seats and for
    // recognising a holder of this computer that is gone.
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty())
        host = qEnvironmentVariable("HOSTNAME");
    if (host.isEmpty())
        host = QStringLiteral("localhost");
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty()) {
        if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
            user = QString::fromLocal8Bit(pw->pw_name);
        else
            user = QStringLiteral("uid%1").arg(::geteuid());
    }
    // The parts are split at '/' again: none may carry one.
    host.replace(QLatin1Char('/'), QLatin1Char('_'));
    user.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("%1/%2/%3").arg(host, user).arg(QCoreApplication::applicationPid());
}

QString TDbLease::HolderName(const QString &holder)
{
    const QString h = holder.trimmed();
    const QStringList parts = h.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return h;
    const QString host = parts[0].trimmed(), user = parts[1].trimmed(), pid = parts[2].trimmed();
    QStringList details;
    if (!user.isEmpty())
        details << QStringLiteral("用户 %1").arg(user);
    if (!pid.isEmpty())
        details << QStringLiteral("进程 %1").arg(pid);
    if (details.isEmpty())
        return host;
    return QStringLiteral("%1（%2）").arg(host.isEmpty() ? QStringLiteral("未知主机") : host,
                                       details.join(QStringLiteral("，")));
}

bool TDbLease::connect()
{
    if (FConn && FConn->Connected())
        return true;
    FConn = std::make_unique<TykIBConn>(FConnStr);
    if (FConn->ConnectDB(true))
        return true;
    FErrMsg = FConn->ErrMsg();
    FConn.reset();
    return false;
}

// Rows the taking update changed: 1 when this holder has the lease now.
qint64 TDbLease::take()
{
    FbStatement st(&FConn->Database());
    // One statement decides: of two seats asking at once, the engine lets
    // one update the row and the other finds it taken (or in use: a lock
    // conflict, which is the same answer).
    st.Prepare(QStringLiteral("UPDATE A_Param SET ValueText = :Holder, ValueFloat = %1 + :Days"
                              " WHERE ParamID = (SELECT MIN(ParamID) FROM A_Param WHERE ParamCode = :Name)"
                              " AND (ValueText = :Holder OR ValueText IS NULL OR ValueText = ''"
                              " OR ValueFloat IS NULL OR ValueFloat < %1)")
                   .arg(kNowDays));
    st.SetParamByName(QStringLiteral("Holder"), FHolder);
    st.SetParamByName(QStringLiteral("Days"), double(FLeaseSecs) / 86400.0);
    st.SetParamByName(QStringLiteral("Name"), FName);
    st.Execute();
    const qint64 n = st.AffectedRows();
    st.Close();
    return n;
}

bool TDbLease::Acquire()
{
    FErrMsg.clear();
    FOther.clear();
    FHeld = false;
    if (!connect())
        return false;
    try {
        qint64 n = take();
        if (n == 0) {
            FbStatement st(&FConn->Database());
            st.Prepare(QStringLiteral("SELECT FIRST 1 ValueText FROM A_Param WHERE ParamCode = ? ORDER BY ParamID"));
            st.SetParam(0, FName);
            st.Execute();
            const bool exists = st.Next();
            FOther = exists ? st.Value(0).toString() : QString();
            st.Close();
            // Only with the local file: it serves this computer alone, so a
            // holder that is gone from it is gone for good. On a server the
            // lease's time stays the rule for every seat alike.
            if (exists && FConnStr.Server.isEmpty() && holderIsGoneFromThisComputer(FOther)) {
                // Taken over only while that dead holder still has it, so a
                // seat that took it meanwhile keeps it.
                st.Prepare(QStringLiteral("UPDATE A_Param SET ValueText = ?, ValueFloat = %1 + ?"
                                          " WHERE ParamID = (SELECT MIN(ParamID) FROM A_Param WHERE ParamCode = ?)"
                                          " AND ValueText = ?")
                               .arg(kNowDays));
                st.SetParam(0, FHolder);
                st.SetParam(1, double(FLeaseSecs) / 86400.0);
                st.SetParam(2, FName);
                st.SetParam(3, FOther);
                st.Execute();
                n = st.AffectedRows();
                st.Close();
            }
            if (!exists) {
                // The first take ever: the row is made free, and taken like
                // any other. Two seats making it at once make two rows; the
                // one with the lowest key is the lease for everybody.
                st.Prepare(QStringLiteral("INSERT INTO A_Param (ParamID, ParamCode, ValueText, ValueFloat)"
                                          " VALUES (GEN_ID(Gen_ParamID, 1), ?, '', 0)"));
                st.SetParam(0, FName);
                st.Execute();
                st.Close();
                FConn->CommitRetaining();
                n = take();
                FOther.clear();
            }
        }
        FConn->CommitRetaining();
        FHeld = n > 0;
        if (FHeld) {
            FOther.clear();
            FTakenAtMs = QDateTime::currentMSecsSinceEpoch();
        }
        return FHeld;
    } catch (const EDatabaseError &e) {
        try {
            FConn->RollbackRetaining();
        } catch (const EDatabaseError &) {
        }
        if (!e.LockConflict())
            FErrMsg = e.Message();
        else if (FOther.isEmpty())
            FOther = committedHolder();
        return false;
    }
}

// Who has the lease as far as the last commit says, when a seat taking or
// renewing it right now kept the row through every try: usually that very
// seat, renewing. Empty when even that cannot be read.
QString TDbLease::committedHolder()
{
    try {
        FbStatement st(&FConn->Database());
        st.Prepare(QStringLiteral("SELECT FIRST 1 ValueText FROM A_Param WHERE ParamCode = ? ORDER BY ParamID"));
        st.SetParam(0, FName);
        st.Execute();
        const QString holder = st.Next() ? st.Value(0).toString().trimmed() : QString();
        st.Close();
        if (!holder.isEmpty() && holder != FHolder)
            return holder;
    } catch (const EDatabaseError &) {
    }
    return QString();
}

bool TDbLease::RenewIfDue()
{
    if (!FHeld)
        return false;
    if (QDateTime::currentMSecsSinceEpoch() - FTakenAtMs < qint64(FLeaseSecs) * 1000 / 3)
        return true;
    // Only a lease that still runs is extended. One that ran out while this
    // seat stood still (stopped, its lid closed) may have served another
    // seat meanwhile, which did the same work and gave it back; taking it
    // again would let this seat carry on as if nothing had happened.
    FErrMsg.clear();
    if (!connect()) {
        FHeld = false;
        return false;
    }
    try {
        FbStatement st(&FConn->Database());
        st.Prepare(QStringLiteral("UPDATE A_Param SET ValueFloat = %1 + ?"
                                  " WHERE ParamID = (SELECT MIN(ParamID) FROM A_Param WHERE ParamCode = ?)"
                                  " AND ValueText = ? AND ValueFloat >= %1")
                       .arg(kNowDays));
        st.SetParam(0, double(FLeaseSecs) / 86400.0);
        st.SetParam(1, FName);
        st.SetParam(2, FHolder);
        st.Execute();
        const qint64 n = st.AffectedRows();
        st.Close();
        FConn->CommitRetaining();
        FHeld = n == 1;
        if (FHeld)
            FTakenAtMs = QDateTime::currentMSecsSinceEpoch();
        return FHeld;
    } catch (const EDatabaseError &e) {
        try {
            FConn->RollbackRetaining();
        } catch (const EDatabaseError &) {
        }
        if (!e.LockConflict())
            FErrMsg = e.Message();
        FHeld = false;
        return false;
    }
}

bool TDbLease::ConfirmOn(TykIBConn &conn)
{
    FErrMsg.clear();
    if (!FHeld)
        return false;
    try {
        FbStatement st(&conn.Database());
        st.Prepare(QStringLiteral("UPDATE A_Param SET ValueText = ValueText"
                                  " WHERE ParamID = (SELECT MIN(ParamID) FROM A_Param WHERE ParamCode = ?)"
                                  " AND ValueText = ? AND ValueFloat >= %1")
                       .arg(kNowDays));
        st.SetParam(0, FName);
        st.SetParam(1, FHolder);
        st.Execute();
        const qint64 n = st.AffectedRows();
        st.Close();
        if (n != 1)
            FHeld = false;
        return n == 1;
    } catch (const EDatabaseError &e) {
        // A seat taking the row over at this moment holds it locked: the
        // lease is going to it.
        if (!e.LockConflict())
            FErrMsg = e.Message();
        FHeld = false;
        return false;
    }
}

void TDbLease::Release()
{
    if (!FHeld || !FConn)
        return;
    FHeld = false;
    try {
        FbStatement st(&FConn->Database());
        st.Prepare(QStringLiteral("UPDATE A_Param SET ValueFloat = 0 WHERE ParamCode = ? AND ValueText = ?"));
        st.SetParam(0, FName);
        st.SetParam(1, FHolder);
        st.Execute();
        st.Close();
        FConn->CommitRetaining();
    } catch (const EDatabaseError &e) {
        // It runs out by itself.
        FErrMsg = e.Message();
        try {
            FConn->RollbackRetaining();
        } catch (const EDatabaseError &) {
        }
    }
}
