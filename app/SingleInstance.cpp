/*
 * Lets one running process hold a lock for a given key, and lets later ones pass it a short word
 * over a local socket. The lock file alone decides who is first; the socket beside it, under the
 * same base name, only carries requests. A process calls Acquire, and when that returns false it
 * can use SendRestore or SendDownloadOrders to reach the holder, which turns the words into
 * signals.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

namespace {
const QByteArray kRestoreWord = "RESTORE\n";
const QByteArray kDownloadWord = "DOWNLOAD-ORDERS\n";
const QByteArray kTakenWord = "TAKEN\n";
const QByteArray kRefusedWord = "REFUSED ";
}

TSingleInstance::TSingleInstance(const QString &key, QObject *parent) : QObject(parent)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // The shared temporary folder is everyone's: without the user in the
    // name another user's lock or socket there would turn us away.
    const QString user = dir.isEmpty() ? QString::number(::getuid()) + QLatin1Char('-') : QString();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // Hashing gives 16 hex digits whatever the key holds, so the name stays short and free of path
    // separators.
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    FServerName = dir + QStringLiteral("/_Single_BvClient-") + user + QString::fromLatin1(hash);
}

TSingleInstance::~TSingleInstance()
{
    Release();
}

bool TSingleInstance::Acquire()
{
    FLock = std::make_unique<QLockFile>(FServerName + QStringLiteral(".lock"));
    // With 0, age alone never makes a lock stale, so a long-running holder keeps it.
    FLock->setStaleLockTime(0); // a crashed first instance leaves a stale lock behind
    if (!FLock->tryLock(0)) {
        FLock.reset();
        FFirst = false;
        return false;
    }
    FFirst = true;
    // A crash can leave the socket file behind, and listen would then fail. Removing it is right
    // only with the lock held; earlier it could cut off a live first instance.
    QLocalServer::removeServer(FServerName);
    FServer = std::make_unique<QLocalServer>();
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *s = FServer->nextPendingConnection()) {
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QLocalSocket::readyRead, this, [this, s] {
                // The words are a few bytes; nothing longer is read.
                const QByteArray word = s->read(64);
                if (word.startsWith(kRestoreWord.trimmed())) {
                    Q_EMIT restoreRequested();
                } else if (word.startsWith(kDownloadWord.trimmed())) {
                    // An empty text means accepted, as does having no gate set.
                    const QString refusal = FDownloadGate ? FDownloadGate() : QString();
                    if (refusal.isEmpty()) {
                        Q_EMIT downloadOrdersRequested();
                        // The sender reports success only when we answered.
                        s->write(kTakenWord);
                    } else {
                        // Base64 keeps a refusal of several lines on one line, since the reader
                        // stops at the first newline.
                        s->write(kRefusedWord + refusal.toUtf8().toBase64() + '\n');
                    }
                    s->flush();
                }
                s->disconnectFromServer();
            });
        }
    });
    FServer->listen(FServerName);
    return true;
}

bool TSingleInstance::SendRestore(int timeoutMs)
{
    QLocalSocket s;
    s.connectToServer(FServerName);
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write(kRestoreWord);
    // True means the word was written, not that a window came back.
    const bool ok = s.waitForBytesWritten(timeoutMs);
    s.waitForDisconnected(timeoutMs);
    return ok;
}

// On false, a filled refusal means the first instance declined; an empty one usually means no
// usable answer came.
bool TSingleInstance::SendDownloadOrders(int timeoutMs, QString *refusal)
{
    if (refusal)
        refusal->clear();
    QLocalSocket s;
    s.connectToServer(FServerName);
    if (!s.waitForConnected(timeoutMs))
        return false;
    s.write(kDownloadWord);
    if (!s.waitForBytesWritten(timeoutMs))
        return false;
    // One line, short: whatever else answers on the socket is not read on.
    constexpr qsizetype kMaxAnswer = 4096;
    QByteArray answer;
    // The timeout applies to each wait, not to the whole answer.
    while (!answer.contains('\n') && answer.size() < kMaxAnswer && s.waitForReadyRead(timeoutMs))
        answer += s.read(kMaxAnswer - answer.size());
    if (answer.startsWith(kRefusedWord)) {
        if (refusal)
            *refusal = QString::fromUtf8(QByteArray::fromBase64(answer.mid(kRefusedWord.size()).trimmed()));
        return false;
    }
    return answer.startsWith(kTakenWord.trimmed());
}

void TSingleInstance::Release()
{
    // The socket goes before the lock, so a successor cannot have its new socket removed by this
    // close.
    if (FServer) {
        FServer->close();
        FServer.reset();
    }
    if (FLock) {
        FLock->unlock();
        FLock.reset();
    }
    FFirst = false;
}
