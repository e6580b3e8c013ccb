#include "tests/TestSupport.h"
#include "util/AppConf.h"
#include "util/InstallLayout.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <cmath>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

TEST(FileVersionText, VersionRecordMissingFileAndPlainFile)
{
    EXPECT_EQ(FileVersionText(QStringLiteral(VERSIONED_FIXTURE)), QStringLiteral("1.2.0031"));
    EXPECT_EQ(FileVersionText(TestHomeDir() + QStringLiteral("/no-such-file")), QStringLiteral("0.0.0000"));

    const QString plain = TestHomeDir() + QStringLiteral("/plain.txt");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program");
    f.close();
    // Half an hour before midnight in local time: in a zone west of UTC, a date taken in UTC would
    // read 2021.03.08.
    const QDateTime when(QDate(2021, 3, 7), QTime(23, 30));
    // The first close() has already flushed the text, so no late write can renew the modification
    // time set here. ReadWrite keeps the contents, which WriteOnly would truncate.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    f.close();
    EXPECT_EQ(FileVersionText(plain), QStringLiteral("2021.03.07"));
}

TEST(Shortcut, CaptionAndEmptyTarget)
{
    const QString desktop = ShellFolderPath(ShellFolderKind::Desktop);
    ASSERT_FALSE(desktop.isEmpty());
    EXPECT_TRUE(CreateShortcut(QStringLiteral("/usr/bin/true"), QStringLiteral("A"), ShellFolderKind::Desktop));
    QFile a(desktop + QStringLiteral("/A.desktop"));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(a.readAll());
    EXPECT_TRUE(body.contains(QStringLiteral("Exec=\"/usr/bin/true\"")));
    EXPECT_TRUE(body.contains(QStringLiteral("Name=A")));

    EXPECT_TRUE(CreateShortcut(QString(), QStringLiteral("ignored"), ShellFolderKind::Desktop));
    EXPECT_TRUE(QFile::exists(desktop + QStringLiteral("/我的电脑.desktop")));

    // The last argument names a subfolder of the programs folder, which the test does not create
    // itself.
    EXPECT_TRUE(CreateShortcut(QStringLiteral("/usr/bin/true"), QStringLiteral("B"),
                               ShellFolderKind::Programs, QStringLiteral("Brivane")));
    EXPECT_TRUE(QFile::exists(ShellFolderPath(ShellFolderKind::Programs) + QStringLiteral("/Brivane/B.desktop")));
}

TEST(Paths, DocumentsDirEndsWithSeparator)
{
    EXPECT_TRUE(DocumentsDir().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(ExeDir().endsWith(QLatin1Char('/')));
}

// Files the program writes beside itself go there only when the folder is
// the user's own: not a folder another user owns, and for root not the
// system's trees either (root can write /usr, but it is the package's).
TEST(Paths, OnlyTheUsersOwnFolderTakesFilesBesideTheProgram)
{
    QTemporaryDir own;
    EXPECT_TRUE(IsOwnFolder(own.path()));
    EXPECT_FALSE(IsOwnFolder(own.filePath(QStringLiteral("missing"))));
    if (::geteuid() == 0) {
        EXPECT_FALSE(IsOwnFolder(QStringLiteral("/usr/bin")));
        EXPECT_FALSE(IsOwnFolder(QStringLiteral("/usr/lib")));
        QTemporaryDir others;
        ASSERT_EQ(::chown(QFile::encodeName(others.path()).constData(), 65534, 65534), 0);
        EXPECT_FALSE(IsOwnFolder(others.path()));
    } else {
        EXPECT_FALSE(IsOwnFolder(QStringLiteral("/usr/bin")));
        EXPECT_FALSE(IsOwnFolder(QStringLiteral("/")));
    }
}

TEST(Paths, ThePackagesUpdaterFolderIsTheOneWithItsTreeAround)
{
    QTemporaryDir root;
    const QString usr = root.filePath(QStringLiteral("usr"));
    QDir().mkpath(usr + QStringLiteral("/lib/brivane"));
    QDir().mkpath(usr + QStringLiteral("/bin"));
    const QString lib = usr + QStringLiteral("/lib/brivane/");
    EXPECT_FALSE(IsPackagedProgramDir(lib)); // not yet a package's tree
    QDir().mkpath(usr + QStringLiteral("/share/brivane"));
    QFile bin(usr + QStringLiteral("/bin/brivane"));
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
    bin.close();
    EXPECT_TRUE(IsPackagedProgramDir(lib));
    EXPECT_TRUE(IsPackagedProgramDir(usr + QStringLiteral("/lib/brivane")));
    EXPECT_FALSE(IsPackagedProgramDir(usr + QStringLiteral("/bin/")));
    EXPECT_FALSE(IsPackagedProgramDir(ExeDir()));
}

TEST(MsgBox, HandlerSeesCaptionsAndAnswersConfirm)
{
    QStringList seen;
    SetMsgBoxHandler([&](MsgKind, const QString &caption, const QString &text) {
        seen << caption + QLatin1Char(':') + text;
        // This value becomes the answer that Confirm returns.
        return true;
    });
    ShowError(QStringLiteral("e"));
    ShowWarning(QStringLiteral("w"));
    ShowInfo(QStringLiteral("i"));
    EXPECT_TRUE(Confirm(QStringLiteral("c")));
    // The handler refers to the local list, so it must be removed before the test returns.
    SetMsgBoxHandler({});
    EXPECT_EQ(seen, (QStringList{QStringLiteral("错误:e"), QStringLiteral("警告:w"),
                                 QStringLiteral("信息:i"), QStringLiteral("确认:c")}));
}

TEST(AppConf, EnvironmentOverride)
{
    const QString path = TestHomeDir() + QStringLiteral("/test.conf");
    {
        // The inner block matters: the QSettings destructor writes the value to disk before
        // AppConfValue reads the file. The key is stored in the group "Settings" but looked up
        // without it.
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("Settings/Answer"), QStringLiteral("42"));
    }
    qputenv("BRIVANE_CONF", path.toLocal8Bit());
    EXPECT_EQ(AppConfValue(QStringLiteral("Answer")), QStringLiteral("42"));
    EXPECT_EQ(AppConfValue(QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    qunsetenv("BRIVANE_CONF");
}

TEST(DateTimeNumbers, RangeEndsRoundTripAndEverythingBeyondIsInvalid)
{
    const QDateTime first(QDate(1, 1, 1), QTime(0, 0));
    const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59));
    EXPECT_EQ(DoubleToDateTime(DateTimeToDouble(first)), first);
    EXPECT_EQ(DoubleToDateTime(DateTimeToDouble(last)), last);
    // The day part is negative but the fraction still counts forward: day -1 is 1899-12-29, and
    // .25 of a day is 06:00.
    EXPECT_EQ(DoubleToDateTime(-1.25), QDateTime(QDate(1899, 12, 29), QTime(6, 0)));
    EXPECT_EQ(DoubleToDateTime(0), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));

    // The last two values lie one day outside the range: 9999-12-31 is 2958465 and 0001-01-01 is
    // -693593. 9.3e18 is finite but too large for a 64-bit integer.
    const double bad[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 9.3e18, 2958466.0, -693594.0};
    for (double v : bad)
        EXPECT_FALSE(DoubleToDateTime(v).isValid()) << v;
}

TEST(DateTimeNumbers, ValuesForADateTimeField)
{
    const QDateTime noon(QDate(2024, 2, 29), QTime(12, 0));
    struct Case {
        QVariant value;
        QDateTime expected; // invalid: refused
    } cases[] = {
        {noon, noon},
        {QDate(2024, 2, 29), noon.date().startOfDay()},
        {DateTimeToDouble(noon), noon},
        {QStringLiteral("2024-02-29 12:00:00"), noon},
        {QStringLiteral("2024-02-29T12:00:00"), noon},
        {QStringLiteral("2024-02-29"), noon.date().startOfDay()},
        {QStringLiteral("2023-02-29"), {}},
        {QStringLiteral("明天"), {}},
        {QString(), {}},
        {QDateTime(), {}},
        {QDateTime(QDate(10000, 1, 1), QTime(0, 0)), {}},
        {1e300, {}},
        {std::nan(""), {}},
        {QVariant(true), {}},
    };
    // Two invalid QDateTime values compare equal, so the refused rows need no check of their own.
    for (const Case &c : cases)
        EXPECT_EQ(VariantToDateTime(c.value), c.expected) << c.value.toString().toStdString();
}
