// Start-up of the window as a whole process, to the first painting of the
// address list, on a database of 100,000 addresses with Chinese text. The
// program is told by BRIVANE_FIRST_PAINT_PROBE to write "painted" once the
// list has been painted and to end then; the wall time runs from starting
// the process to that line. Processor time and peak memory are the whole
// run's, shutdown included. The wall time counts on a quiet machine only.

#include "bench/ProcessBench.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

constexpr int kAddresses = 100000;

TBenchHome &home()
{
    static TBenchHome h("bench_startup", kAddresses);
    return h;
}

void BM_StartToPaintedAddressBook(benchmark::State &state)
{
    TBenchHome &h = home();
    QProcessEnvironment env = h.Environment();
    env.insert(QStringLiteral("BRIVANE_FIRST_PAINT_PROBE"), QStringLiteral("1"));
    // A first start makes the files a seller's first day makes (Grid.ini,
    // settings); the timed starts are the everyday ones after it.
    if (!h.Install() || !RunBrivaneTimed({}, env, "painted").Ok) {
        state.SkipWithError("the program did not start to its address list");
        return;
    }
    TBenchTotals totals;
    for (auto _ : state) {
        const TBenchRun run = RunBrivaneTimed({}, env, "painted");
        if (!run.Ok) {
            state.SkipWithError(qPrintable(run.Error));
            break;
        }
        totals.Add(run, state);
    }
    totals.Report(state);
    state.counters["addresses"] = kAddresses;
}
BENCHMARK(BM_StartToPaintedAddressBook)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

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
