// The lease that lets one seat of a shop at a time do a piece of work.
#include "data/DbLease.h"
#include "tests/data/DbFixture.h"

#include <QThread>

namespace {

const QString kName = QStringLiteral("TestLease");

class LeaseTest : public DbFixture {
protected:
    int leaseRows()
    {
        TxA_Param p(conn.get());
        return p.Count(QStringLiteral("ParamCode = ?"), {kName});
    }
};

} // namespace

TEST_F(LeaseTest, OneHolderAtATimeUntilReleasedOrRunOut)
{
    TDbLease a(conn->ConnRec(), kName, QStringLiteral("seat-A"), 2);
    TDbLease b(conn->ConnRec(), kName, QStringLiteral("seat-B"), 2);
    ASSERT_TRUE(a.Acquire()) << a.ErrMsg().toStdString();
    EXPECT_FALSE(b.Acquire());
    EXPECT_EQ(b.OtherHolder(), QStringLiteral("seat-A"));
    EXPECT_TRUE(b.ErrMsg().isEmpty());
    EXPECT_TRUE(a.Acquire()); // the holder extends it

    // Seat A dies without giving it up: seat B waits for it to run out.
    QThread::msleep(2300);
    ASSERT_TRUE(b.Acquire());
    EXPECT_FALSE(a.Acquire());
    EXPECT_EQ(a.OtherHolder(), QStringLiteral("seat-B"));

    // Given up, it is free at once.
    b.Release();
    EXPECT_TRUE(a.Acquire());
    EXPECT_EQ(leaseRows(), 1);
}

TEST_F(LeaseTest, RenewalKeepsItAndTheLowestRowCountsForEverybody)
{
    // Two seats taking it for the very first time at once made two rows.
    TxA_Param p(conn.get());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(p.ExecSQL(QStringLiteral("INSERT INTO A_Param (ParamID, ParamCode, ValueText, ValueFloat) "
                                             "VALUES (GEN_ID(Gen_ParamID, 1), ?, '', 0)"),
                              {kName}));
    p.Commit();

    TDbLease a(conn->ConnRec(), kName, QStringLiteral("seat-A"), 3);
    TDbLease b(conn->ConnRec(), kName, QStringLiteral("seat-B"), 3);
    ASSERT_TRUE(a.Acquire());
    EXPECT_TRUE(a.RenewIfDue()); // too early: nothing to do
    QThread::msleep(1200);
    EXPECT_TRUE(a.RenewIfDue()); // renewed until 4.2 s from the start
    QThread::msleep(2200);
    EXPECT_FALSE(b.Acquire()) << "the first take's time has run out, the renewal's has not";
    EXPECT_EQ(b.OtherHolder(), QStringLiteral("seat-A"));
}
