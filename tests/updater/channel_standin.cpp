// channel_standin FOLDER: plays the program running from FOLDER until it is
// asked to close; exit 3 when the folder's channel is taken.
#include "util/ProgramChannel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    TProgramChannel channel;
    if (!channel.Listen(QString::fromLocal8Bit(argv[1])))
        return 3;
    QObject::connect(&channel, &TProgramChannel::closeRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
