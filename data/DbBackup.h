#pragma once
// Backups of the seller's database in the engine's own backup format, made
// online through its services interface while the program keeps working on
// the file (never a copy of an open file), each proven by restoring it
// before it counts; and the way back from one.
//
// A backup is "UserData-YYYYMMDD-HHMMSS.fbk.gz" (with "-2", "-3" ... when
// two are made within one second): the engine's backup, gzip-compressed
// ("zcat FILE | gbak -c stdin NEW.fdb" restores it by hand), plus a sidecar
// "UserData-YYYYMMDD-HHMMSS.json" beside it that holds its kind, when it was
// made and the row counts its verification found. Only a backup with its
// sidecar is a good one: the sidecar is written after the verification, the
// backup renamed into place last. A plain ".fbk" with a sidecar is listed
// and restored the same way.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

enum class TBackupKind { Daily, Weekly, BeforeOperation };

struct TBackupInfo {
    QString file; // full path of the .fbk.gz
    QDateTime time;
    TBackupKind kind = TBackupKind::Daily;
    qint64 size = 0;          // bytes of the backup file
    qint64 addressCount = -1; // A_CustAddr rows, as its verification counted them
};

class TDbBackup {
public:
    // Each line the engine reports while it works (for a progress display);
    // called on the calling thread.
    using Progress = std::function<void(const QString &line)>;

    explicit TDbBackup(Progress progress = Progress());

    // Backs the database up into the folder (made when missing), verifies
    // the copy by restoring it, and then drops copies of the same kind
    // beyond KeepCount. False with ErrMsg when anything failed: no file of
    // that attempt is left, and the backups already there are untouched.
    bool Backup(const QString &dbFile, const QString &folder, TBackupKind kind);
    // Puts the database back as the backup holds it: restored into a new
    // file beside dbFile, validated, and only then swapped in; the file it
    // replaces stays beside it as "UserData-before-restore-YYYYMMDD-HHMMSS.fdb".
    // Refused while any connection (of this process or another) has dbFile
    // open. False with ErrMsg when it did not replace the file: dbFile is
    // then exactly as it was.
    bool Restore(const QString &backupFile, const QString &dbFile);

    QString ErrMsg() const { return FErrMsg; }
    // The backup the last successful Backup wrote.
    QString LastFile() const { return FLastFile; }
    // The file the last successful Restore set aside.
    QString ReplacedFile() const { return FReplacedFile; }
    // Row counts per main table the last verification found.
    const QHash<QString, qint64> &VerifiedCounts() const { return FCounts; }

    // The good backups in the folder, newest first.
    static QList<TBackupInfo> List(const QString &folder);
    // How many copies of a kind are kept: 7 daily, 4 weekly, 10 before an operation.
    static int KeepCount(TBackupKind kind);
    static QString KindName(TBackupKind kind); // "daily", "weekly", "before-operation"
    // DocumentsDir() + "Brivane/备份", beside the database.
    static QString DefaultFolder();
    // The tables whose row counts the verification compares.
    static const QStringList &MainTables();
    // True when some connection holds the database file open (the engine
    // keeps an exclusive lock on a file while it has it open).
    static bool InUse(const QString &dbFile);

private:
    bool fail(const QString &text, const QString &detail);
    void rotate(const QString &folder, TBackupKind kind);

    Progress FProgress;
    QString FErrMsg;
    QString FLastFile;
    QString FReplacedFile;
    QHash<QString, qint64> FCounts;
};
