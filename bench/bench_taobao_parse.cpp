// Reading one page of paid trades (50 trades of 3 goods lines each, the
// page the order import asks for) from the reply text into records. The
// budget is 2 ms per page. The reply comes from the development server's
// stand-in, so it has the platform's shape; the whole call over loopback
// (signing, HTTP, the stand-in's generation, reading) is measured beside it
// for comparison.

#include "taobao/TaobaoApi.h"
#include "taobao/TaobaoXml.h"
#include "util/ykDateUtils.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"

#include <QCoreApplication>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

const QDateTime kFrom = QDateTime(QDate(2024, 5, 1), QTime(8, 0));
const QDateTime kTo = QDateTime(QDate(2024, 5, 1), QTime(20, 0));

struct TPlatform {
    TDevServer Server;
    TTaobaoEnv Env;
    QString Reply;

    TPlatform()
    {
        const TTaobaoAccount account{QStringLiteral("21436587"), QStringLiteral("bench-secret"), QStringLiteral("bench-token"), QStringLiteral("测试卖家")};
        Server.Taobao().SetAccount(account);
        Server.Taobao().SetTradeCount(50);
        Server.Taobao().SetGoodsLines(3);
        if (!Server.Start()) {
            std::fprintf(stderr, "cannot start the development server\n");
            std::exit(1);
        }
        Env.ApiUrl = Server.Url() + QStringLiteral("/router/rest");
        Env.AppKey = account.AppKey;
        Env.AppSecret = account.AppSecret;
        TTaobaoApi api(Env);
        api.ApplyToken(account.AccessToken);
        const TTradeList list = api.GetTradesPaid(kFrom, kTo, 1);
        if (!list.ExecRet || list.Items.size() != 50) {
            std::fprintf(stderr, "no page of 50 trades: %s\n", qPrintable(api.ErrorMsg()));
            std::exit(1);
        }
        Reply = api.Response();
    }
};

TPlatform &platform()
{
    static TPlatform p;
    return p;
}

void BM_ReadTradePage(benchmark::State &state)
{
    const QString &reply = platform().Reply;
    for (auto _ : state) {
        TTbXmlNode root;
        QString error;
        if (!TbLoadXml(reply, root, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        TTbTradePage page = TbReadTradesSold(root);
        benchmark::DoNotOptimize(page.Items.data());
    }
    state.counters["reply_kB"] = double(reply.toUtf8().size()) / 1024.0;
}
BENCHMARK(BM_ReadTradePage)->Unit(benchmark::kMillisecond);

// The loading step alone, and Qt's stream reader merely tokenising the
// same text: the floor under any reader built on it.
void BM_LoadTradePage(benchmark::State &state)
{
    const QString &reply = platform().Reply;
    for (auto _ : state) {
        TTbXmlNode root;
        QString error;
        TbLoadXml(reply, root, error);
        benchmark::DoNotOptimize(root.Children.data());
    }
}
BENCHMARK(BM_LoadTradePage)->Unit(benchmark::kMillisecond);

void BM_QtStreamReaderTokensOnly(benchmark::State &state)
{
    const QString &reply = platform().Reply;
    for (auto _ : state) {
        QXmlStreamReader reader(reply);
        reader.setNamespaceProcessing(false);
        int tokens = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        benchmark::DoNotOptimize(tokens);
    }
}
BENCHMARK(BM_QtStreamReaderTokensOnly)->Unit(benchmark::kMillisecond);

void BM_GetTradesPaidOverLoopback(benchmark::State &state)
{
    TTaobaoApi api(platform().Env);
    api.ApplyToken(QStringLiteral("bench-token"));
    for (auto _ : state) {
        TTradeList list = api.GetTradesPaid(kFrom, kTo, 1);
        if (!list.ExecRet) {
            state.SkipWithError(qPrintable(api.ErrorMsg()));
            break;
        }
        benchmark::DoNotOptimize(list.Items.data());
    }
}
BENCHMARK(BM_GetTradesPaidOverLoopback)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // As the program does at start.
    PinLocalTimeZone();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
