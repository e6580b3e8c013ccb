#include "tests/data/DbFixture.h"

// Writes inside a batch scope reach other connections only with the
// outermost Commit; a scope that ends without one takes back its own writes
// and nothing else.
class BatchTest : public DbFixture {
protected:
    // What a second connection sees: the value texts of the rows with this
    // code, in key order.
    QStringList seenBy(TykIBConn *other, const QString &code)
    {
        TxA_Param p(other);
        TykQuery q;
        EXPECT_TRUE(p.OpenQuery(q, QStringLiteral("ValueText"), QStringLiteral("ParamID"), {code},
                                QStringLiteral("ParamCode = ?")))
            << p.ErrMsg().toStdString();
        QStringList out;
        for (int r = 0; r < q.RecordCount(); ++r)
            out << q.Value(r, 0).toString();
        return out;
    }
    bool insert(const QString &code, const QString &value)
    {
        TxA_Param p;
        p.SetParamCode(code);
        p.SetValueText(value);
        const bool ok = p.Insert();
        EXPECT_TRUE(ok) << p.ErrMsg().toStdString();
        return ok;
    }
};

TEST_F(BatchTest, CommitMakesTheWritesVisibleOnlyThen)
{
    auto other = openSecond();
    TykBatchScope batch(conn.get());
    ASSERT_TRUE(batch.Active()) << batch.ErrMsg().toStdString();
    insert(QStringLiteral("B"), QStringLiteral("1"));
    insert(QStringLiteral("B"), QStringLiteral("2"));
    // A row set post inside the batch does not commit on its own either.
    TxA_Param p;
    TykDataSet ds;
    ASSERT_TRUE(p.OpenDataSet(ds, QStringLiteral("ParamCode = ?"), 0, QStringLiteral("ParamID"), {QStringLiteral("B")}));
    ds.Edit();
    ds.SetFieldValue(QStringLiteral("ValueText"), QStringLiteral("1b"));
    ds.Post();
    // Nor does a direct commit of the connection (a settings flush, say).
    conn->CommitRetaining();
    EXPECT_TRUE(seenBy(other.get(), QStringLiteral("B")).isEmpty());

    ASSERT_TRUE(batch.Commit()) << batch.ErrMsg().toStdString();
    EXPECT_FALSE(batch.Active());
    EXPECT_FALSE(conn->InBatch());
    EXPECT_EQ(seenBy(other.get(), QStringLiteral("B")), (QStringList{QStringLiteral("1b"), QStringLiteral("2")}));
}

TEST_F(BatchTest, ScopeWithoutCommitTakesBackOnlyItsOwnWrites)
{
    auto other = openSecond();
    insert(QStringLiteral("K"), QStringLiteral("before")); // committed at once
    {
        TykBatchScope batch(conn.get());
        ASSERT_TRUE(batch.Active());
        insert(QStringLiteral("K"), QStringLiteral("inside"));
        TxA_Param p;
        ASSERT_TRUE(p.Delete(QStringLiteral("ParamCode = ? AND ValueText = ?"),
                             {QStringLiteral("K"), QStringLiteral("before")}));
    }
    EXPECT_FALSE(conn->InBatch());
    // Later single writes commit again, and do not carry the batch along.
    insert(QStringLiteral("K"), QStringLiteral("after"));
    EXPECT_EQ(seenBy(other.get(), QStringLiteral("K")), (QStringList{QStringLiteral("before"), QStringLiteral("after")}));
    EXPECT_EQ(seenBy(conn.get(), QStringLiteral("K")), (QStringList{QStringLiteral("before"), QStringLiteral("after")}));
}

TEST_F(BatchTest, NestedScopesCommitWithTheOutermostAndRollBackAlone)
{
    auto other = openSecond();
    TykBatchScope outer(conn.get());
    ASSERT_TRUE(outer.Active());
    insert(QStringLiteral("N"), QStringLiteral("outer"));
    {
        TykBatchScope kept(conn.get());
        ASSERT_TRUE(kept.Active());
        insert(QStringLiteral("N"), QStringLiteral("kept"));
        EXPECT_TRUE(kept.Commit()) << kept.ErrMsg().toStdString();
    }
    // An inner commit is not the end of the batch.
    EXPECT_TRUE(conn->InBatch());
    EXPECT_TRUE(seenBy(other.get(), QStringLiteral("N")).isEmpty());
    {
        TykBatchScope dropped(conn.get());
        ASSERT_TRUE(dropped.Active());
        insert(QStringLiteral("N"), QStringLiteral("dropped"));
    }
    EXPECT_EQ(seenBy(conn.get(), QStringLiteral("N")), (QStringList{QStringLiteral("outer"), QStringLiteral("kept")}));
    ASSERT_TRUE(outer.Commit()) << outer.ErrMsg().toStdString();
    EXPECT_EQ(seenBy(other.get(), QStringLiteral("N")), (QStringList{QStringLiteral("outer"), QStringLiteral("kept")}));
}

TEST_F(BatchTest, FailingCommitIsReportedAndStoresNothing)
{
    auto other = openSecond();
    // The outer scope cannot end while an inner one is still open: that is
    // reported, and the inner batch goes on to decide for itself.
    {
        TykBatchScope outer(conn.get());
        insert(QStringLiteral("F"), QStringLiteral("outer"));
        TykBatchScope inner(conn.get());
        insert(QStringLiteral("F"), QStringLiteral("inner"));
        EXPECT_FALSE(outer.Commit());
        EXPECT_FALSE(outer.ErrMsg().isEmpty());
        EXPECT_TRUE(inner.Active());
        EXPECT_TRUE(seenBy(other.get(), QStringLiteral("F")).isEmpty());
    }
    EXPECT_FALSE(conn->InBatch());
    EXPECT_TRUE(seenBy(other.get(), QStringLiteral("F")).isEmpty());
    EXPECT_TRUE(seenBy(conn.get(), QStringLiteral("F")).isEmpty());

    // A connection lost in the middle of a batch: the commit says so, and
    // closing the connection did not store the batch on its way out.
    {
        TykBatchScope batch(conn.get());
        ASSERT_TRUE(batch.Active());
        insert(QStringLiteral("F"), QStringLiteral("lost"));
        conn->Disconnect();
        EXPECT_FALSE(batch.Commit());
        EXPECT_FALSE(batch.ErrMsg().isEmpty());
    }
    EXPECT_TRUE(seenBy(other.get(), QStringLiteral("F")).isEmpty());
    ASSERT_TRUE(conn->ConnectDB(true));
    EXPECT_FALSE(conn->InBatch());
    EXPECT_TRUE(seenBy(conn.get(), QStringLiteral("F")).isEmpty());

    // No connection: the scope never starts, and says why.
    TykIBConn closed(conn->ConnRec());
    TykBatchScope none(&closed);
    EXPECT_FALSE(none.Active());
    EXPECT_FALSE(none.Commit());
    EXPECT_FALSE(none.ErrMsg().isEmpty());
}

// Only explicit commits store work: a write left pending when its
// connection goes away is not committed on the way out.
TEST_F(BatchTest, ClosingAConnectionNeverCommitsPendingWork)
{
    auto other = openSecond();
    {
        auto writer = openSecond();
        TxA_Param p(writer.get());
        p.SetAutoCommit(false);
        p.SetParamCode(QStringLiteral("P"));
        p.SetValueText(QStringLiteral("pending"));
        ASSERT_TRUE(p.Insert()) << p.ErrMsg().toStdString();
        EXPECT_EQ(seenBy(writer.get(), QStringLiteral("P")), QStringList{QStringLiteral("pending")});
    }
    EXPECT_TRUE(seenBy(other.get(), QStringLiteral("P")).isEmpty());
}
