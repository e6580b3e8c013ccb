// Sorting the address list in memory by a header click: 1,000 loaded rows
// by the recipient's name (pinyin order), each run from the other direction
// so that every iteration really sorts.

#include "widgets/ykDBGrid.h"
#include "data/Entities.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

// A grid that is never shown sorts rows it already holds, so neither the database nor painting is
// part of the time. The fixture inserts generated names through TxA_CustAddr, loads them into a
// data set and attaches that to a TykDBGrid; the benchmark then only switches the sort direction.
// Connection, data set and grid build on one another in that order and are taken down in reverse.
// Building the grid needs a QApplication, so fixture() must not be called before main has created
// one.
constexpr int kRows = 1000;

struct Fixture {
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<TykIBConn> conn;
    TykDataSet ds;
    std::unique_ptr<TykDBGrid> grid;

    Fixture()
    {
        file = dir.path() + QStringLiteral("/UserData.fdb");
        QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), file, QStringLiteral("sysdba"), QString()});
        if (!conn->ConnectDB(true)) {
            std::fprintf(stderr, "%s\n", qPrintable(conn->ErrMsg()));
            std::exit(1);
        }
        // Must come before fill(), which inserts through an entity.
        TykEntityFB::SetDBConn(conn.get());
        fill();
        TxA_CustAddr a;
        // No condition, only the limit of 1,000. The rows arrive in key order, so the names start
        // out unsorted.
        if (!a.OpenDataSet(ds, QString(), kRows, QStringLiteral("CustAddrID"), {}, QString())) {
            std::fprintf(stderr, "%s\n", qPrintable(a.ErrMsg()));
            std::exit(1);
        }
        grid = std::make_unique<TykDBGrid>();
        grid->setObjectName(QStringLiteral("grdCustAddr"));
        grid->SetIniFileName(QString());
        grid->SetDataSet(&ds);
        grid->SetKeyField(QStringLiteral("CustAddrID"));
        grid->AddColumn(QStringLiteral("CustAddrID"), QStringLiteral("数据ID"), 42);
        grid->AddColumn(QStringLiteral("RecvName"), QStringLiteral("收件人"), 45);
        grid->AddColumn(QStringLiteral("RecvProv"), QStringLiteral("省份"), 42);
        grid->AddColumn(QStringLiteral("RecvAddr"), QStringLiteral("地址"), 187);
        grid->resize(900, 600);
    }

    // The grid was given the address of the data set, so it goes first; the data set is closed
    // while the connection still exists.
    ~Fixture()
    {
        grid.reset();
        ds.Close();
        TykEntityFB::SetDBConn(nullptr);
    }

    void fill()
    {
        static const char16_t *const family = u"张王李赵刘陈杨黄周吴徐孙胡朱高林何郭马罗";
        static const char16_t *const given = u"伟芳娜秀英敏静丽强磊军洋勇艳杰娟涛明超兰霞平刚桂";
        static const char *const provs[] = {"广东省", "浙江省", "江苏省", "上海", "北京"};
        TxA_CustAddr a;
        // A fixed seed gives the same names in every run, which keeps the results comparable.
        unsigned seed = 12345;
        auto next = [&seed](int n) {
            seed = seed * 1103515245u + 12345u;
            // Takes the upper half because the low bits of such a generator repeat quickly. The
            // first call, with n = 20, makes the seed 3554416254; its upper half is 54236, and the
            // remainder 16 picks 何.
            return int((seed >> 16) % unsigned(n));
        };
        // Lengths count UTF-16 units. Each character in these lists is a single unit, so an index
        // always hits a whole one.
        const int nf = int(std::char_traits<char16_t>::length(family));
        const int ng = int(std::char_traits<char16_t>::length(given));
        for (int i = 0; i < kRows; ++i) {
            QString name{QChar(family[next(nf)])};
            name += QChar(given[next(ng)]);
            // About half the names get a third character, so the sort also meets names where one
            // is the beginning of another.
            if (next(2))
                name += QChar(given[next(ng)]);
            a.Clear();
            a.SetRecvName(name);
            a.SetRecvProv(QString::fromUtf8(provs[i % 5]));
            a.SetRecvAddr(QStringLiteral("人民路%1号 %2室").arg(i % 999).arg(i % 40));
            if (!a.Insert()) {
                std::fprintf(stderr, "%s\n", qPrintable(a.ErrMsg()));
                std::exit(1);
            }
        }
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_SortLoadedRowsByName(benchmark::State &state)
{
    Fixture &f = fixture();
    // The data set's field index serves as the column number for sorting, not the position among
    // the four columns added to the grid.
    const int column = f.ds.FieldIndex(QStringLiteral("RecvName"));
    bool ascending = true;
    for (auto _ : state) {
        f.grid->sortByColumn(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
        ascending = !ascending;
        // Asks which loaded row is now on top, so the outcome of the sort is really used.
        benchmark::DoNotOptimize(f.grid->SourceRow(0));
    }
    state.counters["rows"] = f.grid->model()->rowCount();
}

} // namespace

BENCHMARK(BM_SortLoadedRowsByName)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    // Read when the QApplication is constructed, so it must be set before; the run then needs no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    InitFirebirdEnvironment();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutdownFirebird();
    return 0;
}
