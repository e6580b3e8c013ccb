// Filtering a lookup list of 5,000 company names at every keystroke, the
// way the list does it: each row's pinyin key is made once when the rows
// load, then every keystroke tests all rows. The budget is 5 ms per
// keystroke. The one-off form (code made again for every test) and the
// loading itself are measured for comparison.

#include "widgets/ykPinyin.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kNames = 5000;

// Deterministic names of 2 to 8 characters from common characters, many of
// several readings, some with Latin letters in front.
std::vector<QString> makeNames()
{
    const QString pool = QString::fromUtf8(
        "顺丰速运韵达中通圆申百世汇天宅急送邮政德邦京东物流快递重庆长沙行银单曾解区"
        "广州深圳北上海杭宁波苏无锡南昌武汉成都西安大连青岛厦门福建省市县镇村路街号"
        "华新兴盛发达利通宝安泰和平乐家美佳信诚金银铜铁石木水火土山川河湖江海");
    std::vector<QString> names;
    names.reserve(kNames);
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
        names.push_back(name);
    }
    return names;
}

const std::vector<QString> &names()
{
    static const std::vector<QString> n = makeNames();
    return n;
}

// The typing of "sfsy", one keystroke after another.
const QString kKeystrokes[] = {QStringLiteral("s"), QStringLiteral("sf"), QStringLiteral("sfs"),
                               QStringLiteral("sfsy")};

void BM_FilterPreparedKeys(benchmark::State &state)
{
    std::vector<TPinyinKey> keys;
    keys.reserve(names().size());
    for (const QString &n : names())
        keys.emplace_back(n);
    size_t step = 0;
    for (auto _ : state) {
        const QString &typed = kKeystrokes[step++ % std::size(kKeystrokes)];
        int found = 0;
        for (const TPinyinKey &k : keys)
            found += k.Matches(typed);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel("per keystroke over 5000 names");
}
BENCHMARK(BM_FilterPreparedKeys)->Unit(benchmark::kMillisecond);

void BM_FilterOneOff(benchmark::State &state)
{
    size_t step = 0;
    for (auto _ : state) {
        const QString &typed = kKeystrokes[step++ % std::size(kKeystrokes)];
        int found = 0;
        for (const QString &n : names())
            found += PinyinMatches(n, typed);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel("per keystroke over 5000 names");
}
BENCHMARK(BM_FilterOneOff)->Unit(benchmark::kMillisecond);

void BM_PrepareKeys(benchmark::State &state)
{
    for (auto _ : state) {
        std::vector<TPinyinKey> keys;
        keys.reserve(names().size());
        for (const QString &n : names())
            keys.emplace_back(n);
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetLabel("5000 names, once per list load");
}
BENCHMARK(BM_PrepareKeys)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
