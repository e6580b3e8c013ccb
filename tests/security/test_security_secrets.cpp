// Secrets: the shop's access token after a real authorisation against the
// platform's stand-in, the key that seals it, what the repository holds,
// and who can reach the local callback port.
#include "data/FbClient.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "settings/ykSecret.h"
#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"
#include "taobao/TbPlugin.h"
#include "tests/TestSupport.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "util/AppConf.h"
#include "util/EventNotify.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykLogging.h"
#include "web/ykHTTP.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A file that cannot be opened reads as empty, just like an empty one, so a caller that needs
// contents has to check for them.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Random hex without three equal characters in a row, so that the
// database's run-length packing cannot hide a plain copy from a byte scan.
QString makeToken()
{
    const char *hex = "0123456789abcdef";
    QString t = QStringLiteral("6102");
    // Adds 48 random digits to the fixed start. When the text ends in "aa" a further "a" is thrown
    // away and another digit drawn. The start is four characters long, so looking two places back
    // is within range from the first pass.
    while (t.size() < 52) {
        const QChar c = QLatin1Char(hex[QRandomGenerator::global()->bounded(16)]);
        if (!(t.endsWith(c) && t.at(t.size() - 2) == c))
            t += c;
    }
    return t;
}

// Global because Qt takes a plain function as message handler, which cannot capture a local list.
QStringList g_messages;
// While installed it stands in for Qt's own handler, so messages are gathered here and not
// printed.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_messages << text;
}

// Runs this thread's event loop in slices of up to 20 ms until the condition holds, so that timers
// and sockets living in this thread can make progress. It gives up after 20 seconds, which turns a
// lost callback into a failed test and not a hang.
bool waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

// ---------------------------------------------------------------- the access token

TEST(AccessToken, SealedAtRestAndNowhereInTheClear)
{
    // The database file has to be in place before the data module below opens it.
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    RegisterAppParamService();
    auto dm = std::make_unique<TdmMain>();
    ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
    QStringList boxes;
    // Collects the boxes so that none can block the test, and answers false to each. The handler
    // refers to a local list, so it must be taken out before this function ends.
    SetMsgBoxHandler([&](MsgKind, const QString &, const QString &text) {
        boxes << text;
        return false;
    });

    TTaobaoAccount account;
    account.AppKey = QStringLiteral("21870412");
    account.AppSecret = QStringLiteral("made-up-secret-of-the-stand-in");
    // Random for each run, so a copy found later was made by this run and not left by an earlier
    // one.
    account.AccessToken = makeToken();
    account.Nick = QStringLiteral("卖家乙");
    TDevServer dev;
    dev.Taobao().SetAccount(account);
    ASSERT_TRUE(dev.Start());
    TTaobaoEnv env;
    env.ApiUrl = dev.Url() + QStringLiteral("/router/rest");
    env.OAuthHost = dev.Url() + QStringLiteral("/oauth");
    env.ContainerHost = dev.Url();
    env.TradeUrl = dev.Url() + QStringLiteral("/trade/%d");
    env.AppKey = account.AppKey;
    env.AppSecret = account.AppSecret;
    env.RedirectUrl = dev.Url() + QStringLiteral("/publish");
    env.CallbackPort = 0;

    // Everything the program says while it handles the token.
    g_messages.clear();
    // The former handler is kept and put back once the plugin is gone, so that what the plugin
    // says while closing is collected as well.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    {
        auto plugin = std::make_unique<TTbPlugin>(env);
        QStringList opened;
        bool done = false;
        // The address is recorded and not opened, so that the test can visit it in place of a real
        // browser.
        plugin->Api().BrowserOpener = [&](const QString &url) { opened << url; };
        plugin->OnAuthSuccess = [&](const QString &, const QString &) { done = true; };
        plugin->ActivateTaskChecker = [] {};
        ASSERT_TRUE(plugin->AuthOpen().isEmpty());
        ASSERT_EQ(opened.size(), 1);
        dev.Taobao().SetCallbackPort(plugin->Api().CallbackServer()->Port());
        TxHTTP browser;
        browser.Get(opened[0]);
        // The answer arrives through the event loop, so the loop has to run until the success
        // handler sets the flag.
        ASSERT_TRUE(waitFor([&] { return done; }));
        // Reads through the accessor, which gives the token in the clear. The check further down
        // reads the same setting raw.
        EXPECT_EQ(TAppParam(dm->IBConn()).TbAccessToken(), account.AccessToken) << "the scan below is not vacuous";
    }
    // Makes sure the log has at least one line, as the log file must be among the files scanned
    // below.
    Logger().Info(QStringLiteral("authorised"));
    qInstallMessageHandler(previous);
    SetMsgBoxHandler({});
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    for (const QString &m : std::as_const(g_messages))
        EXPECT_FALSE(m.contains(account.AccessToken)) << m.toStdString();

    // The database row holds it sealed; no other row holds it at all.
    const QString raw = TAppParam(dm->IBConn()).DBParam()->ReadString(QStringLiteral("TbAccessToken"), QString());
    EXPECT_TRUE(IsProtectedText(raw));
    {
        // The block ends the statement before the data module is closed.
        FbStatement st(&dm->IBConn()->Database());
        st.Prepare(QStringLiteral("SELECT * FROM A_Param"));
        st.Execute();
        int rows = 0;
        while (st.Next()) {
            ++rows;
            for (int i = 0; i < st.ColumnCount(); ++i) {
                const QVariant v = st.Value(i);
                // Binary columns are searched as they are and all others as UTF-8 text, so that
                // one search pattern serves for both.
                const QByteArray bytes =
                    v.typeId() == QMetaType::QByteArray ? v.toByteArray() : v.toString().toUtf8();
                EXPECT_FALSE(bytes.contains(account.AccessToken.toUtf8())) << "A_Param row " << rows;
            }
        }
        // An empty table would pass the search above without testing anything.
        EXPECT_GT(rows, 0);
    }
    dm.reset(); // the database file is complete on disk only once closed

    // Every file of this user's home (settings, Config.ini, the database,
    // the key file) and what the program writes beside itself (logs,
    // Grid.ini), plus the installation settings.
    QStringList files;
    // Hidden entries are included because settings often live in folders with a leading dot.
    // Symbolic links are left out so that the walk stays within the home folder.
    QDirIterator home(TestHomeDir(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (home.hasNext())
        files << QDir::cleanPath(home.next());
    QDirIterator beside(WritableExeDir(), {QStringLiteral("*.ini"), QStringLiteral("*.log"), QStringLiteral("*.conf")},
                        QDir::Files, QDirIterator::Subdirectories);
    while (beside.hasNext())
        files << QDir::cleanPath(beside.next());
    // Added by name, since it need not lie in either of the folders walked above.
    files << QDir::cleanPath(AppConfFile());
    // Guards the walk itself: if it missed one of these files, the search below would pass without
    // having looked there. Paths are cleaned on both sides so that a doubled slash does not make
    // equal ones differ.
    for (const QString &mustBeThere : {TDBHelper::GetDBFile(), DocumentsDir() + QStringLiteral("Config.ini"),
                                       Logger().FileName(), SecretKeyFileName()})
        EXPECT_TRUE(files.contains(QDir::cleanPath(mustBeThere))) << mustBeThere.toStdString();
    const QByteArray utf8 = account.AccessToken.toUtf8();
    // The same text as Qt holds it in memory, two bytes to a character: 104 bytes for the 52
    // characters, without the closing zero. A raw dump of a string would escape the UTF-8 search.
    const QByteArray utf16(reinterpret_cast<const char *>(account.AccessToken.utf16()),
                           account.AccessToken.size() * 2);
    for (const QString &file : std::as_const(files)) {
        const QByteArray bytes = readAll(file);
        EXPECT_FALSE(bytes.contains(utf8) || bytes.contains(utf16)) << file.toStdString();
    }

    // Exactly 0600 is demanded, so a special bit or a missing owner right fails as well as access
    // for others. The file must also belong to the user the test runs as.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SecretKeyFileName()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    dev.Stop();
}

TEST(AccessToken, KeyFileLeftOpenToOthersIsClosedAgainWhenRead)
{
    // Sealed before the configuration folder is changed, so that it is bound to the key which is
    // then copied.
    const QString sealed = ProtectText(QStringLiteral("秘密"));
    const QByteArray key = readAll(SecretKeyFileName());
    ASSERT_FALSE(key.isEmpty());

    // The same key in another configuration folder, readable by everyone
    // (a restored backup, a careless copy).
    QTemporaryDir config;
    // Asked separately because qgetenv gives an empty value both for an unset variable and for one
    // set to nothing, and the two have to be restored differently.
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString moved = SecretKeyFileName();
    // Proves that the key's path follows the variable. Otherwise the steps below would overwrite
    // and open up the key file in the usual folder.
    ASSERT_TRUE(moved.startsWith(config.path()));
    QDir().mkpath(QFileInfo(moved).absolutePath());
    {
        // The block closes the file, so the key is on disk before it is read back.
        QFile f(moved);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(key);
    }
    // Set explicitly, because the mode a new file gets depends on the process's umask.
    ASSERT_EQ(::chmod(QFile::encodeName(moved).constData(), 0644), 0);
    // The step under test: reading the key is expected to narrow the file's mode and still open
    // the text.
    const QString plain = UnprotectText(sealed);
    struct stat st {};
    // Only noted here and judged after the variable is restored, since a failed ASSERT returns at
    // once and would leave later tests with a folder that is about to be deleted.
    const int statRc = ::stat(QFile::encodeName(moved).constData(), &st);
    if (hadPrevious)
        qputenv("XDG_CONFIG_HOME", previous);
    else
        qunsetenv("XDG_CONFIG_HOME");
    // The right text shows that the copied key was used; a newly made key could not have opened
    // it.
    EXPECT_EQ(plain, QStringLiteral("秘密"));
    ASSERT_EQ(statRc, 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// ---------------------------------------------------------------- the callback port

TEST(CallbackServer, ReachableOnlyThroughTheLoopbackAddress)
{
    TTbCallbackServer server([](const QStringList &) { return QByteArray("ok"); });
    ASSERT_TRUE(server.Start(0));
    // Start was given 0, so the real port is known only now.
    const quint16 port = server.Port();
    // The wait blocks without an event loop, which is enough: the system completes a connection to
    // a listening port even before the server accepts it. The abort drops the socket at once, so
    // no attempt lingers into the next.
    const auto connects = [port](const QHostAddress &address) {
        QTcpSocket s;
        s.connectToHost(address, port);
        const bool ok = s.waitForConnected(2000);
        s.abort();
        return ok;
    };
    // The control: without it, a server that does not listen at all would pass every refusal
    // below.
    ASSERT_TRUE(connects(QHostAddress(QStringLiteral("127.0.0.1"))));

    // Another loopback address, IPv6 loopback and every address of this
    // machine's other interfaces lead to the same host but not to us.
    QList<QHostAddress> others{QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress::LocalHostIPv6};
    // On a machine with no other interface the two loopback addresses above are still tried.
    // Link-local addresses are passed over.
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && !a.isLinkLocal())
            others << a;
    for (const QHostAddress &a : others) {
        SCOPED_TRACE(a.toString().toStdString());
        EXPECT_FALSE(connects(a));
    }
    server.Stop();
}

// ---------------------------------------------------------------- the repository

namespace {

// Where a rule looks: everywhere, in the program's code (test sources
// hold made-up keys for the stand-ins), or in the settings templates that
// are installed beside the program.
enum class Scope { Everywhere, ProgramCode, SettingsTemplates };

// One shape to look for. Where narrows the files it is tried on, and Name is what a failed test
// reports.
struct SecretRule {
    const char *Name;
    Scope Where;
    QRegularExpression Pattern;
};

// Split so that this file does not match itself.
const QString kBegin = QStringLiteral("-----") + QStringLiteral("BEGIN");

// Built on the first call, which comes after the file's own constants such as kBegin are set up,
// and kept so that the patterns are not made anew for each file.
const QList<SecretRule> &secretRules()
{
    // The long literal rule needs both a telling name and length: at least 24 hex digits or 28
    // other characters, so "short" passes. The filled secret rule looks at the first character
    // after "=": a line end, "@" or ";" passes, so "LogonKey=" and "DatabasePassword=@...@" are
    // fine while "TaobaoAppSecret=A1B2C3" fires. Its blanks are only spaces and tabs, so it cannot
    // run on into the next line.
    static const QList<SecretRule> rules{
        {"private key block", Scope::Everywhere,
         QRegularExpression(kBegin + QStringLiteral(" [A-Z ]*PRIVATE KEY-----"))},
        {"cloud access key id", Scope::Everywhere, QRegularExpression(QStringLiteral("\\b(AKIA|ASIA)[0-9A-Z]{16}\\b"))},
        {"hosting token", Scope::Everywhere,
         QRegularExpression(QStringLiteral("\\b(gh[pousr]_[A-Za-z0-9]{30,}|xox[abprs]-[A-Za-z0-9-]{10,})"))},
        // The database engine's well-known default password.
        {"default database password", Scope::Everywhere,
         QRegularExpression(QStringLiteral("master") + QStringLiteral("key"), QRegularExpression::CaseInsensitiveOption)},
        {"long literal given to a secret's name", Scope::ProgramCode,
         QRegularExpression(QStringLiteral("(secret|passw(or)?d|token|key|hmac)\\w*\\s*(=|:|\\()\\s*"
                                           "(QStringLiteral|QByteArrayLiteral|QLatin1String|QByteArray)?\\(?\\s*"
                                           "\"([0-9A-Fa-f]{24,}|[A-Za-z0-9+/_-]{28,}={0,2})\""),
                            QRegularExpression::CaseInsensitiveOption)},
        // Every secret ships empty or as a placeholder the build fills in.
        {"filled secret", Scope::SettingsTemplates,
         QRegularExpression(QStringLiteral("^[ \\t]*\\w*(Secret|Password|Key|Token)\\w*[ \\t]*=[ \\t]*[^@\\s;]"),
                            QRegularExpression::MultilineOption)},
    };
    return rules;
}

// The rules that fire on one file's text.
QStringList secretsIn(const QString &relativePath, const QString &text)
{
    // Tests and benchmarks talk to the stand-ins with keys made up for them.
    const bool isTest =
        relativePath.startsWith(QStringLiteral("tests/")) || relativePath.startsWith(QStringLiteral("bench/"));
    const bool isTemplate =
        relativePath.endsWith(QStringLiteral(".conf.in")) || relativePath.endsWith(QStringLiteral(".conf"));
    QStringList hits;
    for (const SecretRule &r : secretRules()) {
        // Test sources are spared only the program code rule: a private key block in tests/ still
        // fires. The template rule goes by the file's ending alone, wherever the file lies.
        if ((r.Where == Scope::ProgramCode && isTest) || (r.Where == Scope::SettingsTemplates && !isTemplate))
            continue;
        // The first match is enough, so a rule adds at most one hit per file. The text shown is
        // cut to 80 characters to keep the message readable.
        const auto m = r.Pattern.match(text);
        if (m.hasMatch())
            hits << QStringLiteral("%1: %2").arg(QLatin1String(r.Name), m.captured(0).left(80));
    }
    return hits;
}

} // namespace

TEST(Repository, SecretShapesAreRecognised)
{
    // Samples that must fire are cut in two in the source, so that the scan in the next test does
    // not stumble over this file. The others show the limits: the long hex key is accepted under
    // tests/, and the 36-character table passes because its name is not a secret's.
    const struct {
        const char *Path;
        QString Text;
        bool Secret;
    } cases[] = {
        {"util/a.cpp", kBegin + QStringLiteral(" RSA PRIVATE KEY-----\nMIIE"), true},
        {"tests/a.cpp", kBegin + QStringLiteral(" OPENSSH PRIVATE KEY-----"), true},
        {"web/a.cpp", QStringLiteral("const char *id = \"AKIA") + QStringLiteral("ABCDEFGHIJKLMNOP\";"), true},
        {"data/a.cpp", QStringLiteral("p.password = \"Master") + QStringLiteral("Key\";"), true},
        {"web/a.cpp", QStringLiteral("const QByteArray kLogonKey = QByteArrayLiteral(\"")
                          + QStringLiteral("0b5e2f1c9d7a43e8a6f0c3b2d1e4f5a6\");"), true},
        {"taobao/a.cpp", QStringLiteral("e.AppSecret = QStringLiteral(\"")
                             + QStringLiteral("c2VjcmV0LXRoYXQtaXMtbG9uZy1lbm91Z2g=\");"), true},
        {"resources/Brivane.conf.in", QStringLiteral("[Settings]\nTaobaoAppSecret=") + QStringLiteral("A1B2C3\n"), true},
        {"resources/Brivane.conf.in", QStringLiteral("[Settings]\nDatabasePassword=@BRIVANE_DB_PASSWORD@\nLogonKey=\n"
                                                     "; Key of the logon token\nTaobaoAppKey=\n"),
         false},
        {"tests/a.cpp", QStringLiteral("account.AppSecret = QStringLiteral(\"")
                            + QStringLiteral("0b5e2f1c9d7a43e8a6f0c3b2d1e4f5a6\");"), false},
        {"web/a.cpp", QStringLiteral("const QString kMarker = QStringLiteral(\"short\");"), false},
        {"web/a.cpp", QStringLiteral("FKey = AppConfValue(QStringLiteral(\"LogonKey\"));"), false},
        {"util/a.cpp", QStringLiteral("static const char kTable[] = \"0123456789abcdefghijklmnopqrstuvwxyz\";"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text.toStdString());
        // Only whether some rule fires is compared, not which one.
        EXPECT_EQ(!secretsIn(QString::fromLatin1(c.Path), c.Text).isEmpty(), c.Secret);
    }
}

TEST(Repository, HoldsNoSecret)
{
    const QString root = QStringLiteral(BRIVANE_SOURCE_DIR);
    QStringList hits;
    int scanned = 0;
    // Hidden files are scanned too, as settings and keys are often kept under names with a leading
    // dot.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Made relative because the rules tell tests from program code by the start of the path.
        const QString rel = QDir(root).relativeFilePath(path);
        // Version control's own store, and build trees (any folder with a
        // CMake cache) hold nothing of ours.
        const QString top = rel.section(QLatin1Char('/'), 0, 0);
        // Only the first part of the path is looked at, so for build/x/y.txt the cache is sought
        // in build/. For a file directly in the root that part is its own name, and no cache can
        // lie below it.
        if (top == QLatin1String(".git") || top == QLatin1String(".cache") ||
            QFile::exists(root + QLatin1Char('/') + top + QStringLiteral("/CMakeCache.txt")))
            continue;
        // Files over 4 MiB are passed over before they are read into memory.
        if (it.fileInfo().size() > 4 * 1024 * 1024)
            continue;
        const QByteArray bytes = readAll(path);
        // A zero byte near the start marks a binary file. Looking at 8192 bytes is enough to
        // decide, and spares the patterns a meaningless text.
        if (bytes.left(8192).contains('\0'))
            continue; // pictures, sounds
        // Counts only files whose text is really searched, so that skipped ones cannot satisfy the
        // check below.
        ++scanned;
        for (const QString &h : secretsIn(rel, QString::fromUtf8(bytes)))
            hits << rel + QStringLiteral(" — ") + h;
    }
    // A wrong root folder or too broad a skip would leave the list of hits empty and look like
    // success.
    EXPECT_GT(scanned, 100) << "the walk found the sources";
    EXPECT_TRUE(hits.isEmpty()) << hits.join(QLatin1Char('\n')).toStdString();
}
