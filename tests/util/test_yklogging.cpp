/*
 * Runs the logger on files in a temporary folder and reads back the bytes it leaves. A logger
 * lives in a block of its own in these tests, so that it is gone before its file is read or opened
 * again. Files are expected in UTF-16 with a byte-order mark at the start, and one entry per line.
 * Rotation is provoked by giving a file a chosen size beforehand, without logging that much text.
 */
#include "util/ykErrors.h"
#include "util/ykLogging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Googletest builds a new fixture for each test, so each starts with an empty folder of its own,
// and QTemporaryDir deletes it afterwards.
class LoggingTest : public ::testing::Test
{
protected:
    QString path(const QString &name = QStringLiteral("Debug.log")) const { return dir.filePath(name); }

    // A file that cannot be opened reads as empty, so the caller's check of the contents fails.
    static QByteArray readAll(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The entries of a log file (after its byte-order mark, when present).
    static QString entries(const QByteArray &bytes)
    {
        const QByteArray body = bytes.startsWith("\xFF\xFE") ? bytes.mid(2) : bytes;
        // Two bytes make one UTF-16 unit. Without the mark, fromUtf16 assumes the byte order of
        // the machine, so this relies on a little-endian one.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(body.constData()), body.size() / 2);
    }

    // Opening for writing empties a file that already exists before it gets its new size. The
    // ASSERT macros need a void function and leave only this helper, not the test that called it.
    void makeFile(const QString &file, qint64 size)
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }

    // Names this hour and the next could give, so a test crossing the hour
    // still finds its target.
    static QStringList rotatedNames()
    {
        const QDateTime now = QDateTime::currentDateTime();
        return {QStringLiteral("Log_") + now.toString(QStringLiteral("yyyy-MM-dd_HH")) + QStringLiteral(".log"),
                QStringLiteral("Log_") + now.addSecs(3600).toString(QStringLiteral("yyyy-MM-dd_HH")) +
                    QStringLiteral(".log")};
    }

    QTemporaryDir dir;
};

// Captures the level and the message: an entry ending in "WARN - second run" gives "WARN" and
// "second run".
const QRegularExpression kEntry(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\t(\\w+) - (.*)$"));

} // namespace

TEST_F(LoggingTest, NewFileHasByteOrderMarkAndAppendAddsNone)
{
    {
        TykLogging log(path());
        log.Debug(QString());
        log.Info("Request: %s %d", "中文", 5);
    }
    {
        TykLogging log(path());
        log.Warn(QStringLiteral("second run"));
    }
    const QByteArray bytes = readAll(path());
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    // The second run opened a file that already had its mark; another one in the middle would show
    // up as a count of 2.
    EXPECT_EQ(bytes.count("\xFF\xFE"), 1);
    const QString text = entries(bytes);
    ASSERT_TRUE(text.endsWith(QStringLiteral("\r\n")));
    // Dropping the final line break first keeps split() from adding an empty fourth line.
    const QStringList lines = text.chopped(2).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    const QStringList expected[] = {{"DEBUG", ""}, {"INFO", "Request: 中文 5"}, {"WARN", "second run"}};
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch m = kEntry.match(lines[i]);
        ASSERT_TRUE(m.hasMatch()) << qPrintable(lines[i]);
        EXPECT_EQ(m.captured(1), expected[i][0]);
        EXPECT_EQ(m.captured(2), expected[i][1]);
    }
}

TEST_F(LoggingTest, LevelFilter)
{
    // Information ranks highest here, above errors, so it is written at each level; debug output
    // is the first to go.
    const struct {
        TykLoggingLevels level;
        QString written;
    } cases[] = {
        {lglDebug, QStringLiteral("DEBUG WARN ERROR INFO")},
        {lglWarn, QStringLiteral("WARN ERROR INFO")},
        {lglError, QStringLiteral("ERROR INFO")},
        {lglInfo, QStringLiteral("INFO")},
    };
    for (const auto &c : cases) {
        // A separate file per level, as a logger appends to what it finds.
        const QString file = path(QStringLiteral("level%1.log").arg(int(c.level)));
        {
            TykLogging log(file);
            EXPECT_EQ(log.Level(), lglDebug);
            log.SetLevel(c.level);
            log.Debug(QStringLiteral("x"));
            log.Warn(QStringLiteral("x"));
            log.Error(QStringLiteral("x"));
            log.Info(QStringLiteral("x"));
        }
        QStringList words;
        for (const QString &line : entries(readAll(file)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            words << kEntry.match(line).captured(1);
        EXPECT_EQ(words.join(QLatin1Char(' ')), c.written) << int(c.level);
    }
}

TEST_F(LoggingTest, RotatesOnlyAboveTheLimitAndOncePerHour)
{
    // Exactly at the limit, which still counts as small enough. One byte more, further down,
    // triggers the move.
    makeFile(path(), 2048000);
    { TykLogging log(path()); }
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("LogFiles"))).exists());
    EXPECT_EQ(QFile(path()).size(), 2048000); // appended to, no mark added

    makeFile(path(), 2048001);
    {
        TykLogging log(path());
        log.Info(QStringLiteral("fresh"));
    }
    // The old file is moved whole into this subfolder under a name that goes down to the hour, and
    // the log starts again with a new mark.
    const QDir logFiles(dir.filePath(QStringLiteral("LogFiles")));
    const QStringList moved = logFiles.entryList(QDir::Files);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_TRUE(rotatedNames().contains(moved.first())) << qPrintable(moved.first());
    EXPECT_EQ(QFileInfo(logFiles.filePath(moved.first())).size(), 2048001);
    EXPECT_TRUE(readAll(path()).startsWith("\xFF\xFE"));

    // A second rotation in the same hour finds its target taken and the
    // large file stays in use.
    for (const QString &name : rotatedNames())
        makeFile(logFiles.filePath(name), 1);
    // Replaces the fresh log with another one over the limit.
    makeFile(path(), 2048001);
    {
        TykLogging log(path());
        log.Info(QStringLiteral("more"));
    }
    // Growth shows that the entry went into the large file.
    EXPECT_GT(QFile(path()).size(), 2048001);
}

TEST_F(LoggingTest, FallbackFileAndErrors)
{
    // A directory in the log file's place cannot be opened, whoever runs this.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Debug.log")));
    QString used;
    {
        TykLogging log(path());
        log.Info(QStringLiteral("fallback"));
        // The name has to be fetched while the logger exists; the file is read once it is gone.
        used = log.FileName();
    }
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/Debug_\\d\\d-\\d\\d_\\d{6}\\.log$")).match(used).hasMatch())
        << qPrintable(used);
    EXPECT_TRUE(readAll(used).startsWith("\xFF\xFE"));
    EXPECT_TRUE(entries(readAll(used)).contains(QStringLiteral("INFO - fallback")));

    // No folder for rotation: the constructor fails.
    makeFile(path(QStringLiteral("LogFiles")), 0);
    // The empty plain file just made is called LogFiles, so no folder of that name can be created,
    // and this file is large enough to need one.
    makeFile(path(QStringLiteral("Big.log")), 2048001);
    EXPECT_THROW(TykLogging log(path(QStringLiteral("Big.log"))), EInOutError);

    // Missing parent folders are not created, so the logger has nowhere to write.
    EXPECT_THROW(TykLogging log(dir.filePath(QStringLiteral("missing/folder/x.log"))), EInOutError);
}
