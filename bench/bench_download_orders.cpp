// The order download as a whole process: `Brivane --download-orders` on a
// fresh authorised database against the development server's platform
// stand-in on loopback, holding 10,000 paid trades (200 pages of 50, three
// goods lines each, a third of them to a receiver another trade also goes
// to). Reports the wall time, the peak resident memory and the processor
// time of the process (from /usr/bin/time -v). Target: under 10 s and
// 120 MB.

#include "data/Entities.h"
#include "data/FbClient.h"
#include "settings/U_Param.h"
#include "taobao/TaobaoApi.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "bench/ProcessBench.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kTrades = 10000;
// Trade i goes to receiver i mod kReceivers: the last third of the trades
// share a receiver with the first third.
constexpr int kReceivers = kTrades * 2 / 3;

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("bench-secret");
const QString kKeyText = QStringLiteral("bench-key");
const QString kToken = QStringLiteral("6100bench0718293a4b5c6d7e8f90");

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_download_orders: %s\n", qPrintable(why));
    std::exit(1);
}

struct Fixture {
    QTemporaryDir home; // the program finds its database under ~/Documents
    QString authorised; // the seed database holding the authorisation
    QString installed;  // where the program looks for it
    QString conf;
    TDevServer server;

    Fixture()
    {
        // The token is sealed with a key in the configuration folder the
        // program will look in.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        const QString folder = home.path() + QStringLiteral("/Documents/Brivane");
        QDir().mkpath(folder);
        installed = folder + QStringLiteral("/UserData.fdb");
        authorised = home.path() + QStringLiteral("/authorised.fdb");
        if (!QFile::copy(QStringLiteral(BRIVANE_SEED_DB), authorised))
            fail(QStringLiteral("cannot copy the seed database"));
        QFile::setPermissions(authorised, QFile::ReadOwner | QFile::WriteOwner);
        InitFirebirdEnvironment();
        {
            TykIBConn conn(TykIBConnString{QString(), authorised, QStringLiteral("sysdba"), QString()});
            if (!conn.ConnectDB(true))
                fail(conn.ErrMsg());
            // Sealed with the key of the program's configuration folder.
            QCoreApplication::setApplicationName(QStringLiteral("Brivane"));
            TAppParam param(&conn);
            param.SetTaobaoActive(true);
            param.SetTbAccessToken(kToken);
            param.UpdateFile();
            conn.Disconnect();
        }
        ShutdownFirebird();

        server.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("测试卖家")});
        server.Taobao().SetTradeCount(kTrades);
        server.Taobao().SetReceiverCount(kReceivers);
        server.Taobao().SetGoodsLines(3);
        if (!server.Start())
            fail(QStringLiteral("the development server does not start"));

        conf = home.path() + QStringLiteral("/Brivane.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write ") + conf);
        f.write(QStringLiteral("[Settings]\nTaobaoApiUrl=%1/router/rest\nTaobaoAppKey=%2\nTaobaoAppSecret=%3\n"
                               "TaobaoSecretKeyText=%4\n")
                    .arg(server.Url(), kAppKey, EncipherSecret(kSecret, kKeyText), kKeyText)
                    .toUtf8());
    }
};

void BM_DownloadOrders(benchmark::State &state)
{
    static Fixture f;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), f.home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), f.home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), f.home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BRIVANE_CONF"), f.conf);
    TBenchTotals totals;
    QString summary;
    for (auto _ : state) {
        // Every run starts from the same fresh, authorised database.
        QFile::remove(f.installed);
        if (!QFile::copy(f.authorised, f.installed)) {
            state.SkipWithError("cannot install the database copy");
            break;
        }
        QFile::setPermissions(f.installed, QFile::ReadOwner | QFile::WriteOwner);
        // The server answers on its own threads; this one only waits.
        const TBenchRun run = RunBrivaneTimed({QStringLiteral("--download-orders")}, env);
        if (!run.Ok) {
            state.SkipWithError(qPrintable(run.Error));
            break;
        }
        totals.Add(run, state);
        summary = QString::fromUtf8(run.Output).trimmed();
    }
    std::fprintf(stderr, "%s\n", qPrintable(summary));
    totals.Report(state);
    state.counters["trades"] = kTrades;
}
BENCHMARK(BM_DownloadOrders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
