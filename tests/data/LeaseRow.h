#pragma once
// A lease as its A_Param row holds it, in the server's clock, so that tests
// check what a take or a renewal wrote instead of how calls behave close to
// the lease's end.
#include "data/FbClient.h"
#include "data/ykEntityFB.h"

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <cmath>

// Times are milliseconds since 1899-12-30, the origin of the days the row
// keeps, so that the row's end and the server's clock compare exactly.
struct TLeaseRow {
    bool Exists = false;
    QString Holder;
    qint64 UntilMs = 0; // 0 once given up
};

// The name's rows by key; the first, with the lowest, is the lease for
// everybody.
inline TLeaseRow ReadLeaseRow(TykIBConn &conn, const QString &name, int index = 0)
{
    FbStatement st(&conn.Database());
    st.Prepare(QStringLiteral("SELECT ValueText, ValueFloat FROM A_Param WHERE ParamCode = ? ORDER BY ParamID"));
    st.SetParam(0, name);
    st.Execute();
    TLeaseRow row;
    row.Exists = st.Next();
    for (int i = 0; row.Exists && i < index; ++i)
        row.Exists = st.Next();
    if (row.Exists) {
        row.Holder = st.Value(0).toString();
        row.UntilMs = std::llround(st.Value(1).toDouble() * 86400000.0);
    }
    st.Close();
    return row;
}

inline qint64 ServerNowMs(TykIBConn &conn)
{
    FbStatement st(&conn.Database());
    st.Prepare(QStringLiteral("SELECT DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00' TO CURRENT_TIMESTAMP)"
                              " FROM RDB$DATABASE"));
    st.Execute();
    const qint64 now = st.Next() ? st.Value(0).toLongLong() : 0;
    st.Close();
    return now;
}

// Returns once the server's clock is past ms (false after timeoutMs): a
// lease held until ms has run out for every seat then.
inline bool WaitServerPast(TykIBConn &conn, qint64 ms, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (ServerNowMs(conn) <= ms) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}
