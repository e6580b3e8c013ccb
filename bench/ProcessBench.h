#pragma once
// Whole-process benchmarks of the program: a home folder holding a copy of
// the seed database filled with addresses with Chinese text, and one run of
// the program in it under /usr/bin/time.

#include <benchmark/benchmark.h>

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

[[noreturn]] void BenchFail(const char *bench, const QString &why);

struct TBenchHome {
    QTemporaryDir home; // the program finds its database under ~/Documents
    QString filled;     // the seed database with the addresses
    QString installed;  // where the program looks for it
    int templateId = 0; // the seed waybill template

    // Fills a copy of the seed database with `addresses` addresses. With
    // BRIVANE_BENCH_KEEP_HOME set the home stays, its path on standard error.
    TBenchHome(const char *bench, int addresses);
    // Puts a fresh copy of the filled database where the program looks for
    // it, so every run starts alike. False when the copy fails.
    bool Install() const;
    QProcessEnvironment Environment() const;
};

QString BrivaneProgram();
QString BrivanePrintProgram();

struct TBenchRun {
    bool Ok = false;
    QString Error;     // standard error when the run failed
    QByteArray Output; // standard output
    double WallSeconds = 0; // to the end, or to `untilLine` on standard output
    double CpuSeconds = 0;  // user and system, the whole run
    double PeakMB = 0;
};

// Runs the program (`program`, Brivane when empty) with `args` under
// /usr/bin/time -v. With `untilLine`, the wall time ends when the program
// writes that line.
// What the timed runs of one benchmark add up to: the mean processor time
// and the highest peak memory, as the benchmark's counters.
struct TBenchTotals {
    double CpuSeconds = 0;
    double PeakMB = 0;
    int Runs = 0;
    void Add(const TBenchRun &run, benchmark::State &state);
    void Report(benchmark::State &state) const;
};

TBenchRun RunBrivaneTimed(const QStringList &args, const QProcessEnvironment &env,
                          const QByteArray &untilLine = QByteArray(), const QString &program = QString());
