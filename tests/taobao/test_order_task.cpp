// The order download against the platform stand-in over loopback, and the
// task runner that repeats it, with a clock shrunk from minutes to
// milliseconds.
#include "data/DbLease.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/OrderImport.h"
#include "taobao/Tasker.h"
#include "taobao/TbPlugin.h"
#include "tests/data/DbFixture.h"
#include "tests/data/LeaseRow.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "util/EventNotify.h"
#include "util/ykLogging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Times in failure messages as times, to the millisecond the task clock
// keeps.
static void PrintTo(const QDateTime &t, std::ostream *os)
{
    *os << t.toString(Qt::ISODateWithMs).toStdString();
}

namespace {

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("sEcr3t-task");
const QString kToken = QStringLiteral("6100feedfacecafe0718293a4b5c6d7e8f90");

// What the workers told the main window.
class NotifySink : public QObject {
public:
    NotifySink() { EventNotify().SetTarget(this); }
    ~NotifySink() override { EventNotify().SetTarget(nullptr); }
    QStringList Orders; // the report of each code 4
    QStringList Texts;
    bool event(QEvent *e) override
    {
        if (e->type() != TNotifyEvent::EventType())
            return QObject::event(e);
        auto *n = static_cast<TNotifyEvent *>(e);
        if (n->Code() == ncOrders)
            Orders << EventNotify().GetText(int(n->Value()));
        else if (n->Code() == ncText)
            Texts << EventNotify().GetText(int(n->Value()));
        return true;
    }
};

// Polls a condition while running this thread's event loop, without which a NotifySink would
// receive nothing. The condition is tested again after the last pump, so something that arrives
// just at the deadline still counts. On timeout it returns false and leaves the failing to the
// caller's ASSERT.
template <class TDone>
bool WaitFor(TDone done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The task machinery's clock, moved by the test alone: a run is due when
// the test says so, and whether a poll started it is seen from the poll
// counter, however slow the machine.
class HandClock {
public:
    HandClock() : FMs(QDateTime::currentMSecsSinceEpoch()) {}
    QDateTime Now() const { return QDateTime::fromMSecsSinceEpoch(FMs.load()); }
    void Set(const QDateTime &t) { FMs = t.toMSecsSinceEpoch(); }
    void Advance(qint64 ms) { FMs += ms; }

private:
    std::atomic<qint64> FMs;
};

// Returns once the checker has made `polls` whole polls after the call, so
// that they saw whatever the test set before it. The poll under way at the
// call may have looked at the runners already, and is not counted.
bool AfterPolls(TTaskChecker *checker, int polls)
{
    const int from = checker->PollCount() + 1;
    return WaitFor([&] { return checker->PollCount() >= from + polls; });
}

// Request times have whole seconds, so a value compared with the result must first lose its
// milliseconds.
QDateTime WindowTime(const QString &text)
{
    return QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A fresh database with an authorised account and the stand-in serving it.
class OrderDownload : public DbFixture {
protected:
    void SetUp() override
    {
        // The base comes first because Param needs its connection. The server is started before
        // its address is read for the environment.
        DbFixture::SetUp();
        Platform().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("测试卖家")});
        ASSERT_TRUE(Server.Start());
        TTaobaoEnv env;
        env.ApiUrl = Server.Url() + QStringLiteral("/router/rest");
        env.AppKey = kAppKey;
        env.AppSecret = kSecret;
        Plugin = std::make_unique<TTbPlugin>(env);
        Param = std::make_unique<TAppParam>(conn.get());
        Param->SetTaobaoActive(true);
        Param->SetTbAccessToken(kToken);
        // Saved, not just set: the order task opens the database for itself and finds the account
        // only there.
        Param->UpdateFile();
    }
    void TearDown() override
    {
        // Param uses the fixture's connection, so it has to go before the base closes it.
        // RefreshAfterDownload is a global and would otherwise carry one test's value into the
        // next.
        Param.reset();
        Plugin.reset();
        RefreshAfterDownload = false;
        DbFixture::TearDown();
    }
    TTaobaoStandIn &Platform() { return Server.Taobao(); }
    // The prefix matches both the creation-time call and the increment call, but not
    // taobao.trade.fullinfo.get, which asks for a single trade.
    QList<TTaobaoRestCall> ListCalls()
    {
        QList<TTaobaoRestCall> calls;
        for (const TTaobaoRestCall &c : Platform().RestCalls())
            if (c.Param(QStringLiteral("method")).startsWith(QLatin1String("taobao.trades.sold")))
                calls << c;
        return calls;
    }
    int count(const char *sql)
    {
        TxA_TransItem probe(conn.get());
        return probe.ExecFetch(QString::fromUtf8(sql)).toInt();
    }

    TDevServer Server;
    std::unique_ptr<TTbPlugin> Plugin;
    std::unique_ptr<TAppParam> Param;
};

// ---------------------------------------------------------------- windows

TEST_F(OrderDownload, ChoosesTheWindowAndTheCallFromTheLastDownload)
{
    Platform().SetTradeCount(120); // three pages of 50
    const QDate today = QDate::currentDate();
    // The paid flag decides both the method and the names of the window parameters. An ordinary
    // window starts 300 seconds before the last download, so a last time of 10:00:00 gives
    // 09:55:00 and neighbouring windows overlap. The two cases with a start of their own are those
    // where the last time cannot be used: one in the future falls back to the start of yesterday,
    // one 90 days old is cut to 60 days.
    struct Case {
        const char *what;
        QDateTime last;
        bool paid;          // by creation time, else the increment call
        QDateTime start;    // invalid: last minus five minutes
        int pages;
    } cases[] = {
        {"first download after authorising", today.addDays(-30).startOfDay(), true, {}, 3},
        {"ten minutes after the last", QDateTime::currentDateTime().addSecs(-600), false, {}, 3},
        {"a last time in the future", QDateTime::currentDateTime().addDays(2), true,
         today.addDays(-1).startOfDay(), 3},
        {"longer ago than the cap", today.addDays(-90).startOfDay(), true, today.addDays(-60).startOfDay(), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Platform().ClearRestLog();
        // Each case sets its own last time, because the case before it moved the saved one to its
        // own end.
        Param->SetTbLastOrderTime(c.last);
        Param->UpdateFile();
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        bool ok = false;
        QString error;
        const QList<TTradeItem> trades = Plugin->ParseApi(*Param, ok, error);
        ASSERT_TRUE(ok) << error.toStdString();
        EXPECT_EQ(trades.size(), 120);

        const QList<TTaobaoRestCall> calls = ListCalls();
        // Pages of 50, 50 and 20 trades. No further call is made to find out that the list has
        // ended.
        ASSERT_EQ(calls.size(), c.pages);
        const QString startName = c.paid ? QStringLiteral("start_created") : QStringLiteral("start_modified");
        const QString endName = c.paid ? QStringLiteral("end_created") : QStringLiteral("end_modified");
        const QDateTime start = c.start.isValid() ? c.start : c.last.addSecs(-300);
        for (int i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].Param(QStringLiteral("method")),
                      c.paid ? QStringLiteral("taobao.trades.sold.get") : QStringLiteral("taobao.trades.sold.increment.get"));
            EXPECT_EQ(calls[i].Param(QStringLiteral("page_no")), QString::number(i + 1));
            EXPECT_EQ(calls[i].Param(QStringLiteral("status")), QStringLiteral("WAIT_SELLER_SEND_GOODS"));
            // The expected start is cut to the second, as in the request: 10:15:20.480 becomes
            // 10:15:20.000.
            EXPECT_EQ(WindowTime(calls[i].Param(startName)), start.addMSecs(-start.time().msec()));
            // One "now" for every page.
            EXPECT_EQ(calls[i].Param(endName), calls[0].Param(endName));
        }
        // With an end that moved from page to page, the pages would be cut from different result
        // lists, and trades could slip between them or come twice.
        const QDateTime end = WindowTime(calls[0].Param(endName));
        EXPECT_GE(end, before.addMSecs(-before.time().msec()));
        // The window moved to the download's "now", and was saved.
        TAppParam reread(conn.get());
        // Read through new settings, so the value comes from the database and not from the object
        // that ParseApi() changed.
        EXPECT_EQ(reread.TbLastOrderTime().toString(Qt::ISODate), end.toString(Qt::ISODate));
    }
}

TEST_F(OrderDownload, AFailedPageKeepsTheWindowAndIsNotified)
{
    NotifySink sink;
    const QDateTime last = QDateTime::currentDateTime().addSecs(-600).addMSecs(0);
    Param->SetTbLastOrderTime(last);
    Param->UpdateFile();
    TTaobaoErrorReply reply;
    reply.Code = 7;
    reply.Msg = QStringLiteral("App Call Limited");
    Platform().SetRestErrorReply(reply);
    Platform().SetRestFailure(TTaobaoRestFailure::ErrorDocument);

    // Starts as true, so the check below proves that ParseApi() itself reported the failure.
    bool ok = true;
    QString error;
    EXPECT_TRUE(Plugin->ParseApi(*Param, ok, error).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(error.isEmpty());
    // The notice reaches the sink through the event loop, so it has to be waited for even though
    // ParseApi() has returned.
    ASSERT_TRUE(WaitFor([&] { return !sink.Texts.isEmpty(); }));
    EXPECT_EQ(sink.Texts.first(), QStringLiteral("下载淘宝订单失败：%1").arg(error));
    TAppParam reread(conn.get());
    // With the last time unmoved, the next download asks for the same stretch again and no trade
    // of it is lost. Compared in seconds, since the saved value may not keep milliseconds.
    EXPECT_EQ(reread.TbLastOrderTime().toSecsSinceEpoch(), last.toSecsSinceEpoch());
}

TEST_F(OrderDownload, CourierListAndUserQueryGoThroughThePluginsClient)
{
    NotifySink sink;
    // The two calls below take no settings, unlike ParseApi(), so the token is handed to the
    // plugin directly.
    Plugin->ApplyApiToken(kToken);
    QStringList companies;
    ASSERT_TRUE(Plugin->GetDeliveryCompanies(companies));
    ASSERT_FALSE(companies.isEmpty());
    EXPECT_TRUE(companies.first().contains(QLatin1Char('='))) << companies.first().toStdString();
    EXPECT_GT(Plugin->GetUser(QStringLiteral("买家甲")).UserId, 0);
    // Pumped once, so that a wrongly posted notice would have arrived before the list is found
    // empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.Texts.isEmpty());

    Platform().SetRestFailure(TTaobaoRestFailure::ErrorDocument);
    // On failure the caller gets a user with id 0, and the reason travels only in the notice.
    EXPECT_EQ(Plugin->GetUser(QStringLiteral("买家甲")).UserId, 0);
    ASSERT_TRUE(WaitFor([&] { return !sink.Texts.isEmpty(); }));
    EXPECT_TRUE(sink.Texts.first().startsWith(QStringLiteral("操作失败："))) << sink.Texts.first().toStdString();
    // Longer than the bare prefix, so a cause follows it.
    EXPECT_GT(sink.Texts.first().size(), QStringLiteral("操作失败：").size());
}

// ---------------------------------------------------------------- import

TEST_F(OrderDownload, ImportsOnceAndRetriesATradeThatCouldNotBeWritten)
{
    // Twelve trades for five receivers, placed over the last hours so that
    // a later window holds none of them.
    Platform().SetTradeCount(12);
    Platform().SetReceiverCount(5);
    Platform().SetGoodsLines(2);
    Platform().SetTradeTimes(QDateTime::currentDateTime().addSecs(-3 * 3600), 60);
    // Trade 3 has its receiver to itself (3 mod 5, and 8 gets another
    // name); its name is too long for the column.
    Platform().SetTradeField(3, QStringLiteral("receiver_name"), QString(150, QChar(0x5F20)));
    Platform().SetTradeField(8, QStringLiteral("receiver_name"), QStringLiteral("另一个人"));

    // Receivers go by trade index mod 5: 0, 5, 10 together, then 1, 6, 11, then 2, 7, then 4, 9,
    // with 8 and 3 on their own. Five of the six addresses are written. The import as a whole is
    // still Ok, because a failed address goes to Failures and to the retry list.
    TOrderImportResult first = ImportOrders(*Plugin, *conn, *Param);
    ASSERT_TRUE(first.Ok) << first.Error.toStdString();
    EXPECT_EQ(first.Downloaded, 12);
    EXPECT_EQ(first.Addresses, 5); // receivers 0, 1, 2, 4 and trade 8's
    ASSERT_EQ(first.Failures.size(), 1);
    EXPECT_TRUE(first.Failures[0].contains(QString::number(TTaobaoStandIn::TradeId(3))))
        << first.Failures[0].toStdString();
    EXPECT_EQ(Param->TbRetryTrades(), QList<qint64>({TTaobaoStandIn::TradeId(3)}));
    // Twelve trades of two lines make 24, less the two of trade 3.
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 22);
    EXPECT_EQ(first.Summary(), QStringLiteral("新订单 12 个，合并 5 个，已导入过 0 个"));

    // Mended on the platform's side; the next window is past it, only the
    // retry list brings it.
    Platform().SetTradeField(3, QStringLiteral("receiver_name"), QStringLiteral("张三丰"));
    // The retried trade counts as downloaded like any other, and leaves the list once it is
    // written.
    TOrderImportResult second = ImportOrders(*Plugin, *conn, *Param);
    ASSERT_TRUE(second.Ok) << second.Error.toStdString();
    EXPECT_EQ(second.Downloaded, 1);
    EXPECT_EQ(second.Addresses, 1);
    EXPECT_TRUE(second.Failures.isEmpty());
    EXPECT_TRUE(Param->TbRetryTrades().isEmpty());
    // The emptied list must have been saved as well; otherwise the next start would ask for the
    // trade again.
    TAppParam reread(conn.get());
    EXPECT_TRUE(reread.TbRetryTrades().isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '张三丰'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 24);

    // Nothing new: nothing written, and nothing asked for one by one.
    Platform().ClearRestLog();
    TOrderImportResult third = ImportOrders(*Plugin, *conn, *Param);
    ASSERT_TRUE(third.Ok);
    EXPECT_EQ(third.Downloaded, 0);
    EXPECT_EQ(third.Addresses, 0);
    // The call for a single trade serves the retry list, so an empty list must not cause one.
    for (const TTaobaoRestCall &c : Platform().RestCalls())
        EXPECT_NE(c.Param(QStringLiteral("method")), QStringLiteral("taobao.trade.fullinfo.get"));
}

// ------------------------------------------------------------ order task

class OrderTask : public OrderDownload {
protected:
    TTaskTimings Fast()
    {
        TTaskTimings t;
        t.PollMs = 50;
        t.FirstStartMs = 0;
        t.IntervalMs = 60000;
        return t;
    }
    // Fast, on a clock of the test's own, polling often so that waiting
    // for polls costs little.
    TTaskTimings OnHand(HandClock &clock)
    {
        TTaskTimings t = Fast();
        t.PollMs = 5;
        t.Clock = [&clock] { return clock.Now(); };
        return t;
    }
    // The checker polled twice more and no run started or ended meanwhile.
    static ::testing::AssertionResult NoRunAfterPolls(TTaskController &tasks, int execs, int failures)
    {
        if (!AfterPolls(tasks.Checker(), 2))
            return ::testing::AssertionFailure() << "the checker stopped polling";
        TTaskRunner *runner = tasks.TbOrderRunner();
        if (runner->Running() || runner->ExecCount() != execs || runner->FailCount() != failures)
            return ::testing::AssertionFailure() << "a run started: running " << runner->Running() << ", runs "
                                                 << runner->ExecCount() << ", failures " << runner->FailCount();
        return ::testing::AssertionSuccess();
    }
};

TEST_F(OrderTask, PostsOrdersAndAddressesOrClearsTheRefreshFlag)
{
    NotifySink sink;
    // Trades 0 and 2 go to one receiver; trade 1 was imported before.
    Platform().SetTradeCount(3);
    Platform().SetReceiverCount(2);
    TxA_TransItem before(conn.get());
    before.SetTransCode(QString::number(TTaobaoStandIn::TradeId(1)));
    ASSERT_TRUE(before.Insert());

    RefreshAfterDownload = true;
    TTaskController tasks(conn->ConnRec(), Fast());
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 1 && !runner->Running(); }));
    ASSERT_TRUE(WaitFor([&] { return !sink.Orders.isEmpty(); }));
    // What is new apart from what was seen before.
    EXPECT_EQ(sink.Orders, QStringList{QStringLiteral("下载 3 个订单，其中新订单 2 个，生成 1 个地址")});
    EXPECT_TRUE(RefreshAfterDownload);
    EXPECT_TRUE(sink.Texts.isEmpty());

    // Asked for again: nothing new, and the seller who asked is told so;
    // no code 4, and the flag the address book set is cleared.
    tasks.Checker()->ExecAtOnce(TTaskID::tiTbOrder);
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 2 && !runner->Running(); }));
    ASSERT_TRUE(WaitFor([&] { return !sink.Texts.isEmpty(); }));
    EXPECT_EQ(sink.Orders.size(), 1);
    EXPECT_TRUE(sink.Texts.first().startsWith(QStringLiteral("没有新订单"))) << sink.Texts.first().toStdString();
    EXPECT_FALSE(RefreshAfterDownload);
    EXPECT_EQ(runner->State(), TTaskState::tsWait);
}

// A download the seller asked for that fails takes the address book's
// reload request with it: the next run of the clock must not reload the
// list unasked.
TEST_F(OrderTask, AFailedDownloadEndsTheReloadRequestToo)
{
    NotifySink sink;
    Platform().SetTradeCount(2);
    Platform().SetRestErrorReply({15, QStringLiteral("Remote service error"), QString(), QString()});
    Platform().SetRestFailure(TTaobaoRestFailure::ErrorDocument);
    RefreshAfterDownload = true;
    TTaskController tasks(conn->ConnRec(), Fast());
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() + runner->FailCount() >= 1 && !runner->Running(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.Orders.isEmpty());
    EXPECT_FALSE(RefreshAfterDownload);
}

TEST_F(OrderTask, TheClocksRunsStayQuietWhenThereIsNothingNew)
{
    NotifySink sink;
    Platform().SetTradeCount(0);
    TTaskController tasks(conn->ConnRec(), Fast());
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 1 && !runner->Running(); }));
    // The run's own report would be posted before it counts as done.
    QCoreApplication::processEvents();
    EXPECT_TRUE(sink.Orders.isEmpty());
    EXPECT_TRUE(sink.Texts.isEmpty()) << sink.Texts.join(QLatin1Char('|')).toStdString();
}

// A task that runs until it is let go.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    int started = 0;
    QString failure;

    // Once open the gate stays open, so later runs pass straight through.
    void Open()
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        cv.notify_all();
    }
    int Started()
    {
        std::lock_guard<std::mutex> l(lock);
        return started;
    }
};

class GateTask : public TCustomTask {
public:
    // The task keeps a reference, so the gate has to outlive the controller. The tests declare it
    // first, which makes it the last to be destroyed.
    GateTask(TTaskRunner &owner, const TykIBConnString &connStr, Gate &gate) : TCustomTask(owner, connStr), FGate(gate) {}

protected:
    QString Execute() override
    {
        std::unique_lock<std::mutex> l(FGate.lock);
        ++FGate.started;
        FGate.cv.wait(l, [this] { return FGate.open || Stopping(); });
        return FGate.failure;
    }

private:
    Gate &FGate;
};

// The counters live in the gate and not in the task, so they add up however many tasks the factory
// is asked for.
TTaskFactory GateFactory(Gate &gate)
{
    return [&gate](TTaskRunner &owner, const TykIBConnString &connStr) -> std::unique_ptr<TCustomTask> {
        return std::make_unique<GateTask>(owner, connStr, gate);
    };
}

TEST_F(OrderTask, FirstRunComesAtTheFirstPollAfterTheStartDelay)
{
    Gate gate;
    HandClock clock;
    TTaskTimings t = OnHand(clock);
    t.FirstStartMs = 60000;
    const QDateTime created = clock.Now();
    TTaskController tasks(conn->ConnRec(), t, GateFactory(gate));
    TTaskRunner *runner = tasks.TbOrderRunner();
    EXPECT_EQ(tasks.StartTime(), created.addMSecs(t.FirstStartMs));
    EXPECT_EQ(runner->NextTime(), tasks.StartTime());
    tasks.Checker()->SetActive(true);

    // Polls up to the last moment before the start leave it alone.
    for (qint64 ms : {qint64(0), qint64(t.FirstStartMs) - 1}) {
        SCOPED_TRACE(ms);
        clock.Set(created.addMSecs(ms));
        EXPECT_TRUE(NoRunAfterPolls(tasks, 0, 0));
    }
    EXPECT_EQ(gate.Started(), 0);
    // The first poll that sees the start time starts it.
    clock.Set(tasks.StartTime());
    ASSERT_TRUE(AfterPolls(tasks.Checker(), 1));
    EXPECT_TRUE(runner->Running());
    EXPECT_EQ(runner->State(), TTaskState::tsExecute);
    ASSERT_TRUE(WaitFor([&] { return gate.Started() == 1; }));
    gate.Open();
    ASSERT_TRUE(runner->WaitIdle(5000));
    EXPECT_EQ(runner->ExecCount(), 1);
    EXPECT_EQ(runner->LastTime(), tasks.StartTime());
}

TEST_F(OrderTask, ExecAtOnceDuringARunOnlyMakesItDue)
{
    Gate gate;
    HandClock clock;
    TTaskController tasks(conn->ConnRec(), OnHand(clock), GateFactory(gate));
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();
    ASSERT_TRUE(WaitFor([&] { return gate.Started() == 1; }));
    EXPECT_EQ(runner->State(), TTaskState::tsExecute);

    clock.Advance(1000);
    tasks.Checker()->ExecAtOnce(TTaskID::tiTbOrder);
    EXPECT_EQ(runner->NextTime(), clock.Now());
    // Due, but the polls leave the run in progress alone (a second run
    // would have to wait for the first one's thread, and the polls with it).
    ASSERT_TRUE(AfterPolls(tasks.Checker(), 2));
    EXPECT_EQ(gate.Started(), 1);
    EXPECT_EQ(runner->State(), TTaskState::tsExecute);

    clock.Advance(1000);
    gate.Open();
    ASSERT_TRUE(runner->WaitIdle(5000));
    EXPECT_EQ(runner->ExecCount(), 1);
    // The interval counts from the end of the run, not from its start nor
    // from the request made during it.
    const QDateTime next = clock.Now().addMSecs(Fast().IntervalMs);
    EXPECT_EQ(runner->NextTime(), next);
    EXPECT_EQ(runner->State(), TTaskState::tsWait);
    EXPECT_TRUE(NoRunAfterPolls(tasks, 1, 0));
    clock.Set(next.addMSecs(-1));
    EXPECT_TRUE(NoRunAfterPolls(tasks, 1, 0));
    clock.Set(next);
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 2 && !runner->Running(); }));
    EXPECT_EQ(gate.Started(), 2);
}

TEST_F(OrderTask, SwitchingOffDuringARunLeavesItDisabledUntilSwitchedOn)
{
    Gate gate;
    HandClock clock;
    TTaskController tasks(conn->ConnRec(), OnHand(clock), GateFactory(gate));
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();
    ASSERT_TRUE(WaitFor([&] { return gate.Started() == 1; }));

    tasks.Checker()->SetActive(false);
    EXPECT_EQ(runner->State(), TTaskState::tsDisable);
    gate.Open();
    ASSERT_TRUE(runner->WaitIdle(5000));
    EXPECT_EQ(runner->State(), TTaskState::tsDisable);
    EXPECT_EQ(runner->ExecCount(), 1);

    tasks.Checker()->SetActive(true);
    EXPECT_EQ(runner->State(), TTaskState::tsWait);
    // Not due before its next time, and due then: waiting again, not stuck.
    const QDateTime next = runner->NextTime();
    EXPECT_EQ(next, clock.Now().addMSecs(Fast().IntervalMs));
    EXPECT_TRUE(NoRunAfterPolls(tasks, 1, 0));
    clock.Set(next);
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 2 && !runner->Running(); }));
    EXPECT_EQ(gate.Started(), 2);
}

TEST_F(OrderTask, AFailedRunIsLoggedShownAndRetriedSoonerThenLessOften)
{
    Gate gate;
    gate.failure = QStringLiteral("回复无法转换 %1").arg(QDateTime::currentMSecsSinceEpoch());
    gate.Open();
    HandClock clock;
    TTaskTimings t = OnHand(clock);
    t.RetryMs = {300, 600, 1500};
    QStringList shown;
    TTaskController tasks(conn->ConnRec(), t, GateFactory(gate));
    tasks.Checker()->SetMsgPanel([&](const QString &caption) { shown << caption; });
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();

    // 300, 600, 1500, then 1500 again, each counted from the failure: not
    // at every poll, and not a moment before.
    const qint64 want[] = {300, 600, 1500, 1500};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const int failures = i + 1;
        ASSERT_TRUE(WaitFor([&] { return runner->FailCount() == failures && !runner->Running(); }));
        const QDateTime retry = runner->NextTime();
        EXPECT_EQ(clock.Now().msecsTo(retry), want[i]);
        EXPECT_TRUE(NoRunAfterPolls(tasks, 0, failures));
        clock.Set(retry.addMSecs(-1));
        EXPECT_TRUE(NoRunAfterPolls(tasks, 0, failures));
        clock.Set(retry);
    }
    ASSERT_TRUE(WaitFor([&] { return runner->FailCount() == 5 && !runner->Running(); }));
    EXPECT_EQ(runner->ExecCount(), 0);
    ASSERT_TRUE(WaitFor([&] { return shown.contains(QStringLiteral(" 淘宝订单下载失败：") + gate.failure); }));
    QFile log(Logger().FileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logText = QString::fromUtf16(reinterpret_cast<const char16_t *>(log.readAll().constData()),
                                               log.size() / 2);
    EXPECT_TRUE(logText.contains(gate.failure));
}

TEST_F(OrderTask, ADatabaseThatCannotBeOpenedEndsTheRunWithoutHangingShutdown)
{
    TykIBConnString missing = conn->ConnRec();
    // No database has this name, so the run fails on connecting, before it could ask the platform
    // for anything.
    missing.FileName += QStringLiteral(".missing");
    QElapsedTimer clock;
    QStringList shown;
    {
        TTaskController tasks(missing, Fast());
        tasks.Checker()->SetMsgPanel([&](const QString &caption) { shown << caption; });
        tasks.Checker()->SetActive(true);
        TTaskRunner *runner = tasks.TbOrderRunner();
        ASSERT_TRUE(WaitFor([&] { return runner->FailCount() == 1 && !runner->Running(); }));
        ASSERT_TRUE(WaitFor([&] { return !shown.isEmpty() && shown.last().contains(QStringLiteral("无法连接数据库")); }));
        // A failed connection leaves the task waiting for its retry, not disabled.
        EXPECT_EQ(runner->State(), TTaskState::tsWait);
        // Started just before the scope ends, so the time measured is that of the controller's
        // destructor.
        clock.start();
    }
    // Freeing the controller does not wait out a run that is over.
    EXPECT_LT(clock.elapsed(), 10000);
}

// The seats of a shop share one database: one downloads at a time, and a
// seat that died holding the download blocks the others only until its
// lease runs out.
TEST_F(OrderTask, OneSeatDownloadsAtATimeAndADeadHolderIsWaitedOut)
{
    NotifySink sink;
    Platform().SetTradeCount(6);
    Platform().SetReceiverCount(6);
    // Seat B's lease is long while seat A must find it held, whatever the
    // machine's speed.
    TDbLease seatB(conn->ConnRec(), kOrderLeaseName, QStringLiteral("seat-B"), 600);
    ASSERT_TRUE(seatB.Acquire());

    TTaskTimings t = Fast();
    t.LeaseHolder = QStringLiteral("seat-A");
    t.LeaseSecs = 600;
    QStringList shown;
    TTaskController tasks(conn->ConnRec(), t);
    tasks.Checker()->SetMsgPanel([&](const QString &caption) { shown << caption; });
    tasks.Checker()->SetActive(true);
    TTaskRunner *runner = tasks.TbOrderRunner();
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 1 && !runner->Running(); }));
    ASSERT_TRUE(WaitFor([&] { return shown.contains(QLatin1Char(' ') + OrderLeaseHeldText(QStringLiteral("seat-B"))); }));
    EXPECT_TRUE(ListCalls().isEmpty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 0);

    // Seat B's last take is a short one, and it never gives the lease
    // back; once the server's clock is past its end seat A downloads, and
    // gives the lease back when done.
    TDbLease seatBLast(conn->ConnRec(), kOrderLeaseName, QStringLiteral("seat-B"), 1);
    ASSERT_TRUE(seatBLast.Acquire());
    const TLeaseRow left = ReadLeaseRow(*conn, kOrderLeaseName);
    ASSERT_EQ(left.Holder, QStringLiteral("seat-B"));
    ASSERT_TRUE(WaitServerPast(*conn, left.UntilMs));
    tasks.Checker()->ExecAtOnce(TTaskID::tiTbOrder);
    ASSERT_TRUE(WaitFor([&] { return runner->ExecCount() == 2 && !runner->Running(); }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 6);
    const TLeaseRow released = ReadLeaseRow(*conn, kOrderLeaseName);
    EXPECT_EQ(released.Holder, QStringLiteral("seat-A"));
    EXPECT_EQ(released.UntilMs, 0);
    EXPECT_TRUE(seatB.Acquire());
    seatB.Release();

    // Two seats' tasks due at the same moment: every new order once.
    Platform().SetTradeCount(12);
    Platform().SetReceiverCount(12);
    TTaskTimings t2 = t;
    t2.LeaseHolder = QStringLiteral("seat-C");
    TTaskController other(conn->ConnRec(), t2);
    other.Checker()->SetActive(true);
    tasks.Checker()->ExecAtOnce(TTaskID::tiTbOrder);
    other.Checker()->ExecAtOnce(TTaskID::tiTbOrder);
    ASSERT_TRUE(WaitFor([&] {
        return runner->ExecCount() == 3 && other.TbOrderRunner()->ExecCount() >= 1 && !runner->Running() &&
               !other.TbOrderRunner()->Running();
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 36);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT TransCode) FROM A_TransItem"), 12);
}

TEST_F(OrderDownload, RetriedTradesComeOnlyWhileWaitingAndAreGivenUpAfterDays)
{
    Platform().SetTradeCount(4);
    Platform().SetReceiverCount(4);
    Platform().SetTradeTimes(QDateTime::currentDateTime().addSecs(-3 * 3600), 60);
    // Two trades that cannot be written: one is shipped before the next
    // download, the other is mended and still waits.
    Platform().SetTradeField(1, QStringLiteral("receiver_name"), QString(150, QChar(0x5F20)));
    Platform().SetTradeField(2, QStringLiteral("receiver_name"), QString(150, QChar(0x674E)));
    ASSERT_TRUE(ImportOrders(*Plugin, *conn, *Param).Ok);
    const qint64 shipped = TTaobaoStandIn::TradeId(1), waiting = TTaobaoStandIn::TradeId(2);
    ASSERT_EQ(Param->TbRetryTrades(), QList<qint64>({shipped, waiting}));
    const QDate today = QDate::currentDate();
    for (const TAppParam::TRetryTrade &t : Param->TbRetryTradeList())
        EXPECT_EQ(t.Since, today);

    Platform().SetTradeField(1, QStringLiteral("receiver_name"), QStringLiteral("已发走"));
    Platform().SetTradeField(1, QStringLiteral("status"), QStringLiteral("WAIT_BUYER_CONFIRM_GOODS"));
    Platform().SetTradeField(2, QStringLiteral("receiver_name"), QStringLiteral("还在等"));
    // Numbers the platform does not know: one failing since today stays,
    // one failing for days is given up with a line in the log.
    const qint64 unknownNew = TTaobaoStandIn::TradeId(900), unknownOld = TTaobaoStandIn::TradeId(901);
    QList<TAppParam::TRetryTrade> list = Param->TbRetryTradeList();
    list.append({unknownNew, today});
    list.append({unknownOld, today.addDays(-5)});
    Param->SetTbRetryTradeList(list);

    QFile log(Logger().FileName());
    const qint64 from = log.exists() ? log.size() : 0;
    const QString marker = QStringLiteral("retry-scan-%1").arg(QDateTime::currentMSecsSinceEpoch());
    Logger().Debug(marker);

    const TOrderImportResult r = ImportOrders(*Plugin, *conn, *Param);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Downloaded, 1);
    EXPECT_EQ(r.Addresses, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '还在等'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '已发走'"), 0);
    TxA_TransItem probe(conn.get());
    EXPECT_EQ(probe.ExecFetch(QStringLiteral("SELECT COUNT(*) FROM A_TransItem WHERE TransCode = ?"), {QString::number(shipped)}).toInt(), 0);
    TAppParam reread(conn.get());
    EXPECT_EQ(reread.TbRetryTradeList(), QList<TAppParam::TRetryTrade>({{unknownNew, today}}));

    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    ASSERT_TRUE(log.seek(from));
    const QByteArray bytes = log.readAll();
    const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
    ASSERT_TRUE(text.contains(marker)) << "the scan has nothing to look at";
    EXPECT_EQ(text.count(QString::number(unknownOld)), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("不再重试"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::number(unknownNew))) << text.toStdString();
}

TEST_F(OrderDownload, ARetryListOfAnOlderReleaseReadsAsFailedToday)
{
    Param->DBParam()->WriteLongString(QStringLiteral("TbRetryTrades"),
                                      QStringLiteral("12,abc,0,12,34:20260101,56:29991231,78:bad"));
    Param->UpdateFile();
    TAppParam reread(conn.get());
    const QDate today = QDate::currentDate();
    EXPECT_EQ(reread.TbRetryTradeList(),
              QList<TAppParam::TRetryTrade>({{12, today}, {34, QDate(2026, 1, 1)}, {56, today}, {78, today}}));
}

TEST_F(OrderDownload, RepliesWhoseCountsCannotBeTrueEndTheDownload)
{
    struct Case {
        const char *name;
        const char *total;
        const char *trades;
        const char *says;
    };
    const Case cases[] = {
        {"more trades than a download may hold", "2147483647", "", "超出一次下载的上限"},
        {"an empty page that says there is more", "100", "", "没有订单，却说还有下一页"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Platform().SetRestCannedReply(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><trades_sold_get_response>"
                                                     "<total_results>%1</total_results><trades>%2</trades>"
                                                     "</trades_sold_get_response>")
                                          .arg(QLatin1String(c.total), QLatin1String(c.trades))
                                          .toUtf8());
        Platform().ClearRestLog();
        const QDateTime last = Param->TbLastOrderTime();
        const TOrderImportResult r = ImportOrders(*Plugin, *conn, *Param);
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Error.contains(QString::fromUtf8(c.says))) << r.Error.toStdString();
        EXPECT_EQ(Platform().RestCalls().size(), 1);
        EXPECT_EQ(Param->TbLastOrderTime(), last);
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 0);
    }
}

} // namespace

// ------------------------------------------------------ every trade once

namespace {

// Two seats on one database, each with its own connection, settings and
// lease, as two computers of a shop have.
struct TImportSeat {
    TImportSeat(TykIBConn &main, const QString &holder)
        : Conn(std::make_unique<TykIBConn>(main.ConnRec())),
          // Long, so that only the test decides when it runs out.
          Lease(main.ConnRec(), kOrderLeaseName, holder, 600)
    {
        EXPECT_TRUE(Conn->ConnectDB(true)) << Conn->ErrMsg().toStdString();
        Param = std::make_unique<TAppParam>(Conn.get());
    }
    TOrderImportResult Import(TTbPlugin &plugin, const std::function<void(TOrderImportStep)> &onStep = {})
    {
        EXPECT_TRUE(Lease.Acquire()) << Lease.OtherHolder().toStdString() << Lease.ErrMsg().toStdString();
        TOrderImportResult r = ImportOrders(plugin, *Conn, *Param, [this] { return !Lease.RenewIfDue(); }, &Lease, onStep);
        Lease.Release();
        return r;
    }
    std::unique_ptr<TykIBConn> Conn;
    TDbLease Lease;
    std::unique_ptr<TAppParam> Param;
};

// The lease's time runs out while its holder is stopped: what the server's
// clock would do, without waiting for it.
void RunOutLease(TykIBConn &conn)
{
    FbStatement st(&conn.Database());
    st.Prepare(QStringLiteral("UPDATE A_Param SET ValueFloat = 1 WHERE ParamCode = ?"));
    st.SetParam(0, kOrderLeaseName);
    st.Execute();
    st.Close();
    conn.CommitRetaining();
}

} // namespace

TEST_F(OrderDownload, ASeatStalledPastItsLeaseNeitherDoublesNorLosesTrades)
{
    struct TCase {
        const char *Name;
        TOrderImportStep StallAt;  // where seat A stops
        bool OtherStoresAtOnce;    // seat B's download during the stall is kept
        int OtherBefore;           // trades seat A then finds imported by B
    };
    const TCase cases[] = {
        // Stopped after fetching: B writes everything; A, resumed, finds
        // each trade taken and is turned away by the lease.
        {"stalled before writing", TOrderImportStep::Merged, true, 6},
        // Stopped after writing, before committing: B meets A's pending
        // trades and keeps nothing; A is turned away and rolls back; B's
        // next download stores them.
        {"stalled before committing", TOrderImportStep::Written, false, 0},
    };
    Platform().SetTradeCount(6);
    Platform().SetReceiverCount(6);
    Platform().SetGoodsLines(2);
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        {
            TxA_TransItem wipe(conn.get());
            wipe.ExecSQL(QStringLiteral("DELETE FROM A_TransItem"));
            wipe.ExecSQL(QStringLiteral("DELETE FROM A_CustAddr"));
            wipe.ExecSQL(QStringLiteral("DELETE FROM A_TradeImported"));
            Param->SetTbLastOrderTime(QDateTime::currentDateTime().addDays(-1));
            Param->UpdateFile();
        }
        TImportSeat a(*conn, QStringLiteral("seat-A")), b(*conn, QStringLiteral("seat-B"));
        TOrderImportResult other;
        const TOrderImportResult stalled = a.Import(*Plugin, [&](TOrderImportStep step) {
            if (step != c.StallAt)
                return;
            RunOutLease(*conn);
            other = b.Import(*Plugin);
        });
        EXPECT_EQ(other.Ok, c.OtherStoresAtOnce) << other.Error.toStdString();
        EXPECT_EQ(other.Addresses, c.OtherStoresAtOnce ? 6 : 0);
        EXPECT_FALSE(stalled.Ok);
        EXPECT_TRUE(stalled.LeaseLost);
        EXPECT_EQ(stalled.Error, kOrderLeaseLostText);
        EXPECT_EQ(stalled.Before, c.OtherBefore);
        if (!c.OtherStoresAtOnce) {
            const TOrderImportResult next = b.Import(*Plugin);
            ASSERT_TRUE(next.Ok) << next.Error.toStdString();
            EXPECT_EQ(next.Addresses, 6);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), 6);
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 12);
        EXPECT_EQ(count("SELECT COUNT(DISTINCT TransCode) FROM A_TransItem"), 6);
        EXPECT_EQ(count("SELECT COUNT(*) FROM A_TradeImported"), 6);
        // The window moved with B's commit, not back with A's.
        TAppParam reread(conn.get());
        EXPECT_TRUE(reread.TbLastOrderTime().isValid());
    }
}

TEST_F(OrderDownload, TradesWithoutGoodsOrReceiverAreRecordedAndNotImportedAgain)
{
    // Trade 0 has no receiver; trades 1 and 4 go to one receiver and come
    // without goods lines, as do all.
    Platform().SetTradeCount(5);
    Platform().SetReceiverCount(3);
    Platform().SetGoodsLines(0);
    Platform().SetTradeField(0, QStringLiteral("receiver_name"), QString());
    const TOrderImportResult first = ImportOrders(*Plugin, *conn, *Param);
    ASSERT_TRUE(first.Ok) << first.Error.toStdString();
    EXPECT_EQ(first.Before, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TransItem"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_TradeImported"), 5);
    const int addresses = count("SELECT COUNT(*) FROM A_CustAddr");

    // The same window again, as after an overlapping download.
    Param->SetTbLastOrderTime(QDateTime::currentDateTime().addDays(-1));
    Param->UpdateFile();
    const TOrderImportResult again = ImportOrders(*Plugin, *conn, *Param);
    ASSERT_TRUE(again.Ok) << again.Error.toStdString();
    EXPECT_EQ(again.Downloaded, 5);
    EXPECT_EQ(again.Before, 5);
    EXPECT_EQ(again.Addresses, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM A_CustAddr"), addresses);
}
