#pragma once
// Turns a second copy of the program away. The first instance holds a lock
// file and listens on a local socket named after the database path, so two
// users, or two test homes, never see each other. A second instance sends the
// restore word to the first, which raises its window; a windowless order
// download sends the download word, which the first runs at once.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

#include <functional>
#include <memory>

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` tells installations apart (the database path).
    explicit TSingleInstance(const QString &key, QObject *parent = nullptr);
    ~TSingleInstance() override;

    // True when this process is the first instance (and now listens).
    bool Acquire();
    bool IsFirst() const { return FFirst; }
    // Second instance: asks the first to restore its window.
    bool SendRestore(int timeoutMs = 2000);
    // Second instance: asks the first to download orders now. True once the
    // first has taken the request; false, with the first's reason in
    // `refusal`, when it declined (nothing to download with).
    bool SendDownloadOrders(int timeoutMs = 5000, QString *refusal = nullptr);
    // First instance: asked before a download request is taken; a non-empty
    // answer declines it with that reason.
    void SetDownloadGate(std::function<QString()> gate) { FDownloadGate = std::move(gate); }
    void Release();

    QString ServerName() const { return FServerName; }

Q_SIGNALS:
    void restoreRequested();
    void downloadOrdersRequested();

private:
    QString FServerName;
    std::unique_ptr<QLockFile> FLock;
    std::unique_ptr<QLocalServer> FServer;
    bool FFirst = false;
    std::function<QString()> FDownloadGate;
};
