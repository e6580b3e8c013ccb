// The lease that lets one seat of a shop at a time do a piece of work,
// checked by what its row holds. A lease that must hold is long, so no
// call races its end; one that must run out is short, and the test waits
// for the server's clock to pass the end the row names.
#include "data/DbLease.h"
#include "tests/data/DbFixture.h"
#include "tests/data/LeaseRow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {

const QString kName = QStringLiteral("TestLease");
constexpr int kLongSecs = 600;

class LeaseTest : public DbFixture {
protected:
    int leaseRows()
    {
        TxA_Param p(conn.get());
        return p.Count(QStringLiteral("ParamCode = ?"), {kName});
    }
    TLeaseRow row(int index = 0) { return ReadLeaseRow(*conn, kName, index); }
    qint64 serverNow() { return ServerNowMs(*conn); }
    // Waits for the server's clock to move on from ms, the time of a take:
    // a take after that cannot write the same end as the one before.
    void tickPast(qint64 ms) { EXPECT_TRUE(WaitServerPast(*conn, ms)); }

    // Runs call (a take or a renewal) and checks that it gave the lease to
    // holder for secs from a moment of the server's clock while it ran.
    template <class TCall>
    TLeaseRow expectTaken(TCall call, const QString &holder, int secs)
    {
        const qint64 from = serverNow();
        EXPECT_TRUE(call());
        const qint64 to = serverNow();
        const TLeaseRow r = row();
        EXPECT_EQ(r.Holder, holder);
        EXPECT_GE(r.UntilMs, from + secs * 1000LL);
        EXPECT_LE(r.UntilMs, to + secs * 1000LL);
        return r;
    }
    void expectUnchanged(const TLeaseRow &was)
    {
        const TLeaseRow now = row();
        EXPECT_EQ(now.Holder, was.Holder);
        EXPECT_EQ(now.UntilMs, was.UntilMs);
    }
};

} // namespace

TEST_F(LeaseTest, OneHolderAtATimeUntilReleasedOrRunOut)
{
    TDbLease a(conn->ConnRec(), kName, QStringLiteral("seat-A"), kLongSecs);
    TDbLease b(conn->ConnRec(), kName, QStringLiteral("seat-B"), kLongSecs);
    const TLeaseRow taken = expectTaken([&] { return a.Acquire(); }, QStringLiteral("seat-A"), kLongSecs);
    ASSERT_TRUE(a.Held()) << a.ErrMsg().toStdString();

    EXPECT_FALSE(b.Acquire());
    EXPECT_EQ(b.OtherHolder(), QStringLiteral("seat-A"));
    EXPECT_TRUE(b.ErrMsg().isEmpty());
    expectUnchanged(taken);

    // The holder extends it, from the time it asks.
    tickPast(taken.UntilMs - kLongSecs * 1000LL);
    const TLeaseRow extended = expectTaken([&] { return a.Acquire(); }, QStringLiteral("seat-A"), kLongSecs);
    EXPECT_GT(extended.UntilMs, taken.UntilMs);

    // Seat A's last take is a short one, and then it dies without giving
    // the lease up: seat B takes it once the server's clock is past its end.
    TDbLease dying(conn->ConnRec(), kName, QStringLiteral("seat-A"), 1);
    const TLeaseRow last = expectTaken([&] { return dying.Acquire(); }, QStringLiteral("seat-A"), 1);
    ASSERT_TRUE(WaitServerPast(*conn, last.UntilMs));
    const TLeaseRow byB = expectTaken([&] { return b.Acquire(); }, QStringLiteral("seat-B"), kLongSecs);
    EXPECT_FALSE(a.Acquire());
    EXPECT_EQ(a.OtherHolder(), QStringLiteral("seat-B"));
    expectUnchanged(byB);

    // Given up, it is free at once.
    b.Release();
    EXPECT_EQ(row().UntilMs, 0);
    expectTaken([&] { return a.Acquire(); }, QStringLiteral("seat-A"), kLongSecs);
    EXPECT_EQ(leaseRows(), 1);
}

TEST_F(LeaseTest, RenewalMovesTheEndOnlyWhenDueAndTheLowestRowCountsForEverybody)
{
    // Two seats taking it for the very first time at once made two rows.
    TxA_Param p(conn.get());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(p.ExecSQL(QStringLiteral("INSERT INTO A_Param (ParamID, ParamCode, ValueText, ValueFloat) "
                                             "VALUES (GEN_ID(Gen_ParamID, 1), ?, '', 0)"),
                              {kName}));
    p.Commit();

    TDbLease a(conn->ConnRec(), kName, QStringLiteral("seat-A"), kLongSecs);
    TDbLease b(conn->ConnRec(), kName, QStringLiteral("seat-B"), kLongSecs);
    const TLeaseRow taken = expectTaken([&] { return a.Acquire(); }, QStringLiteral("seat-A"), kLongSecs);
    const TLeaseRow second = row(1);
    ASSERT_TRUE(second.Exists);
    EXPECT_EQ(second.Holder, QString());
    EXPECT_EQ(second.UntilMs, 0);
    // The free second row is no way round the first.
    EXPECT_FALSE(b.Acquire());
    EXPECT_EQ(b.OtherHolder(), QStringLiteral("seat-A"));
    EXPECT_EQ(row(1).Holder, QString());

    // Well before a third of the lease: still held, nothing written.
    tickPast(taken.UntilMs - kLongSecs * 1000LL);
    EXPECT_TRUE(a.RenewIfDue());
    expectUnchanged(taken);

    // A lease of a second is due for renewal after a third of it (by this
    // seat's clock, counted from the take); the renewal writes a new end.
    TDbLease quick(conn->ConnRec(), kName, QStringLiteral("seat-A"), 1);
    const TLeaseRow first = expectTaken([&] { return quick.Acquire(); }, QStringLiteral("seat-A"), 1);
    const qint64 dueAt = QDateTime::currentMSecsSinceEpoch() + 1000 / 3 + 1;
    while (QDateTime::currentMSecsSinceEpoch() < dueAt)
        QThread::msleep(5);
    const TLeaseRow renewed = expectTaken([&] { return quick.RenewIfDue(); }, QStringLiteral("seat-A"), 1);
    EXPECT_GT(renewed.UntilMs, first.UntilMs);

    // Run out and taken by another seat: the next renewal says it is lost.
    ASSERT_TRUE(WaitServerPast(*conn, renewed.UntilMs));
    const TLeaseRow byB = expectTaken([&] { return b.Acquire(); }, QStringLiteral("seat-B"), kLongSecs);
    EXPECT_FALSE(quick.RenewIfDue());
    EXPECT_FALSE(quick.Held());
    expectUnchanged(byB);
    EXPECT_EQ(leaseRows(), 2);
}

TEST_F(LeaseTest, RefusalNamesTheHolderEvenWhileItsRowIsHeldByARenewal)
{
    TDbLease a(conn->ConnRec(), kName, QStringLiteral("seat-A"), kLongSecs);
    TDbLease b(conn->ConnRec(), kName, QStringLiteral("seat-B"), kLongSecs);
    ASSERT_TRUE(a.Acquire()) << a.ErrMsg().toStdString();
    // Seat A's lease has run out, and seat A takes it again in a transaction
    // of its own (here: not yet committed) just as seat B asks. B tries
    // again and either sees A's take committed or, when it never is, A as
    // the last committed holder.
    for (const bool renewalCommits : {true, false}) {
        SCOPED_TRACE(renewalCommits ? "A's take commits while B tries" : "A's take stays open");
        TxA_Param ranOut(conn.get());
        ASSERT_TRUE(ranOut.ExecSQL(QStringLiteral("UPDATE A_Param SET ValueText = 'seat-A', ValueFloat = 0"
                                                  " WHERE ParamCode = ?"),
                                   {kName}))
            << ranOut.ErrMsg().toStdString();
        auto renewing = openSecond();
        TxA_Param p(renewing.get());
        p.SetAutoCommit(false);
        ASSERT_TRUE(p.ExecSQL(QStringLiteral("UPDATE A_Param SET ValueFloat = 1000000 WHERE ParamCode = ?"), {kName}))
            << p.ErrMsg().toStdString();
        int retries = 0;
        SetLockConflictRetryHook([&](int) {
            if (++retries == 1 && renewalCommits)
                renewing->CommitRetaining();
        });
        EXPECT_FALSE(b.Acquire());
        SetLockConflictRetryHook({});
        EXPECT_EQ(retries, renewalCommits ? 1 : kLockConflictTries - 1);
        EXPECT_EQ(b.OtherHolder(), QStringLiteral("seat-A"));
        EXPECT_TRUE(b.ErrMsg().isEmpty()) << b.ErrMsg().toStdString();
        renewing->RollbackRetaining();
    }
}

TEST(LeaseHolderName, ReadsAsAComputerAndItsUser)
{
    const struct {
        const char *holder;
        const char *name;
    } cases[] = {
        {"vm/alice/916", "vm（用户 alice，进程 916）"},
        {"vm//916", "vm（进程 916）"},
        {"/alice/916", "未知主机（用户 alice，进程 916）"},
        {"vm//", "vm"},
        {"//", ""},
        {"", ""},
        {"seat-B", "seat-B"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TDbLease::HolderName(QString::fromUtf8(c.holder)), QString::fromUtf8(c.name)) << c.holder;
}

TEST(LeaseHolderName, NamesHostAndUserWithoutTheirVariables)
{
    const char *vars[] = {"HOSTNAME", "USER", "LOGNAME"};
    QList<QByteArray> saved;
    for (const char *v : vars) {
        saved << qgetenv(v);
        qunsetenv(v);
    }
    const QString id = TDbLease::SeatId();
    for (int i = 0; i < 3; ++i)
        if (!saved[i].isNull())
            qputenv(vars[i], saved[i]);

    const QStringList parts = id.split(QLatin1Char('/'));
    ASSERT_EQ(parts.size(), 3) << id.toStdString();
    for (const QString &part : parts)
        EXPECT_FALSE(part.isEmpty()) << id.toStdString();
    const passwd *pw = ::getpwuid(::geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(parts[1], QString::fromLocal8Bit(pw->pw_name));
    EXPECT_EQ(parts[2], QString::number(QCoreApplication::applicationPid()));
    const QString name = TDbLease::HolderName(id);
    EXPECT_FALSE(name.contains(QStringLiteral("//"))) << name.toStdString();
    EXPECT_TRUE(name.contains(QStringLiteral("用户 %1").arg(parts[1]))) << name.toStdString();
}
