#include "util/ChildProcess.h"

#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The fields of /proc/<pid>/status that start with `key`; empty once the
// process is gone.
QByteArray procStatus(qint64 pid, const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed();
    return QByteArray();
}

bool hasEnded(qint64 pid)
{
    // Nobody may reap a detached program in a container: a zombie has ended.
    const QByteArray state = procStatus(pid, "State");
    return state.isEmpty() || state.startsWith('Z');
}

bool inMask(const QByteArray &hexMask, int sig)
{
    bool ok = false;
    const qulonglong mask = hexMask.toULongLong(&ok, 16);
    return ok && (mask >> (sig - 1)) & 1;
}

// Waits for a condition that must come true; a generous bound only keeps a
// broken run from hanging.
template <class Pred>
bool eventually(Pred pred)
{
    for (int i = 0; i < 1000; ++i) {
        if (pred())
            return true;
        QThread::msleep(10);
    }
    return pred();
}

// This thread as the program's threads are: termination signals blocked,
// and for good measure hang-up and Ctrl+C ignored as a shell may leave them.
class InheritedSignals {
public:
    InheritedSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &FOldMask);
        FOldHup = std::signal(SIGHUP, SIG_IGN);
        FOldInt = std::signal(SIGINT, SIG_IGN);
    }
    ~InheritedSignals()
    {
        std::signal(SIGHUP, FOldHup);
        std::signal(SIGINT, FOldInt);
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }

private:
    sigset_t FOldMask;
    void (*FOldHup)(int);
    void (*FOldInt)(int);
};

} // namespace

TEST(ChildProcess, StartedProgramsCanBeStoppedWithTheTerminationSignals)
{
    const QString sleepExe = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    ASSERT_FALSE(sleepExe.isEmpty());
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        qint64 pid = 0;
        {
            InheritedSignals inherited;
            ASSERT_TRUE(StartDetachedProgram(sleepExe, {QStringLiteral("30")}, &pid));
        }
        ASSERT_GT(pid, 0);
        // Until exec the child still runs our code.
        ASSERT_TRUE(eventually([&] {
            QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
            return cmd.open(QIODevice::ReadOnly) && cmd.readAll().startsWith(sleepExe.toLocal8Bit() + '\0');
        }));
        EXPECT_FALSE(inMask(procStatus(pid, "SigBlk"), sig)) << procStatus(pid, "SigBlk").constData();
        EXPECT_FALSE(inMask(procStatus(pid, "SigIgn"), sig)) << procStatus(pid, "SigIgn").constData();
        ASSERT_EQ(::kill(pid_t(pid), sig), 0);
        const bool ended = eventually([&] { return hasEnded(pid); });
        EXPECT_TRUE(ended);
        if (!ended)
            ::kill(pid_t(pid), SIGKILL);
    }
}
