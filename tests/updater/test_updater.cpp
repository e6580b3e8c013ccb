/*
 * Exercises the updater against a local server. The fixture makes a key pair, puts the public half
 * into the configuration and serves signed files with a signed XML description. A test publishes
 * files, calls WriteDescription() and passes the URL to TUpdateCore, TfrmUpdate or the updater
 * executable, which check, download into staging and install into a temporary program folder.
 * FEntries gathers the listed files, so publishing has to come before WriteDescription(); a served
 * file changed after publishing no longer matches its signature and hash. Other tests use child
 * processes to check how a running program is closed and whether the signing tool's output is
 * accepted.
 */
#include "tests/TestSupport.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/FaultServer.h"
#include "updater/UpdateCli.h"
#include "updater/UpdateCore.h"
#include "updater/UpdateFrm.h"
#include "util/MsgBox.h"
#include "util/ykErrors.h"
#include "util/PendingReplacements.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>
#include <QRegularExpression>

#include <grp.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

// A missing file and an empty one both give an empty array, so tests that must tell them apart ask
// QFileInfo::exists() as well.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because ASSERT_TRUE needs that; a failed assertion leaves only this function, not
// the calling test.
void writeAll(const QString &file, const QByteArray &bytes)
{
    // Creates the parent folders first, which lets a test make a whole tree, or a folder in a
    // file's place, by writing one file.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Files (not folders) left under dir; none when dir is gone.
QStringList filesUnder(const QString &dir)
{
    QStringList found;
    // Hidden files count too, so a staged leftover can't go unnoticed. Links to folders are
    // neither listed nor followed, which matters where a test links the program folder to itself.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(dir).relativeFilePath(it.next());
    return found;
}

// The maker's side: a key pair, a served folder with update.xml, the files
// and their signatures.
class UpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // sodium_init() gives 0 the first time and 1 when the library is already initialised, as
        // it is from the second test on; only a negative result is a failure.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(FPk, FSk);
        // Held by pointer because the setting can be built only once the key pair exists. It stays
        // in force until the fixture is destroyed.
        FConf = std::make_unique<ScopedAppConf>(QStringList{
            QStringLiteral("UpdatePublicKey=") + QString::fromLatin1(PublicKeyBase64())});
        ASSERT_TRUE(FServe.isValid() && FProgram.isValid());
        FServer.SetRoot(FServe.path());
        // Port 0 lets the system pick a free port, so addresses are always built from
        // FServer.Url().
        ASSERT_TRUE(FServer.Start(0));
    }

    QByteArray PublicKeyBase64() const
    {
        // FPk is an array member, so sizeof gives its 32 bytes and not a pointer's size; as Base64
        // they make 44 characters.
        return QByteArray(reinterpret_cast<const char *>(FPk), sizeof FPk).toBase64();
    }

    // Gives the raw 64-byte detached signature, without any text encoding, which is exactly what
    // the served .sig files hold.
    QByteArray Sign(const QByteArray &bytes) const
    {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
                             quint64(bytes.size()), FSk);
        return QByteArray(reinterpret_cast<const char *>(sig), sizeof sig);
    }

    // Serves bytes under files/<name>, signed, and lists them.
    void Publish(const QString &relativePath, const QByteArray &bytes, const QString &version = QStringLiteral("2000.1.1"))
    {
        // The number is the count of entries so far: the first file is files/0.bin, the next
        // files/1.bin. The served name doesn't depend on relativePath, so even a path like
        // "../escape.dat" can be published without writing outside the served folder.
        const QString name = QStringLiteral("files/%1.bin").arg(FEntries.size());
        writeAll(FServe.filePath(name), bytes);
        writeAll(FServe.filePath(name + QStringLiteral(".sig")), Sign(bytes));
        // Listed from the same bytes that were written and signed, so the entry is consistent
        // until a test spoils it.
        List(relativePath, FServer.Url() + QLatin1Char('/') + name, version, bytes);
    }

    // Lists a file with the size and hash of bytes, wherever url leads.
    void List(const QString &relativePath, const QString &url, const QString &version = QStringLiteral("2000.1.1"),
              const QByteArray &bytes = QByteArray())
    {
        // Path and address are escaped because they may hold characters that mean something in
        // XML. When bytes is left out, the entry lists size 0 and the hash of empty input, enough
        // where the content is never compared.
        FEntries << QStringLiteral("<File><RelativePath>%1</RelativePath><Version>%2</Version><DownUrl>%3</DownUrl>"
                                   "<Size>%4</Size><SHA256>%5</SHA256></File>")
                        .arg(relativePath.toHtmlEscaped(), version, url.toHtmlEscaped())
                        .arg(bytes.size())
                        .arg(QString::fromLatin1(Sha256Hex(bytes)));
    }

    // The 32-byte digest becomes 64 lowercase hex digits.
    static QByteArray Sha256Hex(const QByteArray &bytes)
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(bytes.constData()), quint64(bytes.size()));
        return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
    }

    // The served path of the n-th published file.
    QString Served(int n) const { return FServe.filePath(QStringLiteral("files/%1.bin").arg(n)); }

    // Writes and signs the description from the present FEntries, FDownloadUrl and FRelease,
    // replacing the previous one. Entries are not cleared, so a second call lists the earlier
    // files again.
    QString WriteDescription(const QString &expert = QStringLiteral("false"))
    {
        // A null string leaves the Expert element out altogether, whereas an empty one would write
        // an element without content.
        const QString expertElement = expert.isNull() ? QString() : QStringLiteral("<Expert>%1</Expert>").arg(expert);
        // The first arg() call fills %1 to %3 together and the second fills %4, so the release
        // number may stand ahead of the file list in the text.
        const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Update><UpdateID>7</UpdateID>%1"
                                           "<Release>%4</Release>"
                                           "<Files>%2</Files><UpdatedExec></UpdatedExec><DownloadUrl>%3</DownloadUrl>"
                                           "<ChangeLog>修正打印</ChangeLog></Update>")
                                .arg(expertElement, FEntries.join(QString()), FDownloadUrl.toHtmlEscaped())
                                .arg(FRelease);
        writeAll(FServe.filePath(QStringLiteral("update.xml")), xml.toUtf8());
        // The signature covers the exact UTF-8 bytes served, so even one added blank breaks it.
        writeAll(FServe.filePath(QStringLiteral("update.xml.sig")), Sign(xml.toUtf8()));
        return FServer.Url() + QStringLiteral("/update.xml");
    }

    // Ends in a slash, so callers append relative names directly.
    QString ProgramDir() const { return FProgram.path() + QLatin1Char('/'); }

    unsigned char FPk[crypto_sign_PUBLICKEYBYTES];
    unsigned char FSk[crypto_sign_SECRETKEYBYTES];
    std::unique_ptr<ScopedAppConf> FConf;
    QTemporaryDir FServe;
    QTemporaryDir FProgram;
    QString FDownloadUrl; // the full package's page, offered beside the update
    qint64 FRelease = 7;
    // Declared after FServe and so destroyed before it: the server is gone when its folder is
    // removed.
    TDevServer FServer;
    QStringList FEntries;
};

TEST_F(UpdaterTest, UpdateInstallsFilesIntoNewSubFoldersAndEmptiesTheStaging)
{
    // Written now, so its modification date is today; the date is what a listed version is
    // compared with.
    writeAll(ProgramDir() + QStringLiteral("Brivane.dat"), "old");
    // The version must lie after today to replace the file just written. The plugin below gets by
    // with the default 2000.1.1 because nothing is installed under its name.
    Publish(QStringLiteral("Brivane.dat"), "new program", QStringLiteral("9999.1.1"));
    // The backslashes have to become folders: the file is expected under plugins/pdf/ in staging
    // and again after the install.
    Publish(QStringLiteral("plugins\\pdf\\render.so"), QByteArray(70000, 'r'));
    TUpdateCore core(ProgramDir());

    const TUpdateCheck check = core.Check(WriteDescription(), false);
    ASSERT_TRUE(check.Allowed) << check.Error.toStdString();
    EXPECT_EQ(check.ChangeLog, QStringLiteral("修正打印"));
    ASSERT_EQ(check.Files.size(), 2);

    QString error;
    ASSERT_TRUE(core.Download(check.Files, error)) << error.toStdString();
    EXPECT_EQ(readAll(core.StagingDir() + QStringLiteral("plugins/pdf/render.so")), QByteArray(70000, 'r'));
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("Brivane.dat")), "old") << "nothing goes in place before Install";

    const TInstallResult installed = core.Install(check.Files);
    EXPECT_TRUE(installed.Pending.isEmpty());
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("Brivane.dat")), "new program");
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("plugins/pdf/render.so")), QByteArray(70000, 'r'));
    EXPECT_EQ(filesUnder(core.StagingDir()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(core.StagingDir())) << "emptied staging folders are removed";
}

// Besides the flag's two values, this fixes what a missing Expert element means: an error for
// ordinary users, while early users still get the release.
TEST_F(UpdaterTest, ExpertReleaseIsOfferedOnlyToEarlyUsers)
{
    Publish(QStringLiteral("a.dat"), "a");
    struct Case {
        QString Expert; // null: element missing
        bool Early;
        bool Offered;
        bool Error;
    };
    // "0" counts as not expert, so that release goes to everybody. A held-back release is no
    // error: the first case expects neither an offer nor a message.
    const Case cases[] = {
        {QStringLiteral("true"), false, false, false},
        {QStringLiteral("true"), true, true, false},
        {QStringLiteral("0"), false, true, false},
        {QString(), false, false, true},
        {QString(), true, true, false},
    };
    TUpdateCore core(ProgramDir());
    for (const Case &c : cases) {
        // Each turn writes and signs the description anew; a.dat is never installed, so the Expert
        // element and the early flag alone decide.
        const TUpdateCheck check = core.Check(WriteDescription(c.Expert), c.Early);
        SCOPED_TRACE(QStringLiteral("Expert=%1 early=%2").arg(c.Expert.isNull() ? QStringLiteral("<none>") : c.Expert).arg(c.Early).toStdString());
        EXPECT_EQ(check.Allowed, c.Offered);
        EXPECT_EQ(!check.Error.isEmpty(), c.Error);
    }
}

TEST_F(UpdaterTest, NothingIsOfferedWhenEveryFileIsCurrentOrTheDescriptionIsMissing)
{
    writeAll(ProgramDir() + QStringLiteral("a.dat"), "installed");
    // Version 1.0.0 is older than the file written a moment ago. The contents differ, yet the file
    // isn't offered, because the check goes by version and not by content.
    Publish(QStringLiteral("a.dat"), "same", QStringLiteral("1.0.0"));
    TUpdateCore core(ProgramDir());
    const TUpdateCheck current = core.Check(WriteDescription(), true);
    // Fetched is true although nothing is offered, which separates "up to date" from a description
    // that could not be had.
    EXPECT_TRUE(current.Fetched);
    EXPECT_FALSE(current.Allowed);
    EXPECT_TRUE(current.Files.isEmpty());

    const TUpdateCheck missing = core.Check(FServer.Url() + QStringLiteral("/none.xml"), true);
    EXPECT_FALSE(missing.Allowed);
}

// Each case adds one bad entry after a good one: the whole update is
// refused, the warning names the bad file and nothing is left anywhere.
TEST_F(UpdaterTest, AnyBadFileRefusesTheWholeUpdate)
{
    QTemporaryDir outside;
    QFile::link(outside.path(), ProgramDir() + QStringLiteral("linked"));
    // A link back to the program folder: replacing it would put a file where the folder itself is
    // reached.
    QFile::link(FProgram.path(), ProgramDir() + QStringLiteral("itself"));
    struct Case {
        const char *Name;
        QString Path;
        // Gets the number of the bad file as Served() takes it, and runs before the description is
        // written. An empty function means the path alone is the fault.
        std::function<void(int n)> Spoil;
    };
    const Case cases[] = {
        {"tampered", QStringLiteral("tampered.dat"), [this](int n) { writeAll(Served(n), "evil"); }},
        {"unsigned", QStringLiteral("unsigned.dat"),
         [this](int n) { QFile::remove(Served(n) + QStringLiteral(".sig")); }},
        {"truncated", QStringLiteral("truncated.dat"),
         [this](int) {
             // Swaps the entry for one at the same position whose address leads to the server's
             // truncated answer.
             FEntries.removeLast();
             List(QStringLiteral("truncated.dat"), FServer.Url() + QStringLiteral("/test/truncated"),
                    QStringLiteral("9999.1.1"));
         }},
        {"parent", QStringLiteral("../escape.dat"), nullptr},
        {"absolute", QStringLiteral("/tmp/escape.dat"), nullptr},
        {"empty", QString(), nullptr},
        {"symlink", QStringLiteral("linked/escape.dat"), nullptr},
        {"the folder", QStringLiteral("./."), nullptr},
        {"a link to the folder", QStringLiteral("itself"), nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture is shared by the cases, so the list starts over. Numbering restarts too:
        // good.dat is files/0.bin and the bad file files/1.bin, hence Spoil(1).
        FEntries.clear();
        Publish(QStringLiteral("good.dat"), "good");
        // Far ahead of any installed file's date, whatever the path finds.
        Publish(c.Path, "payload", QStringLiteral("9999.1.1"));
        if (c.Spoil)
            c.Spoil(1);
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(WriteDescription(), false);
        // Both files pass the check, bad path included; it is the download that has to refuse.
        ASSERT_EQ(check.Files.size(), 2);
        QString error;
        EXPECT_FALSE(core.Download(check.Files, error));
        EXPECT_TRUE(error.contains(c.Path)) << error.toStdString();
        // good.dat comes first in the list, so a refusal must also clear away what was staged
        // before the bad file was reached.
        EXPECT_EQ(filesUnder(ProgramDir()), QStringList()) << "nothing installed, nothing staged";
        EXPECT_EQ(filesUnder(outside.path()), QStringList());
    }
}

TEST_F(UpdaterTest, WithoutAValidPublicKeyNothingIsDownloaded)
{
    Publish(QStringLiteral("a.dat"), "a");
    const QString url = WriteDescription();
    for (const QString &key : {QString(), QStringLiteral("c2hvcnQ=")}) {
        // Takes the place of the fixture's valid key for one turn. The address and the signed
        // description stay the same, so only the key differs.
        ScopedAppConf conf({QStringLiteral("UpdatePublicKey=") + key});
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(url, false);
        QString error;
        EXPECT_FALSE(core.Download(check.Files, error));
        // The message has to name the setting, so that whoever installs the program knows what to
        // correct.
        EXPECT_TRUE(error.contains(QStringLiteral("UpdatePublicKey")));
        EXPECT_EQ(filesUnder(ProgramDir()), QStringList());
    }
}

// The description is what says which bytes belong under which name and
// in which release; unsigned, or changed after signing, nothing of it is
// taken.
TEST_F(UpdaterTest, ADescriptionWithoutItsSignatureIsRefused)
{
    writeAll(ProgramDir() + QStringLiteral("Brivane"), "old program");
    Publish(QStringLiteral("notes.txt"), "release notes");
    const QString url = WriteDescription();
    const QString xmlFile = FServe.filePath(QStringLiteral("update.xml"));
    const QString sigFile = xmlFile + QStringLiteral(".sig");
    const QByteArray xml = readAll(xmlFile);
    unsigned char otherPk[crypto_sign_PUBLICKEYBYTES];
    unsigned char otherSk[crypto_sign_SECRETKEYBYTES];
    // A second, genuine key pair. Its signature is well formed and fits the XML, so only the
    // comparison with the configured key can turn it down.
    crypto_sign_keypair(otherPk, otherSk);
    unsigned char otherSig[crypto_sign_BYTES];
    crypto_sign_detached(otherSig, nullptr, reinterpret_cast<const unsigned char *>(xml.constData()),
                         quint64(xml.size()), otherSk);
    struct Case {
        const char *Name;
        std::function<void()> Spoil;
        QString Message;
    };
    // Two messages are told apart: one for a signature that is absent or of the wrong length, such
    // as 32 bytes instead of 64, and one for a full-length signature that doesn't verify.
    const QString missing = QStringLiteral("升级描述缺少有效签名");
    const QString wrong = QStringLiteral("升级描述的签名不符");
    const Case cases[] = {
        {"no signature", [&] { QFile::remove(sigFile); }, missing},
        {"a short signature", [&] { writeAll(sigFile, Sign(xml).left(32)); }, missing},
        {"another key's signature",
         [&] { writeAll(sigFile, QByteArray(reinterpret_cast<const char *>(otherSig), sizeof otherSig)); }, wrong},
        // The signed notes offered as the program.
        {"a signed file relisted as the program",
         [&] {
             // The notes' bytes, their own signature, size and hash all stay valid; only the name
             // they are listed under changes. The description's signature is what catches it.
             QByteArray relisted = xml;
             relisted.replace("<RelativePath>notes.txt</RelativePath>", "<RelativePath>Brivane</RelativePath>");
             writeAll(xmlFile, relisted);
         },
         wrong},
        {"a blank added", [&] { writeAll(xmlFile, xml + ' '); }, wrong},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Both files are restored before each case, so a case sees only its own damage.
        writeAll(xmlFile, xml);
        writeAll(sigFile, Sign(xml));
        c.Spoil();
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(url, false);
        // The description did arrive, so Fetched stays true and Refused carries the reason; an
        // unreachable server would look different.
        EXPECT_TRUE(check.Fetched);
        EXPECT_TRUE(check.Refused);
        EXPECT_FALSE(check.Allowed);
        EXPECT_TRUE(check.Files.isEmpty());
        EXPECT_TRUE(check.Error.startsWith(c.Message)) << check.Error.toStdString();
        // Nor may the files of an unverified reading be fetched.
        QString error;
        // Passes a file entry straight to Download(), in the form "path=address", although the
        // check returned none: the core itself must remember that its description was refused.
        EXPECT_FALSE(core.Download({QStringLiteral("notes.txt=") + FServer.Url() + QStringLiteral("/files/0.bin")}, error));
        EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("Brivane")), "old program");
        EXPECT_EQ(filesUnder(ProgramDir()), QStringList{QStringLiteral("Brivane")});
    }
}

// Each case lists one good file and one whose bytes do not match what the
// description says of them.
TEST_F(UpdaterTest, EveryFileMustHaveTheListedSizeAndHash)
{
    TFaultServer trickle;
    // The fault server fetches from FServer, so the same /files/N.bin paths work through it, only
    // slowly.
    trickle.SetUpstream(FServer.Port());
    trickle.SetTrickleIntervalMs(20);
    ASSERT_TRUE(trickle.Start());
    struct Case {
        const char *Name;
        std::function<void()> List;
        QString Message;
    };
    const Case cases[] = {
        {"shorter than listed",
         [this] {
             // The pattern of these cases: publish real bytes with a valid signature, drop their
             // entry, then list the same address with the size and hash of other bytes. Here 3
             // bytes are served and 7 listed.
             Publish(QStringLiteral("bad.dat"), "pay");
             FEntries.removeLast();
             List(QStringLiteral("bad.dat"), FServer.Url() + QStringLiteral("/files/1.bin"), QStringLiteral("9999.1.1"),
                  "payload");
         },
         QStringLiteral("升级文件的大小（3 字节）与升级描述所列的（7 字节）不符")},
        {"longer than listed",
         [this] {
             Publish(QStringLiteral("bad.dat"), "payload and more");
             FEntries.removeLast();
             List(QStringLiteral("bad.dat"), FServer.Url() + QStringLiteral("/files/1.bin"), QStringLiteral("9999.1.1"),
                  "payload");
         },
         QStringLiteral("升级文件比升级描述所列的 7 字节大，已停止下载")},
        {"same size, other bytes",
         [this] {
             // Both texts have 7 bytes, so the size check passes and only the hash can tell them
             // apart.
             Publish(QStringLiteral("bad.dat"), "payload");
             FEntries.removeLast();
             List(QStringLiteral("bad.dat"), FServer.Url() + QStringLiteral("/files/1.bin"), QStringLiteral("9999.1.1"),
                  "PAYLOAD");
         },
         QStringLiteral("升级文件的 SHA-256")},
        {"neither size nor hash listed",
         [this] {
             Publish(QStringLiteral("bad.dat"), "payload");
             // Cuts both elements out of the last entry alone, so good.dat keeps its size and
             // hash.
             FEntries.last().replace(QRegularExpression(QStringLiteral("<Size>.*</SHA256>")), QString());
         },
         QStringLiteral("升级描述没有列出文件的大小和 SHA-256")},
        // Announced larger than listed and sent a byte at a time: were the
        // download not ended at once, it would take minutes.
        {"a large file dripping in",
         [&] {
             // At one byte every 20 ms, 20000 bytes would take 400 seconds. The listed size is
             // that of "tiny", 4 bytes.
             Publish(QStringLiteral("bad.dat"), QByteArray(20000, 'd'));
             FEntries.removeLast();
             List(QStringLiteral("bad.dat"), trickle.Url(TFault::Trickle) + QStringLiteral("/files/1.bin"),
                  QStringLiteral("9999.1.1"), "tiny");
         },
         QStringLiteral("升级文件比升级描述所列的 4 字节大")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        FEntries.clear();
        Publish(QStringLiteral("good.dat"), "good");
        c.List();
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(WriteDescription(), false);
        ASSERT_EQ(check.Files.size(), 2) << check.Error.toStdString();
        QString error;
        EXPECT_FALSE(core.Download(check.Files, error));
        // Only the beginning is compared, since some messages go on with details such as the hash;
        // the file's name is checked at the end.
        EXPECT_TRUE(error.startsWith(c.Message)) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QStringLiteral("：bad.dat"))) << error.toStdString();
        EXPECT_EQ(filesUnder(ProgramDir()), QStringList()) << "nothing installed, nothing staged";
    }
}

// A server that sends just fast enough for the idle and rate limits would
// hold a download for hours; each file has a deadline after its size.
TEST_F(UpdaterTest, ADownloadPastItsDeadlineEnds)
{
    TFaultServer trickle;
    trickle.SetUpstream(FServer.Port());
    trickle.SetTrickleIntervalMs(20);
    ASSERT_TRUE(trickle.Start());
    const QByteArray bytes(20000, 't');
    Publish(QStringLiteral("slow.dat"), bytes);
    FEntries.removeLast();
    // Size and hash are those of the served bytes, so time is the only thing that can end this
    // download.
    List(QStringLiteral("slow.dat"), trickle.Url(TFault::Trickle) + QStringLiteral("/files/0.bin"),
         QStringLiteral("9999.1.1"), bytes);
    TUpdateCore core(ProgramDir());
    // 200 ms to start with, plus the size divided by 2^30 bytes a second. For 20000 bytes the
    // second part is far below a millisecond, so the limit stays at 200 ms.
    core.SetDeadline({200, 1 << 30});
    const TUpdateCheck check = core.Check(WriteDescription(), false);
    ASSERT_TRUE(check.Allowed) << check.Error.toStdString();
    QString error;
    EXPECT_FALSE(core.Download(check.Files, error));
    // The message speaks in whole seconds, so 200 ms is reported as 1.
    EXPECT_EQ(error, QStringLiteral("升级文件没有在 1 秒内下载完：slow.dat"));
    EXPECT_EQ(filesUnder(ProgramDir()), QStringList());
}

TEST(DownloadDeadline, GrowsWithTheListedSize)
{
    struct Case {
        qint64 Size;
        qint64 Ms;
    };
    // A base of 60 seconds plus one second for each 32 KiB: 16 KiB add 500 ms, and 100 MiB are
    // 3200 such blocks, adding 3200 seconds.
    const Case cases[] = {
        {0, 60000},
        {32 * 1024, 61000},
        {16 * 1024, 60500},
        {100 * 1024 * 1024, 60000 + 3200 * 1000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DownloadDeadlineMs(c.Size), c.Ms) << c.Size;
    // With no base and 1000 bytes a second, 1000 bytes get exactly 1000 ms.
    EXPECT_EQ(DownloadDeadlineMs(1000, {0, 1000}), 1000);
}

TEST_F(UpdaterTest, AnOlderReleaseIsRefusedOnceANewerOneIsInstalled)
{
    Publish(QStringLiteral("a.dat"), "a");
    FRelease = 8;
    {
        // This core goes out of scope after the install. The cores below are new, so they can know
        // of release 8 only from what was left in the program folder.
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(WriteDescription(), false);
        ASSERT_TRUE(check.Allowed) << check.Error.toStdString();
        QString error;
        ASSERT_TRUE(core.Download(check.Files, error)) << error.toStdString();
        core.Install(check.Files);
    }
    EXPECT_EQ(InstalledRelease(ProgramDir()), 8);
    QFile::remove(ProgramDir() + QStringLiteral("a.dat")); // so that a.dat would be offered again

    struct Case {
        qint64 Release;
        bool Refused;
    };
    // Only a lower number is refused. The installed release itself, 8, is still accepted, so a
    // file lost from it can be fetched again.
    for (const Case c : {Case{7, true}, Case{0, true}, Case{8, false}, Case{9, false}}) {
        SCOPED_TRACE(c.Release);
        FRelease = c.Release;
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(WriteDescription(), false);
        EXPECT_EQ(check.Refused, c.Refused);
        EXPECT_EQ(check.Allowed, !c.Refused);
        if (c.Refused)
            EXPECT_EQ(check.Error, QStringLiteral("升级描述的发布序号（%1）低于已安装的（8），这是一个旧版本，已拒绝升级。")
                                       .arg(c.Release));
    }
}

// The installed file changed between the check and the download: an older
// listed version never replaces it.
TEST_F(UpdaterTest, AFileOlderThanTheInstalledOneIsRefused)
{
    const QString installed = ProgramDir() + QStringLiteral("a.dat");
    writeAll(installed, "installed");
    QFile f(installed);
    // The file must be open for its time to be set; ReadWrite without Truncate keeps its contents.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // 2001 is before the listed 2005.1.1, so the check offers the file.
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2001, 1, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
    f.close();
    Publish(QStringLiteral("a.dat"), "listed", QStringLiteral("2005.1.1"));
    TUpdateCore core(ProgramDir());
    const TUpdateCheck check = core.Check(WriteDescription(), false);
    ASSERT_TRUE(check.Allowed) << check.Error.toStdString();
    // Writing moves the modification date to today, past 2005.1.1. Download() therefore has to
    // compare again and can't rely on the earlier check.
    writeAll(installed, "newer, written today");
    QString error;
    EXPECT_FALSE(core.Download(check.Files, error));
    // The message continues with the installed file's date, which changes from day to day, so only
    // the part before it is compared.
    EXPECT_TRUE(error.startsWith(QStringLiteral("升级文件的版本（2005.1.1）比已安装的（"))) << error.toStdString();
    EXPECT_EQ(readAll(installed), "newer, written today");
}

TEST(UpdaterClose, MainProgramIsTerminatedAndWaitedFor)
{
    QProcess main;
    main.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(main.waitForStarted());
    EXPECT_TRUE(CloseMainProgram(main.processId(), {10, 30000}));
    ASSERT_TRUE(main.waitForFinished(10000));
    // QProcess reports CrashExit for a process ended by a signal; a sleep that ran its 60 seconds
    // would report NormalExit.
    EXPECT_EQ(main.exitStatus(), QProcess::CrashExit) << "ended by the signal, not by running out";
}

TEST(UpdaterClose, WaitingForAProgramThatIgnoresTheRequestEnds)
{
    QProcess stubborn;
    // The shell ignores TERM and prints "ready" only after the trap is set. Waiting for that
    // output ensures the request can't arrive before it is being ignored.
    stubborn.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; sleep 60")});
    ASSERT_TRUE(stubborn.waitForReadyRead(10000));
    EXPECT_FALSE(CloseMainProgram(stubborn.processId(), {10, 200}));
    EXPECT_EQ(stubborn.state(), QProcess::Running);
    // SIGKILL can't be ignored, so the shell ends here even though it survived the request.
    stubborn.kill();
    stubborn.waitForFinished(10000);
}

TEST_F(UpdaterTest, FileThatCannotBeReplacedWaitsForTheNextStart)
{
    // A folder where the file belongs cannot be renamed over, whoever runs
    // the test.
    writeAll(ProgramDir() + QStringLiteral("busy.dat/inside"), "x");
    // The folder in the way was made just now and carries today's date, so the version has to be
    // later for the file to be offered.
    Publish(QStringLiteral("busy.dat"), "fresh", QStringLiteral("9999.1.1"));
    Publish(QStringLiteral("free.dat"), "free");
    TUpdateCore core(ProgramDir());
    const TUpdateCheck check = core.Check(WriteDescription(), false);
    QString error;
    ASSERT_TRUE(core.Download(check.Files, error)) << error.toStdString();

    const TInstallResult installed = core.Install(check.Files);
    // One blocked file doesn't hold up the others: free.dat is installed, and busy.dat is reported
    // by its full target path.
    EXPECT_EQ(installed.Pending, QStringList{ProgramDir() + QStringLiteral("busy.dat")});
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("free.dat")), "free");
    // The return value is the number of files still waiting, and the staged copy must survive the
    // failed attempt for the next one.
    EXPECT_EQ(ApplyPendingReplacements(ProgramDir()), 1) << "still held";

    ASSERT_TRUE(QDir(ProgramDir() + QStringLiteral("busy.dat")).removeRecursively());
    EXPECT_EQ(ApplyPendingReplacements(ProgramDir()), 0);
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("busy.dat")), "fresh");
    // The staging folder goes only when nothing waits in it any longer.
    EXPECT_FALSE(QFileInfo::exists(StagingDir(ProgramDir())));
}

// Messages the window shows, caught instead of boxes.
class CaughtMessages
{
public:
    CaughtMessages()
    {
        // The handler is global and captures this, so the destructor has to remove it before the
        // object is gone. It answers false to each message, which means a question is never
        // confirmed.
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            Texts << text;
            return false;
        });
    }
    ~CaughtMessages() { SetMsgBoxHandler({}); }
    QStringList Texts;
};

// The five arguments in the order the window expects them. Tests without a main program to close
// pass 0 as the process id.
QStringList windowArgs(qint64 pid, const QString &early, const QString &url)
{
    return {QString::number(pid), early, QStringLiteral("1.0.0"), QStringLiteral("/bin/true"), url};
}

TEST_F(UpdaterTest, WindowOffersTheReleaseAccordingToTheEarlyFlag)
{
    Publish(QStringLiteral("a.dat"), "a");
    // An expert release, so the early flag alone decides whether the window offers it.
    const QString url = WriteDescription(QStringLiteral("true"));
    for (const QString &early : {QStringLiteral("0"), QStringLiteral("1")}) {
        TfrmUpdate window(windowArgs(0, early, url), ProgramDir());
        // The button stays disabled until a check has found something to install.
        EXPECT_FALSE(window.UpdateButton()->isEnabled());
        window.CheckForUpdate();
        const bool offered = early == QStringLiteral("1");
        EXPECT_EQ(window.UpdateButton()->isEnabled(), offered) << early.toStdString();
        EXPECT_EQ(window.Text(), offered ? QStringLiteral("修正打印") : QStringLiteral("您已经在使用最新版本。"));
    }
    QStringList notANumber = windowArgs(0, QStringLiteral("0"), url);
    notANumber[0] = QStringLiteral("main");
    // The first argument must be a number; the constructor throws, so no half-built window is
    // left.
    EXPECT_THROW(TfrmUpdate(notANumber, ProgramDir()), EykError);
}

TEST_F(UpdaterTest, WindowShowsTheFullPackageLinkAndTheDownloadProgress)
{
    const QByteArray big(300000, 'x');
    Publish(QStringLiteral("big.dat"), big);
    {
        TfrmUpdate window(windowArgs(0, QStringLiteral("0"), WriteDescription()), ProgramDir());
        window.CheckForUpdate();
        // The window is never shown, so isVisible() would be false whatever the code did.
        // isVisibleTo() tells whether the link would appear along with the window.
        EXPECT_FALSE(window.DownloadLink()->isVisibleTo(&window));
    }
    FDownloadUrl = QStringLiteral("http://127.0.0.1:9/full.zip");
    CaughtMessages messages;
    // A new window reads the new description, because the address of the full package is taken
    // from there.
    TfrmUpdate window(windowArgs(0, QStringLiteral("0"), WriteDescription()), ProgramDir());
    window.CheckForUpdate();
    EXPECT_TRUE(window.DownloadLink()->isVisibleTo(&window));
    EXPECT_FALSE(window.Progress()->isVisibleTo(&window));
    window.RunUpdate();
    EXPECT_EQ(messages.Texts, QStringList{QStringLiteral("更新成功！")});
    EXPECT_TRUE(window.Progress()->isVisibleTo(&window));
    // The bar counts bytes: its maximum is the listed size, 300000, and it must end exactly there.
    EXPECT_EQ(window.Progress()->maximum(), big.size());
    EXPECT_EQ(window.Progress()->value(), big.size());
}

TEST_F(UpdaterTest, WindowEndsTheMainProgramOnlyForAVerifiedUpdate)
{
    Publish(QStringLiteral("a.dat"), "a");
    QProcess main;
    main.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(main.waitForStarted());

    // Changed after publishing, so neither the size, the hash nor the signature fits any more.
    writeAll(Served(0), "tampered");
    {
        CaughtMessages messages;
        TfrmUpdate window(windowArgs(main.processId(), QStringLiteral("0"), WriteDescription()), ProgramDir());
        window.CheckForUpdate();
        window.RunUpdate();
        ASSERT_EQ(messages.Texts.size(), 1);
        EXPECT_TRUE(messages.Texts[0].contains(QStringLiteral("a.dat")));
        // The download has to be verified before the main program is asked to close; a refused
        // update must leave it running.
        EXPECT_EQ(main.state(), QProcess::Running);
        EXPECT_FALSE(QFileInfo::exists(ProgramDir() + QStringLiteral("a.dat")));
    }

    // With the original byte back, the signature and the entry made by Publish() are valid again.
    writeAll(Served(0), "a");
    // A second catcher is needed because the first one removed the handler when its block ended.
    CaughtMessages messages;
    TfrmUpdate window(windowArgs(main.processId(), QStringLiteral("0"), WriteDescription()), ProgramDir());
    // Has to be set before RunUpdate(), which is where the main program is waited for.
    window.CloseWait() = {10, 30000};
    window.CheckForUpdate();
    window.RunUpdate();
    EXPECT_EQ(messages.Texts, QStringList{QStringLiteral("更新成功！")});
    EXPECT_TRUE(main.waitForFinished(10000));
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("a.dat")), "a");
}

// A server that takes the file request and never answers would hold the
// download for half a minute; Cancel ends it at once and installs nothing.
TEST_F(UpdaterTest, CancelEndsAStalledDownloadAndInstallsNothing)
{
    Publish(QStringLiteral("a.dat"), "a");
    // Listens but has no code to answer, so a connection succeeds and the reply never comes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    // No bytes are given, since the listed size and hash never get compared. a.dat, listed first,
    // is valid and must still not be installed.
    List(QStringLiteral("b.dat"), QStringLiteral("http://127.0.0.1:%1/b.bin").arg(silent.serverPort()));
    CaughtMessages messages;
    TfrmUpdate window(windowArgs(0, QStringLiteral("0"), WriteDescription()), ProgramDir());
    window.CheckForUpdate();
    ASSERT_TRUE(window.UpdateAllowed());
    // Set before RunUpdate() because that call returns only when the update ends; the click is
    // delivered by the events handled during it.
    QTimer::singleShot(800, window.CancelButton(), &QPushButton::click);
    QElapsedTimer clock;
    clock.start();
    window.RunUpdate();
    EXPECT_LT(clock.elapsed(), 10000);
    ASSERT_EQ(messages.Texts.size(), 1);
    EXPECT_TRUE(messages.Texts[0].startsWith(QStringLiteral("升级已取消，没有安装任何文件。"))) << messages.Texts[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(ProgramDir() + QStringLiteral("a.dat")));
    EXPECT_FALSE(QFileInfo::exists(ProgramDir() + QStringLiteral("b.dat")));
    // After a cancel the user can start the update again from the same window.
    EXPECT_TRUE(window.UpdateButton()->isEnabled());
}

// The executable itself, run as the program or a script runs it.
class UpdaterExeTest : public UpdaterTest
{
protected:
    // A copy of the updater in the program folder: script mode updates the
    // folder it runs from.
    int Run(const QStringList &args, QByteArray *err = nullptr)
    {
        const QString exe = ProgramDir() + QStringLiteral("Update");
        // Copied once per test, so later runs in the same test work with the same updater in the
        // same folder. QFile::copy() keeps the permissions, so the copy can be executed.
        if (!QFileInfo::exists(exe)) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(UPDATE_EXE), exe));
        }
        QProcess p;
        p.start(exe, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        if (err)
            *err = p.readAllStandardError();
        // A crash becomes -1, so it can't be mistaken for one of the exit codes.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

TEST_F(UpdaterExeTest, WrongArgumentCountEndsAtOnceWithoutAWindow)
{
    const QString url = WriteDescription();
    // A window would wait for the user; the run would never end.
    EXPECT_EQ(Run({QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1.0.0"), QStringLiteral("/x")}), 0);
    EXPECT_EQ(Run({QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1.0.0"), QStringLiteral("/x"), url,
                   QStringLiteral("extra")}),
              0);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(Run({QStringLiteral("--bogus"), url}), int(ApplyUsage));
    EXPECT_EQ(Run({QStringLiteral("--apply")}), int(ApplyUsage));
}

TEST_F(UpdaterExeTest, ScriptModesReportWhatHappened)
{
    Publish(QStringLiteral("lib/a.so"), "a");
    const QString url = WriteDescription();
    // 0 from --check means that there is something to install; it must not install it.
    EXPECT_EQ(Run({QStringLiteral("--check"), url}), 0);
    EXPECT_FALSE(QFileInfo::exists(ProgramDir() + QStringLiteral("lib/a.so")));

    QByteArray applied;
    EXPECT_EQ(Run({QStringLiteral("--apply"), url}, &applied), int(ApplyInstalled)) << applied.toStdString();
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("lib/a.so")), "a");
    // a.so is dated today by now, later than its listed 2000.1.1, so a second run finds nothing
    // new.
    EXPECT_EQ(Run({QStringLiteral("--apply"), url}), int(ApplyNothingNew));
    EXPECT_EQ(Run({QStringLiteral("--apply"), FServer.Url() + QStringLiteral("/none.xml")}), int(ApplyNoDescription));

    // a.so stays in the list and b.so becomes files/1.bin. Its version lies far ahead because a
    // folder of that name, dated today, takes its place further down.
    Publish(QStringLiteral("b.so"), "b", QStringLiteral("9999.1.1"));
    writeAll(Served(1), "tampered");
    QByteArray err;
    EXPECT_EQ(Run({QStringLiteral("--apply"), WriteDescription()}, &err), int(ApplyRefused));
    EXPECT_TRUE(QString::fromUtf8(err).contains(QStringLiteral("b.so")));
    EXPECT_FALSE(QFileInfo::exists(ProgramDir() + QStringLiteral("b.so")));

    writeAll(Served(1), "b");
    // Makes b.so a folder, which a file can't be renamed over, so the verified file has to wait
    // for the next start.
    writeAll(ProgramDir() + QStringLiteral("b.so/held"), "x");
    EXPECT_EQ(Run({QStringLiteral("--apply"), WriteDescription()}), int(ApplyPending));
}

TEST_F(UpdaterExeTest, ScriptApplyClosesOnlyTheProgramRunningFromItsFolder)
{
    auto startStandIn = [](QProcess &p, const QString &folder) {
        p.start(QStringLiteral(STANDIN_EXE), {folder});
        // The line "ready" is printed only after the channel has been taken, so from here on the
        // updater is certain to find the program.
        return p.waitForReadyRead(10000) && p.readLine() == "ready\n";
    };
    QProcess running;
    ASSERT_TRUE(startStandIn(running, ProgramDir()));
    // The same channel cannot be taken twice.
    QProcess twin;
    twin.start(QStringLiteral(STANDIN_EXE), {ProgramDir()});
    ASSERT_TRUE(twin.waitForFinished(10000));
    // 3 is the exit code for a channel that is already taken.
    EXPECT_EQ(twin.exitCode(), 3);
    QTemporaryDir elsewhere;
    QProcess unrelated;
    ASSERT_TRUE(startStandIn(unrelated, elsewhere.path()));

    Publish(QStringLiteral("a.dat"), "a");
    QByteArray err;
    EXPECT_EQ(Run({QStringLiteral("--apply"), WriteDescription()}, &err), int(ApplyInstalled)) << err.toStdString();
    EXPECT_TRUE(running.waitForFinished(10000));
    // A normal exit with code 0 shows that the program quit through the channel's close request; a
    // signal would give CrashExit.
    EXPECT_EQ(running.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(running.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(err).contains(QStringLiteral("Brivane 已关闭，请重新启动。")));
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("a.dat")), "a");

    // It runs from another folder and so holds another channel; the update must not reach it.
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    unrelated.kill();
    unrelated.waitForFinished();
}

// Descriptions written for the old platform separate with backslashes;
// the check must look where the install put the file.
TEST_F(UpdaterExeTest, AFileListedWithBackslashesIsNotOfferedAgainOnceInstalled)
{
    Publish(QStringLiteral("sub\\data.txt"), "data");
    const QString url = WriteDescription();
    QByteArray err;
    EXPECT_EQ(Run({QStringLiteral("--apply"), url}, &err), int(ApplyInstalled)) << err.toStdString();
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("sub/data.txt")), "data");
    // The same description is read again. The check has to turn the backslash into a folder as the
    // install did, or it would miss sub/data.txt and offer it without end.
    EXPECT_EQ(Run({QStringLiteral("--check"), url}, &err), int(ApplyNothingNew)) << err.toStdString();
    EXPECT_EQ(Run({QStringLiteral("--apply"), url}), int(ApplyNothingNew));
}

TEST_F(UpdaterExeTest, AFolderTheUserCannotWriteIsNotOffered)
{
    Publish(QStringLiteral("a.dat"), "a");
    const QString url = WriteDescription();
    const QString exe = ProgramDir() + QStringLiteral("Update");
    // The updater has to be copied in before the folder loses its write permission.
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATE_EXE), exe));
    // Others keep the right to read and enter, so the unprivileged user below can still run the
    // updater from this folder.
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(FProgram.path(), readOnly));
    QProcess p;
    if (::geteuid() == 0) {
        // Root writes anywhere; the folder is read-only for an ordinary user.
        p.setChildProcessModifier([] {
            // The order matters: once the user id is given up, the process may no longer change
            // its groups. This runs in the child between fork and exec, so it leaves with _exit(),
            // and the code 99 can't pass for the expected result.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    }
    p.start(exe, {QStringLiteral("--check"), url});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), int(ApplyRefused)) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("程序目录不可写，无法升级。"))) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(ProgramDir() + QStringLiteral("UpdateFiles/a.dat")));
    // Gives the owner write access again, without which the temporary folder's contents couldn't
    // be removed at the end.
    QFile::setPermissions(FProgram.path(), readOnly | QFileDevice::WriteOwner);
}

// An installed package: the updater in usr/lib/brivane of a tree with the
// package's other parts around it. Root could write there, but the folder
// is the package manager's: the release is offered the package's way, with
// its notes and the address of its package.
class PackagedUpdaterTest : public UpdaterTest
{
protected:
    void SetUp() override
    {
        // The base comes first, as it makes the keys, the server and the temporary folder this
        // tree is built in.
        UpdaterTest::SetUp();
        FUsr = FProgram.filePath(QStringLiteral("usr"));
        QDir().mkpath(FUsr + QStringLiteral("/share/brivane"));
        writeAll(FUsr + QStringLiteral("/bin/brivane"), "program");
        // LibDir() is derived from FUsr, so that has to be set by now. The folder starts empty,
        // which lets the tests check that nothing was put there.
        QDir().mkpath(LibDir());
    }
    QString LibDir() const { return FUsr + QStringLiteral("/lib/brivane/"); }
    QString FUsr;
};

TEST_F(PackagedUpdaterTest, WindowShowsTheNotesAndOpensTheNewPackagesAddress)
{
    Publish(QStringLiteral("Update"), "new updater");
    FDownloadUrl = QStringLiteral("https://example.com/brivane_2.0_amd64.deb");
    CaughtMessages messages;
    TfrmUpdate window(windowArgs(0, QStringLiteral("0"), WriteDescription()), LibDir());
    // The window is really shown here, because isVisible() is false for any child of a hidden
    // window.
    window.show();
    window.CheckForUpdate();
    EXPECT_EQ(window.Text(), QStringLiteral("修正打印"));
    EXPECT_TRUE(window.ReadOnlyNote()->isVisible());
    EXPECT_TRUE(window.ReadOnlyNote()->text().contains(QStringLiteral("程序目录不可写，无法升级。")));
    EXPECT_TRUE(window.ReadOnlyNote()->text().contains(FDownloadUrl));
    EXPECT_TRUE(window.OpenPackageButton()->isVisible());
    EXPECT_FALSE(window.UpdateButton()->isVisible());
    EXPECT_TRUE(messages.Texts.isEmpty());
    EXPECT_TRUE(filesUnder(LibDir()).isEmpty());

    // Only a web address is ever opened.
    FDownloadUrl = QStringLiteral("file:///etc/passwd");
    // The note still explains that the folder can't be written, but without the address, and there
    // is no button to open it.
    TfrmUpdate other(windowArgs(0, QStringLiteral("0"), WriteDescription()), LibDir());
    other.show();
    other.CheckForUpdate();
    EXPECT_TRUE(other.ReadOnlyNote()->isVisible());
    EXPECT_FALSE(other.ReadOnlyNote()->text().contains(QStringLiteral("passwd")));
    EXPECT_FALSE(other.OpenPackageButton()->isVisible());
    // Nor a page of text posing as one.
    TUpdateCheck huge;
    // A proper https address of more than 5000 characters: the scheme alone isn't enough, the
    // length is limited too.
    huge.DownloadUrl = QStringLiteral("https://example.com/") + QString(5000, QLatin1Char('a'));
    EXPECT_TRUE(PackageDownloadUrl(huge).isEmpty());
}

TEST_F(PackagedUpdaterTest, ScriptApplyIsRefusedWithTheSameWords)
{
    // Newer than the copy below, which is dated today.
    Publish(QStringLiteral("Update"), "new updater", QStringLiteral("2999.1.1"));
    FDownloadUrl = QStringLiteral("https://example.com/brivane_2.0_amd64.deb");
    const QString url = WriteDescription();
    const QString exe = LibDir() + QStringLiteral("Update");
    ASSERT_TRUE(QFile::copy(QStringLiteral(UPDATE_EXE), exe));
    // Started directly because Run() belongs to the other fixture and puts its copy into
    // ProgramDir(), not into the package's folder.
    QProcess p;
    p.start(exe, {QStringLiteral("--apply"), url});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), int(ApplyRefused)) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("程序目录不可写，无法升级。"))) << err.toStdString();
    EXPECT_TRUE(err.contains(FDownloadUrl)) << err.toStdString();
    // The updater itself was the file on offer, so an unchanged copy shows that nothing was
    // replaced.
    EXPECT_EQ(readAll(exe), readAll(QStringLiteral(UPDATE_EXE)));
    EXPECT_FALSE(QFileInfo::exists(LibDir() + QStringLiteral("UpdateFiles")));
}

// What the release machine publishes is what the updater installs: every
// file of the folder, under its own name, with the release counter.
TEST_F(UpdaterTest, SignReleaseWritesTheSignedDescriptionOfAReleaseFolder)
{
    QTemporaryDir keys;
    const QString secret = keys.filePath(QStringLiteral("release.key"));
    QProcess keygen;
    keygen.start(QStringLiteral(SIGNRELEASE_EXE), {QStringLiteral("keygen"), secret});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    ASSERT_EQ(keygen.exitCode(), 0);
    // Replaces the fixture's key with the tool's own, so the update passes only if the tool signed
    // with the matching secret. Trimming keeps a line end out of the setting.
    ScopedAppConf conf({QStringLiteral("UpdatePublicKey=") + QString::fromLatin1(readAll(secret + QStringLiteral(".pub")).trimmed())});

    // Lies inside the served folder, so the server offers it under /rel/ as soon as it is written.
    const QString folder = FServe.filePath(QStringLiteral("rel"));
    writeAll(folder + QStringLiteral("/Brivane"), "program bytes");
    // The blank in the name checks that the tool writes an address which can be fetched, while the
    // file is installed under its plain name.
    writeAll(folder + QStringLiteral("/plugins/pdf render.so"), QByteArray(100000, 'p'));
    const QString head = keys.filePath(QStringLiteral("head.xml"));
    // Its Release of 1 differs from the 3 given on the command line, so the test can see which one
    // wins.
    writeAll(head, "<Update><UpdateID>12</UpdateID><Expert>false</Expert><Release>1</Release>"
                   "<ChangeLog>新的发布</ChangeLog></Update>");
    QProcess release;
    release.start(QStringLiteral(SIGNRELEASE_EXE), {QStringLiteral("release"), secret, folder,
                                                    FServer.Url() + QStringLiteral("/rel/"), QStringLiteral("3"), head});
    ASSERT_TRUE(release.waitForFinished(30000));
    ASSERT_EQ(release.exitCode(), 0) << release.readAllStandardError().toStdString();

    const QString url = FServer.Url() + QStringLiteral("/rel/update.xml");
    {
        TUpdateCore core(ProgramDir());
        const TUpdateCheck check = core.Check(url, false);
        ASSERT_TRUE(check.Allowed) << check.Error.toStdString();
        EXPECT_EQ(check.Release, 3) << "the counter given, not the head's";
        EXPECT_EQ(check.ChangeLog, QStringLiteral("新的发布"));
        // Only the two program files are listed, not the description or the signatures that lie in
        // the same folder.
        EXPECT_EQ(check.Files.size(), 2);
        QString error;
        ASSERT_TRUE(core.Download(check.Files, error)) << error.toStdString();
        EXPECT_EQ(core.Install(check.Files).Installed, 2);
    }
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("Brivane")), "program bytes");
    EXPECT_EQ(readAll(ProgramDir() + QStringLiteral("plugins/pdf render.so")), QByteArray(100000, 'p'));
    EXPECT_EQ(InstalledRelease(ProgramDir()), 3);
    TUpdateCore again(ProgramDir());
    EXPECT_FALSE(again.Check(url, false).Allowed) << "installed files are current";
}

TEST(SignRelease, SignaturesItMakesVerifyWithThePublishedKey)
{
    ASSERT_GE(sodium_init(), 0);
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("release.key"));
    QProcess keygen;
    keygen.start(QStringLiteral(SIGNRELEASE_EXE), {QStringLiteral("keygen"), secret});
    ASSERT_TRUE(keygen.waitForFinished(30000));
    ASSERT_EQ(keygen.exitCode(), 0);
    // Neither the group nor others may read the secret key.
    EXPECT_EQ(QFileInfo(secret).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const QByteArray pk = QByteArray::fromBase64(readAll(secret + QStringLiteral(".pub")).trimmed());
    ASSERT_EQ(pk.size(), crypto_sign_PUBLICKEYBYTES);

    const QString file = dir.filePath(QStringLiteral("Brivane"));
    writeAll(file, "release bytes");
    QProcess sign;
    sign.start(QStringLiteral(SIGNRELEASE_EXE), {QStringLiteral("sign"), secret, file});
    ASSERT_TRUE(sign.waitForFinished(30000));
    ASSERT_EQ(sign.exitCode(), 0);
    const QByteArray sig = readAll(file + QStringLiteral(".sig"));
    ASSERT_EQ(sig.size(), crypto_sign_BYTES);
    const QByteArray bytes = readAll(file);
    // Checked with libsodium directly and not through the updater, so the two programs can't
    // merely agree on a shared mistake. 0 means the signature is valid.
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()),
                                          reinterpret_cast<const unsigned char *>(bytes.constData()),
                                          quint64(bytes.size()), reinterpret_cast<const unsigned char *>(pk.constData())),
              0);

    QProcess again;
    // Same path as before: the tool has to fail, since a new key would make signatures that
    // installed programs, holding the old public key, don't accept.
    again.start(QStringLiteral(SIGNRELEASE_EXE), {QStringLiteral("keygen"), secret});
    ASSERT_TRUE(again.waitForFinished(30000));
    EXPECT_NE(again.exitCode(), 0) << "an existing key is never overwritten";
}

} // namespace
