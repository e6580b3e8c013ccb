#include "tests/fuzz/FuzzSupport.h"

#include "util/ykLogging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

int gArgc = 1;
char gArgv0[] = "fuzz";
char *gArgv[] = {gArgv0, nullptr};

} // namespace

void FuzzInit(bool widgets)
{
    if (QCoreApplication::instance())
        return;
    // The fuzzer's inputs must never reach a real settings or log folder.
    const QString home = FuzzScratchPath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.config"));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    if (widgets) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(gArgc, gArgv);
    } else {
        new QCoreApplication(gArgc, gArgv);
    }
    // The readers log their requests and replies at the debug level: a
    // file growing by every input would only slow the fuzzer down.
    Logger().SetLevel(lglInfo);
}

QString FuzzScratchPath(const QString &name)
{
    // Readers that replace files sync them to disk; in memory that costs
    // nothing, and the fuzzer runs many times faster.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                 ? QStringLiteral("/dev/shm/brivane-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/brivane-fuzz-XXXXXX"));
    if (!dir.isValid())
        FuzzFail("cannot make a scratch folder");
    return dir.filePath(name);
}

void FuzzWriteFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        FuzzFail("cannot write the scratch file", path);
}

void FuzzFail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.toUtf8().constData());
    std::abort();
}
