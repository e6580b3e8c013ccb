#pragma once
// The backup taken before an operation that changes many rows at once
// (imports, merging duplicates, a large delete, an update of the program):
// the operation waits for it, and goes on without one only when the user
// says so.

#include <QString>

// The database file backups are made of: the data module's local file;
// empty in server mode (the server's own backups cover that database) or
// without a data module.
QString BackupDatabaseFile();
// The folder backups go to, as the settings name it.
QString BackupFolderSetting();

// Takes a BeforeOperation backup and waits for it under a busy cursor (about
// a second for fifty thousand addresses). True when the operation may
// go on: the backup was made, there is nothing to back up, or it failed and
// the user chose to continue anyway.
bool BackupBeforeOperation(const QString &operation);
