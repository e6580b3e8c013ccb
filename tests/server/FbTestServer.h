#pragma once
// A real Firebird server of the test's own: the system's server binary on a
// free loopback port, with its own configuration, lock folder, security
// database and a fresh copy of the seed database under the alias
// "brivane", reached by the shop's own database user (not SYSDBA).
#include "data/ykEntityFB.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TFbTestServer {
public:
    TFbTestServer() = default;
    ~TFbTestServer();
    TFbTestServer(const TFbTestServer &) = delete;
    TFbTestServer &operator=(const TFbTestServer &) = delete;

    // Why no server can run here (not root, the server package missing):
    // the tests skip then. Empty when it can.
    static QString Unavailable();
    // Empty when the server runs; else what went wrong.
    QString Start();
    void Stop();

    QString Server() const { return QStringLiteral("127.0.0.1/%1").arg(FPort); }
    // The lines a seat's Brivane.conf gets from the server set-up.
    QStringList ConfLines() const;
    // The shop user's connection to the shared database.
    TykIBConnString ConnStr() const;
    QString Folder() const { return FDir.path(); }
    // Runs isql's input as SYSDBA, the database's owner, on the shared
    // database (BRIVANE_SHOP_USER standing for the shop's user). Empty, or
    // what went wrong.
    QString Sysdba(const QByteArray &sql);

private:
    QString isql(const QStringList &args, const QByteArray &input, bool embedded);

    QTemporaryDir FDir;
    QProcess FProc;
    quint16 FPort = 0;
    QString FSysdbaPassword;
    QString FShopPassword;
    QString FShopKey;
};

inline const QString kShopUser = QStringLiteral("BRIVANE_SHOP");
