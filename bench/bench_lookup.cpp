// One keystroke in the open lookup list of 5,000 company names: the search
// text is applied to every row (columns and pinyin initials) and the grid
// is given its new rows and current row. The budget is 5 ms per keystroke.
// Loading the rows (pinyin keys made once per row) is measured beside it.

#include "widgets/ykLookupEdit.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kNames = 5000;

// Deterministic names of 2 to 8 characters from common characters, many of
// several readings, some with Latin letters in front, each with a code.
QList<QVariantList> makeRows()
{
    const QString pool = QString::fromUtf8(
        "顺丰速运韵达中通圆申百世汇天宅急送邮政德邦京东物流快递重庆长沙行银单曾解区"
        "广州深圳北上海杭宁波苏无锡南昌武汉成都西安大连青岛厦门福建省市县镇村路街号"
        "华新兴盛发达利通宝安泰和平乐家美佳信诚金银铜铁石木水火土山川河湖江海");
    QList<QVariantList> rows;
    rows.reserve(kNames);
    quint32 seed = 12345;
    auto next = [&seed](quint32 bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (int i = 0; i < kNames; ++i) {
        QString name;
        if (next(10) == 0)
            name += QLatin1String("ABC").left(int(next(3)) + 1);
        const int len = 2 + int(next(7));
        for (int k = 0; k < len; ++k)
            name += pool.at(qsizetype(next(quint32(pool.size()))));
        rows << QVariantList{i + 1, QStringLiteral("C%1").arg(i, 5, 10, QLatin1Char('0')), name};
    }
    return rows;
}

const QStringList kFields = {QStringLiteral("CompanyID"), QStringLiteral("CompCode"), QStringLiteral("CompName")};

struct OpenLookup {
    QWidget window;
    TykLookupEdit *edit;

    OpenLookup()
    {
        auto *layout = new QVBoxLayout(&window);
        edit = new TykLookupEdit(&window);
        layout->addWidget(edit);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        load(*edit);
        edit->DropDown();
    }
    static void load(TykLookupEdit &e)
    {
        static const QList<QVariantList> rows = makeRows();
        e.InitList(kFields, rows, 0, QStringLiteral("120,80"), QStringLiteral("Name,Code"),
                   QStringLiteral("CompName, CompCode"), QStringLiteral("CompCode"));
    }
};

// The typing of "sfsy", one keystroke after another.
const QString kKeystrokes[] = {QStringLiteral("s"), QStringLiteral("sf"), QStringLiteral("sfs"),
                               QStringLiteral("sfsy")};

void BM_LookupKeystroke(benchmark::State &state)
{
    OpenLookup lookup;
    TykLookupList *list = lookup.edit->LookupList();
    size_t step = 0;
    for (auto _ : state) {
        list->InputEdit()->setText(kKeystrokes[step++ % std::size(kKeystrokes)]);
        list->ApplyInput();
        benchmark::DoNotOptimize(list->Model()->rowCount());
    }
    state.SetLabel("per keystroke over 5000 names");
}
BENCHMARK(BM_LookupKeystroke)->Unit(benchmark::kMillisecond);

void BM_LookupLoad(benchmark::State &state)
{
    TykLookupEdit edit;
    for (auto _ : state)
        OpenLookup::load(edit);
    state.SetLabel("5000 names, once per list load");
}
BENCHMARK(BM_LookupLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
