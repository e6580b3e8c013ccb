// Downloaded trades into addresses: the merge, the column mapping and the
// all-or-nothing writing of an address with its goods lines, on a real
// database.
#include "data/Entities.h"
#include "settings/U_Param.h"
#include "taobao/OrderImport.h"
#include "tests/data/DbFixture.h"

#include <gtest/gtest.h>

namespace {

// The trade number becomes TransCode, the column by which the tests find an order's lines again.
// An itemId of 0 stands for goods without a platform id, and the writing test expects NULL for it.
TOrderItem Line(qint64 tradeId, const QString &title, double price = 12.5, int quantity = 1, qint64 itemId = 0)
{
    TOrderItem o;
    o.TransCode = QString::number(tradeId);
    o.Title = title;
    o.Price = price;
    o.Quantity = quantity;
    o.ItemId = itemId;
    o.OuterID = QStringLiteral("SP-") + title;
    return o;
}

// Every trade gets its own BuyerNick but the same region, phone and, by default, street. Trades
// that merge in these tests therefore do so although their nicks differ; name and mobile are what
// the tests vary to split them. Line titles read 商品2001-1, 商品2001-2 and so on, so a line can be
// traced to its trade and position.
TTradeItem Trade(qint64 id, const QString &name, const QString &mobile, int lines = 1,
                 const QString &street = QStringLiteral("文三路 90 号"))
{
    TTradeItem t;
    t.TradeID = id;
    t.BuyerNick = QStringLiteral("买家_%1").arg(id);
    t.RecvName = name;
    t.RecvMobile = mobile;
    t.RecvTel = QStringLiteral("0571-88886666");
    t.RecvZip = QStringLiteral("310012");
    t.RecvProv = QStringLiteral("浙江省");
    t.RecvCity = QStringLiteral("杭州市");
    t.RecvDistrict = QStringLiteral("西湖区");
    t.RecvStreet = street;
    for (int i = 0; i < lines; ++i)
        t.Orders << Line(id, QStringLiteral("商品%1-%2").arg(id).arg(i + 1));
    return t;
}

class OrderImport : public DbFixture {
protected:
    int count(const char *sql, const QVariantList &values = {})
    {
        TxA_TransItem probe(conn.get());
        return probe.ExecFetch(QString::fromUtf8(sql), values).toInt();
    }
    // Ordered by the key, so the titles can be compared with the order in which the lines were
    // written.
    QStringList titlesOf(int custAddrId)
    {
        TxA_TransItem t(conn.get());
        TykQuery q;
        // EXPECT rather than ASSERT: a failing ASSERT returns without a value, which does not
        // compile in a function that returns a list.
        EXPECT_TRUE(t.OpenQuery(q, QStringLiteral("CustAddrID = ?"), QStringLiteral("TransItemID"), {custAddrId}));
        QStringList titles;
        for (q.First(); !q.Eof(); q.Next())
            titles << q.AsString(QStringLiteral("Title"));
        return titles;
    }
};

// ------------------------------------------------------------------ merge

TEST_F(OrderImport, MergeKeepsEveryLineOfOneReceiverAndSkipsImportedTrades)
{
    // One goods line carrying the trade number is enough to mark trade 1005 as imported. It needs
    // no address, because the merge looks at TransCode.
    TxA_TransItem before(conn.get());
    before.SetTransCode(QStringLiteral("1005"));
    before.SetTitle(QStringLiteral("早已导入"));
    ASSERT_TRUE(before.Insert());

    const QString mobile = QStringLiteral("13800001111");
    QList<TTradeItem> trades = {
        Trade(1001, QStringLiteral("张三"), mobile, 1),
        Trade(1002, QStringLiteral("张三"), mobile, 2),
        Trade(1003, QStringLiteral("李四"), QStringLiteral("13900002222"), 1),
        Trade(1004, QStringLiteral("张三"), mobile, 1),
        // same name and street, another mobile: a receiver of its own
        Trade(1006, QStringLiteral("张三"), QStringLiteral("13800009999"), 1),
        // imported before, whatever its lines are now
        Trade(1005, QStringLiteral("张三"), mobile, 3),
        // the same trade again, as overlapping pages can hand it
        Trade(1003, QStringLiteral("李四"), QStringLiteral("13900002222"), 1),
    };
    // Starts at -1 so that a count never written cannot pass for a real one.
    int skipped = -1;
    const QList<TTradeItem> merged = MergeAddrList(trades, *conn, &skipped);

    // Seven trades go in. 1001, 1002 and 1004 become one entry, 1003 and 1006 one each, 1005 is
    // skipped, and the second 1003 vanishes without being counted as skipped. The size is asserted
    // because the indexes below rely on it.
    ASSERT_EQ(merged.size(), 3);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(merged[0].TradeID, 1001);
    QStringList codes;
    for (const TOrderItem &o : merged[0].Orders)
        codes << o.TransCode;
    // 1 + 2 + 1 lines in the order of the trades. Each line keeps the number of the trade it came
    // from, while the merged entry goes by the first trade's id.
    EXPECT_EQ(codes, QStringList({QStringLiteral("1001"), QStringLiteral("1002"), QStringLiteral("1002"),
                                  QStringLiteral("1004")}));
    EXPECT_EQ(merged[1].TradeID, 1003);
    // A second line here would mean that the repeated trade had been merged into itself.
    EXPECT_EQ(merged[1].Orders.size(), 1);
    EXPECT_EQ(merged[2].TradeID, 1006);
    // The numbers are gathered from the lines with repeats removed, so 1002 appears once for its
    // two lines.
    EXPECT_EQ(TCustAddrCreater::TradeNumbers(merged[0]),
              QStringList({QStringLiteral("1001"), QStringLiteral("1002"), QStringLiteral("1004")}));
}

TEST_F(OrderImport, MergeOfManyTradesStaysLinear)
{
    // Thousands of trades over a few hundred receivers: a quadratic search
    // of the result would show as seconds here.
    QList<TTradeItem> trades;
    // Name and mobile both come from i % 2000, so receiver 0 gets trades 50000, 52000 and 54000:
    // three trades of one line each.
    for (int i = 0; i < 6000; ++i)
        trades << Trade(50000 + i, QStringLiteral("收件人%1").arg(i % 2000), QStringLiteral("1380000%1").arg(i % 2000));
    const QList<TTradeItem> merged = MergeAddrList(trades, *conn);
    ASSERT_EQ(merged.size(), 2000);
    EXPECT_EQ(merged[0].Orders.size(), 3);
}

// ---------------------------------------------------------------- writing

TEST_F(OrderImport, WritesTheMappedAddressWithItsLines)
{
    TAppParam param(conn.get());
    param.SetTaobaoActive(true);
    param.SetTbLabelAfterCreate(true);
    param.SetTbLabelCreateIndex(3);

    // Two lines, of which only the first gets an item id below; the other covers the NULL case.
    // The id is too large for 32 bits, so a narrowing on the way to the column would show.
    TTradeItem t = Trade(2001, QStringLiteral("王五"), QStringLiteral("13700003333"), 2);
    t.BuyerName = QStringLiteral("王五五");
    t.Orders[0].ItemId = 520000000007;
    t.Orders[0].Price = 17.5;
    t.Orders[0].Quantity = 2;
    // A second of slack, for a stored creation time that may be coarser than this clock.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);

    TCustAddrCreater creater(conn.get(), &param);
    ASSERT_TRUE(creater.Exec(t)) << creater.ErrorMsg().toStdString();
    // Count() goes up per address, not per goods line.
    EXPECT_EQ(creater.Count(), 1);

    TxA_CustAddr a(conn.get());
    ASSERT_TRUE(a.GetObject(QStringLiteral("RecvName = ?"), {QStringLiteral("王五")}));
    EXPECT_EQ(a.CustCode(), t.BuyerNick);
    EXPECT_EQ(a.CorpName(), QStringLiteral("王五五"));
    EXPECT_EQ(a.RecvMobile(), t.RecvMobile);
    EXPECT_EQ(a.RecvTel(), t.RecvTel);
    EXPECT_EQ(a.RecvZip(), t.RecvZip);
    EXPECT_EQ(a.RecvProv(), t.RecvProv);
    EXPECT_EQ(a.RecvCity(), t.RecvCity);
    EXPECT_EQ(a.RecvDistrict(), t.RecvDistrict);
    EXPECT_EQ(a.RecvAddr(), t.RecvStreet);
    EXPECT_EQ(a.ALabel(), 3);
    EXPECT_GE(a.CTime(), before);

    TxA_TransItem first(conn.get());
    ASSERT_TRUE(first.GetObject(QStringLiteral("CustAddrID = ? AND ItemID IS NOT NULL"), {a.CustAddrID()}));
    EXPECT_EQ(first.TransCode(), QStringLiteral("2001"));
    EXPECT_EQ(first.ItemID(), QStringLiteral("520000000007"));
    EXPECT_EQ(first.OuterID(), t.Orders[0].OuterID);
    EXPECT_DOUBLE_EQ(first.Price(), 17.5);
    EXPECT_EQ(first.Quantity(), 2);
    // No item id on the platform: the column stays empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem WHERE CustAddrID = ? AND ItemID IS NULL", {a.CustAddrID()}), 1);

    // Labels off: the column keeps the cleared entity's value.
    param.SetTbLabelAfterCreate(false);
    // The same creater is used again after the setting was changed, so the label choice has to be
    // read from param at each Exec() and not kept from construction.
    ASSERT_TRUE(creater.Exec(Trade(2002, QStringLiteral("赵六"), QStringLiteral("13600004444"))));
    TxA_CustAddr b(conn.get());
    ASSERT_TRUE(b.GetObject(QStringLiteral("RecvName = ?"), {QStringLiteral("赵六")}));
    EXPECT_EQ(b.ALabel(), 0);
}

TEST_F(OrderImport, EmptyReceiverNameGivesAnAddressWithoutLines)
{
    // Without settings an address is still written. With no name to look for, it is found by its
    // mobile.
    TCustAddrCreater creater(conn.get(), nullptr);
    ASSERT_TRUE(creater.Exec(Trade(3001, QString(), QStringLiteral("13500005555"), 2)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvMobile = '13500005555'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem WHERE TransCode = '3001'"), 0);
}

TEST_F(OrderImport, AFailedLineLeavesNothingOfItsAddressAndNamesTheTrade)
{
    TCustAddrCreater creater(conn.get(), nullptr);
    // Three good lines come before the one that fails, so the address and earlier lines are there
    // to be undone. The last line has another trade number, as in a merged address, and the
    // message must name both trades besides the database's own reason.
    TTradeItem bad = Trade(4001, QStringLiteral("钱七"), QStringLiteral("13400006666"), 3);
    bad.Orders << Line(4002, QString(300, QLatin1Char('x'))); // longer than the column
    ASSERT_FALSE(creater.Exec(bad));
    EXPECT_TRUE(creater.ErrorMsg().contains(QStringLiteral("4001"))) << creater.ErrorMsg().toStdString();
    EXPECT_TRUE(creater.ErrorMsg().contains(QStringLiteral("4002"))) << creater.ErrorMsg().toStdString();
    EXPECT_TRUE(creater.ErrorMsg().contains(QStringLiteral("truncation"), Qt::CaseInsensitive))
        << creater.ErrorMsg().toStdString();
    EXPECT_EQ(creater.Count(), 0);

    // The next address goes in whole, on the same connection.
    ASSERT_TRUE(creater.Exec(Trade(4003, QStringLiteral("孙八"), QStringLiteral("13300007777"), 2)));
    // Reconnecting makes the counts below see only what was committed. On the old connection, rows
    // of a transaction still open would be counted too.
    conn->Disconnect();
    ASSERT_TRUE(conn->ConnectDB(true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '钱七'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem WHERE TransCode IN ('4001', '4002')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '孙八'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem WHERE TransCode = '4003'"), 2);
}

TEST_F(OrderImport, ThroughTheOpenRowSetTheRowShowsAtOnce)
{
    TxA_CustAddr entity(conn.get());
    TykDataSet rows;
    entity.SetGenField(rows, QStringLiteral("Gen_CustAddrID"));
    ASSERT_TRUE(entity.OpenDataSet(rows, QStringLiteral("CustAddrID")));
    // Later counts are relative to this one, so rows already in the table do not matter.
    const int shown = rows.RecordCount();

    TCustAddrCreater creater(conn.get(), nullptr);
    // Given a row set, Exec() adds the address through it and leaves the cursor on the new row.
    // That is why the fields below are read without a Locate().
    ASSERT_TRUE(creater.Exec(Trade(5001, QStringLiteral("周九"), QStringLiteral("13200008888"), 2), &rows))
        << creater.ErrorMsg().toStdString();
    ASSERT_EQ(rows.RecordCount(), shown + 1);
    const int id = rows.AsInteger(QStringLiteral("CustAddrID"));
    EXPECT_GT(id, 0);
    EXPECT_EQ(rows.AsString(QStringLiteral("RecvName")), QStringLiteral("周九"));
    EXPECT_EQ(titlesOf(id), QStringList({QStringLiteral("商品5001-1"), QStringLiteral("商品5001-2")}));

    // A failing line takes the row off the screen as well as out of the
    // database.
    TTradeItem bad = Trade(5002, QStringLiteral("吴十"), QStringLiteral("13100009999"));
    bad.Orders[0].Title = QString(300, QLatin1Char('y'));
    // The only line fails after the address row has been added, so that row has to be withdrawn.
    // The count stays at shown + 1, which is 周九 from above.
    EXPECT_FALSE(creater.Exec(bad, &rows));
    EXPECT_EQ(rows.RecordCount(), shown + 1);
    EXPECT_FALSE(rows.Locate(QStringLiteral("RecvName"), QStringLiteral("吴十")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '吴十'"), 0);
}

} // namespace
