// Finding the same receiver in the book and merging a group: what the kept
// row ends up holding, where the goods lines go, and that a refused or
// failed merge changes nothing at all.

#include "data/AddrMerge.h"
#include "tests/data/DbFixture.h"

// Builds small address books and compares them as text before and after a merge, which makes any
// unexpected change to a listed column or goods line visible.
class AddrMergeTest : public DbFixture {
protected:
    struct Addr {
        const char *name;
        const char *mobile;
        const char *tel;
        const char *street;
        const char *code; // waybill number
        const char *sender;
        int label;
    };
    // Returns the id of the new row. Tests add rows in the order they want the ids to rise,
    // because the merge keeps the oldest.
    int add(const Addr &a)
    {
        TxA_CustAddr x;
        x.SetRecvName(QString::fromUtf8(a.name));
        x.SetRecvMobile(QString::fromUtf8(a.mobile));
        x.SetRecvTel(QString::fromUtf8(a.tel));
        x.SetRecvAddr(QString::fromUtf8(a.street));
        x.SetDeliveryCode(QString::fromUtf8(a.code));
        x.SetSenderName(QString::fromUtf8(a.sender));
        x.SetALabel(a.label);
        EXPECT_TRUE(x.Insert()) << x.ErrMsg().toStdString();
        return x.CustAddrID();
    }
    // Adds one goods line per trade code; tests use each code once, so a line can be followed by
    // its code when it changes owner.
    void addItems(int addr, const QStringList &trades)
    {
        for (const QString &t : trades) {
            TxA_TransItem i;
            i.SetCustAddrID(addr);
            i.SetTransCode(t);
            i.SetTitle(QStringLiteral("商品") + t);
            i.SetQuantity(1);
            EXPECT_TRUE(i.Insert()) << i.ErrMsg().toStdString();
        }
    }
    // Every address and goods line as a second connection sees them, so
    // only what was committed counts.
    QStringList book()
    {
        // Opened anew on each call, so a snapshot cannot come from a transaction begun before the
        // merge.
        auto other = openSecond();
        QStringList out;
        FbStatement st(&other->Database());
        st.Prepare(QStringLiteral("SELECT CustAddrID, RecvName, RecvMobile, RecvTel, RecvAddr, DeliveryCode, "
                                  "SenderName, ALabel FROM A_CustAddr ORDER BY CustAddrID"));
        st.Execute();
        while (st.Next()) {
            QStringList f;
            for (int c = 0; c < 8; ++c)
                f << st.Value(c).toString();
            out << f.join(QLatin1Char('|'));
        }
        // Sorted by trade code and not by owner, so a moved line keeps its place in the list and
        // only its owner differs.
        st.Prepare(QStringLiteral("SELECT TransCode, CustAddrID FROM A_TransItem ORDER BY TransCode"));
        st.Execute();
        while (st.Next())
            out << QStringLiteral("item %1 -> %2").arg(st.Value(0).toString()).arg(st.Value(1).toInt());
        return out;
    }
    // Reads through the default connection, the one that merges, and so complements book(). A
    // trade code that is not found gives -1.
    QList<int> itemOwners(const QStringList &trades)
    {
        QList<int> out;
        TxA_TransItem i;
        for (const QString &t : trades)
            out << (i.GetObject(QStringLiteral("TransCode = ?"), {t}) ? i.CustAddrID() : -1);
        return out;
    }
};

TEST_F(AddrMergeTest, MergeKeepsTheOldestRowEveryGoodsLineAndTheWaybillNumber)
{
    // Three spellings of one receiver: b has spaces in the mobile and a longer street, c has
    // another mobile and a street with spaces. The fourth row must stay out of the group.
    const int a = add({"张三", "13800001111", "", "文三路100号", "", "", 0});
    const int b = add({"张三", "138 0000 1111", "0571-88886666", "浙江省杭州市文三路100号", "YT1001", "圆通", 3});
    const int c = add({"张三", "13900002222", "0571-00000000", "文三路 100 号", "YT1001", "", 5});
    const int other = add({"李四", "13700003333", "", "建国路88号", "", "", 0});
    addItems(a, {QStringLiteral("T1")});
    addItems(b, {QStringLiteral("T2"), QStringLiteral("T3")});
    addItems(c, {QStringLiteral("T4")});
    addItems(other, {QStringLiteral("T5")});

    QVector<TDupGroup> groups;
    QString error;
    ASSERT_TRUE(FindDuplicateAddresses(conn.get(), groups, error)) << error.toStdString();
    ASSERT_EQ(groups.size(), 1);
    ASSERT_EQ(groups[0].size(), 3);
    EXPECT_EQ(groups[0][0].Id, a);
    EXPECT_EQ(groups[0][1].Items, 2);
    EXPECT_EQ(groups[0][1].DeliveryCode, QStringLiteral("YT1001"));

    // The same number on two rows is one parcel: nothing to lose.
    const TMergeResult r = MergeAddresses({c, a, b}, conn.get());
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    // The ids were passed as c, a, b, yet a is kept: the lowest id decides, not the order of the
    // call.
    EXPECT_EQ(r.KeptId, a);
    EXPECT_EQ(r.Deleted, (QList<int>{b, c}));
    // T2 and T3 come from b and T4 from c; T1 already belonged to the kept row and is not counted.
    EXPECT_EQ(r.ItemsMoved, 3);

    const QStringList after = book();
    // The kept row's own values stay; its empty ones come from the others
    // in Id order; the waybill number brings its courier along.
    EXPECT_EQ(after, (QStringList{
                         QStringLiteral("%1|张三|13800001111|0571-88886666|文三路100号|YT1001|圆通|3").arg(a),
                         QStringLiteral("%1|李四|13700003333||建国路88号|||0").arg(other),
                         QStringLiteral("item T1 -> %1").arg(a),
                         QStringLiteral("item T2 -> %1").arg(a),
                         QStringLiteral("item T3 -> %1").arg(a),
                         QStringLiteral("item T4 -> %1").arg(a),
                         QStringLiteral("item T5 -> %1").arg(other),
                     }));
    // Searching again must find nothing, as only one row of the group is left.
    ASSERT_TRUE(FindDuplicateAddresses(conn.get(), groups, error));
    EXPECT_TRUE(groups.isEmpty());
}

TEST_F(AddrMergeTest, TwoWaybillNumbersAreRefusedNamingBoth)
{
    // The oldest row has no number, so the conflict lies only between the two rows that would be
    // deleted.
    const int a = add({"张三", "13800001111", "", "文三路100号", "", "", 0});
    const int b = add({"张三", "13800001111", "", "文三路100号", "YT1001", "圆通", 0});
    const int c = add({"张三", "13800001111", "", "文三路100号", "ZT2002", "中通", 0});
    addItems(b, {QStringLiteral("T1")});
    const QStringList before = book();

    const TMergeResult r = MergeAddresses({a, b, c}, conn.get());
    EXPECT_FALSE(r.Ok);
    // The message has to pair each row id with its number, so the user can tell which parcels are
    // in conflict.
    for (const QString &part : {QStringLiteral("数据ID %1：YT1001").arg(b), QStringLiteral("数据ID %1：ZT2002").arg(c)})
        EXPECT_TRUE(r.Error.contains(part)) << r.Error.toStdString();
    EXPECT_EQ(book(), before);
    // A refusal must not leave a batch open, or later single writes would no longer commit on
    // their own.
    EXPECT_FALSE(conn->InBatch());
}

TEST_F(AddrMergeTest, AFailureHalfWayLeavesEverythingAsItWas)
{
    const int a = add({"张三", "13800001111", "", "文三路100号", "", "", 0});
    const int b = add({"张三", "13800001111", "0571-88886666", "文三路100号", "YT1001", "圆通", 2});
    const int c = add({"张三", "13800001111", "", "文三路100号", "", "", 0});
    addItems(b, {QStringLiteral("T1"), QStringLiteral("T2")});
    addItems(c, {QStringLiteral("T3")});
    // The engine refuses to delete the last row, after the kept row was
    // rewritten, the goods lines moved and the second row deleted.
    FbDatabase &db = conn->Database();
    // The trigger refers to this exception by name, so the exception has to be created first.
    db.ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_KEEP_ROW 'row is held'"));
    db.ExecuteImmediate(QStringLiteral("CREATE TRIGGER T_KEEP_ROW FOR A_CustAddr BEFORE DELETE AS "
                                       "BEGIN IF (OLD.CustAddrID = %1) THEN EXCEPTION E_KEEP_ROW; END")
                            .arg(c));
    // Firebird puts schema changes into effect at commit, so the trigger must be committed before
    // the merge runs.
    conn->CommitRetaining();
    const QStringList before = book();

    const TMergeResult r = MergeAddresses({a, b, c}, conn.get());
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Error.contains(QStringLiteral("row is held"))) << r.Error.toStdString();
    // Row b was deleted before the failure, but that was rolled back, so the result must not list
    // it.
    EXPECT_TRUE(r.Deleted.isEmpty());
    EXPECT_EQ(book(), before);
    // Nor does the connection that merged see any of it.
    EXPECT_EQ(itemOwners({QStringLiteral("T1"), QStringLiteral("T2"), QStringLiteral("T3")}), (QList<int>{b, b, c}));
    TxA_CustAddr kept;
    ASSERT_TRUE(kept.GetObject(a));
    // Row a would have taken b's telephone number; an empty value shows that the rewrite was
    // undone as well.
    EXPECT_EQ(kept.RecvTel(), QString());
    EXPECT_TRUE(TxA_CustAddr().Exists(QStringLiteral("CustAddrID = ?"), {b}));
    EXPECT_FALSE(conn->InBatch());
}

TEST_F(AddrMergeTest, RowsGoneSinceTheSearchAreReported)
{
    const int a = add({"张三", "13800001111", "", "", "", "", 0});
    // A single row leaves nothing to merge and is refused.
    const TMergeResult one = MergeAddresses({a}, conn.get());
    EXPECT_FALSE(one.Ok);
    // No row has the id a + 1000, as if it had been deleted after the search; the message must
    // name it.
    const TMergeResult gone = MergeAddresses({a, a + 1000}, conn.get());
    EXPECT_FALSE(gone.Ok);
    EXPECT_TRUE(gone.Error.contains(QString::number(a + 1000))) << gone.Error.toStdString();
    // The row that does exist survives both refused calls.
    EXPECT_TRUE(TxA_CustAddr().Exists(QStringLiteral("CustAddrID = ?"), {a}));
}
