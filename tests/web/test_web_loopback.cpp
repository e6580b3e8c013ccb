// The update check and the logon over real HTTP against the development
// server on loopback: what the program sends is what the server checks.
#include "tools/DevServer/DevServer.h"
#include "web/UpdateHelper.h"
#include "web/WebService.h"
#include "tests/TestSupport.h"
#include "util/EventNotify.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Records the code of each TNotifyEvent in arrival order. Other events go on to QObject, so its
// normal event handling still works.
class NotifySink : public QObject {
public:
    QList<int> codes;
    bool event(QEvent *e) override
    {
        if (e->type() != TNotifyEvent::EventType())
            return QObject::event(e);
        codes.append(int(static_cast<TNotifyEvent *>(e)->Code()));
        return true;
    }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates the missing folders first, since open does not. A short write counts as failure, and
    // f closes on return, before the server is asked for the file.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

TEST(WebLoopback, UpdateCheckFetchesTheDescriptionAndPostsItsCodes)
{
    QTemporaryDir root;
    QTemporaryDir exeDir;
    // The end of tomorrow rather than of today, so the notice cannot expire even if the test runs
    // past midnight.
    const QString expire = QDate::currentDate().addDays(1).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
    const QByteArray xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<Update><UpdateID>20261215</UpdateID><Expert>false</Expert>"
        "<Files><File><RelativePath>新目录/Brivane</RelativePath><Version>1.0.0002</Version>"
        "<DownUrl>http://127.0.0.1/Brivane</DownUrl></File></Files>"
        "<UpdatedExec></UpdatedExec><DownloadUrl></DownloadUrl><ForceVersion>1.0.0001</ForceVersion>"
        "<ChangeLog>修正</ChangeLog>"
        "<Notifies><Notify><ID>7</ID><Title>春节停运通知</Title><Url></Url><Popup>true</Popup>"
        "<Expire>%1</Expire></Notify></Notifies></Update>")
                               .arg(expire)
                               .toUtf8();
    ASSERT_TRUE(writeFile(root.path() + QStringLiteral("/update/update.xml"), xml));
    TDevServer server;
    server.SetRoot(root.path());
    ASSERT_TRUE(server.Start());

    NotifySink sink;
    EventNotify().SetTarget(&sink);
    TUpdateItem item;
    TUpdateCheckEnv env;
    env.Url = server.Url() + QStringLiteral("/update/update.xml");
    env.RunningVersion = QStringLiteral("1.0.0001");
    // An empty folder, so 新目录/Brivane is sure to be missing below it.
    env.ExeDir = exeDir.path() + QLatin1Char('/');
    RunUpdateCheck(item, env); // the real client: no Get given
    // The codes come as posted events and no event loop runs here, so they are delivered by hand
    // before the sink is read.
    QCoreApplication::sendPostedEvents(&sink);
    // The sink is a local of this test, so it is detached before it goes out of scope.
    EventNotify().SetTarget(nullptr);

    // The notice (expires tomorrow) and the update (the file's folder does
    // not exist here); the running version equals ForceVersion.
    EXPECT_EQ(sink.codes, (QList<int>{1, 3}));
    EXPECT_EQ(item.NotifyID, 7);
    EXPECT_EQ(item.NotifyTitle, QStringLiteral("春节停运通知"));
    EXPECT_EQ(item.UpdateID, QStringLiteral("20261215"));

    // A server that is gone: nothing is posted, nothing is thrown.
    const QString url = env.Url;
    server.Stop();
    // Drops the codes of the first run, which would otherwise fail the emptiness check below.
    sink.codes.clear();
    EventNotify().SetTarget(&sink);
    TUpdateItem none;
    env.Url = url;
    RunUpdateCheck(none, env);
    QCoreApplication::sendPostedEvents(&sink);
    EventNotify().SetTarget(nullptr);
    EXPECT_TRUE(sink.codes.isEmpty());
}

TEST(WebLoopback, TheServerAcceptsOurTokenAndRefusesAnotherKey)
{
    const QByteArray key = QByteArrayLiteral("Zq7-kL2pX");
    TDevServer server;
    server.SetLogonKey(key);
    // The client has to report this flag after its logon, so it is switched on before the server
    // starts.
    server.SetPreUpdate(true);
    ASSERT_TRUE(server.Start());

    {
        // Made before the service and therefore destroyed after it, so ws does not outlive the
        // settings it was given.
        ScopedAppConf conf({QStringLiteral("WebHost=") + server.Url(), QStringLiteral("LogonKey=") + QString::fromLatin1(key)});
        TWebService ws;
        ws.SetComputerName(QStringLiteral("收银台一号"));
        EXPECT_TRUE(ws.Logon()) << ws.ErrorMsg().toStdString();
        EXPECT_TRUE(ws.PreUpdate());
    }
    {
        // The server is unchanged and still has PreUpdate on, but a client whose logon was refused
        // must not report it.
        ScopedAppConf conf({QStringLiteral("WebHost=") + server.Url(), QStringLiteral("LogonKey=not-the-key")});
        TWebService ws;
        EXPECT_FALSE(ws.Logon());
        EXPECT_FALSE(ws.ErrorMsg().isEmpty());
        EXPECT_FALSE(ws.PreUpdate());
    }
}
