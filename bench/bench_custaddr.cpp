// The address book on 100,000 addresses: opening it (first 1,000 rows, the
// grid painted), re-opening with a text filter, and handing 1,000 selected
// rows to the print preview until its report is built.

#include "addressbook/CustAddrFrm.h"
#include "widgets/ykDBGrid.h"
#include "ui/SDiMainFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;

// The program's window and data module inside this process, on a temporary home. The benchmarks
// share one World, so the 100,000 rows are inserted once and not for each of them.
struct World {
    QTemporaryDir home;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmSDiMain> host;
    TfrmCustAddr *book = nullptr;

    World()
    {
        // Must come before the paths below are asked for, so that they fall in the temporary home
        // and not in the user's own.
        qputenv("HOME", home.path().toLocal8Bit());
        QDir().mkpath(DocumentsDir() + QStringLiteral("Brivane"));
        QFile::copy(QStringLiteral(BRIVANE_SEED_DB), TDBHelper::GetDBFile());
        QFile::setPermissions(TDBHelper::GetDBFile(), QFile::ReadOwner | QFile::WriteOwner);
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        // The rows go in before the window exists, so the address book first opens on the full
        // table.
        fill();
        host = std::make_unique<TfrmSDiMain>();
        host->resize(1280, 800);
        host->show();
        book = host->ShowSDIForm<TfrmCustAddr>();
        QApplication::processEvents();
    }

    void fill()
    {
        static const char *const provs[] = {"广东省", "浙江省", "江苏省", "上海市", "北京市"};
        FbStatement ins(&dm->IBConn()->Database());
        ins.Prepare(QStringLiteral("INSERT INTO A_CustAddr (CustAddrID, ALabel, CustCode, RecvName, RecvMobile, "
                                   "RecvProv, RecvCity, RecvDistrict, RecvAddr, ReportID, CTime) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, CURRENT_TIMESTAMP)"));
        // The receiver's name ends in i, and the filters below rely on it for their number of
        // matches. Row 7 is buyer7, 收件人7, 13800000007, 江苏省, 城市7, 区7, 人民路7号.
        for (int i = 1; i <= kRows; ++i) {
            ins.SetParam(0, i);
            ins.SetParam(1, i % 7);
            ins.SetParam(2, QStringLiteral("buyer%1").arg(i));
            ins.SetParam(3, QStringLiteral("收件人%1").arg(i));
            ins.SetParam(4, QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0')));
            ins.SetParam(5, QString::fromUtf8(provs[i % 5]));
            ins.SetParam(6, QStringLiteral("城市%1").arg(i % 50));
            ins.SetParam(7, QStringLiteral("区%1").arg(i % 20));
            ins.SetParam(8, QStringLiteral("人民路%1号").arg(i % 999));
            ins.Execute();
        }
        dm->IBConn()->Database().ExecuteImmediate(QStringLiteral("SET GENERATOR Gen_CustAddrID TO %1").arg(kRows));
        dm->IBConn()->CommitRetaining();
    }
};

World &world()
{
    // Built at the first call, which comes from a benchmark, when main() already has its
    // QApplication. At namespace scope it would be built before main(), and widgets cannot be made
    // without an application.
    static World w;
    return w;
}

void paint(TfrmCustAddr *book)
{
    // repaint() draws before it returns, so the painting falls inside the timed pass; update()
    // would only queue it.
    book->grdCustAddr->viewport()->repaint();
}

void BM_OpenAddressBook(benchmark::State &state)
{
    // Fetched outside the loop, so that filling the database is not timed in whichever benchmark
    // runs first.
    World &w = world();
    for (auto _ : state) {
        w.book->OpenAddresses();
        paint(w.book);
    }
    state.counters["rows"] = w.book->dstCustAddr->RecordCount();
}

void BM_OpenWithTextFilter(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state) {
        // Matches the names ending in 99, 990 to 999, 9900 to 9999 and 99000 to 99999: 1,111 rows,
        // more than the 1,000 of a first load. The leading % keeps an index from helping.
        w.book->OpenAddresses(QStringLiteral("(UPPER(RecvName) LIKE '%收件人99%')"));
        paint(w.book);
    }
    state.counters["rows"] = w.book->dstCustAddr->RecordCount();
    state.counters["matching"] = w.book->dstCustAddr->Tag();
}

void BM_PrintSelected1000(benchmark::State &state)
{
    World &w = world();
    // Drops a filter that an earlier benchmark may have left.
    w.book->OpenAddresses();
    const int tpl = 1; // the seed template
    int pages = 0;
    for (auto _ : state) {
        // The pass before ended with the preview in front, so each one goes back to the address
        // book first; the switch is timed too.
        w.host->ShowSDIForm<TfrmCustAddr>();
        w.book->grdCustAddr->SelectAll();
        w.book->PrintSelected(tpl);
        // Lets queued work run before the pages are counted. Should the screen in front not be a
        // preview, `pages` stays as it was, 0 at the start.
        QApplication::processEvents();
        if (auto *p = qobject_cast<TfrmRptPreview *>(w.host->CurrentScreen()))
            pages = p->PageCount();
    }
    state.counters["pages"] = pages;
}

} // namespace

// A filter most sellers type: a name that matches a few hundred rows, all
// of which fit in the list.
void BM_OpenWithSelectiveFilter(benchmark::State &state)
{
    World &w = world();
    for (auto _ : state) {
        // Matches 999, 9990 to 9999 and 99900 to 99999: 111 rows.
        w.book->OpenAddresses(QStringLiteral("(UPPER(RecvName) LIKE '%收件人999%')"));
        paint(w.book);
    }
    state.counters["rows"] = w.book->dstCustAddr->RecordCount();
}

BENCHMARK(BM_OpenAddressBook)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenWithTextFilter)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OpenWithSelectiveFilter)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// A fixed three passes, where the others repeat until they have run for a second.
BENCHMARK(BM_PrintSelected1000)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char **argv)
{
    // QApplication chooses its platform plugin while it is constructed, so this has to be set
    // earlier.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    InitFirebirdEnvironment();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
