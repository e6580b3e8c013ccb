// Windowless printing of waybills with the seed template into a PDF file, as
// a whole process: `Brivane --print-pdf OUT.pdf --template ID` on a database
// copy holding 5,000 addresses with Chinese text. Reports the wall time, the
// peak resident memory and the processor time of the process (from
// /usr/bin/time -v); printing 1,000 of the addresses beside all 5,000 shows
// whether memory grows with the number of pages. The wall time counts on a
// quiet machine only; with other work about, compare the processor time.

#include "data/Entities.h"
#include "data/FbClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kAddresses = 5000;

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_print_pdf: %s\n", qPrintable(why));
    std::exit(1);
}

struct Fixture {
    QTemporaryDir home; // the program finds its database under ~/Documents
    QString filled;     // the seed database with the addresses
    QString installed;  // where the program looks for it
    int templateId = 0;

    Fixture()
    {
        const QString folder = home.path() + QStringLiteral("/Documents/Brivane");
        QDir().mkpath(folder);
        installed = folder + QStringLiteral("/UserData.fdb");
        filled = home.path() + QStringLiteral("/filled.fdb");
        const QString &file = filled;
        if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file))
            fail(QStringLiteral("cannot copy the seed database"));
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);

        // The lock folder goes to the child through the environment, so both
        // processes' engines would see each other's attachments.
        InitFirebirdEnvironment();
        {
            TykIBConn conn(TykIBConnString{QString(), file, QStringLiteral("sysdba"), QString()});
            if (!conn.ConnectDB(true))
                fail(conn.ErrMsg());
            TykEntityFB::SetDBConn(&conn);
            fill(conn);
            TxA_Report seed;
            if (!seed.GetObject(QStringLiteral("RptType = :T"), {10}))
                fail(QStringLiteral("no seed template"));
            templateId = seed.ReportID();
            TykEntityFB::SetDBConn(nullptr);
            conn.Disconnect();
        }
        ShutdownFirebird();
    }

    static void fill(TykIBConn &conn)
    {
        static const char *const provs[] = {"广东省", "浙江省", "江苏省", "上海", "北京", "四川省"};
        static const char *const cities[] = {"广州市", "杭州市", "南京市", "上海市", "北京市", "成都市"};
        static const char *const surnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵"};
        FbStatement ins(&conn.Database());
        ins.Prepare(QStringLiteral(
            "INSERT INTO A_CustAddr (CustAddrID, CustCode, CorpName, RecvName, RecvMobile, RecvTel, RecvZip, "
            "RecvProv, RecvCity, RecvDistrict, RecvAddr, CTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 1; i <= kAddresses; ++i) {
            ins.SetParam(0, i);
            ins.SetParam(1, QStringLiteral("买家%1").arg(i));
            ins.SetParam(2, i % 4 == 0 ? QStringLiteral("星河贸易有限公司%1部").arg(i % 7) : QString());
            ins.SetParam(3, QString::fromUtf8(surnames[i % 8]) + QStringLiteral("小%1").arg(i));
            ins.SetParam(4, QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')));
            ins.SetParam(5, QStringLiteral("0571-8%1").arg(i, 7, 10, QLatin1Char('0')));
            ins.SetParam(6, QStringLiteral("%1").arg(310000 + i % 900));
            ins.SetParam(7, QString::fromUtf8(provs[i % 6]));
            ins.SetParam(8, QString::fromUtf8(cities[i % 6]));
            ins.SetParam(9, QStringLiteral("第%1区").arg(i % 12 + 1));
            ins.SetParam(10, QStringLiteral("人民路%1号幸福小区%2栋%3单元%4室")
                                 .arg(i % 999 + 1)
                                 .arg(i % 30 + 1)
                                 .arg(i % 4 + 1)
                                 .arg(100 + i % 600));
            ins.SetParam(11, now);
            ins.Execute();
        }
        conn.Database().ExecuteImmediate(QStringLiteral("SET GENERATOR Gen_CustAddrID TO %1").arg(kAddresses));
        conn.CommitRetaining();
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

QString brivaneProgram()
{
    return QStringLiteral(BRIVANE_BIN_DIR "/Brivane");
}

// Prints the first `count` addresses (all of them at kAddresses).
void BM_PrintPdf(benchmark::State &state)
{
    Fixture &f = fixture();
    const int count = int(state.range(0));
    const QString pdf = f.home.path() + QStringLiteral("/out.pdf");
    QStringList args{QStringLiteral("-v"), brivaneProgram(), QStringLiteral("--print-pdf"), pdf,
                     QStringLiteral("--template"), QString::number(f.templateId)};
    if (count < kAddresses) {
        QStringList ids;
        for (int i = 1; i <= count; ++i)
            ids << QString::number(i);
        args << QStringLiteral("--ids") << ids.join(QLatin1Char(','));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), f.home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), f.home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), f.home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    double peakMB = 0, cpuSeconds = 0;
    int runs = 0;
    for (auto _ : state) {
        // Each run marks the printed addresses; every run starts from the
        // same database so that the runs are alike.
        QFile::remove(pdf);
        QFile::remove(f.installed);
        if (!QFile::copy(f.filled, f.installed)) {
            state.SkipWithError("cannot install the database copy");
            break;
        }
        QFile::setPermissions(f.installed, QFile::ReadOwner | QFile::WriteOwner);
        QProcess p;
        p.setProcessEnvironment(env);
        QElapsedTimer wall;
        wall.start();
        p.start(QStringLiteral("/usr/bin/time"), args);
        if (!p.waitForFinished(300000) || p.exitCode() != 0) {
            state.SkipWithError(qPrintable(QString::fromLocal8Bit(p.readAllStandardError())));
            break;
        }
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        const QString report = QString::fromLocal8Bit(p.readAllStandardError());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(report);
        if (m.hasMatch())
            peakMB = std::max(peakMB, m.captured(1).toDouble() / 1024.0);
        // On a shared machine the processor time is steadier than the wall.
        for (const char *what : {"User time", "System time"}) {
            const QRegularExpressionMatch t =
                QRegularExpression(QString::fromLatin1(what) + QStringLiteral(" \\(seconds\\): ([0-9.]+)")).match(report);
            if (t.hasMatch())
                cpuSeconds += t.captured(1).toDouble();
        }
        ++runs;
    }
    state.counters["cpu_s"] = runs ? cpuSeconds / runs : 0;
    state.counters["peak_rss_MB"] = peakMB;
    state.counters["pdf_MB"] = double(QFile(pdf).size()) / (1024.0 * 1024.0);
    state.counters["pages"] = count;
}
BENCHMARK(BM_PrintPdf)->Arg(1000)->Arg(kAddresses)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
