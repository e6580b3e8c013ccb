#include "taobao/Tasker.h"

#include "data/DbLease.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/OrderImport.h"
#include "taobao/TbPlugin.h"
#include "util/AppConf.h"
#include "util/EventNotify.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QMetaObject>
#include <QThread>

#include <chrono>

namespace {

// Set by the first controller constructed and cleared only by that one's destructor, so a further
// controller does not replace it.
TTaskController *g_controller = nullptr;

const QString kOrderTaskService = QStringLiteral("TaskController");

} // namespace

const QString kOrderLeaseName = QStringLiteral("TbOrderLease");

int OrderLeaseSecs()
{
    // A missing, non-numeric or too small entry falls back to 180 seconds: " 45 " gives 45, while
    // "4" and "abc" both give 180.
    bool ok = false;
    const int secs = AppConfValue(QStringLiteral("OrderLeaseSeconds")).trimmed().toInt(&ok);
    return ok && secs >= 5 ? secs : 3 * 60;
}

QString OrderLeaseHeldText(const QString &holder)
{
    const QString name = TDbLease::HolderName(holder);
    if (name.isEmpty())
        return QStringLiteral("其他电脑正在下载淘宝订单，本机这次不下载。");
    return QStringLiteral("其他电脑 %1 正在下载淘宝订单，本机这次不下载。").arg(name);
}

// ------------------------------------------------------------------ task

TCustomTask::TCustomTask(TTaskRunner &owner, const TykIBConnString &connStr) : FOwner(owner), FConnStr(connStr) {}

TCustomTask::~TCustomTask()
{
    // Settings before the connection they read through.
    FParam.reset();
    FIBConn.reset();
}

bool TCustomTask::OpenConnection(QString &error)
{
    // Each try uses a new connection object, and only one that connected is kept. The stop flag is
    // looked at after a failed try, so the first try is made even during shutdown. The text
    // returned carries the error of the last try only.
    for (int attempt = 0; attempt < TdmMain::kConnectAttempts; ++attempt) {
        auto conn = std::make_unique<TykIBConn>(FConnStr);
        if (conn->ConnectDB(true)) {
            FIBConn = std::move(conn);
            return true;
        }
        error = conn->ErrMsg();
        if (Stopping())
            break;
    }
    error = QStringLiteral("无法连接数据库：%1").arg(error);
    return false;
}

QString TCustomTask::Run()
{
    QString error;
    if (!OpenConnection(error))
        return error;
    FAskedByUser = FOwner.FAsked.exchange(false);
    try {
        FParam = std::make_unique<TAppParam>(FIBConn.get());
        return Execute();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

void TCustomTask::ShowMsg(const QString &text)
{
    FOwner.ShowTaskMsg(text);
}

bool TCustomTask::Stopping() const
{
    return FOwner.FStopping.load();
}

QString DownloadReportText(const TOrderImportResult &r)
{
    const int fresh = qMax(0, r.Downloaded - r.Before);
    if (r.Addresses == 0 && fresh == 0)
        return r.Downloaded > 0 ? QStringLiteral("没有新订单（下载 %1 个订单，都已导入过）").arg(r.Downloaded)
                                : QStringLiteral("没有新订单");
    return QStringLiteral("下载 %1 个订单，其中新订单 %2 个，生成 %3 个地址").arg(r.Downloaded).arg(fresh).arg(r.Addresses);
}

QString TTbOrderTask::Execute()
{
    // The address book's request to reload after this run ends with the
    // run, however it ends, unless code 4 hands it over: left set after a
    // failure, the next run of the clock would reload the list unasked.
    struct TRefreshRequest {
        bool HandedOver = false;
        ~TRefreshRequest()
        {
            if (!HandedOver)
                RefreshAfterDownload = false;
        }
    } refresh;
    TTbPlugin *plugin = TTbPlugin::Instance();
    if (!plugin)
        return QStringLiteral("淘宝接口未初始化。");
    // The seats of a shop share one database: one of them downloads at a
    // time, the others see the new orders at their next reload.
    const TTaskTimings &t = Owner().Timings();
    TDbLease lease(ConnStr(), kOrderLeaseName, t.LeaseHolder.isEmpty() ? TDbLease::SeatId() : t.LeaseHolder,
                   t.LeaseSecs > 0 ? t.LeaseSecs : OrderLeaseSecs());
    if (!lease.Acquire()) {
        if (!lease.ErrMsg().isEmpty())
            return QStringLiteral("无法确定由哪台电脑下载订单：%1").arg(lease.ErrMsg());
        ShowMsg(OrderLeaseHeldText(lease.OtherHolder()));
        return QString();
    }
    ShowMsg(QStringLiteral("正在下载淘宝订单 ..."));
    bool lost = false;
    const TOrderImportResult r = ImportOrders(
        *plugin, *IBConn(), *Param(),
        [this, &lease, &lost] {
            lost = lost || !lease.RenewIfDue();
            return lost || Stopping();
        },
        &lease);
    lease.Release();
    if (r.LeaseLost)
        return r.Error;
    if (lost)
        return QStringLiteral("下载时间过长，另一台电脑已接手订单下载。");
    // A page that failed has been notified by the download itself; the
    // next run comes at the usual interval.
    if (!r.Ok)
        return QString();
    for (const QString &failure : r.Failures)
        Logger().Error(failure);
    if (!r.Failures.isEmpty()) {
        QString text = r.Failures.first();
        if (r.Failures.size() > 1)
            text += QStringLiteral("\r\n另有 %1 个地址导入失败，下次下载时将重新导入。").arg(r.Failures.size() - 1);
        else
            text += QStringLiteral("\r\n下次下载时将重新导入。");
        EventNotify().PostText(text);
    }
    if (r.Addresses > 0) {
        refresh.HandedOver = true;
        EventNotify().PostCodeWithText(ncOrders, DownloadReportText(r));
    } else {
        // The clock's runs stay quiet when there is nothing; a seller who
        // asked is told, or the click would seem to have done nothing.
        if (AskedByUser() && r.Failures.isEmpty())
            EventNotify().PostText(DownloadReportText(r));
    }
    return QString();
}

// ---------------------------------------------------------------- runner

TTaskRunner::TTaskRunner(TTaskFactory factory, const TykIBConnString &connStr, const TTaskTimings &timings,
                         bool autoRun, const QDateTime &startTime, QObject *parent)
    : QObject(parent),
      FFactory(std::move(factory)),
      FConnStr(connStr),
      FTimings(timings),
      FAutoRun(autoRun),
      FNextTime(startTime.isValid() ? startTime : timings.Now().addMSecs(timings.IntervalMs))
{
}

TTaskRunner::~TTaskRunner()
{
    FStopping = true;
    WaitIdle(FTimings.ShutdownWaitMs);
    // The run has ended or been told to stop; its thread is never left
    // behind running into a freed runner.
    if (FThread.joinable())
        FThread.join();
}

QDateTime TTaskRunner::NextTime() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FNextTime;
}

QDateTime TTaskRunner::LastTime() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FLastTime;
}

int TTaskRunner::ExecCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FExecCount;
}

TTaskState TTaskRunner::State() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FState;
}

// Reads the idle flag rather than the state, because switching the checker off sets tsDisable
// while a run may still be going on.
bool TTaskRunner::Running() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return !FIdle;
}

int TTaskRunner::FailCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FFailures;
}

bool TTaskRunner::WaitIdle(int ms) const
{
    // The wait releases the mutex, which TaskDone needs to set FIdle. When nothing is running it
    // returns true at once.
    std::unique_lock<std::mutex> lock(FLock);
    return FIdleCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return FIdle; });
}

// A runner that was never added to a checker counts as active, so it still shows messages and
// returns to waiting.
bool TTaskRunner::CheckerActive() const
{
    return !FChecker || FChecker->Active();
}

void TTaskRunner::SetMsgPanel(std::function<void(const QString &)> panel)
{
    std::lock_guard<std::mutex> lock(FLock);
    FMsgPanel = std::move(panel);
}

bool TTaskRunner::Stop(int waitMs)
{
    FStopping = true;
    return WaitIdle(waitMs);
}

void TTaskRunner::MakeDue()
{
    std::lock_guard<std::mutex> lock(FLock);
    FNextTime = FTimings.Now();
}

// Does not interrupt a run in progress. Switching off and on again during a run leaves the state
// at tsWait while the worker is still busy.
void TTaskRunner::ActiveChanged(bool active)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (!active)
        FState = TTaskState::tsDisable;
    else if (FState == TTaskState::tsDisable)
        FState = TTaskState::tsWait;
}

void TTaskRunner::Check()
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping || FState != TTaskState::tsWait || !FIdle || FTimings.Now() < FNextTime)
        return;
    FState = TTaskState::tsExecute;
    StartTask();
}

// Called with FLock held. Joining under the lock cannot deadlock, since the old thread takes the
// lock for the last time when it sets FIdle.
void TTaskRunner::StartTask()
{
    // The previous run has finished its body (FIdle was set); only its
    // thread object is left to collect.
    if (FThread.joinable())
        FThread.join();
    FIdle = false;
    FThread = std::thread([this] { ThreadBody(); });
}

void TTaskRunner::ThreadBody()
{
    QString failure;
    try {
        // The task lives only inside this block, so its connection is released before TaskDone
        // reports the runner idle. A factory that returns null counts as a normal run.
        std::unique_ptr<TCustomTask> task = FFactory(*this, FConnStr);
        failure = task ? task->Run() : QString();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    TaskDone(failure);
}

void TTaskRunner::TaskDone(const QString &failure)
{
    QString show;
    {
        std::lock_guard<std::mutex> lock(FLock);
        const QDateTime now = FTimings.Now();
        if (failure.isEmpty()) {
            FLastTime = FNextTime;
            FNextTime = now.addMSecs(FTimings.IntervalMs);
            ++FExecCount;
            FFailures = 0;
        } else {
            // The retry comes sooner than the interval but not at every
            // poll; the stop event is set as after any run, so shutdown
            // does not wait for a run that is over.
            const QList<int> &steps = FTimings.RetryMs;
            const int step = steps.isEmpty() ? FTimings.IntervalMs
                                             : steps.at(qMin(FFailures, int(steps.size()) - 1));
            ++FFailures;
            FNextTime = now.addMSecs(step);
            try {
                Logger().Error(QStringLiteral("淘宝订单下载任务失败：%1").arg(failure));
            } catch (const EykError &) {
                // A log that cannot be written must not end the task.
            }
            // The notice area keeps the failure until a run succeeds; each
            // retry puts the same single line back instead of piling up
            // messages.
            show = QStringLiteral("淘宝订单下载失败：%1").arg(failure);
        }
        // Back to waiting unless the checker was switched off meanwhile (it
        // left the runner disabled then).
        if (CheckerActive() && FState == TTaskState::tsExecute)
            FState = TTaskState::tsWait;
    }
    ShowTaskMsg(show);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FIdle = true;
    }
    FIdleCv.notify_all();
}

void TTaskRunner::ShowTaskMsg(const QString &text)
{
    if (!CheckerActive() || FStopping)
        return;
    std::function<void(const QString &)> panel;
    {
        std::lock_guard<std::mutex> lock(FLock);
        panel = FMsgPanel;
    }
    if (!panel)
        return;
    // Queued, never waited for: the user-interface thread may itself be
    // waiting for this run at shutdown.
    const QString caption = QLatin1Char(' ') + text;
    // With the runner as context object, Qt drops a queued call that is still pending when the
    // runner is destroyed.
    QMetaObject::invokeMethod(this, [panel, caption] { panel(caption); }, Qt::QueuedConnection);
}

// --------------------------------------------------------------- checker

TTaskChecker::TTaskChecker(const TTaskTimings &timings, QObject *parent) : QObject(parent), FTimings(timings)
{
    // Started in the constructor body, when all members are initialised; the thread sleeps until
    // SetActive(true).
    FThread = std::thread([this] { Body(); });
}

TTaskChecker::~TTaskChecker()
{
    Stop();
}

// May be called repeatedly, as the controller and the destructor do, but not from the checker
// thread, which it joins.
void TTaskChecker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FTerminated = true;
        FActive = false;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TTaskChecker::Body()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FTerminated) {
        // Off: the thread sleeps until it is switched on or ends.
        FWake.wait(lock, [this] { return FTerminated || FActive.load(); });
        if (FTerminated)
            break;
        // Polling works on a copy with the lock released, so SetActive and AddTask are not held
        // up. The raw pointers are used outside the lock, so a runner must outlive this thread.
        const QList<TTaskRunner *> runners = FList;
        lock.unlock();
        for (TTaskRunner *runner : runners)
            if (runner->AutoRun() && runner->State() == TTaskState::tsWait)
                runner->Check();
        ++FPolls;
        lock.lock();
        FWake.wait_for(lock, std::chrono::milliseconds(FTimings.PollMs),
                       [this] { return FTerminated || !FActive.load(); });
    }
}

void TTaskChecker::AddTask(TTaskRunner *runner, TTaskID id)
{
    // The id and checker are set before the runner enters the list, so the polling thread never
    // meets it half prepared.
    runner->SetTaskID(id);
    runner->SetChecker(this);
    std::lock_guard<std::mutex> lock(FLock);
    FList << runner;
}

bool TTaskChecker::Active() const
{
    // Must stay lock-free: TaskDone gets here holding a runner's lock, while SetMsgPanel takes the
    // checker's lock first and the runner's second.
    return FActive.load();
}

void TTaskChecker::SetActive(bool value)
{
    QList<TTaskRunner *> runners;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FActive.load() == value)
            return;
        // Changed before the runners are told. A run ending in between sees the checker off and
        // leaves its state alone, and ActiveChanged then settles it.
        FActive = value;
        runners = FList;
    }
    for (TTaskRunner *runner : runners)
        runner->ActiveChanged(value);
    FWake.notify_all();
}

void TTaskChecker::ExecAtOnce(TTaskID id)
{
    TTaskRunner *runner = FindRunner(id);
    if (!runner)
        return;
    runner->FAsked = true;
    runner->MakeDue();
    if (runner->State() == TTaskState::tsWait)
        runner->Check();
}

TTaskRunner *TTaskChecker::FindRunner(TTaskID id) const
{
    std::lock_guard<std::mutex> lock(FLock);
    for (TTaskRunner *runner : FList)
        if (runner->TaskID() == id)
            return runner;
    return nullptr;
}

void TTaskChecker::SetMsgPanel(std::function<void(const QString &)> panel)
{
    // Reaches only the runners added so far.
    std::lock_guard<std::mutex> lock(FLock);
    for (TTaskRunner *runner : FList)
        runner->SetMsgPanel(panel);
}

// ------------------------------------------------------------ controller

namespace {

TTaskFactory DefaultOrderTask()
{
    return [](TTaskRunner &owner, const TykIBConnString &connStr) -> std::unique_ptr<TCustomTask> {
        return std::make_unique<TTbOrderTask>(owner, connStr);
    };
}

TykIBConnString DataModuleConnStr()
{
    TdmMain *dm = TdmMain::Instance();
    return dm ? dm->IBConnStr() : TykIBConnString();
}

} // namespace

TTaskController::TTaskController(QObject *parent)
    : TTaskController(DataModuleConnStr(), TTaskTimings(), TTaskFactory(), parent)
{
}

TTaskController::TTaskController(const TykIBConnString &connStr, const TTaskTimings &timings,
                                 TTaskFactory orderTask, QObject *parent)
    : QObject(parent)
{
    FChecker = std::make_unique<TTaskChecker>(timings);
    FStartTime = timings.Now().addMSecs(timings.FirstStartMs);
    FTbOrderChecker = std::make_unique<TTaskRunner>(orderTask ? std::move(orderTask) : DefaultOrderTask(), connStr,
                                                    timings, true, FStartTime);
    FChecker->AddTask(FTbOrderChecker.get(), TTaskID::tiTbOrder);
    if (!g_controller)
        g_controller = this;
}

TTaskController::~TTaskController()
{
    if (g_controller == this)
        g_controller = nullptr;
    // The checker stops first, so it never polls a runner being freed.
    FChecker->SetActive(false);
    FChecker->Stop();
    // Freed before the checker, because a run that is finishing still asks the checker whether it
    // is active.
    FTbOrderChecker.reset();
    FChecker.reset();
}

void TTaskController::Shutdown()
{
    // Ends the work but keeps the objects, so the accessors stay valid until destruction. It is
    // final: nothing clears the stop flags again.
    FChecker->SetActive(false);
    FChecker->Stop();
    FTbOrderChecker->Stop(TTaskTimings().ShutdownWaitMs);
}

TTaskController *TTaskController::Instance()
{
    return g_controller;
}

TTaskChecker *TTaskController::Checker() const
{
    return FChecker.get();
}

TTaskRunner *TTaskController::TbOrderRunner() const
{
    return FTbOrderChecker.get();
}

void TTaskController::RegisterService()
{
    TdmMain::RegisterService(kOrderTaskService, [](TdmMain &dm) -> QObject * {
        return new TTaskController(dm.IBConnStr(), TTaskTimings(), TTaskFactory());
    });
}
