// Trade pages copied from the browser (our own hand-made pages and the text
// a browser puts beside them), and shipments reported to the development
// server's stand-in.
#include "taobao/TbPlugin.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "util/EventNotify.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// The macro has to be a string literal, as it is joined to the "/" at compile time. A missing file
// marks the test as failed but lets it go on with an empty text, so the report names the file.
QString fixture(const char *name)
{
    QFile f(QStringLiteral(BRIVANE_CLIP_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}

// One expected goods line. The title is UTF-8 and has to be converted with fromUtf8() before it is
// compared.
struct Line {
    const char *title;
    double price;
    int quantity;
};

void expectLines(const TTradeItem &t, const QString &code, std::initializer_list<Line> lines)
{
    // Guards the indexing below. ASSERT leaves only this helper, so the calling test goes on with
    // its remaining checks.
    ASSERT_EQ(t.Orders.size(), qsizetype(lines.size()));
    int i = 0;
    for (const Line &l : lines) {
        SCOPED_TRACE(i);
        const TOrderItem &o = t.Orders[i++];
        // Each goods line carries the number of its trade as text, which ties it to the order it
        // came from.
        EXPECT_EQ(o.TransCode, code);
        EXPECT_EQ(o.Title, QString::fromUtf8(l.title));
        EXPECT_DOUBLE_EQ(o.Price, l.price);
        EXPECT_EQ(o.Quantity, l.quantity);
    }
}

} // namespace

TEST(ParseClip, FullPageGivesReceiverTradeAndGoodsLines)
{
    const TTradeItem t = TTbPlugin::ParseClipData(fixture("full.txt"), fixture("full.html"));
    EXPECT_EQ(t.TradeID, 3210987654321LL);
    EXPECT_EQ(t.BuyerNick, QStringLiteral("tb_buyer01"));
    EXPECT_EQ(t.BuyerName, QStringLiteral("王小明"));
    EXPECT_EQ(t.RecvName, QStringLiteral("王小明"));
    EXPECT_EQ(t.RecvMobile, QStringLiteral("13800138000"));
    EXPECT_EQ(t.RecvTel, QStringLiteral("0571-88886666"));
    EXPECT_EQ(t.RecvProv, QStringLiteral("浙江省"));
    EXPECT_EQ(t.RecvCity, QStringLiteral("杭州市"));
    EXPECT_EQ(t.RecvDistrict, QStringLiteral("西湖区"));
    EXPECT_EQ(t.RecvStreet, QStringLiteral("文三路100号 华星大厦5楼"));
    EXPECT_EQ(t.RecvZip, QStringLiteral("310012"));
    EXPECT_EQ(t.PayTime, QDateTime(QDate(2024, 5, 1), QTime(12, 30, 45)));
    // Only the goods table inside J_TabView counts, not the navigation's;
    // hidden text and scripts are not part of a title; the class and tag
    // case does not matter.
    expectLines(t, QStringLiteral("3210987654321"),
                {{"Anker 充电宝 10000mAh", 128.0, 2}, {"数据线　Type-C 1米", 1019.5, 1}});
    // A copied page does not fill these two, so they keep their empty values.
    EXPECT_TRUE(t.Status.isEmpty());
    EXPECT_EQ(t.Payment, 0);
}

TEST(ParseClip, ExtraTablesAndOddCells)
{
    const TTradeItem t = TTbPlugin::ParseClipData(fixture("extratables.txt"), fixture("extratables.html"));
    EXPECT_EQ(t.TradeID, 4455667788990LL);
    EXPECT_EQ(t.BuyerNick, QStringLiteral("小李飞刀"));
    // This page lacks the buyer's name and the telephone; each stays empty without disturbing the
    // fields around it.
    EXPECT_TRUE(t.BuyerName.isEmpty());
    EXPECT_TRUE(t.RecvTel.isEmpty());
    EXPECT_EQ(t.RecvZip, QStringLiteral("518057"));
    // Without seconds in the text the time counts as 08:05:00.
    EXPECT_EQ(t.PayTime, QDateTime(QDate(2024, 5, 2), QTime(8, 5)));
    // The first table under the id (written in lower case here) only: not
    // the layout table before it, not the one nested in a cell, not the
    // one after it. Cells that are no numbers give 0.
    expectLines(t, QStringLiteral("4455667788990"),
                {{"手工皂 薰衣草", 0, 0}, {"香薰蜡烛", 45.5, 3}, {"只有两格", 0, 0}});
}

TEST(ParseClip, NotATradePageGivesAnEmptyTrade)
{
    const QString full = fixture("full.txt");
    QString noOrderInfo = full;
    // Breaks just this one heading and leaves the rest of the page whole, so the empty result can
    // be put down to it alone.
    noOrderInfo.replace(QStringLiteral("订单信息"), QStringLiteral("订单"));
    // Three of the cases come with the complete HTML, goods table included. No order lines may
    // come from it when the text is not that of a trade page.
    const struct {
        const char *name;
        QString text;
        QString html;
    } cases[] = {
        {"without 收货和物流信息", fixture("nomarker.txt"), fixture("full.html")},
        {"without 订单信息", noOrderInfo, fixture("full.html")},
        {"nothing copied", QString(), QString()},
        {"HTML only", QString(), fixture("full.html")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TTradeItem t = TTbPlugin::ParseClipData(c.text, c.html);
        // A trade number of 0 is how a caller recognises that nothing was found.
        EXPECT_EQ(t.TradeID, 0);
        EXPECT_TRUE(t.RecvName.isEmpty());
        EXPECT_TRUE(t.BuyerNick.isEmpty());
        EXPECT_TRUE(t.Orders.isEmpty());
    }
}

TEST(ParseClip, PayTimeForms)
{
    const QString base = fixture("extratables.txt");
    // Date and time may be written with "-", "/" or Chinese units, and a date alone means
    // midnight. If a second time follows on the line, the first counts: 12:30:45, not 12:00:00. 30
    // February does not exist and gives an invalid time, not a shifted one.
    const struct {
        const char *shown;
        QDateTime expected; // invalid: not readable, the trade still comes
    } cases[] = {
        {"2024-05-01 12:30:45", QDateTime(QDate(2024, 5, 1), QTime(12, 30, 45))},
        {"2024/5/1 8:05", QDateTime(QDate(2024, 5, 1), QTime(8, 5))},
        {"2024年05月01日 12:30:45", QDateTime(QDate(2024, 5, 1), QTime(12, 30, 45))},
        {"2024-05-01", QDateTime(QDate(2024, 5, 1), QTime(0, 0))},
        {"2024-05-01 12:30:45 成交时间：2024-05-01 12:00:00", QDateTime(QDate(2024, 5, 1), QTime(12, 30, 45))},
        {"2024-02-30 10:00:00", QDateTime()},
        {"昨天 10:00", QDateTime()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        QString text = base;
        // Swaps the time within an otherwise unchanged page. The searched text must stay exactly
        // as the fixture has it, or nothing is replaced and the cases compare with the fixture's
        // own time.
        text.replace(QStringLiteral("2024/5/2 8:05"), QString::fromUtf8(c.shown));
        // No HTML is passed, so the trade number and the pay time have to come from the text
        // alone.
        const TTradeItem t = TTbPlugin::ParseClipData(text, QString());
        EXPECT_EQ(t.TradeID, 4455667788990LL);
        EXPECT_EQ(t.PayTime, c.expected);
    }
}

TEST(ParseClip, ReadsTheClipboardWithTitlesInTheirOwnCase)
{
    // Not deleted here: the clipboard takes ownership in setMimeData().
    auto *data = new QMimeData;
    data->setText(fixture("full.txt"));
    data->setHtml(fixture("full.html"));
    QGuiApplication::clipboard()->setMimeData(data);
    // An empty environment will do, since reading the clipboard needs no platform address or key.
    TTbPlugin plugin{TTaobaoEnv()};
    const TTradeItem t = plugin.ParseClip();
    EXPECT_EQ(t.TradeID, 3210987654321LL);
    ASSERT_EQ(t.Orders.size(), 2);
    EXPECT_EQ(t.Orders[0].Title, QStringLiteral("Anker 充电宝 10000mAh"));
    QGuiApplication::clipboard()->clear();
    // With the clipboard emptied, the trade read before must not come back.
    EXPECT_EQ(plugin.ParseClip().TradeID, 0);
}

// ------------------------------------------------------------- shipments

class TbDelivery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const TTaobaoAccount account{QStringLiteral("21436587"), QStringLiteral("secret"), QStringLiteral("token-1"), QStringLiteral("卖家")};
        Server.Taobao().SetAccount(account);
        ASSERT_TRUE(Server.Start());
        TTaobaoEnv env;
        env.ApiUrl = Server.Url() + QStringLiteral("/router/rest");
        env.AppKey = account.AppKey;
        env.AppSecret = account.AppSecret;
        Plugin = std::make_unique<TTbPlugin>(env);
        Plugin->ApplyApiToken(account.AccessToken);
    }
    // Looks through the slots from 1 to SlotCount, both included, so a test need not know which
    // one a message landed in.
    static bool notified(const QString &text)
    {
        for (int slot = 1; slot <= TEventNotify::SlotCount; ++slot)
            if (EventNotify().GetText(slot) == text)
                return true;
        return false;
    }

    TDevServer Server;
    std::unique_ptr<TTbPlugin> Plugin;
};

TEST_F(TbDelivery, ReportsTheShipmentAndNotifiesARefusal)
{
    const qint64 tid = TTaobaoStandIn::TradeId(7);
    // ASSERT, because the refusal tested below depends on this first report having been accepted.
    ASSERT_TRUE(Plugin->Delivery(tid, QStringLiteral("YT9001"), QStringLiteral("YTO")))
        << qPrintable(Plugin->Api().ErrorMsg());
    const QList<TTaobaoShipment> sent = Server.Taobao().Shipments();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0].Tid, tid);
    EXPECT_EQ(sent[0].OutSid, QStringLiteral("YT9001"));
    EXPECT_EQ(sent[0].CompanyCode, QStringLiteral("YTO"));

    // The same trade again: the platform refuses, the seller is told why.
    EXPECT_FALSE(Plugin->Delivery(tid, QStringLiteral("YT9001"), QStringLiteral("YTO")));
    // Kept at once, as it belongs to the call just made. The notice must carry the same reason
    // after its fixed beginning.
    const QString reason = Plugin->Api().ErrorMsg();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(notified(QStringLiteral("发货操作失败：") + reason));
    // Still one: the refused report was not recorded as a second shipment.
    EXPECT_EQ(Server.Taobao().Shipments().size(), 1);
}
