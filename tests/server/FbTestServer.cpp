/*
 * Builds and runs a throwaway Firebird installation inside one temporary folder. Start links the
 * installed engine files into a private root, copies the databases, writes the configuration,
 * creates the accounts through an embedded isql run, launches the server and finally runs the
 * schema and grant scripts over the network. The port, passwords and key are made during Start, so
 * the connection strings, configuration lines and Sysdba are of use only after it. Failures travel
 * as text, with an empty string meaning success, and the destructor stops the server before the
 * folder is removed.
 */
#include "tests/server/FbTestServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace {

const QString kServerBinary = QStringLiteral("/usr/sbin/firebird");
const QString kFbLibDir = QStringLiteral("/usr/lib/x86_64-linux-gnu/firebird/3.0");
const QString kSecurityTemplate = QStringLiteral("/var/lib/firebird/3.0/system/security3.fdb");

// Each random byte becomes two hex digits, so 8 bytes give 16 characters. With only 0-9 and a-f in
// it, the text can stand in quoted SQL and in configuration lines without escaping.
QString randomText(int bytes)
{
    QByteArray raw(bytes, '\0');
    for (char &c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

// Listening on port 0 lets the system pick an unused port. The probe closes on return, which
// leaves the port for the server to bind; 0 means that none was found.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

} // namespace

TFbTestServer::~TFbTestServer()
{
    Stop();
}

QStringList TFbTestServer::ConfLines() const
{
    // DatabasePath carries the alias from databases.conf, so a seat never learns where the
    // database file lies.
    return {QStringLiteral("DatabaseServer=") + Server(), QStringLiteral("DatabasePath=brivane"),
            QStringLiteral("DatabaseUser=") + kShopUser, QStringLiteral("DatabasePassword=") + FShopPassword,
            QStringLiteral("ShopKey=") + FShopKey};
}

TykIBConnString TFbTestServer::ConnStr() const
{
    return {Server(), QStringLiteral("brivane"), kShopUser, FShopPassword};
}

// Feeds a script to isql-fb and returns an empty string or the reason it failed. Embedded runs see
// the private root through FIREBIRD and open a database file themselves; the others have that
// variable removed and go through the server.
QString TFbTestServer::isql(const QStringList &args, const QByteArray &input, bool embedded)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), FDir.filePath(QStringLiteral("root")));
    env.insert(QStringLiteral("FIREBIRD_LOCK"), FDir.filePath(QStringLiteral("lock")));
    if (!embedded)
        env.remove(QStringLiteral("FIREBIRD"));
    p.setProcessEnvironment(env);
    // With -bail isql stops at the first failing statement instead of running the rest of the
    // script on a half-made state.
    p.start(QStringLiteral("isql-fb"), QStringList{QStringLiteral("-q"), QStringLiteral("-bail")} + args);
    if (!p.waitForStarted(10000))
        return QStringLiteral("isql-fb does not start");
    p.write(input);
    // The end of input is what makes isql finish; with the channel left open it would wait for
    // more until the 60 seconds are over.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return QStringLiteral("isql-fb hangs");
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitCode() != 0 || err.contains(QLatin1String("Statement failed")))
        return QStringLiteral("isql-fb failed: ") + err;
    return QString();
}

QString TFbTestServer::Unavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("the Firebird server test runs as root only");
    // The message names the first of the three files that is missing.
    for (const QString &f : {kServerBinary, kFbLibDir + QStringLiteral("/plugins/libEngine12.so"), kSecurityTemplate})
        if (!QFileInfo::exists(f))
            return QStringLiteral("no Firebird server installed (%1 missing; package firebird3.0-server)").arg(f);
    if (QStandardPaths::findExecutable(QStringLiteral("isql-fb")).isEmpty())
        return QStringLiteral("isql-fb missing (package firebird3.0-utils)");
    return QString();
}

QString TFbTestServer::Start()
{
    if (const QString why = Unavailable(); !why.isEmpty())
        return why;
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder");

    const QString root = FDir.filePath(QStringLiteral("root"));
    QDir().mkpath(root);
    QDir().mkpath(FDir.filePath(QStringLiteral("lock")));
    // The engine looks for these under its root folder, which is the private one here, so they are
    // linked in from the installed package.
    for (const char *name : {"firebird.msg", "plugins", "intl"})
        QFile::link(kFbLibDir + QLatin1Char('/') + QLatin1String(name), root + QLatin1Char('/') + QLatin1String(name));
    QFile::copy(kFbLibDir + QStringLiteral("/plugins.conf"), root + QStringLiteral("/plugins.conf"));
    const QString security = FDir.filePath(QStringLiteral("security3.fdb"));
    const QString shopDb = FDir.filePath(QStringLiteral("shop.fdb"));
    if (!QFile::copy(kSecurityTemplate, security) || !QFile::copy(QStringLiteral(BRIVANE_SEED_DB), shopDb))
        return QStringLiteral("cannot copy the databases");
    // QFile::copy takes the source's permissions along, so a read-only original would give a
    // database that cannot be written.
    QFile::setPermissions(security, QFile::ReadOwner | QFile::WriteOwner);
    QFile::setPermissions(shopDb, QFile::ReadOwner | QFile::WriteOwner);

    // The port has to be known before firebird.conf is written, and Server() builds its address
    // from it.
    FPort = freePort();
    if (FPort == 0)
        return QStringLiteral("no free port");
    QFile conf(root + QStringLiteral("/firebird.conf"));
    if (!conf.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write firebird.conf");
    // Srp here must match the plugin named when the users are created below. SecurityDatabase
    // points at the copy, so the accounts never touch the system's own.
    conf.write(QStringLiteral("RemoteServicePort = %1\nRemoteBindAddress = 127.0.0.1\nServerMode = Super\n"
                              "AuthServer = Srp\nUserManager = Srp\nSecurityDatabase = %2\n")
                   .arg(FPort)
                   .arg(security)
                   .toUtf8());
    conf.close();
    QFile aliases(root + QStringLiteral("/databases.conf"));
    if (!aliases.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write databases.conf");
    aliases.write(QStringLiteral("brivane = %1\n").arg(shopDb).toUtf8());
    aliases.close();

    FSysdbaPassword = randomText(8);
    FShopPassword = randomText(8);
    FShopKey = randomText(32);
    // This runs before the server starts: the embedded connection opens the security file directly
    // and needs no password, while a network login needs the very one being set here.
    QString err = isql({QStringLiteral("-user"), QStringLiteral("SYSDBA"), security},
                       QStringLiteral("CREATE OR ALTER USER SYSDBA PASSWORD '%1' USING PLUGIN Srp;\n"
                                      "CREATE OR ALTER USER %2 PASSWORD '%3' USING PLUGIN Srp;\nCOMMIT;\n")
                           .arg(FSysdbaPassword, kShopUser, FShopPassword)
                           .toUtf8(),
                       true);
    if (!err.isEmpty())
        return err;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), root);
    env.insert(QStringLiteral("FIREBIRD_LOCK"), FDir.filePath(QStringLiteral("lock")));
    FProc.setProcessEnvironment(env);
    // With both channels merged, the readAll below also brings what the server wrote to standard
    // error.
    FProc.setProcessChannelMode(QProcess::MergedChannels);
    FProc.start(kServerBinary, {});
    if (!FProc.waitForStarted(10000))
        return QStringLiteral("the server does not start");
    bool up = false;
    // At most 200 tries, each with up to 100 ms to connect and a 50 ms pause: about 10 seconds
    // when connections are refused at once, 30 at the longest.
    for (int i = 0; i < 200 && !up; ++i) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, FPort);
        up = s.waitForConnected(100);
        if (!up)
            QThread::msleep(50);
    }
    if (!up)
        return QStringLiteral("the server does not listen: ") + QString::fromLocal8Bit(FProc.readAll());

    // As server-setup.sh does: the owner's schema step, then the grants.
    for (const char *script : {"/scripts/server-schema.sql", "/scripts/server-grants.sql"}) {
        QFile f(QStringLiteral(BRIVANE_SOURCE_DIR) + QLatin1String(script));
        if (!f.open(QIODevice::ReadOnly))
            return QLatin1String(script) + QStringLiteral(" missing");
        err = Sysdba(f.readAll());
        if (!err.isEmpty())
            return err;
    }
    return QString();
}

// The text goes through the running server and the alias, logged in with the password that Start
// generated. The placeholder is replaced in a copy, so the caller's script stays as it was.
QString TFbTestServer::Sysdba(const QByteArray &sql)
{
    return isql({QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"), FSysdbaPassword,
                 Server() + QStringLiteral(":brivane")},
                QByteArray(sql).replace("BRIVANE_SHOP_USER", kShopUser.toUtf8()), false);
}

void TFbTestServer::Stop()
{
    if (FProc.state() == QProcess::NotRunning)
        return;
    // Everything it holds lives in the temporary folder: no orderly
    // shutdown is needed, and the server takes seconds over one.
    FProc.kill();
    // Waiting here makes sure the process has let go of its files before the temporary folder is
    // deleted.
    FProc.waitForFinished(5000);
}
