#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Brivane --parse-address as a script runs it: lines in, JSON lines out,
// in a home without a database and without a display.
TEST(ParseAddressCommand, WritesOneJsonLinePerLineWithoutWindowOrDatabase)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(BRIVANE_EXE), {QStringLiteral("--parse-address")});
    ASSERT_TRUE(p.waitForStarted());
    // A CRLF line, an empty line, and a last line without its newline.
    p.write(QStringLiteral("张三 13800001111 浙江省杭州市西湖区文三路100号 310000\r\n"
                           "\n"
                           "收货人：李四，电话：0571-88886666转123，地址：广西南宁青秀区民族大道1号")
                .toUtf8());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardError(), QByteArray());
    const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
    ASSERT_EQ(lines.size(), 4); // the last newline leaves an empty tail
    EXPECT_EQ(QString::fromUtf8(lines[0]),
              QStringLiteral(R"({"name":"张三","mobile":"13800001111","phone":"","postcode":"310000",)"
                             R"("province":"浙江省","city":"杭州市","district":"西湖区","street":"文三路100号"})"));
    EXPECT_EQ(lines[1], QByteArray(R"({"name":"","mobile":"","phone":"","postcode":"","province":"","city":"",)"
                                   R"("district":"","street":""})"));
    EXPECT_EQ(QString::fromUtf8(lines[2]),
              QStringLiteral(R"({"name":"李四","mobile":"","phone":"0571-88886666-123","postcode":"",)"
                             R"("province":"广西壮族自治区","city":"南宁市","district":"青秀区","street":"民族大道1号"})"));
    EXPECT_TRUE(lines[3].isEmpty());
    // Nothing was set up for the program in that home.
    EXPECT_FALSE(QDir(home.path()).exists(QStringLiteral("Documents/Brivane")));
}
