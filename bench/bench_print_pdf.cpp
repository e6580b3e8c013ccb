// Windowless printing of waybills with the seed template into a PDF file, as
// a whole process: `BrivanePrint --print-pdf OUT.pdf --template ID` (and the
// same through `Brivane`, second argument 1) on a database
// copy holding 5,000 addresses with Chinese text. Reports the wall time, the
// peak resident memory and the processor time of the process (from
// /usr/bin/time -v); printing 1,000 of the addresses beside all 5,000 shows
// whether memory grows with the number of pages. The wall time counts on a
// quiet machine only; with other work about, compare the processor time.

#include "bench/ProcessBench.h"

#include <QCoreApplication>
#include <QFile>

#include <benchmark/benchmark.h>

namespace {

constexpr int kAddresses = 5000;

TBenchHome &home()
{
    static TBenchHome h("bench_print_pdf", kAddresses);
    return h;
}

// Prints the first `count` addresses (all of them at kAddresses), with
// BrivanePrint or, when the second argument is 1, with Brivane.
void BM_PrintPdf(benchmark::State &state)
{
    TBenchHome &h = home();
    const int count = int(state.range(0));
    const QString program = state.range(1) ? BrivaneProgram() : BrivanePrintProgram();
    const QString pdf = h.home.path() + QStringLiteral("/out.pdf");
    QStringList args{QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QString::number(h.templateId)};
    if (count < kAddresses) {
        QStringList ids;
        for (int i = 1; i <= count; ++i)
            ids << QString::number(i);
        args << QStringLiteral("--ids") << ids.join(QLatin1Char(','));
    }
    TBenchTotals totals;
    for (auto _ : state) {
        // Each run marks the printed addresses; every run starts from the
        // same database so that the runs are alike.
        QFile::remove(pdf);
        if (!h.Install()) {
            state.SkipWithError("cannot install the database copy");
            break;
        }
        const TBenchRun run = RunBrivaneTimed(args, h.Environment(), QByteArray(), program);
        if (!run.Ok) {
            state.SkipWithError(qPrintable(run.Error));
            break;
        }
        totals.Add(run, state);
    }
    totals.Report(state);
    state.counters["pdf_MB"] = double(QFile(pdf).size()) / (1024.0 * 1024.0);
    state.counters["pages"] = count;
}
BENCHMARK(BM_PrintPdf)
    ->ArgNames({"pages", "brivane"})
    ->Args({1000, 0})
    ->Args({kAddresses, 0})
    ->Args({1000, 1})
    ->Args({kAddresses, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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
