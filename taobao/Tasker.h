#pragma once
// Periodic work on worker threads: a checker polls its runners, a runner
// starts its task on a thread of its own when it is due, and the task
// reports back through the user-interface thread.
#include <QDateTime>
#include <QObject>

#include <functional>

enum class TTaskID { tiTbOrder };
enum class TTaskState { tsWait, tsExecute, tsDisable };

class TTaskRunner;

class TTaskChecker : public QObject {
    Q_OBJECT
public:
    explicit TTaskChecker(QObject *parent = nullptr);
    ~TTaskChecker() override;

    bool Active() const;
    void SetActive(bool value);
    // Makes the task due now and starts it when it is waiting.
    void ExecAtOnce(TTaskID id);
    TTaskRunner *FindRunner(TTaskID id) const;
    // Where task messages are shown (the main window's notice area);
    // called on the user-interface thread.
    void SetMsgPanel(std::function<void(const QString &)> panel);
};

class TTaskRunner {
public:
    QDateTime NextTime() const;
    TTaskState State() const;
};

class TTaskController : public QObject {
    Q_OBJECT
public:
    explicit TTaskController(QObject *parent = nullptr);
    ~TTaskController() override;
    // The program's controller; null while none exists.
    static TTaskController *Instance();
    TTaskChecker *Checker() const;
    TTaskRunner *TbOrderRunner() const;
};
