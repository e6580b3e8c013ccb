/*
 * Drives TWebService's logon against a fake transport and then checks the functions that build the
 * machine code it posts. The fixture hooks FakeService into the service, so a Logon call leaves
 * its address and form fields in the fake and gets the canned answer back; verdict, error text and
 * early-update flag are then read from the service. Settings come from a ScopedAppConf that has to
 * exist before the service does. The machine code tests need no service: they feed fixed digests,
 * processor words, serials, network cards and a made-up disk tree to the single steps.
 */
#include "web/MachineCode.h"
#include "web/WebService.h"
#include "tests/TestSupport.h"
#include "util/SysUtils.h"
#include "util/ykLogging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Anchored at both ends, so one extra character or a lower-case letter fails the match.
const QRegularExpression kMachineCode(QStringLiteral("^[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}-[0-9A-Z]{4}$"));
// Shared by the configuration and the expected token: both sides must sign with the same bytes,
// and the log test searches for this very text.
const QByteArray kKey = QByteArrayLiteral("Zq7-kL2pX");

// The maker's service as far as the logon sees it: remembers what was
// posted and answers with a canned body.
struct FakeService {
    // Read when a post arrives, not when attach runs, so a test may change it between two logons.
    QString answer;
    // Grows with each post, while posted holds the fields of the latest one only.
    QStringList urls;
    QList<TxPostItem> posted;
    // The lambda keeps a pointer to this fake, so the fake must stay alive and in place for as
    // long as the service may post. The first transport is left empty because the logon goes
    // through the second.
    void attach(TWebService &ws)
    {
        ws.SetTransport({}, [this](const QString &url, const TxPostData &data) {
            urls << url;
            posted = data.Items();
            return answer;
        });
    }
    // Gives the first field of that name. A field that was not sent yields a null string, which
    // compares equal to an empty one.
    QString param(const QString &key) const
    {
        for (const TxPostItem &i : posted)
            if (i.Key == key)
                return i.Param;
        return QString();
    }
};

// Reads what was logged since fromByte. The log is UTF-16, so two bytes make one unit and fromByte
// must be even; the callers pass an earlier file size. A log that cannot be opened reads as empty.
QString logTail(qint64 fromByte)
{
    QFile f(Logger().FileName());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(fromByte))
        return QString();
    const QByteArray bytes = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

} // namespace

// Members are built in the order declared: conf comes before ws and goes after it, so the settings
// hold for the service's whole life.
class LogonTest : public ::testing::Test {
protected:
    void SetUp() override { service.attach(ws); }
    // The host ends in a slash here, yet the address expected below has a single one before Api.
    ScopedAppConf conf{{QStringLiteral("WebHost=http://127.0.0.1:9/"), QStringLiteral("LogonKey=") + QString::fromLatin1(kKey)}};
    TWebService ws;
    FakeService service;
};

TEST_F(LogonTest, ResponsesAndTheirVerdicts)
{
    // The expected error is taken from Qt's own parser at run time, so the test does not depend on
    // how Qt words it.
    const QString brokenJson = QStringLiteral("{\"Result\":tru}");
    QJsonParseError parseError{};
    QJsonDocument::fromJson(brokenJson.toUtf8(), &parseError);
    // The rows share one service and their order matters, since preUpdateAfter depends on the rows
    // before. The first sets the flag; the refused and unreadable replies must leave it true, even
    // where they carry PreUpdate false. The last is accepted without naming the flag, which resets
    // it to false.
    struct Case {
        const char *name;
        QString body;
        bool accepted;
        QString error;
        bool preUpdateAfter;
    } cases[] = {
        {"padded, early updates", QStringLiteral("jsonp1702({\"Result\":true,\"PreUpdate\":true});"), true, {}, true},
        {"refused keeps the flag", QStringLiteral("{\"Result\":false,\"Message\":\"机器码已停用\",\"PreUpdate\":false}"),
         false, QStringLiteral("机器码已停用"), true},
        {"no verdict", QStringLiteral("{\"Result\":null,\"Message\":\"忙\"}"), false, {}, true},
        {"missing verdict", QStringLiteral("cb({\"PreUpdate\":false})"), false, {}, true},
        {"HTML error page", QStringLiteral("<html><body>500 Internal Server Error</body></html>"), false,
         QStringLiteral("Response is not json format!"), true},
        {"no answer", QString(), false, QStringLiteral("Response is not json format!"), true},
        {"broken JSON", brokenJson, false, parseError.errorString(), true},
        {"bare, no early updates", QStringLiteral("{\"Result\":true}"), true, {}, false},
    };
    for (const Case &c : cases) {
        service.answer = c.body;
        EXPECT_EQ(ws.Logon(), c.accepted) << c.name;
        // A null or missing Result is refused with an empty error text; the null row's own Message
        // is not passed on.
        EXPECT_EQ(ws.ErrorMsg(), c.error) << c.name;
        EXPECT_EQ(ws.PreUpdate(), c.preUpdateAfter) << c.name;
    }
    EXPECT_EQ(service.urls.first(), QStringLiteral("http://127.0.0.1:9/Api/Logon"));
}

TEST_F(LogonTest, FormBodyFieldsEncodingAndToken)
{
    // This name has 17 characters, so the last two must be cut off before it is sent.
    ws.SetComputerName(QStringLiteral("收银台一二三四五六七八九十甲乙丙丁"));
    service.answer = QStringLiteral("{\"Result\":true}");
    ASSERT_TRUE(ws.Logon());

    QStringList keys;
    for (const TxPostItem &i : service.posted)
        keys << i.Key;
    // Compared as a list, so a changed order or an additional field fails too.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("MachineCode"), QStringLiteral("ComputerName"), QStringLiteral("AppVersion"),
                                 QStringLiteral("Timestamp"), QStringLiteral("Token")}));

    // At most 15 characters, as UTF-8 bytes with lower-case escapes.
    const QString sentName = service.param(QStringLiteral("ComputerName"));
    // Qt writes escapes in upper case, hence toLower. The name holds no Latin letters, so nothing
    // but the escapes changes.
    EXPECT_EQ(sentName, QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("收银台一二三四五六七八九十甲乙")).toLower()));
    EXPECT_TRUE(sentName.startsWith(QLatin1String("%e6%94%b6")));

    const QString code = service.param(QStringLiteral("MachineCode"));
    EXPECT_TRUE(kMachineCode.match(code).hasMatch()) << code.toStdString();
    EXPECT_EQ(service.param(QStringLiteral("AppVersion")), FileVersionText(QCoreApplication::applicationFilePath()));
    const QString timestamp = service.param(QStringLiteral("Timestamp"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{10,}$")).match(timestamp).hasMatch()) << timestamp.toStdString();

    const QString token = service.param(QStringLiteral("Token"));
    // Finds an upper-case digit in either place of an escape: %2B matches, %2b does not. Base64
    // itself has capitals, so the token as a whole cannot be lower-cased.
    EXPECT_FALSE(token.contains(QRegularExpression(QStringLiteral("%[0-9a-f]?[A-F]"))));
    // Recomputed from the posted code and timestamp, which shows that the token covers exactly the
    // values sent beside it.
    const QByteArray expected = LogonToken(code, timestamp, kKey);
    EXPECT_EQ(QByteArray::fromPercentEncoding(token.toLatin1()), expected);
    // A 20-byte digest in base64 takes seven groups of four, the last padded with one equals sign.
    EXPECT_EQ(expected.size(), 28);
    // The service will not change its formula: one token from fixed inputs,
    // computed apart from this code (Python's hmac and base64).
    EXPECT_EQ(LogonToken(QStringLiteral("0A1B2C3D4E5F"), QStringLiteral("1700000000"), kKey),
              QByteArrayLiteral("T28cqxrKQ1hFZZUDjOQG/KCY4kE="));

    // sentName is already escaped, so this match also shows that Data() does not escape it a
    // second time.
    const QString data = ws.PostData().Data();
    EXPECT_TRUE(data.startsWith(QStringLiteral("MachineCode=") + code + QStringLiteral("&ComputerName=") + sentName));
}

TEST_F(LogonTest, RequestAndResponseGoToTheDebugLogWithoutTheKey)
{
    // Taken before the logon, so that only the lines it adds are searched.
    const qint64 before = QFileInfo(Logger().FileName()).size();
    service.answer = QStringLiteral("cb({\"Result\":true})");
    ASSERT_TRUE(ws.Logon());
    const QString log = logTail(before);
    const qsizetype request = log.indexOf(QStringLiteral("Request: http://127.0.0.1:9/Api/Logon"));
    const qsizetype data = log.indexOf(QStringLiteral("Post Data: MachineCode="));
    const qsizetype response = log.indexOf(QStringLiteral("Response: cb({\"Result\":true})"));
    EXPECT_LT(log.indexOf(QString(50, QLatin1Char('='))), request);
    // indexOf gives -1 for missing text. With request known to be at least 0, the two comparisons
    // after it also prove that the data and the response were logged.
    EXPECT_GE(request, 0);
    EXPECT_LT(request, data);
    EXPECT_LT(data, response);
    EXPECT_FALSE(log.contains(QString::fromLatin1(kKey)));
}

TEST_F(LogonTest, TransportErrorIsTheReason)
{
    // Replaces the transport set in SetUp. Logon must catch the exception and hand its text on as
    // the error.
    ws.SetTransport({}, [](const QString &, const TxPostData &) -> QString {
        throw ExHTTPException(QStringLiteral("Couldn't connect to server"));
    });
    EXPECT_FALSE(ws.Logon());
    EXPECT_EQ(ws.ErrorMsg(), QStringLiteral("Couldn't connect to server"));
}

TEST(LogonSettings, WithoutHostOrKeyNothingIsSent)
{
    for (const QStringList &lines : {QStringList{QStringLiteral("WebHost=http://127.0.0.1:9"), QStringLiteral("LogonKey=")},
                                     QStringList{QStringLiteral("WebHost="), QStringLiteral("LogonKey=Zq7-kL2pX")}}) {
        ScopedAppConf conf(lines);
        TWebService ws;
        FakeService service;
        // This reply would be accepted, so a refused logon can only come from the missing setting.
        service.answer = QStringLiteral("{\"Result\":true}");
        service.attach(ws);
        EXPECT_FALSE(ws.Logon()) << lines.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(ws.ErrorMsg().isEmpty());
        EXPECT_TRUE(service.urls.isEmpty());
    }
}

TEST(MachineCode, FoldOfKnownDigests)
{
    // The codes fit a fold in base 36 that starts at the last byte and carries upwards. 0x23 is
    // 35, so Z. FF01 gives 1, then 255 = 7*36+3 gives 3 and carries 7 into the next byte. With all
    // bytes FF, the first gives 3 and each later one 255+7 = 262 = 7*36+10, so A.
    struct Case {
        const char *digest, *code;
    } cases[] = {
        {"00000000000000000000000000000023", "Z000-0000-0000-0000"},
        {"0000000000000000000000000000FF01", "1370-0000-0000-0000"},
        {"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", "3AAA-AAAA-AAAA-AAAA"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FoldDigest(QLatin1String(c.digest)), QLatin1String(c.code)) << c.digest;
}

TEST(MachineCode, Rc4KnownAnswers)
{
    // The cipher text is as long as the plain text: nine letters give nine bytes, or 18 hex
    // digits.
    struct Case {
        const char *key, *plain, *cipherHex;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Rc4(c.key, c.plain).toHex(), QByteArray(c.cipherHex)) << c.key;
}

TEST(MachineCode, ProcessorCodeIgnoresTheCoreAndHasAFallback)
{
    const TCpuIdWords words{0x000306A9, 0x02100800, 0x7FBAE3FF, 0xBFEBFBFF};
    EXPECT_EQ(ProcessorCode(words), QStringLiteral("036A9-000BA-E3FFB-FEBBF"));
    TCpuIdWords otherCore = words;
    // Only the top byte of the second word differs. It tells which core answered, so counting it
    // would change the machine code from run to run.
    otherCore[1] = 0x03100800;
    EXPECT_EQ(ProcessorCode(otherCore), ProcessorCode(words));
    // Without processor words a fixed code of the same shape stands in, so a machine code can
    // still be made.
    EXPECT_EQ(ProcessorCode(std::nullopt), QStringLiteral("34678-BEF34-56789-0ABDE"));
}

TEST(MachineCode, DiskSerialAndNetworkCardTexts)
{
    // Blanks and dashes are dropped, then the text is filled with zeros to 8 characters or cut at
    // 19. The last serial has 23 characters without its dash and loses four.
    struct Serial {
        const char *reported, *text;
    } serials[] = {
        {"  WD-WCC4N1234567 ", "WDWCC4N1234567"},
        {"AB12", "AB120000"},
        {"", "00000000"},
        {"S3Z9NB0K123456X-ABCDEFGH", "S3Z9NB0K123456XABCD"},
    };
    for (const Serial &s : serials)
        EXPECT_EQ(DiskSerialText(QLatin1String(s.reported)), QLatin1String(s.text)) << s.reported;

    const TNetCard veth{QStringLiteral("veth1"), false, true, QStringLiteral("02-42-AC-11-00-02")};
    const TNetCard eth{QStringLiteral("enp3s0"), true, false, QStringLiteral("00-1B-21-3A-4F-5C")};
    const TNetCard bridge{QStringLiteral("br0"), false, false, QStringLiteral("52-54-00-12-34-56")};
    // A card with the first flag set wins wherever it stands in the list, then one with the second
    // flag; with neither, the first card counts. An empty list gives a fixed address.
    EXPECT_EQ(NetCardAddress({veth, eth}), eth.Address);
    EXPECT_EQ(NetCardAddress({bridge, veth}), veth.Address);
    EXPECT_EQ(NetCardAddress({bridge, TNetCard{QStringLiteral("br1"), false, false, QStringLiteral("x")}}), bridge.Address);
    EXPECT_EQ(NetCardAddress({}), QStringLiteral("AB-68-CD-EF-78-51"));
}

TEST(MachineCode, DiskSerialOfTheFirstFixedDisk)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Creates the parent folders as well and reports a short write as failure, so the ASSERT
    // around it stops the test on a half-built tree.
    auto put = [&](const QString &rel, const QByteArray &text) {
        const QString path = root.filePath(rel);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    // Lays out a disk as the reader expects it: a device folder, plus removable and dev, each
    // ending in a line feed that must not reach the result.
    auto disk = [&](const QString &name, const QByteArray &removable, const QByteArray &dev) {
        return QDir().mkpath(root.filePath(QStringLiteral("block/%1/device").arg(name))) &&
               put(QStringLiteral("block/%1/removable").arg(name), removable + '\n') &&
               put(QStringLiteral("block/%1/dev").arg(name), dev + '\n');
    };
    const QString block = root.filePath(QStringLiteral("block"));
    const QString udev = root.filePath(QStringLiteral("udev"));

    ASSERT_TRUE(QDir().mkpath(block));
    EXPECT_EQ(ReadDiskSerial(block, udev), QString());

    // Loop devices, removable sticks and devices without hardware behind
    // them do not count; a SATA disk's serial comes from udev.
    ASSERT_TRUE(disk(QStringLiteral("loop0"), "0", "7:0") && put(QStringLiteral("block/loop0/device/serial"), "LOOP\n"));
    // This stick has a readable serial and sorts before sdb, so only the 1 in removable rules it
    // out.
    ASSERT_TRUE(disk(QStringLiteral("sda"), "1", "8:0") && put(QStringLiteral("block/sda/device/serial"), "USBSTICK\n"));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("block/ram0"))));
    // sdb has no serial file of its own. Its device number 8:16 leads to the udev entry b8:16,
    // where the short serial is taken and not the longer ID_SERIAL.
    ASSERT_TRUE(disk(QStringLiteral("sdb"), "0", "8:16"));
    ASSERT_TRUE(put(QStringLiteral("udev/b8:16"), "S:disk/by-id/ata-WDC\nE:ID_SERIAL=WDC_WD10-WCC4N1234567\nE:ID_SERIAL_SHORT=WD-WCC4N1234567\n"));
    EXPECT_EQ(ReadDiskSerial(block, udev), QStringLiteral("WD-WCC4N1234567"));

    // Virtio disks show it beside the device; the first disk decides.
    ASSERT_TRUE(disk(QStringLiteral("sd0"), "0", "8:32") && put(QStringLiteral("block/sd0/serial"), "1056633829558954\n"));
    // sd0 was created last but sorts before sdb, so the order of names decides, not the order of
    // creation.
    EXPECT_EQ(ReadDiskSerial(block, udev), QStringLiteral("1056633829558954"));
}

TEST(MachineCode, CodesOfDifferentMachinesDiffer)
{
    const QString cpuA = ProcessorCode(TCpuIdWords{0x000306A9, 0x02100800, 0x7FBAE3FF, 0xBFEBFBFF});
    const QString cpuB = ProcessorCode(TCpuIdWords{0x000906EA, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF});
    const QString disk = DiskSerialText(QStringLiteral("WD-WCC4N1234567"));
    const QString a = MachineCodeOf(cpuA, disk);
    EXPECT_TRUE(kMachineCode.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(MachineCodeOf(cpuB, disk), a);
    // The second argument may also be a network card's address, and it counts towards the code
    // just as a disk serial does.
    EXPECT_NE(MachineCodeOf(cpuA, QStringLiteral("00-1B-21-3A-4F-5C")), a);
    EXPECT_EQ(MachineCodeOf(cpuA, disk), a);

    // Runs on the real hardware, so only the shape and a repeatable result can be checked.
    const QString own = GetMachineCode();
    EXPECT_TRUE(kMachineCode.match(own).hasMatch()) << own.toStdString();
    EXPECT_EQ(GetMachineCode(), own);
}
