#pragma once
// A restore the user asked for while the program had the database open:
// the engine refuses to replace a file that is attached, so the choice is
// written down beside the database and carried out by the next start,
// before anything opens the file.

#include <QString>

// The small file that holds the chosen backup's path, beside dbFile.
QString PendingRestoreFile(const QString &dbFile);
// Writes the request down (replacing an earlier one). False with error.
bool RequestRestore(const QString &dbFile, const QString &backupFile, QString &error);
// The backup a start would put back; empty when none is asked for.
QString PendingRestore(const QString &dbFile);
void CancelPendingRestore(const QString &dbFile);

struct TPendingRestoreResult {
    bool done = false;   // a request was found and tried
    bool ok = false;     // the backup is now the database
    QString message;     // for the user, in full sentences
};

// At start-up, before the data module opens dbFile: puts the requested
// backup back with TDbBackup::Restore. The request is dropped whatever the
// outcome, so a backup that cannot be restored is not tried at every start.
TPendingRestoreResult ApplyPendingRestore(const QString &dbFile);
