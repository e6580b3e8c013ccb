/*
 * Turns SIGTERM, SIGINT and SIGHUP into an orderly quit: they are blocked, and one waiting thread
 * takes them with sigwait and queues quit() to the application. That thread runs ordinary code,
 * not a signal handler, so it may call Qt. RemoveTerminationHandling() must run before the process
 * ends, as destroying a joinable std::thread calls std::terminate.
 */
#include "app/TermSignals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace {
std::thread g_waiter;
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_requested{false};

sigset_t terminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}
} // namespace

void InstallTerminationHandling()
{
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_waiter = std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            if (g_stopping)
                return;
            // With no application there is no loop to end; SIGTERM (15) then exits with 143.
            if (QCoreApplication::instance())
                RequestTermination();
            else
                std::_Exit(128 + sig);
        }
    });
}

void RequestTermination()
{
    g_requested = true;
    if (QCoreApplication *app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool TerminationRequested()
{
    return g_requested;
}

void RemoveTerminationHandling()
{
    if (!g_waiter.joinable())
        return;
    // Set before the signal goes out: the waiter looks at the flag only once sigwait returns.
    g_stopping = true;
    pthread_kill(g_waiter.native_handle(), SIGTERM);
    g_waiter.join();
}
