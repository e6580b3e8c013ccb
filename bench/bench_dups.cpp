// 查找重复 on 100,000 addresses: the grouping alone on keys in memory, and
// the whole search as the dialog runs it (reading the book, grouping,
// reading the rows of the groups). Target: under a second.
//
// The book is a seller's after a few years: 30,000 names, so most names
// come back now and then; one address in ten is a receiver seen before,
// written again with blanks, a prefix of divisions or the mobile spaced.

#include "data/AddrMerge.h"
#include "data/Entities.h"
#include "util/ykDateUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;

const char *const kSurnames = "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁";
const char *const kGiven = "伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉兰萍红梅鹏飞";
const char *const kRoads[] = {"文三路", "中山北路", "建国路", "人民大道", "解放街", "南京路", "莫干山路", "科技园南区"};
const char *const kPrefixes[] = {"浙江省杭州市西湖区", "浙江杭州", "江苏省南京市鼓楼区", "北京市朝阳区", "广东深圳南山区",
                                 ""};

QVector<TAddrKey> makeKeys()
{
    const QString surnames = QString::fromUtf8(kSurnames), given = QString::fromUtf8(kGiven);
    QVector<TAddrKey> keys;
    keys.reserve(kRows);
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    for (int i = 0; i < kRows; ++i) {
        if (i > 0 && next() % 10 == 0) {
            // The same receiver again, written another way.
            TAddrKey again = keys[int(next() % quint32(i))];
            again.Id = i + 1;
            if (next() % 2)
                again.Mobile = again.Mobile.left(3) + QLatin1Char(' ') + again.Mobile.mid(3);
            else
                again.Street = QString::fromUtf8(kPrefixes[next() % 5]) + again.Street;
            keys << again;
            continue;
        }
        const int person = int(next() % 30000);
        const QString name = QString(surnames[person % surnames.size()]) + given[(person / 37) % given.size()] +
                             (person % 3 ? QString(given[(person / 7) % given.size()]) : QString());
        const QString street = QString::fromUtf8(kPrefixes[next() % 6]) + QString::fromUtf8(kRoads[next() % 8]) +
                               QStringLiteral("%1号%2室").arg(next() % 999).arg(next() % 30);
        keys << TAddrKey{i + 1, name, QStringLiteral("1%1").arg(qulonglong(3000000000ULL + next() % 999999999ULL)),
                         street};
    }
    return keys;
}

void BM_GroupKeys(benchmark::State &state)
{
    const QVector<TAddrKey> keys = makeKeys();
    qsizetype groups = 0;
    for (auto _ : state)
        groups = FindDuplicateGroups(keys).size();
    state.counters["groups"] = double(groups);
}

struct Book {
    QTemporaryDir dir;
    std::unique_ptr<TykIBConn> conn;

    Book()
    {
        const QString file = dir.filePath(QStringLiteral("UserData.fdb"));
        QFile::copy(QStringLiteral(BRIVANE_SEED_DB), file);
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
        conn = std::make_unique<TykIBConn>(TykIBConnString{QString(), file, QStringLiteral("sysdba"), QString()});
        if (!conn->ConnectDB(true))
            qFatal("%s", qPrintable(conn->ErrMsg()));
        const QVector<TAddrKey> keys = makeKeys();
        FbStatement ins(&conn->Database());
        ins.Prepare(QStringLiteral("INSERT INTO A_CustAddr (CustAddrID, ALabel, RecvName, RecvMobile, RecvTel, RecvAddr, "
                                   "ReportID, CTime) VALUES (?, 0, ?, ?, ?, ?, 0, CURRENT_TIMESTAMP)"));
        for (const TAddrKey &k : keys) {
            ins.SetParam(0, k.Id);
            ins.SetParam(1, k.Name);
            ins.SetParam(2, k.Mobile);
            ins.SetParam(3, QStringLiteral("0571-8888%1").arg(k.Id % 10000, 4, 10, QLatin1Char('0')));
            ins.SetParam(4, k.Street);
            ins.Execute();
        }
        conn->Database().ExecuteImmediate(QStringLiteral("SET GENERATOR Gen_CustAddrID TO %1").arg(kRows));
        conn->CommitRetaining();
    }
};

Book &book()
{
    static Book b;
    return b;
}

// The first step of the search on its own: the matching parts of every row.
void BM_LoadKeys(benchmark::State &state)
{
    QVector<TAddrKey> keys;
    for (auto _ : state) {
        QString error;
        if (!LoadAddressKeys(book().conn.get(), keys, error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["rows"] = double(keys.size());
}

void BM_FindDuplicatesInTheBook(benchmark::State &state)
{
    QVector<TDupGroup> groups;
    for (auto _ : state) {
        QString error;
        if (!FindDuplicateAddresses(book().conn.get(), groups, error))
            state.SkipWithError(qPrintable(error));
    }
    qsizetype rows = 0;
    for (const TDupGroup &g : groups)
        rows += g.size();
    state.counters["groups"] = double(groups.size());
    state.counters["rows_in_groups"] = double(rows);
}

} // namespace

BENCHMARK(BM_GroupKeys)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LoadKeys)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FindDuplicatesInTheBook)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    // As the program does at start.
    PinLocalTimeZone();
    InitFirebirdEnvironment();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    book(); // filled before any timing starts, not in the first timed search
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ShutdownFirebird();
    return 0;
}
