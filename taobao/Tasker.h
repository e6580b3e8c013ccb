#pragma once
// Periodic work on worker threads: a checker polls its runners, a runner
// starts its task on a thread of its own when it is due, and the task
// reports back through the user-interface thread.
#include "data/ykEntityFB.h"

#include <QDateTime>
#include <QList>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum class TTaskID { tiTbOrder };

// The A_Param row of the order download's lease (see DbLease.h).
extern const QString kOrderLeaseName;
// What a seat says when another seat holds the download.
QString OrderLeaseHeldText(const QString &holder);
// The lease's length: OrderLeaseSeconds of Brivane.conf (at least 5), else
// three minutes.
int OrderLeaseSecs();
enum class TTaskState { tsWait, tsExecute, tsDisable };

class TTaskRunner;
class TAppParam;

// The clock of the task machinery. The defaults are the program's; tests
// shrink them so that a schedule of minutes plays out in a second.
struct TTaskTimings {
    int PollMs = 10000;           // the checker's sleep between polls
    int FirstStartMs = 60000;     // from the controller's creation to the first run
    int IntervalMs = 10 * 60000;  // from the end of one run to the next
    // After a run that failed (no database, a download that raised): the
    // first, second, third and every later retry, counted from the failure.
    // A broken network is not hammered at every poll, and a short outage is
    // still over within minutes.
    QList<int> RetryMs = {60000, 2 * 60000, 5 * 60000, 10 * 60000};
    int ShutdownWaitMs = 60000;   // how long freeing a runner waits for its run
    // The order download's lease among the seats of a shop: how long a
    // seat that stops renewing it (it died) keeps the others waiting. A
    // running download renews it every third of this. 0: OrderLeaseSecs().
    int LeaseSecs = 0;
    // Who takes the lease; empty: this program run (TDbLease::SeatId).
    QString LeaseHolder;
    // What the machinery takes for "now" when it decides what is due and
    // when the next run comes; empty: the system clock. A test moves it by
    // hand, so that whether a poll starts a run depends on the time it set,
    // not on how fast the machine got there.
    std::function<QDateTime()> Clock;
    QDateTime Now() const { return Clock ? Clock() : QDateTime::currentDateTime(); }
};

// One run of a task, on a thread of its own. The runner makes a fresh one
// for every run.
class TCustomTask {
public:
    TCustomTask(TTaskRunner &owner, const TykIBConnString &connStr);
    virtual ~TCustomTask();
    TCustomTask(const TCustomTask &) = delete;
    TCustomTask &operator=(const TCustomTask &) = delete;

    // The run: empty when it ended normally, else why it failed (the runner
    // logs it, shows it and tries again sooner than the interval).
    QString Run();

protected:
    // The task's own work, with the run's connection and settings open.
    // Empty, or the failure. Exceptions count as failures.
    virtual QString Execute() = 0;
    // Shown in the main window's notice area (nothing while the checker is
    // off). Any thread.
    void ShowMsg(const QString &text);
    // True once the program is shutting down: a long run stops early.
    bool Stopping() const;
    // The user asked for this run (ExecAtOnce), rather than the clock: a
    // run that finds nothing says so.
    bool AskedByUser() const { return FAskedByUser; }

    TykIBConn *IBConn() const { return FIBConn.get(); }
    const TykIBConnString &ConnStr() const { return FConnStr; }
    TAppParam *Param() const { return FParam.get(); }
    TTaskRunner &Owner() const { return FOwner; }

private:
    // Opens the run's own connection, three tries.
    bool OpenConnection(QString &error);

    TTaskRunner &FOwner;
    TykIBConnString FConnStr;
    std::unique_ptr<TykIBConn> FIBConn;
    std::unique_ptr<TAppParam> FParam;
    bool FAskedByUser = false;
};

struct TOrderImportResult;
// What the seller is told of a download: "下载 10 个订单，其中新订单 4 个，
// 生成 3 个地址", or "没有新订单".
QString DownloadReportText(const TOrderImportResult &r);

// The order download: the plugin's ParseApi, the merge and the writing of
// the addresses, then code 4 for the main window.
class TTbOrderTask : public TCustomTask {
public:
    using TCustomTask::TCustomTask;

protected:
    QString Execute() override;
};

using TTaskFactory = std::function<std::unique_ptr<TCustomTask>(TTaskRunner &owner, const TykIBConnString &connStr)>;

class TTaskChecker : public QObject {
    Q_OBJECT
public:
    explicit TTaskChecker(const TTaskTimings &timings = TTaskTimings(), QObject *parent = nullptr);
    ~TTaskChecker() override;

    // Not owned; in list order.
    void AddTask(TTaskRunner *runner, TTaskID id);
    bool Active() const;
    void SetActive(bool value);
    // Makes the task due now and starts it when it is waiting.
    void ExecAtOnce(TTaskID id);
    TTaskRunner *FindRunner(TTaskID id) const;
    // Where task messages are shown (the main window's notice area);
    // called on the user-interface thread.
    void SetMsgPanel(std::function<void(const QString &)> panel);
    // How many polls the checker made; for tests that wait for one.
    int PollCount() const { return FPolls.load(); }
    // Ends the checker thread for good (before its runners are freed).
    void Stop();

private:
    void Body();

    TTaskTimings FTimings;
    QList<TTaskRunner *> FList;
    std::atomic<bool> FActive{false};
    std::atomic<int> FPolls{0};
    mutable std::mutex FLock;
    std::condition_variable FWake;
    bool FTerminated = false;
    std::thread FThread;
};

class TTaskRunner : public QObject {
    Q_OBJECT
public:
    // The first run at startTime when it is valid, else an interval from now.
    TTaskRunner(TTaskFactory factory, const TykIBConnString &connStr, const TTaskTimings &timings, bool autoRun,
                const QDateTime &startTime, QObject *parent = nullptr);
    // Waits for a run in progress (up to ShutdownWaitMs; a run sees Stopping
    // and ends early).
    ~TTaskRunner() override;

    QDateTime NextTime() const;
    QDateTime LastTime() const;
    int ExecCount() const;
    TTaskState State() const;
    TTaskID TaskID() const { return FTaskID; }
    bool AutoRun() const { return FAutoRun; }
    bool Running() const;
    const TTaskTimings &Timings() const { return FTimings; }
    // Failed runs since the last one that ended normally.
    int FailCount() const;

    // Starts the task when it is due and waiting.
    void Check();
    // Waits until no run is in progress; false on timeout.
    bool WaitIdle(int ms) const;
    // For good: a run in progress is told to end early and waited for; no
    // run starts any more.
    bool Stop(int waitMs);

private:
    friend class TTaskChecker;
    friend class TCustomTask;
    void SetTaskID(TTaskID id) { FTaskID = id; }
    void SetChecker(TTaskChecker *checker) { FChecker = checker; }
    void SetMsgPanel(std::function<void(const QString &)> panel);
    void MakeDue();
    void ActiveChanged(bool active);
    void StartTask();
    void ThreadBody();
    // The completion step: times, count, the state back to waiting.
    void TaskDone(const QString &failure);
    void ShowTaskMsg(const QString &text);
    bool CheckerActive() const;

    TTaskFactory FFactory;
    TykIBConnString FConnStr;
    TTaskTimings FTimings;
    TTaskChecker *FChecker = nullptr;
    TTaskID FTaskID = TTaskID::tiTbOrder;
    bool FAutoRun;
    std::function<void(const QString &)> FMsgPanel;

    mutable std::mutex FLock;
    mutable std::condition_variable FIdleCv;
    bool FIdle = true; // no run in progress
    QDateTime FLastTime;
    QDateTime FNextTime;
    int FExecCount = 0;
    int FFailures = 0;
    TTaskState FState = TTaskState::tsWait;
    std::atomic<bool> FStopping{false};
    // Set by ExecAtOnce, taken by the next run.
    std::atomic<bool> FAsked{false};
    std::thread FThread;
};

class TTaskController : public QObject {
    Q_OBJECT
public:
    // On the data module's connection parameters.
    explicit TTaskController(QObject *parent = nullptr);
    // On connStr, with the given clock and order task (tests).
    TTaskController(const TykIBConnString &connStr, const TTaskTimings &timings, TTaskFactory orderTask = {},
                    QObject *parent = nullptr);
    ~TTaskController() override;
    // The program's controller; null while none exists.
    static TTaskController *Instance();
    TTaskChecker *Checker() const;
    TTaskRunner *TbOrderRunner() const;
    QDateTime StartTime() const { return FStartTime; }
    // Stops the checker and ends the order task's run in progress, for
    // whoever frees what a run uses (the plugin) before the controller.
    void Shutdown();

    // Makes the data module create the controller after the database opens.
    static void RegisterService();

private:
    std::unique_ptr<TTaskChecker> FChecker;
    QDateTime FStartTime;
    std::unique_ptr<TTaskRunner> FTbOrderChecker;
};
