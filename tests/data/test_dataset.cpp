#include "tests/data/DbFixture.h"

#include <QSignalSpy>

class DataSetTest : public DbFixture {
protected:
    void addAddresses(int n, int label)
    {
        TxA_CustAddr a;
        for (int i = 0; i < n; ++i) {
            a.Clear();
            a.SetALabel(label);
            a.SetRecvName(QStringLiteral("收件人%1").arg(i));
            ASSERT_TRUE(a.Insert());
        }
    }
};

TEST_F(DataSetTest, TopCountKeepsKeyOrderAndCountsAllMatches)
{
    addAddresses(1300, 1);
    addAddresses(500, 2);
    addAddresses(1200, 1);
    TxA_CustAddr a;
    TykDataSet ds;
    ASSERT_TRUE(a.OpenDataSet(ds, QString(), 1000, QStringLiteral("CustAddrID"), {1}, QStringLiteral("ALabel = ?")))
        << a.ErrMsg().toStdString();
    EXPECT_EQ(ds.RecordCount(), 1000);
    EXPECT_EQ(ds.Tag(), 2500);
    TykDataSet few;
    ASSERT_TRUE(a.OpenDataSet(few, QString(), 1000, QStringLiteral("CustAddrID"), {2}, QStringLiteral("ALabel = ?")));
    EXPECT_EQ(few.RecordCount(), 500);
    EXPECT_EQ(few.Tag(), 500);
    int last = 0;
    for (int r = 0; r < ds.RecordCount(); ++r) {
        const int id = ds.Value(r, 0).toInt();
        EXPECT_GT(id, last);
        last = id;
    }
    EXPECT_EQ(ds.Fields()[ds.FindField(QStringLiteral("recvname"))].Name, QStringLiteral("RecvName"));
    EXPECT_TRUE(ds.Name().startsWith(QStringLiteral("A_CustAddr_")));

    // A condition the database rejects: false with the reason, no rows.
    TykDataSet bad;
    EXPECT_FALSE(a.OpenDataSet(bad, QStringLiteral("NoSuchField = 1"), 1000, QStringLiteral("CustAddrID")));
    EXPECT_FALSE(a.ErrMsg().isEmpty());
    EXPECT_FALSE(bad.Active());

    // The count of a cut list is taken when first read, and still works once
    // the entity that opened the list is gone; closing first drops it.
    TykDataSet later, closed;
    {
        TxA_CustAddr b;
        ASSERT_TRUE(b.OpenDataSet(later, QString(), 1000, QStringLiteral("CustAddrID"), {1}, QStringLiteral("ALabel = ?")));
        ASSERT_TRUE(b.OpenDataSet(closed, QString(), 10, QStringLiteral("CustAddrID")));
    }
    EXPECT_EQ(later.Tag(), 2500);
    closed.Close();
    EXPECT_EQ(closed.Tag(), 0);
}

TEST_F(DataSetTest, EditInsertDeletePostThroughStatements)
{
    addAddresses(3, 0);
    TxA_CustAddr a;
    TykDataSet ds;
    a.SetGenField(ds, QStringLiteral("Gen_CustAddrID"));
    ASSERT_TRUE(a.OpenDataSet(ds, QStringLiteral("CustAddrID"), 0));

    ds.SetRecNo(1);
    ds.Edit();
    ds.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("改过"));
    ds.Post();
    ds.Append();
    EXPECT_EQ(ds.FieldValue(QStringLiteral("CustAddrID")).toInt(), 4); // from the generator
    ds.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("新的"));
    ds.Post();
    ds.SetRecNo(0);
    ds.Delete();

    // Visible to another connection: every change was committed.
    auto second = openSecond();
    TxA_CustAddr b(second.get());
    ASSERT_TRUE(b.GetObject(2));
    EXPECT_EQ(b.RecvName(), QStringLiteral("改过"));
    ASSERT_TRUE(b.GetObject(4));
    EXPECT_EQ(b.RecvName(), QStringLiteral("新的"));
    EXPECT_FALSE(b.GetObject(1));
    EXPECT_EQ(b.Count(), 3);
}

TEST_F(DataSetTest, FailedPostKeepsTheRowInEditState)
{
    addAddresses(1, 0);
    TxA_CustAddr a;
    TykDataSet ds;
    ASSERT_TRUE(a.OpenDataSet(ds, QStringLiteral("CustAddrID"), 0));
    ds.Edit();
    const QString tooLong(400, QLatin1Char('y'));
    ds.SetFieldValue(QStringLiteral("RecvAddr"), tooLong);
    EXPECT_THROW(ds.Post(), EDatabaseError);
    EXPECT_EQ(ds.State(), TykDataSetState::Edit);
    EXPECT_EQ(ds.AsString(QStringLiteral("RecvAddr")), tooLong);
    ds.Cancel();
    EXPECT_TRUE(ds.IsNull(QStringLiteral("RecvAddr")));
}

TEST_F(DataSetTest, CachedUpdatesReachTheTableOnlyOnApply)
{
    TxA_Param p;
    TykDataSet ds;
    ds.CachedUpdates = true;
    p.SetGenField(ds, QStringLiteral("Gen_ParamID"));
    ASSERT_TRUE(p.OpenDataSet(ds));
    ds.Append();
    ds.SetFieldValue(QStringLiteral("ParamCode"), QStringLiteral("A"));
    ds.SetFieldValue(QStringLiteral("ValueFloat"), 1.0);
    ds.Post();
    ds.Append();
    ds.SetFieldValue(QStringLiteral("ParamCode"), QStringLiteral("B"));
    ds.Post();
    EXPECT_TRUE(ds.UpdatesPending());
    EXPECT_EQ(p.Count(), 0);

    ds.ApplyUpdates();
    p.Commit();
    EXPECT_FALSE(ds.UpdatesPending());
    EXPECT_EQ(p.Count(), 2);

    // An error while applying leaves nothing half-written and keeps the cache.
    ASSERT_TRUE(ds.Locate(QStringLiteral("ParamCode"), QStringLiteral("A")));
    ds.Edit();
    ds.SetFieldValue(QStringLiteral("ValueText"), QStringLiteral("ok"));
    ds.Post();
    ds.Append();
    ds.SetFieldValue(QStringLiteral("ParamCode"), QString(500, QLatin1Char('z'))); // too long
    ds.Post();
    EXPECT_THROW(ds.ApplyUpdates(), EDatabaseError);
    EXPECT_TRUE(ds.UpdatesPending());
    EXPECT_EQ(p.Count(QStringLiteral("ValueText = 'ok'")), 0);
    EXPECT_EQ(p.Count(), 2);
}

TEST_F(DataSetTest, ViewEditsStayInMemoryAndInMemoryTableTruncates)
{
    addAddresses(2, 0);
    TxA_CustAddr a;
    TykDataSet view;
    ASSERT_TRUE(a.OpenView(view, QStringLiteral("CustAddrID")));
    view.Edit();
    view.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("只在内存"));
    view.Post();
    EXPECT_EQ(a.Count(QStringLiteral("RecvName = '只在内存'")), 0);

    TykDataSet mem;
    mem.AddFieldDef(QStringLiteral("Name"), FieldType::String, 3);
    mem.AddFieldDef(QStringLiteral("N"), FieldType::Integer);
    mem.CreateDataSet();
    mem.Append();
    mem.SetFieldValue(QStringLiteral("Name"), QStringLiteral("甲乙丙丁"));
    mem.SetFieldValue(QStringLiteral("N"), 5);
    mem.Post();
    EXPECT_EQ(mem.RecordCount(), 1);
    EXPECT_EQ(mem.AsString(QStringLiteral("Name")), QStringLiteral("甲乙丙"));
    // The size counts characters, as the database's columns do: a rare name
    // character (𠮷, 𡒄) is two UTF-16 units, one character, and stays whole.
    const struct {
        QString in, kept;
    } cuts[] = {
        {QStringLiteral("吉𠮷祥如"), QStringLiteral("吉𠮷祥")},
        {QStringLiteral("张𡒄三"), QStringLiteral("张𡒄三")},
        {QStringLiteral("𠮷𠮷𠮷𠮷"), QStringLiteral("𠮷𠮷𠮷")},
        {QStringLiteral("甲乙𠮷"), QStringLiteral("甲乙𠮷")},
    };
    for (const auto &c : cuts) {
        mem.Edit();
        mem.SetFieldValue(QStringLiteral("Name"), c.in);
        mem.Post();
        EXPECT_EQ(mem.AsString(QStringLiteral("Name")).toStdString(), c.kept.toStdString());
    }

    TykDataSetModel model(&mem);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 1)).toInt(), 5);
    EXPECT_TRUE(model.setData(model.index(0, 1), 9));
    mem.Post();
    EXPECT_EQ(mem.AsInteger(QStringLiteral("N")), 9);
    mem.EmptyDataSet();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(DataSetTest, QueryWithFullSelectAndGetObjectFromRow)
{
    addAddresses(5, 3);
    TxA_CustAddr a;
    TykQuery q;
    ASSERT_TRUE(a.OpenQuery(q, QStringLiteral("SELECT ALabel, COUNT(*) AS N FROM A_CustAddr GROUP BY ALabel"),
                            QString(), {}, QString()));
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.AsInteger(QStringLiteral("N")), 5);
    EXPECT_THROW(q.Edit(), EDatabaseError);

    TykDataSet ds;
    ASSERT_TRUE(a.OpenDataSet(ds, QStringLiteral("CustAddrID DESC"), 0));
    TxA_CustAddr row;
    ASSERT_TRUE(row.GetObject(ds));
    EXPECT_EQ(row.CustAddrID(), 5);
    EXPECT_EQ(row.ALabel(), 3);
}

TEST_F(DataSetTest, PostsCommitByTheEntitysFlagAtPostTime)
{
    auto other = openSecond();
    addAddresses(2, 1);
    auto seen = [&](int id) {
        TxA_CustAddr a(other.get());
        EXPECT_TRUE(a.GetObject(id));
        return a.RecvName();
    };
    TxA_CustAddr a;
    TykDataSet ds;
    ASSERT_TRUE(a.OpenDataSet(ds, QStringLiteral("CustAddrID")));

    // Opened while on, switched off before the post: not committed.
    a.SetAutoCommit(false);
    ds.SetRecNo(0);
    ds.Edit();
    ds.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("关后改"));
    ds.Post();
    EXPECT_EQ(seen(1), QStringLiteral("收件人0"));

    // Switched on again: the next post commits (and with it the first).
    a.SetAutoCommit(true);
    ds.SetRecNo(1);
    ds.Edit();
    ds.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("开后改"));
    ds.Post();
    EXPECT_EQ(seen(2), QStringLiteral("开后改"));
    EXPECT_EQ(seen(1), QStringLiteral("关后改"));
}

TEST_F(DataSetTest, PendingCountNeverOutlivesItsConnection)
{
    addAddresses(30, 1);
    TxA_CustAddr a;
    TykDataSet cut;
    ASSERT_TRUE(a.OpenDataSet(cut, QString(), 10, QStringLiteral("CustAddrID"), {}, QString()));
    ASSERT_EQ(cut.RecordCount(), 10);
    ASSERT_EQ(cut.Database(), conn.get());

    // The connection goes first (a screen's row set outliving the module).
    TykEntityFB::SetDBConn(nullptr);
    conn.reset();
    EXPECT_EQ(cut.Database(), nullptr);
    EXPECT_EQ(cut.Tag(), 10); // the loaded rows: all that is known to match
    EXPECT_EQ(cut.RecordCount(), 10);

    // A closed connection lets its row sets go as well; reconnecting and
    // attaching again works as before.
    conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), db.file, QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(conn->ConnectDB(true));
    TxA_CustAddr b(conn.get());
    TykDataSet later;
    ASSERT_TRUE(b.OpenDataSet(later, QString(), 10, QStringLiteral("CustAddrID"), {}, QString()));
    conn->Disconnect();
    EXPECT_EQ(later.Database(), nullptr);
    EXPECT_EQ(later.Tag(), 10);
    ASSERT_TRUE(conn->ConnectDB(true));
    ASSERT_TRUE(b.OpenDataSet(later, QString(), 10, QStringLiteral("CustAddrID"), {}, QString()));
    EXPECT_EQ(later.Tag(), 30);
}

// Two seats on one database: each reads the book, then both change one
// address. Read-committed transactions would let the later post overwrite
// the earlier one; the row's read values in the update's condition stop it.
TEST_F(DataSetTest, PostOfARowChangedElsewhereFailsAndKeepsTheEdit)
{
    addAddresses(2, 0);
    TxA_CustAddr stamp;
    // A time with a fraction of a millisecond, as the old program stored
    // them: a read gives it back cut off, and that must still match.
    ASSERT_TRUE(stamp.ExecSQL(QStringLiteral("UPDATE A_CustAddr SET CTime = '2024-03-01 08:30:15.1234'")));
    stamp.Commit();

    auto c2 = openSecond();
    TxA_CustAddr seatA(conn.get()), seatB(c2.get());
    TykDataSet a, b;
    ASSERT_TRUE(seatA.OpenDataSet(a, QStringLiteral("CustAddrID")));
    ASSERT_TRUE(seatB.OpenDataSet(b, QStringLiteral("CustAddrID")));

    b.Edit();
    b.SetFieldValue(QStringLiteral("RecvMobile"), QStringLiteral("13900000001"));
    b.Post();

    a.Edit();
    a.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("甲座改名"));
    try {
        a.Post();
        FAIL() << "overwrote the other seat's change";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("该地址已被其他电脑修改，请刷新后重试"));
        EXPECT_EQ(e.GdsCode(), TykDataSet::kRowConflictCode);
    }
    EXPECT_EQ(a.State(), TykDataSetState::Edit);
    EXPECT_EQ(a.AsString(QStringLiteral("RecvName")), QStringLiteral("甲座改名"));

    TxA_CustAddr stored(c2.get());
    ASSERT_TRUE(stored.GetObject(a.AsInteger(QStringLiteral("CustAddrID"))));
    EXPECT_EQ(stored.RecvName(), QStringLiteral("收件人0"));
    EXPECT_EQ(stored.RecvMobile(), QStringLiteral("13900000001"));

    // The other row was changed by nobody: it posts, twice in a row.
    a.Cancel();
    a.Next();
    for (const char *name : {"一改", "再改"}) {
        a.Edit();
        a.SetFieldValue(QStringLiteral("RecvName"), QString::fromUtf8(name));
        EXPECT_NO_THROW(a.Post());
    }
    // A reload shows the other seat's change, and an edit of it posts.
    ASSERT_TRUE(seatA.OpenDataSet(a, QStringLiteral("CustAddrID")));
    EXPECT_EQ(a.AsString(QStringLiteral("RecvMobile")), QStringLiteral("13900000001"));
    a.Edit();
    a.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("甲座改名"));
    EXPECT_NO_THROW(a.Post());
    ASSERT_TRUE(stored.GetObject(a.AsInteger(QStringLiteral("CustAddrID"))));
    EXPECT_EQ(stored.RecvName(), QStringLiteral("甲座改名"));
    EXPECT_EQ(stored.RecvMobile(), QStringLiteral("13900000001"));

    // A row deleted elsewhere is a conflict too, not a silent nothing.
    ASSERT_TRUE(seatB.Delete(a.AsInteger(QStringLiteral("CustAddrID"))));
    a.Edit();
    a.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("删了吗"));
    EXPECT_THROW(a.Post(), EDatabaseError);
}
