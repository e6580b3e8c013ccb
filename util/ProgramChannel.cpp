#include "util/ProgramChannel.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
const QByteArray kCloseWord = "CLOSE\n";
const QByteArray kPidWord = "PID ";
} // namespace

QString ProgramChannelName(const QString &programDir)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The shared temporary folder needs the user in the name.
    const QString user = dir.isEmpty() ? QString::number(::getuid()) + QLatin1Char('-') : QString();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    const QString canonical = QFileInfo(programDir).canonicalFilePath();
    const QString key = canonical.isEmpty() ? QDir::cleanPath(programDir) : canonical;
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return dir + QStringLiteral("/_BvProgram-") + user + QString::fromLatin1(hash);
}

TProgramChannel::TProgramChannel(QObject *parent) : QObject(parent) {}

TProgramChannel::~TProgramChannel()
{
    Close();
}

bool TProgramChannel::Listen(const QString &programDir)
{
    Close();
    const QString name = ProgramChannelName(programDir);
    // A live listener answers; only a socket left by a crashed program may go.
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return false;
        }
    }
    QLocalServer::removeServer(name);
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = FServer->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                if (!s->canReadLine())
                    return;
                const QByteArray word = s->readLine();
                if (word != kCloseWord) {
                    s->disconnectFromServer();
                    return;
                }
                s->write(kPidWord + QByteArray::number(QCoreApplication::applicationPid()) + '\n');
                s->flush();
                s->disconnectFromServer();
                Q_EMIT closeRequested();
            });
        }
    });
    if (!FServer->listen(name)) {
        FServer.reset();
        return false;
    }
    return true;
}

void TProgramChannel::Close()
{
    if (FServer) {
        FServer->close();
        FServer.reset();
    }
}

qint64 RequestProgramClose(const QString &programDir, int timeoutMs)
{
    QLocalSocket s;
    s.connectToServer(ProgramChannelName(programDir));
    if (!s.waitForConnected(timeoutMs))
        return 0;
    s.write(kCloseWord);
    if (!s.waitForBytesWritten(timeoutMs))
        return 0;
    // Someone is listening, so the request will be acted on; a program busy
    // starting up may take a while to answer, and giving up early would
    // leave us not knowing whom to wait for.
    const int replyMs = qMax(timeoutMs, 15000);
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!s.waitForReadyRead(replyMs))
            break;
        reply += s.readAll();
    }
    // The answer may have arrived together with the hang-up.
    reply += s.readAll();
    if (!reply.startsWith(kPidWord))
        return 0;
    bool ok = false;
    const qint64 pid = reply.mid(kPidWord.size()).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}
