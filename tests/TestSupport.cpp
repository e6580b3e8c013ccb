#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdlib>

namespace {
QTemporaryDir *g_home = nullptr;
}

void PrepareTestEnvironment()
{
    g_home = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/brivane-test-XXXXXX"));
    const QByteArray home = g_home->path().toLocal8Bit();
    setenv("HOME", home.constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (home + "/Documents").constData(), 1);
    QDir().mkpath(g_home->path() + QStringLiteral("/run"));
    QFile::setPermissions(g_home->path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(g_home->path() + QStringLiteral("/Documents"));
    QDir().mkpath(g_home->path() + QStringLiteral("/fblock"));
    setenv("FIREBIRD_LOCK", (home + "/fblock").constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "Asia/Shanghai", 0);
}

void ShutdownTestEnvironment()
{
    delete g_home;
    g_home = nullptr;
}

QString TestHomeDir()
{
    return g_home ? g_home->path() : QString();
}

TestDatabase MakeTestDatabase()
{
    TestDatabase db;
    db.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/brivane-db-XXXXXX"));
    db.file = db.dir->path() + QStringLiteral("/UserData.fdb");
    QFile::copy(QStringLiteral(BRIVANE_SEED_DB), db.file);
    QFile::setPermissions(db.file, QFile::ReadOwner | QFile::WriteOwner);
    return db;
}

bool InstallSeedDatabase(const QString &file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile::remove(file);
    if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file))
        return false;
    return QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}
