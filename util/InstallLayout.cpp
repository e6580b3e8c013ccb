#include "util/InstallLayout.h"
#include "util/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString clean(const QString &path)
{
    return WithTrailingSlash(QDir::cleanPath(path));
}

// A helper in lib/brivane finds the rest two levels up; the programs on
// the PATH one level up.
bool inLibFolder(const QString &exeDir)
{
    return QDir::cleanPath(exeDir).endsWith(QLatin1String("/lib/brivane"));
}

QString prefixOf(const QString &exeDir)
{
    return clean(exeDir + (inLibFolder(exeDir) ? QStringLiteral("/../..") : QStringLiteral("/..")));
}

} // namespace

QString DataDir()
{
    const QString env = qEnvironmentVariable("BRIVANE_DATA_DIR");
    if (!env.isEmpty())
        return WithTrailingSlash(env);
    const QString exe = ExeDir();
    const QString shared = prefixOf(exe) + QStringLiteral("share/brivane/");
    if (QFileInfo(shared).isDir())
        return shared;
    return exe;
}

QString HelperDir()
{
    const QString exe = ExeDir();
    if (QFileInfo::exists(exe + QStringLiteral("Update")) || inLibFolder(exe))
        return exe;
    const QString lib = prefixOf(exe) + QStringLiteral("lib/brivane/");
    return QFileInfo(lib).isDir() ? lib : exe;
}

QString InstalledConfFile()
{
    const QString exe = ExeDir();
    const QString beside = exe + QStringLiteral("Brivane.conf");
    if (QFileInfo::exists(beside))
        return beside;
    // /usr/../etc is /etc; an unpacked tree X/usr keeps its own X/etc.
    const QString etc = clean(prefixOf(exe) + QStringLiteral("../etc/brivane"));
    return etc + QStringLiteral("Brivane.conf");
}

bool IsPackagedProgramDir(const QString &dir)
{
    if (!inLibFolder(dir))
        return false;
    const QString prefix = prefixOf(dir);
    return QFileInfo(prefix + QStringLiteral("share/brivane")).isDir() &&
           QFileInfo::exists(prefix + QStringLiteral("bin/brivane"));
}

void ApplyProgramIcon()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QString icons = clean(DataDir() + QStringLiteral("../icons"));
    if (QFileInfo(icons).isDir()) {
        QStringList paths = QIcon::themeSearchPaths();
        if (!paths.contains(QDir::cleanPath(icons)))
            paths.prepend(QDir::cleanPath(icons));
        QIcon::setThemeSearchPaths(paths);
    }
    // The hicolor theme is the one every desktop falls back to.
    if (QIcon::themeName().isEmpty())
        QIcon::setThemeName(QStringLiteral("hicolor"));
    const QIcon icon = QIcon::fromTheme(QStringLiteral("brivane"));
    if (!icon.isNull())
        QGuiApplication::setWindowIcon(icon);
}

bool IsOwnFolder(const QString &dir)
{
    struct stat st {};
    if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Writable alone is not enough: root may write into /usr, and the
    // package manager's folders must stay as the package left them. Root
    // owns those too, so for root the system's own trees never count.
    if (st.st_uid != ::geteuid() || ::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
        return false;
    if (st.st_uid != 0)
        return true;
    const QString path = clean(QFileInfo(dir).canonicalFilePath());
    static const char *const systemTrees[] = {"/usr/", "/opt/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/etc/", "/var/"};
    for (const char *tree : systemTrees)
        if (path.startsWith(QLatin1String(tree)))
            return false;
    return true;
}
