#include "data/PendingRestore.h"

#include "data/DbBackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString PendingRestoreFile(const QString &dbFile)
{
    const QFileInfo db(dbFile);
    return db.absoluteDir().filePath(db.completeBaseName() + QStringLiteral("-pending-restore.txt"));
}

bool RequestRestore(const QString &dbFile, const QString &backupFile, QString &error)
{
    // Written whole or not at all: half a path would send the next start
    // looking for a backup that does not exist.
    QSaveFile f(PendingRestoreFile(dbFile));
    if (!f.open(QIODevice::WriteOnly)) {
        error = f.errorString();
        return false;
    }
    f.write(QFileInfo(backupFile).absoluteFilePath().toUtf8());
    if (!f.commit()) {
        error = f.errorString();
        return false;
    }
    return true;
}

QString PendingRestore(const QString &dbFile)
{
    QFile f(PendingRestoreFile(dbFile));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // A path, nothing more: a file grown beyond that is no request of ours.
    const QByteArray bytes = f.read(8192);
    return f.atEnd() ? QString::fromUtf8(bytes).trimmed() : QString();
}

void CancelPendingRestore(const QString &dbFile)
{
    QFile::remove(PendingRestoreFile(dbFile));
}

TPendingRestoreResult ApplyPendingRestore(const QString &dbFile)
{
    TPendingRestoreResult result;
    const QString backup = PendingRestore(dbFile);
    if (backup.isEmpty()) {
        CancelPendingRestore(dbFile); // an empty request asks for nothing
        return result;
    }
    CancelPendingRestore(dbFile);
    result.done = true;
    const QString name = QFileInfo(backup).fileName();
    if (!QFileInfo::exists(backup)) {
        result.message = QStringLiteral("要恢复的备份“%1”已经不在了，数据库没有改动。").arg(backup);
        return result;
    }
    TDbBackup b;
    result.ok = b.Restore(backup, dbFile);
    if (result.ok)
        result.message = QStringLiteral("已从备份“%1”恢复数据库。\n恢复前的数据库保留为“%2”。")
                             .arg(name, QFileInfo(b.ReplacedFile()).fileName());
    else
        result.message = QStringLiteral("没有能从备份“%1”恢复数据库：%2").arg(name, b.ErrMsg());
    return result;
}
