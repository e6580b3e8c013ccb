/*
 * Prepares a temporary home with a filled database and measures the program in it from outside, as
 * a child process. TBenchHome fills one copy of the seed database; Install() then puts a fresh
 * copy of that where the program looks, and Environment() points the child at the home.
 * RunBrivaneTimed starts the child under /usr/bin/time and reads its report from standard error,
 * and TBenchTotals gathers the runs for the benchmark's counters. The filling uses the engine in
 * this process, which is shut down again before the constructor ends.
 */
#include "bench/ProcessBench.h"

#include "data/Entities.h"
#include "data/FbClient.h"
#include "settings/U_Param.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>

void BenchFail(const char *bench, const QString &why)
{
    std::fprintf(stderr, "%s: %s\n", bench, qPrintable(why));
    std::exit(1);
}

namespace {

void fill(TykIBConn &conn, int addresses)
{
    // Both lists are indexed with i % 6, so they must keep the same length and order: 杭州市 goes
    // with 浙江省.
    static const char *const provs[] = {"广东省", "浙江省", "江苏省", "上海", "北京", "四川省"};
    static const char *const cities[] = {"广州市", "杭州市", "南京市", "上海市", "北京市", "成都市"};
    static const char *const surnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵"};
    FbStatement ins(&conn.Database());
    ins.Prepare(QStringLiteral(
        "INSERT INTO A_CustAddr (CustAddrID, CustCode, CorpName, RecvName, RecvMobile, RecvTel, RecvZip, "
        "RecvProv, RecvCity, RecvDistrict, RecvAddr, CTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    const QDateTime now = QDateTime::currentDateTime();
    // The fields follow from i alone, apart from the time, so each filling gives the same rows.
    // Address 1 is 李小1, mobile 13900000001, at 人民路2号幸福小区2栋2单元101室.
    for (int i = 1; i <= addresses; ++i) {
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
    // The IDs above were given outright, so the generator is moved on to match: the next one it
    // hands out is `addresses` + 1, not one already in use.
    conn.Database().ExecuteImmediate(QStringLiteral("SET GENERATOR Gen_CustAddrID TO %1").arg(addresses));
    conn.CommitRetaining();
}

} // namespace

TBenchHome::TBenchHome(const char *bench, int addresses)
{
    // To run the program by hand in the same home afterwards (a profiler).
    if (qEnvironmentVariableIsSet("BRIVANE_BENCH_KEEP_HOME")) {
        home.setAutoRemove(false);
        std::fprintf(stderr, "%s: home kept in %s\n", bench, qPrintable(home.path()));
    }
    const QString folder = home.path() + QStringLiteral("/Documents/Brivane");
    QDir().mkpath(folder);
    installed = folder + QStringLiteral("/UserData.fdb");
    filled = home.path() + QStringLiteral("/filled.fdb");
    if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), filled))
        BenchFail(bench, QStringLiteral("cannot copy the seed database"));
    // QFile::copy carries the permissions over, so a read-only seed would give a database that
    // cannot be filled.
    QFile::setPermissions(filled, QFile::ReadOwner | QFile::WriteOwner);

    // The lock folder goes to the child through the environment, so both
    // processes' engines would see each other's attachments.
    InitFirebirdEnvironment();
    {
        TykIBConn conn(TykIBConnString{QString(), filled, QStringLiteral("sysdba"), QString()});
        if (!conn.ConnectDB(true))
            BenchFail(bench, conn.ErrMsg());
        TykEntityFB::SetDBConn(&conn);
        fill(conn, addresses);
        TxA_Report seed;
        if (!seed.GetObject(QStringLiteral("RptType = :T"), {10}))
            BenchFail(bench, QStringLiteral("no seed template"));
        templateId = seed.ReportID();
        {
            // A seller's every day, not the first one with its guide.
            TAppParam param(&conn);
            param.SetFirstDate(QDateTime::currentDateTime());
            param.UpdateFile();
        }
        conn.CommitRetaining();
        // The entities were given a pointer to `conn`, which is local to this block, so it is
        // withdrawn before the connection goes.
        TykEntityFB::SetDBConn(nullptr);
        conn.Disconnect();
    }
    // Comes after the block, when `conn` is gone; Install() then copies a file this process no
    // longer has open.
    ShutdownFirebird();
}

bool TBenchHome::Install() const
{
    // QFile::copy does not overwrite, so the last run's database must go first. Before the first
    // run there is none, and the failed removal does not matter.
    QFile::remove(installed);
    if (!QFile::copy(filled, installed))
        return false;
    QFile::setPermissions(installed, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QProcessEnvironment TBenchHome::Environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The XDG folders are set along with HOME because they take precedence over its defaults:
    // values inherited from the desktop would lead the child to the user's real settings.
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

QString BrivaneProgram()
{
    return QStringLiteral(BRIVANE_BIN_DIR "/Brivane");
}

QString BrivanePrintProgram()
{
    return QStringLiteral(BRIVANE_BIN_DIR "/BrivanePrint");
}

void TBenchTotals::Add(const TBenchRun &run, benchmark::State &state)
{
    // Google Benchmark uses this time only for benchmarks registered with UseManualTime().
    state.SetIterationTime(run.WallSeconds);
    CpuSeconds += run.CpuSeconds;
    PeakMB = std::max(PeakMB, run.PeakMB);
    ++Runs;
}

void TBenchTotals::Report(benchmark::State &state) const
{
    // With no runs added this is 0 instead of a division by zero; 3 runs that took 6 s together
    // give 2.
    state.counters["cpu_s"] = Runs ? CpuSeconds / Runs : 0;
    state.counters["peak_rss_MB"] = PeakMB;
}

TBenchRun RunBrivaneTimed(const QStringList &args, const QProcessEnvironment &env,
                          const QByteArray &untilLine, const QString &program)
{
    TBenchRun run;
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer wall;
    // Started before the process, so the wall time includes launching /usr/bin/time and the
    // program.
    wall.start();
    p.start(QStringLiteral("/usr/bin/time"),
            QStringList{QStringLiteral("-v"), program.isEmpty() ? BrivaneProgram() : program} + args);
    if (!untilLine.isEmpty()) {
        // Output arrives in pieces of any size, so the search goes over all of it so far, and the
        // newline keeps a half-written line from counting. Waiting ends after 60 seconds without
        // new output.
        while (!run.Output.contains(untilLine + '\n')) {
            if (!p.waitForReadyRead(60000) || p.state() != QProcess::Running)
                break;
            run.Output += p.readAllStandardOutput();
        }
        run.WallSeconds = double(wall.nsecsElapsed()) / 1e9;
    }
    // Ten minutes for a whole run, or for the rest of one whose line has come. If the line is
    // missing the run has already failed, and one second is enough.
    const bool ended = p.waitForFinished(untilLine.isEmpty() || run.Output.contains(untilLine + '\n') ? 600000 : 1000);
    if (!ended)
        p.kill();
    if (untilLine.isEmpty())
        run.WallSeconds = double(wall.nsecsElapsed()) / 1e9;
    run.Output += p.readAllStandardOutput();
    // The program's own messages and the report of time arrive mixed here, so the figures below
    // are found by their labels.
    const QString report = QString::fromLocal8Bit(p.readAllStandardError());
    // GNU time passes the program's exit code on, so 0 speaks for the program itself.
    run.Ok = ended && p.exitCode() == 0 && (untilLine.isEmpty() || run.Output.contains(untilLine + '\n'));
    if (!run.Ok) {
        run.Error = report;
        return run;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(report);
    // 204800 kbytes become 200 MB; without a match the figure stays 0.
    if (m.hasMatch())
        run.PeakMB = m.captured(1).toDouble() / 1024.0;
    // On a shared machine the processor time is steadier than the wall.
    for (const char *what : {"User time", "System time"}) {
        const QRegularExpressionMatch t =
            QRegularExpression(QString::fromLatin1(what) + QStringLiteral(" \\(seconds\\): ([0-9.]+)")).match(report);
        // User and system time are added up: 1.20 and 0.30 give 1.5 seconds.
        if (t.hasMatch())
            run.CpuSeconds += t.captured(1).toDouble();
    }
    return run;
}
