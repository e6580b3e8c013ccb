#pragma once
// A CUPS scheduler of the test's own, in a temporary folder, with one raw
// queue whose device writes each job into a file: what a printer would
// receive. The program finds it as any CUPS printer, through CUPS_SERVER.
// Needs root (the scheduler runs its device as the "lp" user) and the
// scheduler's binaries; Start says why not otherwise.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class TCupsPrinter {
public:
    static constexpr const char *kQueue = "brivane-test";

    TCupsPrinter();
    ~TCupsPrinter();

    // Starts the scheduler and adds the queue. Empty when it runs, else why
    // it cannot (the test is then skipped).
    QString Start();
    // The bytes of the next finished job, or empty after `ms`.
    QByteArray WaitForJob(int ms);

private:
    QString run(const QString &program, const QStringList &args) const;

    QTemporaryDir FDir;
    QProcess FDaemon;
    int FJobs = 0;
};
