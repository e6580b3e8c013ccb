/*
 * Decides whether a bulk operation may start: it finds the local database file, waits for a backup
 * of it, and asks the user only when that backup failed.
 */
#include "widgets/BackupGuard.h"

#include "data/BackupRunner.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "util/MsgBox.h"
#include "util/ykLogging.h"

#include <QApplication>

QString BackupDatabaseFile()
{
    TdmMain *dm = TdmMain::Instance();
    // An empty path means there is nothing to back up, which BackupBeforeOperation turns into true
    // without asking.
    if (!dm || !dm->DBConnected() || TDBHelper::ServerMode())
        return QString();
    return dm->DbFile();
}

QString BackupFolderSetting()
{
    TAppParam *param = AppParam();
    return param ? param->BackupFolder() : TDbBackup::DefaultFolder();
}

bool BackupBeforeOperation(const QString &operation)
{
    const QString dbFile = BackupDatabaseFile();
    if (dbFile.isEmpty())
        return true;
    // Waited for here without an event loop of its own: a timer or a posted
    // event run meanwhile would meet the operation half begun.
    QString file;
    QString error;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const bool ok = TBackupRunner::RunHere(dbFile, BackupFolderSetting(), TBackupKind::BeforeOperation, file, error);
    QApplication::restoreOverrideCursor();
    // Logging must not decide the outcome: an exception from it is swallowed, and ok still rules
    // below.
    try {
        Logger().Debug(ok ? QStringLiteral("Backup before %1: %2").arg(operation, file)
                          : QStringLiteral("Backup before %1 failed: %2").arg(operation, error));
    } catch (const std::exception &) {
    }
    if (ok)
        return true;
    return Confirm(QStringLiteral("备份没有成功：%1\r\n仍然继续吗？").arg(error));
}
