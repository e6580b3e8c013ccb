#pragma once
// Backups that run beside the user's work: TDbBackup on a thread of their
// own (the engine's service attachment is the thread's own, nothing of the
// UI thread's connection is touched), the outcome posted back to the thread
// that owns the runner. One backup at a time in the whole process: a second
// one waits on its worker thread until the first is through, so two never
// read the database or rotate the folder at once.

#include "data/DbBackup.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <optional>
#include <thread>

class TBackupRunner : public QObject {
    Q_OBJECT
public:
    explicit TBackupRunner(QObject *parent = nullptr);
    // Waits for a backup under way: the engine's backup cannot be cut short,
    // and a thread left running would post to an object that is gone.
    ~TBackupRunner() override;

    // Starts the backup on the worker thread and returns at once; false
    // when this runner has one under way (Finished is not emitted for it).
    bool Start(const QString &dbFile, const QString &folder, TBackupKind kind);
    bool Busy() const { return FBusy; }

    // The same backup on the calling thread, in turn with those of the
    // runners: for an operation that must not start before its backup is
    // through. True with the new backup's file, or false with the reason.
    static bool RunHere(const QString &dbFile, const QString &folder, TBackupKind kind, QString &file, QString &error);

    // The automatic backup the first start at `now` makes, judged from the
    // good backups in the folder: Weekly when the ISO week holds no daily or
    // weekly one yet, Daily when today does not, none otherwise. Backups
    // taken before an operation do not stand in for either: they are
    // rotated on their own and may all be of one busy afternoon.
    static std::optional<TBackupKind> DueKind(const QList<TBackupInfo> &backups, const QDateTime &now);

Q_SIGNALS:
    // On the runner's thread, once per Start that returned true; file is the
    // new backup when ok, error the reason when not.
    void Finished(bool ok, const QString &file, const QString &error);

private:
    void join();

    std::thread FThread;
    std::atomic<bool> FBusy{false};
};
