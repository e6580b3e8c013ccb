// The address book's platform actions against the development server's
// stand-in: shipments of the selected rows, addresses from a copied trade
// page.
#include "taobao/Tasker.h"
#include "taobao/TbPlugin.h"
#include "tests/addressbook/CustAddrFixture.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

namespace {

// Joins the BRIVANE_CLIP_FIXTURES path and the name, then decodes the file as UTF-8. The macro has
// to expand to a string literal, as it is concatenated with "/" at compile time. A missing file is
// recorded as a non-fatal failure and yields a null string, so the calling test runs on with empty
// clipboard content.
QString clipFixture(const char *name)
{
    QFile f(QStringLiteral(BRIVANE_CLIP_FIXTURES "/") + QLatin1String(name));
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing fixture " << name;
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}

} // namespace

// Each test gets its own development server and a plugin pointed at it, on top of the address book
// fixture. Tests insert rows, open the form, trigger an action and then compare three things: what
// the server received, what the database holds, and the message texts gathered in boxes. Setting
// answer to false declines a question.
class TaobaoActionsTest : public CustAddrFixture {
protected:
    void SetUp() override
    {
        CustAddrFixture::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        // One account feeds the server, the plugin's environment and the application parameters,
        // so key, secret and token agree on both sides.
        const TTaobaoAccount account{QStringLiteral("21436587"), QStringLiteral("secret"), QStringLiteral("token-1"), QStringLiteral("卖家")};
        server.Taobao().SetAccount(account);
        // The server runs before its Url() goes into the environment. If it does not start, SetUp
        // ends here and plugin stays null, which TearDown's reset() tolerates.
        ASSERT_TRUE(server.Start());
        TTaobaoEnv env;
        env.ApiUrl = server.Url() + QStringLiteral("/router/rest");
        env.AppKey = account.AppKey;
        env.AppSecret = account.AppSecret;
        plugin = std::make_unique<TTbPlugin>(env);
        plugin->ApplyApiToken(account.AccessToken);
        AppParam()->SetTaobaoActive(true);
        AppParam()->SetTbAccessToken(account.AccessToken);
        // Opening the address book records what the journal holds, so a file left by an aborted
        // run would leak into this test.
        QFile::remove(journalFile());
    }
    void TearDown() override
    {
        QFile::remove(journalFile());
        plugin.reset();
        CustAddrFixture::TearDown();
    }

    // Inserts an address with label 3, the state before shipping; a successful delivery moves it
    // to 4. An empty waybill makes a row that the batch skips. EXPECT is used because ASSERT's
    // bare return does not compile in a function returning a value.
    int addShippable(const QString &name, const QString &waybill, const QString &senderCode,
                     const QString &senderName = QString())
    {
        TxA_CustAddr a;
        a.SetRecvName(name);
        a.SetDeliveryCode(waybill);
        a.SetSenderCode(senderCode);
        a.SetSenderName(senderName);
        a.SetALabel(3);
        a.SetReportID(0);
        EXPECT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        return a.CustAddrID();
    }
    // Adds one goods line to an address. Calling it repeatedly with the same transCode builds a
    // trade of several lines, and an empty transCode gives a line without a trade number.
    int addItem(int custAddrId, const QString &transCode, const QString &title = QStringLiteral("宝贝"))
    {
        TxA_TransItem t;
        t.SetCustAddrID(custAddrId);
        t.SetTransCode(transCode);
        t.SetTitle(title);
        t.SetQuantity(1);
        EXPECT_TRUE(t.Insert()) << t.ErrMsg().toStdString();
        return t.TransItemID();
    }
    // Loads the row into a fresh object instead of reading the form's dataset, so the tests check
    // what was stored.
    static int label(int id)
    {
        TxA_CustAddr a;
        EXPECT_TRUE(a.GetObject(id));
        return a.ALabel();
    }
    // An invalid QDateTime means that no delivery time is stored for the goods line.
    static QDateTime deliveryTime(int itemId)
    {
        TxA_TransItem t;
        EXPECT_TRUE(t.GetObject(itemId));
        return t.DeliveryTime();
    }
    // Goods lines keep the trade number as text, while the server's shipments are compared by the
    // numeric TradeId().
    static QString trade(int index) { return QString::number(TTaobaoStandIn::TradeId(index)); }
    static QString journalFile() { return DocumentsDir() + QStringLiteral("Brivane/DeliveryJournal.txt"); }
    // The next `times` commits that store more shipped goods lines than
    // the book holds now fail.
    void failCommits(int times)
    {
        // The present count is written into the condition as a fixed number. With one goods line
        // already shipped it reads "> 1", so a commit that would store a second one is refused
        // while others pass.
        TxA_TransItem t;
        const int shipped = t.ExecFetch(QStringLiteral("SELECT COUNT(*) FROM A_TransItem WHERE DeliveryTime IS NOT NULL")).toInt();
        failCommitsWhile(QStringLiteral("(SELECT COUNT(*) FROM A_TransItem WHERE DeliveryTime IS NOT NULL) > %1").arg(shipped),
                         times);
    }

    // Declared before plugin and therefore destroyed after it.
    TDevServer server;
    std::unique_ptr<TTbPlugin> plugin;
};

TEST_F(TaobaoActionsTest, BatchDeliveryReportsEachTradeOnceWithTheRowsCompany)
{
    // A trade of three goods lines; a company bound as OTHER goes by its
    // name; rows without waybill or trade number are skipped; the same
    // trade under a second address is not reported again; a trade the
    // platform does not know is refused.
    const int multi = addShippable(QStringLiteral("甲"), QStringLiteral("YT1001"), QStringLiteral("YTO"), QStringLiteral("圆通"));
    const int first = addItem(multi, trade(1));
    const int second = addItem(multi, trade(1));
    addItem(multi, trade(1));
    const int other = addShippable(QStringLiteral("乙"), QStringLiteral("SF2002"), QStringLiteral("OTHER"), QStringLiteral("顺丰速运"));
    addItem(other, trade(2));
    const int noWaybill = addShippable(QStringLiteral("丙"), QString(), QStringLiteral("ZTO"));
    addItem(noWaybill, trade(3));
    const int noTrade = addShippable(QStringLiteral("丁"), QStringLiteral("ZT4004"), QStringLiteral("ZTO"));
    addItem(noTrade, QString());
    const int again = addShippable(QStringLiteral("戊"), QStringLiteral("ZT5005"), QStringLiteral("ZTO"));
    addItem(again, trade(1));
    const int unknown = addShippable(QStringLiteral("己"), QStringLiteral("ZT6006"), QStringLiteral("ZTO"));
    // A number well away from the trades used here, which the server refuses as unknown.
    addItem(unknown, QString::number(TTaobaoStandIn::TradeId(0) + 100000));
    const int noItems = addShippable(QStringLiteral("庚"), QStringLiteral("ZT7007"), QStringLiteral("ZTO"));

    TfrmCustAddr *s = open();
    s->grdCustAddr->SelectAll();
    ASSERT_EQ(s->grdCustAddr->SelectedCount(), 7);
    s->actTbDelivery->trigger();

    const QList<TTaobaoShipment> sent = server.Taobao().Shipments();
    // Seven rows lead to two shipments: trade 1 and trade 2. The refused trade does not appear in
    // this list.
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0].Tid, TTaobaoStandIn::TradeId(1));
    EXPECT_EQ(sent[0].OutSid, QStringLiteral("YT1001"));
    EXPECT_EQ(sent[0].CompanyCode, QStringLiteral("YTO"));
    EXPECT_EQ(sent[1].Tid, TTaobaoStandIn::TradeId(2));
    EXPECT_EQ(sent[1].OutSid, QStringLiteral("SF2002"));
    EXPECT_EQ(sent[1].CompanyCode, QStringLiteral("顺丰速运"));
    // The trade under a second address went out once; that address is
    // shipped with it and counts.
    EXPECT_EQ(boxes, QStringList({QStringLiteral("确认要对选择的 7 条记录进行发货操作吗？"),
                                  QStringLiteral("成功发货 3 条记录，失败 1 条记录。\r\n跳过 2 条无订单编号或快递单号的记录。")}));

    // The shipped rows carry the delivery label, the others keep theirs;
    // the goods line that was reported carries the time.
    for (const auto &[id, expected] : {std::pair{multi, 4}, {other, 4}, {noWaybill, 3}, {noTrade, 3}, {again, 4},
                                       {unknown, 3}, {noItems, 3}})
        EXPECT_EQ(label(id), expected) << id;
    // The label belongs to the address, but the time goes to one goods line of the trade; the
    // second line of the same trade stays without it.
    EXPECT_TRUE(deliveryTime(first).isValid());
    EXPECT_FALSE(deliveryTime(second).isValid());
    EXPECT_FALSE(QFile::exists(journalFile())) << "stored marks stay in the journal";
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);

    // A second batch starts its counts afresh: the platform now refuses
    // what it already has.
    boxes.clear();
    AppParam()->SetTbLabelAfterDelivery(false);
    s->actTbDelivery->trigger();
    EXPECT_EQ(server.Taobao().Shipments().size(), 2);
    ASSERT_EQ(boxes.size(), 2);
    // Trades 1 and 2 and the unknown one make 3 failures. Trade 1 counts once here although two
    // addresses share it, unlike the successes of the first batch.
    EXPECT_EQ(boxes[1], QStringLiteral("成功发货 0 条记录，失败 3 条记录。\r\n跳过 2 条无订单编号或快递单号的记录。"));
}

TEST_F(TaobaoActionsTest, ShipmentsThePlatformAcceptedAreRecordedWhenTheBatchCommitFails)
{
    const int once = addShippable(QStringLiteral("甲"), QStringLiteral("YT1001"), QStringLiteral("YTO"));
    const int onceItem = addItem(once, trade(1));
    const int twice = addShippable(QStringLiteral("乙"), QStringLiteral("YT2002"), QStringLiteral("YTO"));
    const int twiceItem = addItem(twice, trade(2));
    TfrmCustAddr *s = open();

    // The batch's commit fails, the second try in a transaction of its own
    // stores the marks: the count is what is stored.
    failCommits(1);
    s->grdCustAddr->clearSelection();
    s->grdCustAddr->selectRow(0);
    ASSERT_EQ(s->grdCustAddr->SelectedCount(), 1);
    // Which address stands in row 0 depends on the grid's order, so the test reads the id from the
    // current record and derives the expected trade and goods line from it.
    const int firstRow = s->dstCustAddr->AsInteger(QStringLiteral("CustAddrID"));
    s->actTbDelivery->trigger();
    const int firstItem = firstRow == once ? onceItem : twiceItem;
    ASSERT_EQ(server.Taobao().Shipments().size(), 1);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[1], QStringLiteral("成功发货 1 条记录，失败 0 条记录。\r\n跳过 0 条无订单编号或快递单号的记录。"));
    EXPECT_EQ(label(firstRow), 4);
    EXPECT_TRUE(deliveryTime(firstItem).isValid());
    EXPECT_FALSE(QFile::exists(journalFile()));

    // Both tries fail: the box names the trade the platform has and the
    // journal keeps it; nothing is counted as done.
    boxes.clear();
    // Far more refusals than the two tries need, so neither the batch's commit nor the separate
    // one gets through.
    failCommits(1000);
    s->grdCustAddr->clearSelection();
    s->grdCustAddr->SelectAll();
    s->actTbDelivery->trigger();
    const int secondRow = firstRow == once ? twice : once;
    const int secondItem = firstRow == once ? twiceItem : onceItem;
    const QString sentTrade = firstRow == once ? trade(2) : trade(1);
    // The platform has the second trade by now, whatever happens to the local commit.
    ASSERT_EQ(server.Taobao().Shipments().size(), 2);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[1].startsWith(QStringLiteral("成功发货 0 条记录，失败 1 条记录。"))) << boxes[1].toStdString();
    EXPECT_TRUE(boxes[1].contains(QStringLiteral("订单 %1 已在淘宝发货，但本机没能记下").arg(sentTrade)))
        << boxes[1].toStdString();
    EXPECT_TRUE(boxes[1].contains(QStringLiteral("commit refused"))) << boxes[1].toStdString();
    EXPECT_EQ(label(secondRow), 3);
    EXPECT_FALSE(deliveryTime(secondItem).isValid());
    {
        // The inner scope closes the file before the address book starts again and removes it.
        QFile journal(journalFile());
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(journal.readAll());
        EXPECT_EQ(text.count(QLatin1Char('\n')), 1) << text.toStdString();
        EXPECT_TRUE(text.contains(sentTrade)) << text.toStdString();
    }

    // The next start of the address book records it.
    failCommits(0);
    boxes.clear();
    host->CloseWindow();
    // Lets the closed window's pending events run before a new one is opened.
    QCoreApplication::processEvents();
    open();
    // The recovery is silent: it shows no message box.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(label(secondRow), 4);
    EXPECT_TRUE(deliveryTime(secondItem).isValid());
    EXPECT_FALSE(QFile::exists(journalFile()));
}

TEST_F(TaobaoActionsTest, BatchDeliveryAsksFirst)
{
    addItem(addShippable(QStringLiteral("甲"), QStringLiteral("YT1001"), QStringLiteral("YTO")), trade(1));
    TfrmCustAddr *s = open();
    s->actTbDelivery->trigger();
    EXPECT_EQ(boxes, QStringList(QStringLiteral("您没有选择任何记录！")));

    boxes.clear();
    answer = false;
    s->grdCustAddr->SelectAll();
    s->actTbDelivery->trigger();
    // The one box is the question itself; declining it leads to no result message and no shipment.
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_TRUE(server.Taobao().Shipments().isEmpty());
}

TEST_F(TaobaoActionsTest, PastedTradePageBecomesAnAddressWithItsGoods)
{
    TfrmCustAddr *s = open();
    s->resize(900, 600);
    // The clipboard takes ownership in setMimeData(), so the object is not deleted here.
    auto *data = new QMimeData;
    data->setText(clipFixture("full.txt"));
    data->setHtml(clipFixture("full.html"));
    QGuiApplication::clipboard()->setMimeData(data);
    s->actTaobaoClip->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

    // Shown at once as the current row, its goods in the panel below.
    ASSERT_EQ(s->dstCustAddr->RecordCount(), 1);
    EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvName")), QStringLiteral("王小明"));
    EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvAddr")), QStringLiteral("文三路100号 华星大厦5楼"));
    EXPECT_EQ(s->lbRowCount->text(), QStringLiteral("1/1"));
    ASSERT_EQ(s->dstItems->RecordCount(), 2);
    const int title = s->dstItems->FindField(QStringLiteral("Title"));
    EXPECT_EQ(s->dstItems->Value(0, title).toString(), QStringLiteral("Anker 充电宝 10000mAh"));
    // The title contains a full-width space, which has to survive the parsing unchanged.
    EXPECT_EQ(s->dstItems->Value(1, title).toString(), QStringLiteral("数据线　Type-C 1米"));
    EXPECT_TRUE(s->pnlItems->isVisible());
    // Optional: saves a picture of the window when the variable names a directory, and has no
    // influence on the result.
    const QString shots = qEnvironmentVariable("BRIVANE_SCREENSHOTS");
    if (!shots.isEmpty())
        host->grab().save(shots + QStringLiteral("/custaddr-pasted-trade.png"));

    // And in the database.
    TxA_CustAddr stored;
    ASSERT_TRUE(stored.GetObject(QStringLiteral("RecvMobile = ?"), {QStringLiteral("13800138000")}));
    TxA_TransItem items;
    EXPECT_TRUE(items.Exists(QStringLiteral("(CustAddrID = :ID) AND (TransCode = :Code)"),
                             {stored.CustAddrID(), QStringLiteral("3210987654321")}));

    // A page that is no trade page: the instructions, no row.
    auto *page = new QMimeData;
    page->setText(clipFixture("nomarker.txt"));
    QGuiApplication::clipboard()->setMimeData(page);
    s->actTaobaoClip->trigger();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("无法分析剪贴板内容！\r\n操作指南："))) << boxes[0].toStdString();
    // Still the one row from the first paste.
    EXPECT_EQ(s->dstCustAddr->RecordCount(), 1);
    // The clipboard outlives this test, so its content is not left for the next one.
    QGuiApplication::clipboard()->clear();
}

namespace {
// A run that only counts itself.
class TCountingTask : public TCustomTask {
public:
    TCountingTask(TTaskRunner &owner, const TykIBConnString &connStr, std::atomic<int> &runs)
        : TCustomTask(owner, connStr), FRuns(runs)
    {
    }

protected:
    QString Execute() override
    {
        // Atomic, because the test polls the counter while the runner executes the task.
        ++FRuns;
        return QString();
    }

private:
    // Refers to the test's own counter, which must outlive every task.
    std::atomic<int> &FRuns;
};
} // namespace

TEST_F(TaobaoActionsTest, DownloadAsksWithTheMinutesLeftAndRunsTheTaskAtOnce)
{
    // Declared before the controller, so it is destroyed after the tasks that refer to it.
    std::atomic<int> runs{0};
    TTaskTimings timings;
    // 450000 ms are seven and a half minutes, shown as 7 whole minutes. The spare half minute lets
    // both questions below show the same number even if the test runs slowly.
    timings.FirstStartMs = 7 * 60000 + 30000;
    // The factory hands the controller counting tasks, so no real download takes place.
    TTaskController tasks(dm->IBConnStr(), timings, [&runs](TTaskRunner &owner, const TykIBConnString &connStr) {
        return std::make_unique<TCountingTask>(owner, connStr, runs);
    });
    TfrmCustAddr *s = open();
    const QString question = QStringLiteral("系统将每隔 10 分钟自动下载一次淘宝最新订单。\r\n现在离下次执行还有 7 分钟。\r\n"
                                            "您需要提前立即下载最新订单吗？");

    answer = false;
    s->actTaobaoApi->trigger();
    EXPECT_EQ(boxes, QStringList(question));
    EXPECT_FALSE(RefreshAfterDownload);

    boxes.clear();
    answer = true;
    s->actTaobaoApi->trigger();
    EXPECT_EQ(boxes, QStringList(question));
    EXPECT_TRUE(RefreshAfterDownload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.load() == 1; }, 10000));
    // The counter rises at the start of Execute(), so reaching 1 does not yet mean the run has
    // ended; this waits for that.
    EXPECT_TRUE(tasks.TbOrderRunner()->WaitIdle(10000));

    // Without the authorisation there is nothing to download with.
    boxes.clear();
    // The accepted download left the flag set, so it is cleared to make the last check meaningful.
    RefreshAfterDownload = false;
    AppParam()->SetTbAccessToken(QString());
    s->actTaobaoApi->trigger();
    EXPECT_EQ(boxes, QStringList(QStringLiteral("还未进行淘宝授权。请在【系统设置】中进行授权！")));
    EXPECT_FALSE(RefreshAfterDownload);
}
