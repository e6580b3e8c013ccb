// Downloading a large file over loopback from the development server into a
// file: our client against the curl command on the same file in the same
// run, and the client's peak memory. A timed command, not a test:
//   bench_download [MEGABYTES]   (default 200)

#include "web/ykHTTP.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Peak resident memory of this process so far, in MB.
double peakRssMb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

QByteArray fileHash(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return QByteArray();
    return h.result();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: bench_download [MEGABYTES]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/site");
    const QString source = root + QStringLiteral("/big.bin");
    {
        QDir().mkpath(root);
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < megabytes; ++i) {
            for (int j = 0; j < block.size(); ++j)
                block[j] = char((i * 131 + j * 7) & 0xFF);
            if (f.write(block) != block.size())
                return 1;
        }
    }

    // The server in a process of its own, so that its buffers do not count
    // as the client's memory.
    QProcess server;
    server.start(QStringLiteral(BRIVANE_BIN_DIR "/DevServer"), {QStringLiteral("--root"), root});
    if (!server.waitForStarted() || !server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "bench_download: the development server did not start\n");
        return 1;
    }
    const QString base = QString::fromUtf8(server.readLine()).trimmed();
    const QString url = base + QStringLiteral("/big.bin");
    const double baseline = peakRssMb();

    // Best of three for each, alternating, so that neither profits from a
    // warmer cache alone.
    double curlBest = 1e9, oursBest = 1e9;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        const QString curlOut = dir.path() + QStringLiteral("/curl.bin");
        QElapsedTimer t;
        t.start();
        const int rc = QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), curlOut, url});
        const double curlSecs = t.nsecsElapsed() / 1e9;
        if (rc != 0) {
            std::fprintf(stderr, "bench_download: curl failed (%d)\n", rc);
            return 1;
        }
        QFile::remove(curlOut);

        const QString ourOut = dir.path() + QStringLiteral("/ours.bin");
        TxHTTP http;
        t.restart();
        const TDownloadResult r = http.Download(url, ourOut);
        const double oursSecs = t.nsecsElapsed() / 1e9;
        if (!r.Complete) {
            std::fprintf(stderr, "bench_download: download incomplete: %s\n", qPrintable(r.Error));
            return 1;
        }
        if (round == 0)
            ok = fileHash(ourOut) == fileHash(source);
        QFile::remove(ourOut);
        curlBest = qMin(curlBest, curlSecs);
        oursBest = qMin(oursBest, oursSecs);
    }
    server.terminate();
    server.waitForFinished();

    const double mb = double(megabytes);
    std::printf("file            %lld MB over loopback\n", static_cast<long long>(megabytes));
    std::printf("curl            %.3f s  %.0f MB/s\n", curlBest, mb / curlBest);
    std::printf("TxHTTP          %.3f s  %.0f MB/s  (%.0f %% of curl)\n", oursBest, mb / oursBest,
                100.0 * curlBest / oursBest);
    std::printf("peak memory     %.1f MB in all, %.1f MB before the downloads\n", peakRssMb(), baseline);
    std::printf("content         %s\n", ok ? "identical" : "DIFFERENT");
    return ok ? 0 : 1;
}
