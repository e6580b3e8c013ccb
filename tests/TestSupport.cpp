/*
 * Gives the test process a home, environment and databases of its own, and converts bytes with
 * iconv and zlib directly. Preparation creates one temporary folder, points the home and
 * configuration variables into it and keeps it in a file-wide pointer until shutdown. The scope
 * classes save process state when built and put it back when destroyed, so two that touch the same
 * variable must end in reverse order.
 */
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <zlib.h>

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
    // Owner-only, as the XDG rules demand of a runtime folder; Qt complains about looser
    // permissions.
    QFile::setPermissions(g_home->path() + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir().mkpath(g_home->path() + QStringLiteral("/Documents"));
    QDir().mkpath(g_home->path() + QStringLiteral("/fblock"));
    setenv("FIREBIRD_LOCK", (home + "/fblock").constData(), 1);
    // No seed to copy on a "first start": a test of a missing database sees
    // it missing. A test of the first start points this at the build's
    // share/brivane.
    QDir().mkpath(g_home->path() + QStringLiteral("/no-seed"));
    setenv("BRIVANE_DATA_DIR", (home + "/no-seed").constData(), 1);
    // The last argument 0 keeps a value the caller has already set, so a run can choose another
    // platform or time zone; the 1 elsewhere overrides it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TZ", "Asia/Shanghai", 0);
    // A daily backup at every main window would add a second to each of
    // those tests; the tests of it switch it on.
    setenv("BRIVANE_AUTO_BACKUP", "0", 1);
}

void ShutdownTestEnvironment()
{
    // Deleting the QTemporaryDir also removes the folder and what the tests left in it.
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
    // QFile::copy takes the source's permissions along, so a read-only seed would otherwise give a
    // database that cannot be written.
    QFile::setPermissions(db.file, QFile::ReadOwner | QFile::WriteOwner);
    return db;
}

bool InstallSeedDatabase(const QString &file)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    // QFile::copy refuses to overwrite, so the old file has to go first; a missing one does no
    // harm.
    QFile::remove(file);
    if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file))
        return false;
    return QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
}

QByteArray IconvBytes(const QByteArray &in, const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // iconv lowers ol by the bytes it writes, and the rest is cut off below. One Chinese character
    // of 3 UTF-8 bytes gets 28 bytes of room; as GB2312 it uses 2, ol ends at 26, and 28 − 26
    // leaves 2.
    QByteArray out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.constData());
    size_t il = size_t(in.size());
    char *op = out.data();
    size_t ol = size_t(out.size());
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    out.truncate(out.size() - qsizetype(ol));
    return out;
}

QByteArray ToGb2312(const QString &text)
{
    return IconvBytes(text.toUtf8(), "GB2312", "UTF-8");
}

QByteArray ZlibStream(const QByteArray &bytes)
{
    // First the worst-case size for the buffer; compress then replaces it with the real length,
    // which the truncation uses.
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(4 + qsizetype(size), '\0');
    qToLittleEndian<quint32>(quint32(bytes.size()), out.data());
    compress(reinterpret_cast<Bytef *>(out.data() + 4), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
             uLong(bytes.size()));
    out.truncate(4 + qsizetype(size));
    return out;
}

QByteArray UnzlibStream(const QByteArray &stream)
{
    // The prefix sizes the buffer, so the stream must hold at least its 4 bytes.
    uLongf size = qFromLittleEndian<quint32>(stream.constData());
    QByteArray out(qsizetype(size), '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                         reinterpret_cast<const Bytef *>(stream.constData() + 4), uLong(stream.size() - 4)),
              Z_OK);
    return out;
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // Ignored before the limit drops, because the signal's default action ends the process.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{};
    getrlimit(RLIMIT_FSIZE, &rl);
    FOldSoft = rl.rlim_cur;
    // Only the soft limit moves; an unprivileged process could not raise a lowered hard limit
    // again.
    rl.rlim_cur = rlim_t(bytes);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &rl), 0);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit rl{};
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = rlim_t(FOldSoft);
    setrlimit(RLIMIT_FSIZE, &rl);
    std::signal(SIGXFSZ, FOldHandler);
}

// FHadOld is kept apart because qgetenv returns an empty array for an unset variable as well as
// for an empty one. FName stores just the pointer, so the name must outlive the object; a literal
// does.
ScopedEnvVar::ScopedEnvVar(const char *name, const QByteArray &value)
    : FName(name), FOld(qgetenv(name)), FHadOld(qEnvironmentVariableIsSet(name))
{
    qputenv(name, value);
}

ScopedEnvVar::~ScopedEnvVar()
{
    if (FHadOld)
        qputenv(FName, FOld);
    else
        qunsetenv(FName);
}

ScopedSeedFolder::ScopedSeedFolder()
{
    QFile::copy(QStringLiteral(BRIVANE_SEED_DB), Seed());
    // FEnv is declared after FDir and so destroyed before it: the variable is restored while the
    // folder still exists.
    FEnv = std::make_unique<ScopedEnvVar>("BRIVANE_DATA_DIR", QFile::encodeName(FDir.path()));
}

ScopedAppConf::ScopedAppConf(const QStringList &lines)
    : FOld(qgetenv("BRIVANE_CONF")), FHadOld(qEnvironmentVariableIsSet("BRIVANE_CONF"))
{
    const QString path = FDir.filePath(QStringLiteral("Brivane.conf"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("[Settings]\n" + lines.join(QLatin1Char('\n')).toUtf8() + '\n');
    qputenv("BRIVANE_CONF", QFile::encodeName(path));
}

// The body runs before FDir is destroyed, so BRIVANE_CONF stops pointing at the file before its
// folder is removed.
ScopedAppConf::~ScopedAppConf()
{
    if (FHadOld)
        qputenv("BRIVANE_CONF", FOld);
    else
        qunsetenv("BRIVANE_CONF");
}
