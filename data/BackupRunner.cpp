/*
 * Runs database backups on a worker thread and reports back through the event loop of the runner's
 * own thread. Start claims the busy flag, the worker goes through RunHere, and a queued call
 * releases the flag. DueKind separately picks the automatic backup from the list it is given.
 */
#include "data/BackupRunner.h"

#include <QPointer>

#include <mutex>

namespace {
std::mutex &backupLock()
{
    static std::mutex m;
    return m;
}
} // namespace

TBackupRunner::TBackupRunner(QObject *parent) : QObject(parent) {}

TBackupRunner::~TBackupRunner() { join(); }

void TBackupRunner::join()
{
    if (FThread.joinable())
        FThread.join();
}

bool TBackupRunner::Start(const QString &dbFile, const QString &folder, TBackupKind kind)
{
    // Test and set in one step, so two overlapping calls cannot both go on.
    if (FBusy.exchange(true))
        return false;
    // The previous thread has posted its result already; only its end is left.
    join();
    // Assigning to a thread that is still joinable would end the process, hence the join before
    // it.
    FThread = std::thread([this, dbFile, folder, kind] {
        QString file;
        QString error;
        const bool ok = RunHere(dbFile, folder, kind, file, error);
        // Posted: the receiver's thread runs it, and a runner destroyed in
        // the meantime (after joining this thread) drops it unseen.
        QMetaObject::invokeMethod(
            this,
            [this, ok, file, error] {
                // Cleared before the signal, so a directly connected slot can call Start again.
                FBusy = false;
                Q_EMIT Finished(ok, file, error);
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool TBackupRunner::RunHere(const QString &dbFile, const QString &folder, TBackupKind kind, QString &file,
                            QString &error)
{
    std::lock_guard<std::mutex> hold(backupLock());
    TDbBackup backup;
    const bool ok = backup.Backup(dbFile, folder, kind);
    file = backup.LastFile();
    error = backup.ErrMsg();
    return ok;
}

std::optional<TBackupKind> TBackupRunner::DueKind(const QList<TBackupInfo> &backups, const QDateTime &now)
{
    const QDate today = now.date();
    int year = 0;
    // The year is the ISO week's: 30 December 2024 gives week 1 of 2025.
    const int week = today.weekNumber(&year);
    bool thisWeek = false;
    bool thisDay = false;
    for (const TBackupInfo &b : backups) {
        if (b.kind == TBackupKind::BeforeOperation)
            continue;
        const QDate d = b.time.toLocalTime().date();
        int y = 0;
        const int w = d.weekNumber(&y);
        if (w == week && y == year)
            thisWeek = true;
        if (d == today)
            thisDay = true;
    }
    // Tested first: with no backups at all the answer is Weekly, which then also counts for today.
    if (!thisWeek)
        return TBackupKind::Weekly;
    if (!thisDay)
        return TBackupKind::Daily;
    return std::nullopt;
}
