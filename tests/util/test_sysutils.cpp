#include "tests/TestSupport.h"
#include "util/AppConf.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

TEST(FileVersionText, VersionRecordMissingFileAndPlainFile)
{
    EXPECT_EQ(FileVersionText(QStringLiteral(VERSIONED_FIXTURE)), QStringLiteral("1.2.0031"));
    EXPECT_EQ(FileVersionText(TestHomeDir() + QStringLiteral("/no-such-file")), QStringLiteral("0.0.0000"));

    const QString plain = TestHomeDir() + QStringLiteral("/plain.txt");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a program");
    f.close();
    const QDateTime when(QDate(2021, 3, 7), QTime(23, 30));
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

    EXPECT_TRUE(CreateShortcut(QStringLiteral("/usr/bin/true"), QStringLiteral("B"),
                               ShellFolderKind::Programs, QStringLiteral("Brivane")));
    EXPECT_TRUE(QFile::exists(ShellFolderPath(ShellFolderKind::Programs) + QStringLiteral("/Brivane/B.desktop")));
}

TEST(Paths, DocumentsDirEndsWithSeparator)
{
    EXPECT_TRUE(DocumentsDir().endsWith(QLatin1Char('/')));
    EXPECT_TRUE(ExeDir().endsWith(QLatin1Char('/')));
}

TEST(MsgBox, HandlerSeesCaptionsAndAnswersConfirm)
{
    QStringList seen;
    SetMsgBoxHandler([&](MsgKind, const QString &caption, const QString &text) {
        seen << caption + QLatin1Char(':') + text;
        return true;
    });
    ShowError(QStringLiteral("e"));
    ShowWarning(QStringLiteral("w"));
    ShowInfo(QStringLiteral("i"));
    EXPECT_TRUE(Confirm(QStringLiteral("c")));
    SetMsgBoxHandler({});
    EXPECT_EQ(seen, (QStringList{QStringLiteral("错误:e"), QStringLiteral("警告:w"),
                                 QStringLiteral("信息:i"), QStringLiteral("确认:c")}));
}

TEST(AppConf, EnvironmentOverride)
{
    const QString path = TestHomeDir() + QStringLiteral("/test.conf");
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("Settings/Answer"), QStringLiteral("42"));
    }
    qputenv("BRIVANE_CONF", path.toLocal8Bit());
    EXPECT_EQ(AppConfValue(QStringLiteral("Answer")), QStringLiteral("42"));
    EXPECT_EQ(AppConfValue(QStringLiteral("Missing"), QStringLiteral("d")), QStringLiteral("d"));
    qunsetenv("BRIVANE_CONF");
}
