// DevServer --root FOLDER [--port N] [--logon-key KEY] [--pre-update]
//           [--taobao-app-key KEY] [--taobao-app-secret SECRET]
//           [--taobao-session TOKEN] [--taobao-nick NICK] [--taobao-trades N]
//           [--taobao-goods N] [--taobao-receivers N] [--taobao-trade-spacing SECS]
//           [--taobao-failure MODE]
//           [--taobao-callback-port N] [--taobao-deny-auth]
// Serves the maker's side of the protocol and the platform's stand-in on
// 127.0.0.1 until interrupted.
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

// Returns the exit status 2 so that a caller can end with "return usage()"; status 1 is kept for a
// root that is not a folder and for a port that cannot be listened on.
int usage()
{
    std::fprintf(stderr, "usage: DevServer --root FOLDER [--port N] [--logon-key KEY] [--pre-update]\n"
                         "                 [--taobao-app-key KEY] [--taobao-app-secret SECRET]\n"
                         "                 [--taobao-session TOKEN] [--taobao-nick NICK] [--taobao-trades N]\n"
                         "                 [--taobao-goods N] [--taobao-receivers N]\n"
                         "                 [--taobao-trade-spacing SECONDS]\n"
                         "                 [--taobao-failure none|html|garbage|empty|error]\n"
                         "                 [--taobao-callback-port N] [--taobao-deny-auth]\n");
    return 2;
}

// Accepts decimal text from 0 up to the largest int. The count is overwritten even when the answer
// is false: "abc" leaves 0 in it and "-5" leaves -5, so use it only after a true result.
bool toCount(const QString &text, int &count)
{
    bool ok = false;
    count = text.toInt(&ok);
    return ok && count >= 0;
}

} // namespace

// Most options act on the server as they are read, while the root, port, account and trade spacing
// are collected and applied after the loop. When an option is repeated, the last one wins.
int main(int argc, char **argv)
{
    // The server's threads must not take the signals that stop it. A shell
    // starts background jobs with SIGINT ignored, which would keep it from
    // ever arriving.
    std::signal(SIGINT, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits its creator's signal mask, so this has to come before anything that
    // may start one. Blocked signals stay pending until the sigwait at the end collects them.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    TDevServer server;
    QString root;
    quint16 port = 0;
    // Starts from the account the server already holds, so an option left out keeps its present
    // value when the whole account is written back.
    TTaobaoAccount taobao = server.Taobao().Account();
    int count = 0;
    // 0 means that no spacing was given; the option itself accepts only values above 0.
    int spacing = 0;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        // An option that lacks its value matches no branch and ends in the usage text.
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--root") && hasValue) {
            root = args[++i];
        } else if (arg == QLatin1String("--port") && hasValue) {
            bool ok = false;
            // Fails for text that is not a number and for values above 65535; 0 passes here,
            // unlike for the callback port.
            port = args[++i].toUShort(&ok);
            if (!ok)
                return usage();
        } else if (arg == QLatin1String("--logon-key") && hasValue) {
            server.SetLogonKey(args[++i].toUtf8());
        } else if (arg == QLatin1String("--pre-update")) {
            server.SetPreUpdate(true);
        } else if (arg == QLatin1String("--taobao-app-key") && hasValue) {
            taobao.AppKey = args[++i];
        } else if (arg == QLatin1String("--taobao-app-secret") && hasValue) {
            taobao.AppSecret = args[++i];
        } else if (arg == QLatin1String("--taobao-session") && hasValue) {
            taobao.AccessToken = args[++i];
        } else if (arg == QLatin1String("--taobao-nick") && hasValue) {
            // The value is only peeked at in the condition and skipped in the body. A bad one,
            // such as "--taobao-trades -5", makes the condition false and falls through to the
            // usage text.
            taobao.Nick = args[++i];
        } else if (arg == QLatin1String("--taobao-trades") && hasValue && toCount(args[i + 1], count)) {
            server.Taobao().SetTradeCount(count);
            ++i;
        } else if (arg == QLatin1String("--taobao-goods") && hasValue && toCount(args[i + 1], count)) {
            server.Taobao().SetGoodsLines(count);
            // Zero is refused because receivers are assigned by trade index modulo this count.
            ++i;
        } else if (arg == QLatin1String("--taobao-receivers") && hasValue && toCount(args[i + 1], count) && count > 0) {
            server.Taobao().SetReceiverCount(count);
            ++i;
        } else if (arg == QLatin1String("--taobao-trade-spacing") && hasValue && toCount(args[i + 1], spacing) &&
                   spacing > 0) {
            // Only remembered here, since the start time depends on the trade count and
            // --taobao-trades may still follow.
            ++i;
        } else if (arg == QLatin1String("--taobao-failure") && hasValue) {
            const QString mode = args[++i];
            if (mode == QLatin1String("none"))
                server.Taobao().SetRestFailure(TTaobaoRestFailure::None);
            else if (mode == QLatin1String("html"))
                server.Taobao().SetRestFailure(TTaobaoRestFailure::HtmlPage);
            else if (mode == QLatin1String("garbage"))
                server.Taobao().SetRestFailure(TTaobaoRestFailure::Garbage);
            else if (mode == QLatin1String("empty"))
                server.Taobao().SetRestFailure(TTaobaoRestFailure::EmptyBody);
            else if (mode == QLatin1String("error"))
                server.Taobao().SetRestFailure(TTaobaoRestFailure::ErrorDocument);
            else
                return usage();
        // ---- platform authorisation: where /publish sends the browser,
        // and a seller who declines
        } else if (arg == QLatin1String("--taobao-callback-port") && hasValue) {
            bool ok = false;
            const quint16 callbackPort = args[++i].toUShort(&ok);
            if (!ok || callbackPort == 0)
                return usage();
            server.Taobao().SetCallbackPort(callbackPort);
        } else if (arg == QLatin1String("--taobao-deny-auth")) {
            server.Taobao().SetAuthDenied(true);
        } else {
            return usage();
        }
    }
    if (root.isEmpty())
        return usage();
    if (!QFileInfo(root).isDir()) {
        std::fprintf(stderr, "DevServer: %s is not a folder\n", qPrintable(root));
        return 1;
    }
    server.SetRoot(root);
    server.Taobao().SetAccount(taobao);
    // Trades with times of their own, the last one made now: a download
    // then sees only what its window holds.
    if (spacing > 0) {
        // With 120 trades and a spacing of 60 the first is created 7200 s ago and trade 119 at
        // 7140 s after that, one spacing before now. The qint64 keeps the product from overflowing
        // an int.
        const int trades = server.Taobao().TradeCount();
        server.Taobao().SetTradeTimes(QDateTime::currentDateTime().addSecs(-qint64(trades) * spacing), spacing);
    }
    // Installed before Start so that the first request is logged too. The flush matters when
    // stdout is a pipe or file, where lines would otherwise sit in the buffer.
    server.SetRequestLog([](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    if (!server.Start(port)) {
        std::fprintf(stderr, "DevServer: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    // Printed only once Start has succeeded, so whoever reads this line can connect at once.
    std::printf("%s\n", qPrintable(server.Url()));
    std::fflush(stdout);

    int signal = 0;
    // Blocks the main thread until SIGINT or SIGTERM. One that arrived during startup is still
    // pending and ends the wait immediately, so Stop runs in either case.
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
