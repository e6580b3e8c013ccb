/*
 * Follows an update description from its XML text to the notifications posted for it.
 * TUpdateHelper reads the description and compares its files with those in a temporary program
 * folder; RunUpdateCheck fetches it through a replaceable Get, fills a TUpdateItem and posts
 * codes, which NotifySink collects once take() delivers them. Forced versions also need a
 * signature, so the check fixture makes a key pair and puts the public half into the settings
 * before a check runs. Further tests cover the same check on the service's thread, the addresses
 * built from WebHost, the conditions for upgrading in place, and the nesting bound on logon
 * replies.
 */
#include "web/UpdateHelper.h"
#include "web/WebHost.h"
#include "web/WebService.h"
#include "tests/TestSupport.h"
#include "util/DocumentBounds.h"
#include "util/EventNotify.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <unistd.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <optional>

namespace {

// The description's address of this test process: the tests of other
// processes write to the same Debug.log at the same time, and each check's
// lines name the address they are about.
QString CheckUrl()
{
    return QStringLiteral("http://127.0.0.1:9/update/%1/update.xml").arg(QCoreApplication::applicationPid());
}


// Stands in for the main window as the receiver of posted notifications.
class NotifySink : public QObject {
public:
    // Target registration is shared by the whole process, so one sink at a time. The destructor
    // clears it, or later notifications would go to a dead object.
    NotifySink() { EventNotify().SetTarget(this); }
    ~NotifySink() override { EventNotify().SetTarget(nullptr); }
    QList<int> codes;
    // No event loop runs in these tests, so posted notifications wait until they are delivered
    // here. The list is emptied on the way out, which lets the next check start from nothing.
    QList<int> take()
    {
        QCoreApplication::sendPostedEvents(this);
        return std::exchange(codes, {});
    }
    bool event(QEvent *e) override
    {
        // The type must be compared before the cast below; an event of another kind is left to
        // QObject.
        if (e->type() != TNotifyEvent::EventType())
            return QObject::event(e);
        codes.append(static_cast<TNotifyEvent *>(e)->Code());
        return true;
    }
};

// Builds a notice with the fixed ID 7, which the tests look for. Popup and Expire go in unchecked,
// so a caller can pass malformed values on purpose.
QString notifyXml(const QString &expire, const QString &popup = QStringLiteral("true"))
{
    return QStringLiteral("<Notifies><Notify><ID>7</ID><Title>春节放假</Title><Url>http://h/n</Url>"
                          "<Popup>%1</Popup><Expire>%2</Expire></Notify></Notifies>")
        .arg(popup, expire);
}

// notifies and files are inserted as raw XML: pass whole elements, or nothing to leave the part
// out. The arguments are filled in by placeholder number, not in the order of the parameters.
QString description(const QString &notifies, const QString &forceVersion, const QString &files)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><Update><UpdateID>U-42</UpdateID>"
                          "<Expert>false</Expert><Files>%1</Files><ForceVersion>%2</ForceVersion>%3</Update>")
        .arg(files, forceVersion, notifies);
}

// The path is used twice, as the relative path and as the end of the download address, so a test
// can work out the address it should get back.
QString fileXml(const QString &path, const QString &version)
{
    return QStringLiteral("<File><RelativePath>%1</RelativePath><Version>%2</Version><DownUrl>http://h/%1</DownUrl></File>")
        .arg(path, version);
}

// Writes one byte and sets the modification time. The chain stops at the first step that fails and
// returns false.
bool touch(const QString &path, const QDateTime &written)
{
    QFile f(path);
    // Flushed first: the write would otherwise stamp the file after us.
    return f.open(QIODevice::WriteOnly) && f.write("x") == 1 && f.flush() &&
           f.setFileTime(written, QFileDevice::FileModificationTime);
}

} // namespace

TEST(UpdateVersion, ComparesNumberByNumber)
{
    // Parts compare as numbers from the left. 1.10 is above 1.9 because 10 > 9, though as text it
    // would sort below; in 2011.06.01 the 6 against 5 decides before the days are looked at. Equal
    // versions are not newer, and an empty one is not above 0.0.0000.
    struct Case {
        const char *a, *b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2.0035", "1.2.0035", false},
        {"1.2.0036", "1.2.0035", true},
        {"2.0.0000", "1.99.9999", true},
        {"2011.06.01", "2011.05.31", true},
        {"0.0.0001", "0.0.0000", true},
        {"", "0.0.0000", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsNewerVersion(QLatin1String(c.a), QLatin1String(c.b)), c.newer) << c.a << " vs " << c.b;
}

// Provides a program folder with one file dated 31 May 2011. Against it 2011.06.01 is newer and
// 2011.05.31 is current, and the tests below build on these two dates.
class UpdateHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The helper is given the folder with its closing slash.
        exeDir = dir.path() + QLatin1Char('/');
        // Files without a version record compare by their last-write date.
        ASSERT_TRUE(touch(exeDir + QStringLiteral("Brivane.dat"), QDateTime(QDate(2011, 5, 31), QTime(12, 0))));
    }
    QTemporaryDir dir;
    QString exeDir;
};

TEST_F(UpdateHelperTest, NewFilesByDateAndMissingSubFolder)
{
    // One entry is a day newer than the file on disk and one has the same date. The third does not
    // exist on disk, so it counts as new even at version 0.0.0001.
    const TUpdateHelper helper(description({}, {},
                                           fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.06.01")) +
                                               fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.05.31")) +
                                               fileXml(QStringLiteral("plugins/Tb.dat"), QStringLiteral("0.0.0001"))),
                               exeDir);
    // The entry put in beforehand must be gone afterwards: GetNewFiles replaces the list and does
    // not add to it.
    QStringList files{QStringLiteral("left over")};
    helper.GetNewFiles(files);
    EXPECT_EQ(files, (QStringList{QStringLiteral("Brivane.dat=http://h/Brivane.dat"),
                                  QStringLiteral("plugins/Tb.dat=http://h/plugins/Tb.dat")}));
}

TEST_F(UpdateHelperTest, InfoNeedsANoticeAndNewFilesForTheUpdate)
{
    const QString newer = fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.06.01"));
    const QString current = fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.05.31"));
    const QString notice = notifyXml(QStringLiteral("2026-03-11 08:30:00"));

    const TUpdateItem full = TUpdateHelper(description(notice, QStringLiteral("1.0.0002"), newer), exeDir).GetInfo();
    EXPECT_EQ(full.NotifyID, 7);
    EXPECT_EQ(full.NotifyTitle, QStringLiteral("春节放假"));
    EXPECT_EQ(full.NotifyUrl, QStringLiteral("http://h/n"));
    EXPECT_TRUE(full.Popup);
    EXPECT_EQ(full.Expire, QDateTime(QDate(2026, 3, 11), QTime(8, 30)));
    EXPECT_EQ(full.ForceVersion, QStringLiteral("1.0.0002"));
    EXPECT_EQ(full.UpdateID, QStringLiteral("U-42"));

    // With no newer file the UpdateID stays empty, but the notice and the forced version are still
    // reported.
    const TUpdateItem allCurrent =
        TUpdateHelper(description(notice, QStringLiteral("1.0.0002"), current), exeDir).GetInfo();
    EXPECT_EQ(allCurrent.NotifyID, 7);
    EXPECT_EQ(allCurrent.ForceVersion, QStringLiteral("1.0.0002"));
    EXPECT_TRUE(allCurrent.UpdateID.isEmpty());

    // Without a notice nothing at all is announced.
    for (const QString &notifies : {QString(), QStringLiteral("<Notifies/>")}) {
        // The version is far ahead and a newer file is listed, so only the missing notice can
        // explain the empty record.
        const TUpdateItem none = TUpdateHelper(description(notifies, QStringLiteral("9.0.0000"), newer), exeDir).GetInfo();
        EXPECT_EQ(none.NotifyID, 0);
        EXPECT_TRUE(none.ForceVersion.isEmpty());
        EXPECT_TRUE(none.UpdateID.isEmpty());
    }
}

TEST_F(UpdateHelperTest, BadNoticeIsAnError)
{
    // Each row spoils one field: Expire, ID or Popup is missing in the first three, and ID, Popup
    // or Expire is unreadable in the last three.
    const char *const notices[] = {
        "<Notifies><Notify><ID>7</ID><Popup>true</Popup></Notify></Notifies>",
        "<Notifies><Notify><Popup>true</Popup><Expire>2026-03-11</Expire></Notify></Notifies>",
        "<Notifies><Notify><ID>7</ID><Expire>2026-03-11</Expire></Notify></Notifies>",
        "<Notifies><Notify><ID>seven</ID><Popup>true</Popup><Expire>2026-03-11</Expire></Notify></Notifies>",
        "<Notifies><Notify><ID>7</ID><Popup>maybe</Popup><Expire>2026-03-11</Expire></Notify></Notifies>",
        "<Notifies><Notify><ID>7</ID><Popup>1</Popup><Expire>next week</Expire></Notify></Notifies>",
    };
    for (const char *n : notices)
        EXPECT_THROW(TUpdateHelper(description(QLatin1String(n), {}, {}), exeDir).GetInfo(), EConvertError) << n;
}

TEST_F(UpdateHelperTest, TextsAndExpertFlag)
{
    const TUpdateHelper helper(QStringLiteral("<Update><ChangeLog>\n  修正打印偏移\n新增模板\n  </ChangeLog>"
                                              "<UpdatedExec>Brivane</UpdatedExec><DownloadUrl>http://h/setup</DownloadUrl>"
                                              "<Expert>TRUE</Expert></Update>"),
                               exeDir);
    // Blanks and line feeds around the text are trimmed, and the line feed inside it becomes CR
    // LF.
    EXPECT_EQ(helper.ChangeLog(), QStringLiteral("修正打印偏移\r\n新增模板"));
    EXPECT_EQ(helper.UpdatedExec(), QStringLiteral("Brivane"));
    EXPECT_EQ(helper.DownloadUrl(), QStringLiteral("http://h/setup"));
    EXPECT_TRUE(helper.ExpertUser());

    EXPECT_FALSE(TUpdateHelper(QStringLiteral("<Update><Expert>0</Expert></Update>"), exeDir).ExpertUser());
    // A missing, blank or unknown value is an error, not a silent false. TRUE above shows that
    // case does not matter.
    for (const char *xml : {"<Update/>", "<Update><Expert> </Expert></Update>", "<Update><Expert>yes</Expert></Update>"})
        EXPECT_THROW(TUpdateHelper(QLatin1String(xml), exeDir).ExpertUser(), EConvertError) << xml;
}

TEST_F(UpdateHelperTest, TextThatDoesNotParseIsAnEmptyDescription)
{
    // The constructor does not throw on this text. The object then answers like an empty
    // description, so ExpertUser throws for want of its element.
    const TUpdateHelper helper(QStringLiteral("<html><body>502 Bad Gateway"), exeDir);
    QStringList files;
    helper.GetNewFiles(files);
    EXPECT_TRUE(files.isEmpty());
    const TUpdateItem item = helper.GetInfo();
    EXPECT_EQ(item.NotifyID, 0);
    EXPECT_TRUE(item.UpdateID.isEmpty());
    EXPECT_THROW(helper.ExpertUser(), EConvertError);
}

// 100,000 levels took the parser 15 s and 300,000 over 200 s; a
// description is refused at the bound before the tree is built.
TEST_F(UpdateHelperTest, DescriptionsNestedPastTheBoundAreRefused)
{
    const QString files = fileXml(QStringLiteral("plugins/Tb.dat"), QStringLiteral("0.0.0001"));
    const auto nestedIn = [&](int depth) {
        // The Update element and its Files are two of the levels.
        const QString deep = QStringLiteral("<a>").repeated(depth - 2) + QStringLiteral("</a>").repeated(depth - 2);
        return description(QString(), QString(), files + deep);
    };
    struct Case {
        int depth;
        bool read;
    };
    // Tests both sides of the bound: the exact depth is read, one level more is refused. The last
    // case would run for minutes if the tree were built first.
    for (const Case c : {Case{kMaxDocumentDepth, true}, Case{kMaxDocumentDepth + 1, false}, Case{300000, false}}) {
        SCOPED_TRACE(c.depth);
        const TUpdateHelper helper(nestedIn(c.depth), exeDir);
        QStringList found;
        helper.GetNewFiles(found);
        // The plugin is not in the folder, so a description that was read yields one file and a
        // refused one yields none.
        EXPECT_EQ(found.size(), c.read ? 1 : 0);
        EXPECT_EQ(helper.LoadError(), c.read ? QString() : DocumentTooDeepMessage());
    }
}

// Adds what a whole check needs: a fresh key pair, settings that name its public key, a fake
// server and a sink for the codes. Tests call check() and compare the codes it returns, then look
// at item and requested for the details.
class UpdateCheckTest : public UpdateHelperTest {
protected:
    void SetUp() override
    {
        // Has to be called by hand, since this override hides the base fixture's; without it
        // exeDir would be empty.
        UpdateHelperTest::SetUp();
        // sodium_init returns 1 when the library is already set up, which happens from the second
        // test on, so anything but a negative value is good.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk, sk);
        // Held by pointer because the settings line can only be written once the key pair exists.
        conf = std::make_unique<ScopedAppConf>(QStringList{keyLine(pk)});
    }
    // The setting holds the raw 32 key bytes in base64.
    static QString keyLine(const unsigned char *publicKey)
    {
        return QStringLiteral("UpdatePublicKey=")
            + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(publicKey), crypto_sign_PUBLICKEYBYTES).toBase64());
    }
    // Gives the bare 64-byte signature without the message. It covers exact bytes, so even one
    // added blank calls for another signature.
    static QByteArray sign(const QByteArray &bytes, const unsigned char *secretKey)
    {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(bytes.constData()),
                             quint64(bytes.size()), secretKey);
        return QByteArray(reinterpret_cast<const char *>(sig), sizeof sig);
    }
    // A server that answers the description with body and its signature
    // with signature, by default the body signed with the configured key.
    std::function<QByteArray(const QString &, qint64)> server(const QString &body,
                                                              std::optional<QByteArray> signature = std::nullopt)
    {
        // Converted once, so that the signature covers the very bytes that are served.
        const QByteArray bytes = body.toUtf8();
        // No value means a correct signature is made here; an empty array is a value and stands
        // for a server that has none.
        const QByteArray sig = signature ? *signature : sign(bytes, sk);
        // The answers are copied into the function but the fixture is not, so it must not be
        // called after the fixture is gone.
        return [this, bytes, sig](const QString &url, qint64 maxBytes) {
            requested << url;
            const QByteArray answer = url.endsWith(QLatin1String(".sig")) ? sig : bytes;
            // An answer over the caller's limit comes back empty, so the check sees it as no
            // answer at all.
            return answer.size() <= maxBytes ? answer : QByteArray();
        };
    }
    // Runs the check against server(body, signature).
    QList<int> check(const QString &body, std::optional<QByteArray> signature = std::nullopt)
    {
        // The cases are written against these values: 1.0.0001 is running and today is 10 March
        // 2026. A notice must therefore expire on 11 March or later, and a forced version must be
        // at least 1.0.0002 to count.
        TUpdateCheckEnv env;
        env.Url = CheckUrl();
        env.Get = server(body, signature);
        env.RunningVersion = QStringLiteral("1.0.0001");
        env.ExeDir = exeDir;
        env.Today = QDate(2026, 3, 10);
        // Runs on the calling thread, so when it returns the codes are posted and take() can
        // collect them.
        RunUpdateCheck(item, env);
        return sink.take();
    }
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::unique_ptr<ScopedAppConf> conf;
    NotifySink sink;
    // Refilled by each check, so after a loop it shows the last case only.
    TUpdateItem item;
    // Grows over all checks of a test, signature requests included.
    QStringList requested;
};

namespace {

// The Debug.log lines about this process's check written from byte
// fromByte on.
QStringList logLinesFrom(qint64 fromByte)
{
    // A log that cannot be opened gives an empty list. fromByte is an earlier file size, which
    // keeps the read aligned to whole UTF-16 units.
    QFile f(Logger().FileName());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(fromByte))
        return {};
    const QByteArray bytes = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2)
        .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)
        .filter(CheckUrl());
}

} // namespace

TEST_F(UpdateCheckTest, CodesFollowNoticeForcedVersionAndFiles)
{
    const QString tomorrow = notifyXml(QStringLiteral("2026-03-11 00:00:00"));
    // Ends one second before midnight, yet counts as over: the check compares dates, not times.
    // Such a notice still lets the forced version and the file offer through.
    const QString endsToday = notifyXml(QStringLiteral("2026-03-10 23:59:59"));
    const QString newer = fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.06.01"));
    const QString current = fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.05.31"));
    // The rows vary one condition at a time against running version 1.0.0001 and the file dated 31
    // May 2011. Where several codes are due, their order counts too. A broken notice suppresses
    // everything, although the version and the file in those rows would qualify.
    struct Case {
        const char *name;
        QString body;
        QList<int> codes;
    } cases[] = {
        {"notice expiring tomorrow is shown today", description(tomorrow, {}, current), {ncNotice}},
        {"notice expiring today is not", description(endsToday, {}, current), {}},
        {"forced version equal to the running one", description(endsToday, QStringLiteral("1.0.0001"), current), {}},
        {"forced version one build higher", description(endsToday, QStringLiteral("1.0.0002"), current), {ncOutdated}},
        {"newer file", description(endsToday, {}, newer), {ncUpdateOffer}},
        {"all three, in order", description(tomorrow, QStringLiteral("1.0.0002"), newer),
         {ncNotice, ncOutdated, ncUpdateOffer}},
        {"no notice announces nothing", description({}, QStringLiteral("1.0.0002"), newer), {}},
        {"notice without Expire", description(QStringLiteral("<Notifies><Notify><ID>7</ID><Popup>1</Popup></Notify></Notifies>"),
                                               QStringLiteral("1.0.0002"), newer), {}},
        {"notice with a bad Popup", description(notifyXml(QStringLiteral("2026-03-11"), QStringLiteral("maybe")),
                                                QStringLiteral("1.0.0002"), newer), {}},
        {"description that does not parse", QStringLiteral("<Update><Notifies>"), {}},
        {"empty body", QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(check(c.body), c.codes) << c.name;
    // The description is asked for first; a signature is fetched after it, if at all.
    EXPECT_EQ(requested.first(), CheckUrl());
}

// Only the forced version locks the address book, so only it waits for
// the maker's signature; the notice and the offer stand either way.
TEST_F(UpdateCheckTest, AForcedVersionIsTakenOnlyFromASignedDescription)
{
    const QString body = description(notifyXml(QStringLiteral("2026-03-11 00:00:00")), QStringLiteral("1.0.0002"),
                                     fileXml(QStringLiteral("Brivane.dat"), QStringLiteral("2011.06.01")));
    // A second, equally valid pair, so that a well-formed signature by the wrong key can be
    // tested.
    unsigned char otherPk[crypto_sign_PUBLICKEYBYTES];
    unsigned char otherSk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(otherPk, otherSk);
    const QByteArray good = sign(body.toUtf8(), sk);
    QByteArray flipped = good;
    // Flips the lowest bit of one byte. The length stays at 64, so only the verification itself
    // can notice it.
    flipped[10] = char(flipped[10] ^ 0x01);
    // A row passes through the same check with its own signature and, if given, its own settings.
    // because holds a piece of the reason expected in the log.
    struct Case {
        const char *name;
        std::optional<QByteArray> signature;
        QStringList conf;     // Brivane.conf for the case; empty keeps the fixture's key
        const char *because; // in the log line; nullptr when the version is taken
    };
    // The refusals fall into three groups. A length other than 64 bytes (0, 63 or 65) counts as no
    // valid signature, the right length with the wrong content as a mismatch, and an absent or
    // malformed key is reported by the name of its setting, even though the signature itself is
    // good.
    const QList<Case> cases = {
        {"signed with the configured key", good, {}, nullptr},
        {"no signature", QByteArray(), {}, "缺少有效签名"},
        {"a short signature", good.left(63), {}, "缺少有效签名"},
        {"a longer one", good + QByteArray(1, '\0'), {}, "缺少有效签名"},
        {"another key's", sign(body.toUtf8(), otherSk), {}, "签名不符"},
        {"one bit changed", flipped, {}, "签名不符"},
        {"the signature of other bytes", sign(body.toUtf8() + ' ', sk), {}, "签名不符"},
        {"no key configured", good, {QStringLiteral("WebHost=http://127.0.0.1:9/")}, "UpdatePublicKey"},
        {"a malformed key", good, {QStringLiteral("UpdatePublicKey=bm90IGEga2V5")}, "UpdatePublicKey"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass of the loop, so a row's settings do not reach the next row.
        std::optional<ScopedAppConf> caseConf;
        if (!c.conf.isEmpty())
            caseConf.emplace(c.conf);
        // Measured anew for each row, so that lines logged for earlier rows are not counted again.
        const qint64 before = QFileInfo(Logger().FileName()).size();
        const QList<int> codes = check(body, c.signature);
        const QStringList lines = logLinesFrom(before);
        // A version that is taken brings all three codes and leaves no line in the log.
        if (!c.because) {
            EXPECT_EQ(codes, (QList<int>{ncNotice, ncOutdated, ncUpdateOffer}));
            EXPECT_EQ(item.ForceVersion, QStringLiteral("1.0.0002"));
            EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        EXPECT_EQ(codes, (QList<int>{ncNotice, ncUpdateOffer}));
        // Only the forced version is taken out of the record; the notice and the update stay as
        // they were read.
        EXPECT_TRUE(item.ForceVersion.isEmpty());
        EXPECT_EQ(item.NotifyID, 7);
        EXPECT_EQ(item.UpdateID, QStringLiteral("U-42"));
        // One line per refusal, and it must name the version that was refused as well as the
        // reason.
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("1.0.0002"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("未签名"))) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.because))) << lines[0].toStdString();
    }
}

// Without a forced version nothing needs the signature: an unsigned
// description asks nothing more of the server and writes nothing.
TEST_F(UpdateCheckTest, WithoutAForcedVersionTheSignatureIsNotFetched)
{
    const qint64 before = QFileInfo(Logger().FileName()).size();
    // The description does name a version, but the one already running, which forces nothing. The
    // empty signature would be refused if the check asked for it.
    EXPECT_EQ(check(description(notifyXml(QStringLiteral("2026-03-11 00:00:00")), QStringLiteral("1.0.0001"), {}),
                    QByteArray()),
              QList<int>{ncNotice});
    // A single address in the list proves that no request for the signature was made.
    EXPECT_EQ(requested, QStringList{CheckUrl()});
    EXPECT_TRUE(logLinesFrom(before).isEmpty());
}

TEST_F(UpdateCheckTest, RecordIsFilledBeforeTheCodeAndClearedByAFailedCheck)
{
    // An Expire without a time of day is accepted as well.
    ASSERT_EQ(check(description(notifyXml(QStringLiteral("2026-03-12")), {}, {})), QList<int>{ncNotice});
    EXPECT_EQ(item.NotifyID, 7);
    EXPECT_EQ(item.NotifyTitle, QStringLiteral("春节放假"));

    // An empty answer clears what the previous check had filled in, so an old notice cannot be
    // shown after a failure.
    check(QString());
    EXPECT_EQ(item.NotifyID, 0);
    EXPECT_TRUE(item.NotifyTitle.isEmpty());
}

TEST_F(UpdateCheckTest, ThrowingTransportEndsQuietly)
{
    TUpdateCheckEnv env;
    env.Url = QStringLiteral("ftp://h/update/update.xml");
    // The exception must end inside RunUpdateCheck; if it came through, this test would fail
    // before it reached the sink.
    env.Get = [](const QString &, qint64) -> QByteArray { throw EykError(QStringLiteral("Invalid url")); };
    RunUpdateCheck(item, env);
    EXPECT_TRUE(sink.take().isEmpty());
}

TEST_F(UpdateCheckTest, WebServiceRunsTheCheckOnItsOwnThread)
{
    // Written on the check's thread and read here only after WaitForNotify has returned, so the
    // two do not race.
    Qt::HANDLE checkThread = nullptr;
    TUpdateCheckEnv env;
    env.Url = QStringLiteral("http://127.0.0.1:9/update/update.xml");
    // Today is not set in this environment, so the expiry date and the forced version are far
    // enough ahead to count on whatever day the test runs.
    const auto answer = server(description(notifyXml(QStringLiteral("2099-01-01")), QStringLiteral("999.0.0000"), {}));
    env.Get = [&](const QString &url, qint64 maxBytes) {
        checkThread = QThread::currentThreadId();
        return answer(url, maxBytes);
    };
    env.ExeDir = exeDir;
    env.RunningVersion = QStringLiteral("1.0.0001");
    {
        TWebService service;
        // Must come before GetNotify, which starts the check with this environment.
        service.SetCheckEnv(env);
        service.GetNotify(&item);
        // Without this wait the answer function, the record and the flag above could still be in
        // use while the test reads them.
        service.WaitForNotify();
    }
    // Shows that Get was called at all; otherwise the comparison with this thread would pass on
    // the null value.
    EXPECT_NE(checkThread, nullptr);
    EXPECT_NE(checkThread, QThread::currentThreadId());
    // The codes were posted from the other thread but are delivered here, by take(). The
    // description lists no files, so there is no offer.
    EXPECT_EQ(sink.take(), (QList<int>{ncNotice, ncOutdated}));
    EXPECT_EQ(item.NotifyID, 7);
}

TEST(WebHost, EveryAddressLivesUnderTheSetting)
{
    // Blanks around the host and a closing slash are dropped, so joining a path gives one slash.
    // An empty setting and an absent line both mean no host.
    struct Case {
        const char *line;
        const char *base;
    } cases[] = {
        {"WebHost=http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"WebHost=  https://example.com  ", "https://example.com"},
        {"WebHost=", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        ScopedAppConf conf({QLatin1String(c.line)});
        const QString base = QLatin1String(c.base);
        // Without a host an address must be empty as a whole, not a bare path such as /publish.
        auto under = [&](const char *path) { return base.isEmpty() ? QString() : base + QLatin1String(path); };
        EXPECT_EQ(WebHostUrl(), base) << c.line;
        EXPECT_EQ(UpdateXmlUrl(), under("/update/update.xml")) << c.line;
        EXPECT_EQ(LogonUrl(), under("/Api/Logon")) << c.line;
        EXPECT_EQ(HomePageUrl(), under("/")) << c.line;
        EXPECT_EQ(TemplateRequestUrl(), under("/template")) << c.line;
        EXPECT_EQ(PublishUrl(), under("/publish")) << c.line;
    }
}

TEST(WebHost, WithoutItTheServiceStartsNoCheck)
{
    ScopedAppConf conf({QStringLiteral("WebHost=")});
    NotifySink sink;
    TUpdateItem item;
    // A marker value: a check that ran would clear or overwrite it.
    item.NotifyID = 3;
    TWebService service;
    service.GetNotify(&item);
    service.WaitForNotify();
    EXPECT_EQ(item.NotifyID, 3); // untouched: no thread ran
    EXPECT_TRUE(sink.take().isEmpty());
}

TEST(UpdateInPlace, BlockedByAPackagesFolderAnUnwritableFolderOrNoKey)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString own = dir.path() + QLatin1Char('/');
    // Only the form of the key matters here: 32 bytes in base64. The same letter 31 times is
    // refused further down.
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    {
        ScopedAppConf conf({QStringLiteral("UpdatePublicKey=") + key});
        // An empty text means that nothing stands in the way: the folder is writable and the key
        // is well formed.
        EXPECT_EQ(InPlaceUpdateBlocked(own), QString());
        // Builds the layout of an installed package inside the temporary folder, with the program
        // in usr/bin beside its lib and share folders. That folder is writable too, so the refusal
        // must come from the layout.
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/usr/lib/brivane")));
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/usr/share/brivane")));
        ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/usr/bin")));
        QFile program(dir.path() + QStringLiteral("/usr/bin/brivane"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.close();
        EXPECT_FALSE(InPlaceUpdateBlocked(dir.path() + QStringLiteral("/usr/lib/brivane/")).isEmpty());
        // Root may write regardless of the permission bits, so this part would fail when the tests
        // run as root.
        if (geteuid() != 0) {
            ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
            EXPECT_EQ(InPlaceUpdateBlocked(own), QStringLiteral("程序目录不可写，无法升级。"));
            // Write permission has to come back, or the key cases below would meet a locked folder
            // and the temporary folder could not be removed.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }
    // An empty key, one that is not base64 and one a byte short. The folder is fine in all three,
    // so the message must name the setting.
    for (const QString &bad : {QString(), QStringLiteral("not base64!"), QString::fromLatin1(QByteArray(31, 'k').toBase64())}) {
        ScopedAppConf conf({QStringLiteral("UpdatePublicKey=") + bad});
        EXPECT_TRUE(InPlaceUpdateBlocked(own).contains(QStringLiteral("UpdatePublicKey"))) << bad.toStdString();
    }
}

TEST(UpdateInPlace, OnlyAWebAddressIsOfferedForDownload)
{
    EXPECT_EQ(SafeDownloadUrl(QStringLiteral(" https://example.com/a.deb ")), QStringLiteral("https://example.com/a.deb"));
    // Refused are other schemes, an address without a host, and one that is too long at 20 + 2100
    // characters. The result is then empty, not a shortened address.
    for (const QString &bad : {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                               QStringLiteral("https://"), QStringLiteral("https://example.com/") + QString(2100, QLatin1Char('a'))})
        EXPECT_EQ(SafeDownloadUrl(bad), QString()) << bad.left(40).toStdString();
}

// Sets the reply and calls the parser directly, so a nesting test needs neither a transport nor
// any settings.
struct TWebServiceProbe {
    static bool ReadResponse(TWebService &service, const QString &reply)
    {
        service.FResponse = reply;
        return service.readResponse();
    }
};

// The logon reply is measured before it is parsed.
TEST(WebServiceReply, RepliesNestedPastTheBoundAreRefused)
{
    const auto nested = [](int depth) {
        // The outer object is one level, so depth - 1 arrays make up the rest: depth 3 gives
        // {"Result":true,"x":[[]]}. Result is true, so a reply that gets parsed is accepted.
        return QStringLiteral("{\"Result\":true,\"x\":") + QStringLiteral("[").repeated(depth - 1) +
               QStringLiteral("]").repeated(depth - 1) + QStringLiteral("}");
    };
    for (const int depth : {kMaxDocumentDepth, kMaxDocumentDepth + 1, 1000000}) {
        SCOPED_TRACE(depth);
        TWebService service;
        const bool read = TWebServiceProbe::ReadResponse(service, nested(depth));
        EXPECT_EQ(read, depth <= kMaxDocumentDepth);
        // The error is the same text that a too deeply nested update description gives.
        EXPECT_EQ(service.ErrorMsg(), read ? QString() : DocumentTooDeepMessage());
    }
}
