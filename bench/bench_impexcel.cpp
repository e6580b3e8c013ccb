// Importing 50,000 addresses into the address book from an .xlsx workbook,
// and the same list as .xls and as CSV: wall time from opening the file to
// the last commit, and the peak memory of the process. A timed command,
// not a test; each format runs in a process of its own so that its peak is
// its own:
//   bench_impexcel [ROWS]                 (default 50000)
// Target for the .xlsx: under 10 s and under 200 MB.

#include "data/FbClient.h"
#include "data/dmMain.h"
#include "data/Entities.h"
#include "import/ImpExcel.h"
#include "tests/import/WorkbookFixtures.h"
#include "util/SysUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

// User and system processor time of this process so far, in seconds: on a
// busy machine the wall time says more about the others than about us.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// One import into a fresh copy of the seed database; prints
// "seconds cpu-seconds peak-MB inserted".
int runOne(const QString &file, const QString &dbFile)
{
    QFile::remove(dbFile);
    if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), dbFile))
        return 3;
    QFile::setPermissions(dbFile, QFile::ReadOwner | QFile::WriteOwner);
    TykIBConn conn(TykIBConnString{QString(), dbFile, QStringLiteral("sysdba"), QString()});
    if (!conn.ConnectDB(true)) {
        std::fprintf(stderr, "%s\n", qPrintable(conn.ErrMsg()));
        return 3;
    }
    QElapsedTimer t;
    t.start();
    const double cpu0 = cpuSeconds();
    TImportResult r;
    QString error;
    if (!ImportAddressFile(file, QString(), r, error, &conn) || !r.Completed) {
        std::fprintf(stderr, "%s %s\n", qPrintable(error), qPrintable(r.Error));
        return 1;
    }
    const double secs = t.elapsed() / 1000.0;
    std::printf("%.2f %.2f %.1f %d\n", secs, cpuSeconds() - cpu0, peakRssMb(), r.Inserted);
    conn.Disconnect();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    InitFirebirdEnvironment();
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--one")) {
        const int rc = runOne(args[2], args[3]);
        ShutdownFirebird();
        return rc;
    }
    const int rows = args.size() > 1 ? args[1].toInt() : 50000;
    QTemporaryDir dir;
    const TFixtureSheet sheet = AddressSheet(QStringLiteral("Sheet1"), rows);
    const QString xlsx = dir.filePath(QStringLiteral("list.xlsx"));
    const QString xls = dir.filePath(QStringLiteral("list.xls"));
    const QString csv = dir.filePath(QStringLiteral("list.csv"));
    WriteFixtureXlsx(xlsx, {sheet});
    WriteFixtureXls(xls, {sheet});
    {
        QFile f(csv);
        f.open(QIODevice::WriteOnly);
        f.write(FixtureCsvText(sheet.Rows).toUtf8());
    }
    std::printf("Importing %d addresses (5 columns) into a fresh address book\n", rows);
    std::printf("%-6s %10s %10s %12s %10s %10s\n", "format", "file KB", "seconds", "cpu seconds", "peak MB",
                "inserted");
    for (const QString &file : {xlsx, xls, csv}) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--one"), file, dir.filePath(QStringLiteral("UserData.fdb"))});
        p.waitForFinished(-1);
        const QStringList f = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char(' '));
        if (p.exitCode() != 0 || f.size() < 4) {
            std::printf("%-6s failed\n", qPrintable(QFileInfo(file).suffix()));
            continue;
        }
        std::printf("%-6s %10lld %10s %12s %10s %10s\n", qPrintable(QFileInfo(file).suffix()),
                    QFileInfo(file).size() / 1024, qPrintable(f[0]), qPrintable(f[1]), qPrintable(f[2]),
                    qPrintable(f[3].trimmed()));
    }
    ShutdownFirebird();
    return 0;
}
