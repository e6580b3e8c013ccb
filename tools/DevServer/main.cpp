// DevServer --root FOLDER [--port N] [--logon-key KEY] [--pre-update]
//           [--callback-port N] [--deny-auth]
// Serves the maker's side of the protocol on 127.0.0.1 until interrupted.
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <pthread.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: DevServer --root FOLDER [--port N] [--logon-key KEY] [--pre-update]\n"
                         "                 [--callback-port N] [--deny-auth]\n");
    return 2;
}

} // namespace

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
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    TDevServer server;
    QString root;
    quint16 port = 0;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == QLatin1String("--root") && hasValue) {
            root = args[++i];
        } else if (arg == QLatin1String("--port") && hasValue) {
            bool ok = false;
            port = args[++i].toUShort(&ok);
            if (!ok)
                return usage();
        } else if (arg == QLatin1String("--logon-key") && hasValue) {
            server.SetLogonKey(args[++i].toUtf8());
        } else if (arg == QLatin1String("--pre-update")) {
            server.SetPreUpdate(true);
        // ---- platform authorisation: where /publish sends the browser,
        // and a seller who declines
        } else if (arg == QLatin1String("--callback-port") && hasValue) {
            bool ok = false;
            const quint16 callbackPort = args[++i].toUShort(&ok);
            if (!ok || callbackPort == 0)
                return usage();
            server.Taobao().SetCallbackPort(callbackPort);
        } else if (arg == QLatin1String("--deny-auth")) {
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
    server.SetRequestLog([](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    if (!server.Start(port)) {
        std::fprintf(stderr, "DevServer: cannot listen on 127.0.0.1:%u\n", unsigned(port));
        return 1;
    }
    std::printf("%s\n", qPrintable(server.Url()));
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
