// Files we make: temporary ones private and unguessable, local sockets for
// this user only, and every file we replace swapped whole, so that a write
// that fails half-way (a full disk) leaves the old contents as they were.
#include "settings/ykIniFile.h"
#include "templates/WaterMark.h"
#include "tests/TestSupport.h"
#include "util/PendingReplacements.h"
#include "util/ProgramChannel.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"
#include "widgets/ykGridExport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

// Uses lstat, so a symbolic link is judged itself and not what it points to. A path that cannot be
// examined gives ~0u, which no real mode can equal because the other return is masked to twelve
// bits.
unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return ~0u;
    // The mask drops the file type but keeps setuid, setgid and sticky, so a comparison with 0600
    // demands that those are clear too.
    return st.st_mode & 07777;
}

// Returns void because the ASSERT macros return from the function they stand in. A failure here
// marks the test failed but does not stop the caller.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// A missing file and an empty one both read as empty. The old contents compared below are not
// empty, so a vanished file still shows as a difference.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Varies the pixels because a flat picture would compress to very little and might fit under the
// size limit. Pixel (40, 20) gets red 280 % 256 = 24, green 260 % 256 = 4 and blue 40 ^ 20 = 60.
QByteArray pngPicture()
{
    QImage image(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 7 % 256, y * 13 % 256, (x ^ y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(TempFiles, CreatedPrivateUnderNamesNobodyCanGuess)
{
    QSet<QString> names;
    for (int i = 0; i < 20; ++i) {
        // The call has to create the file, not just name it: for a bare name modeOf gives ~0u and
        // the next check fails.
        const QString name = MakeTempFileName(QStringLiteral("jpg"), QStringLiteral("~YKX"));
        EXPECT_EQ(modeOf(name), 0600u) << name.toStdString();
        names << name;
    }
    // The set merges equal names, so a single repeat would leave fewer than 20.
    EXPECT_EQ(names.size(), 20);
    for (const QString &name : std::as_const(names))
        QFile::remove(name);
}

TEST(TempFiles, LocalSocketsAnswerOnlyThisUser)
{
    QTemporaryDir program;
    TProgramChannel channel;
    ASSERT_TRUE(channel.Listen(program.path()));
    const QString socket = ProgramChannelName(program.path());
    // Read before Close, while the channel is still listening.
    const unsigned mode = modeOf(socket);
    ASSERT_NE(mode, ~0u) << socket.toStdString();
    EXPECT_EQ(mode & 077, 0u) << "mode " << std::oct << mode;
    channel.Close();
}

// Each writer replaces an existing file; with the file size limited the new
// contents cannot be written in full.
TEST(AtomicWrites, AFailedWriteLeavesTheOldFileWholeAndNoLeftovers)
{
    const QByteArray bigText(64 * 1024, 'x');
    const QByteArray oldText("[old]\nKeep=1\n");
    struct Case {
        const char *Name;
        QString File;
        QByteArray Old;
        std::function<bool(const QString &file)> Write; // false or throws on failure
    };
    const Case cases[] = {
        {"settings and layout store", QStringLiteral("Grid.ini"), oldText,
         [&](const QString &file) {
             // The temporary store is gone by the end of this statement, so true is reported only
             // if neither opening nor writing threw.
             TykIniFile(file).WriteString(QStringLiteral("TfrmCustAddr"), QStringLiteral("Columns"),
                                          QString::fromLatin1(bigText));
             return true;
         }},
        // Short enough to sit in the write buffer until the file is closed.
        {"settings store, a short value", QStringLiteral("Config.ini"), oldText,
         [&](const QString &file) {
             // 1500 characters take 4500 bytes in UTF-8, well past the limit of 1024.
             TykIniFile(file).WriteString(QStringLiteral("Settings"), QStringLiteral("SendAddr"),
                                          QString(1500, QChar(0x5730)));
             return true;
         }},
        {"grid export", QStringLiteral("export.xlsx"), oldText,
         [&](const QString &file) {
             TGridExportTable t;
             t.Captions = {QStringLiteral("收件人"), QStringLiteral("地址")};
             t.Widths = {80, 200};
             // The multiplied number differs in each row, which keeps the zipped sheet from
             // packing down below the limit.
             for (int i = 0; i < 2000; ++i)
                 t.Rows.append({QStringLiteral("收件人%1").arg(i), QStringLiteral("地址%1 %2").arg(i).arg(i * 7919)});
             QString error;
             return WriteGridXlsx(file, t, &error);
         }},
        {"grid export as text", QStringLiteral("export.csv"), oldText,
         [&](const QString &file) {
             TGridExportTable t;
             t.Captions = {QStringLiteral("收件人")};
             t.Widths = {80};
             for (int i = 0; i < 2000; ++i)
                 t.Rows.append({QStringLiteral("收件人%1").arg(i)});
             QString error;
             return WriteGridCsv(file, t, &error);
         }},
        {"marked background picture", QStringLiteral("form.jpg"), pngPicture(),
         [&](const QString &file) {
             // No result is looked at here, so a failure has to arrive as an exception for the
             // case to count as not written.
             DrawWaterMark(file);
             return true;
         }},
        {"desktop link", QStringLiteral("Brivane.desktop"), oldText,
         [&](const QString &file) {
             const QString folder = QFileInfo(file).absolutePath();
             // A target deep enough that the link outgrows the limit.
             const QString target = QStringLiteral("/opt/") + QString(1200, QLatin1Char('d')) + QStringLiteral("/Brivane");
             // The folder is passed relative to the desktop: for a file in <desktop>/atomic it is
             // "atomic".
             return CreateShortcut(target, QStringLiteral("Brivane"), ShellFolderKind::Desktop,
                                   QDir(ShellFolderPath(ShellFolderKind::Desktop)).relativeFilePath(folder));
         }},
        {"installed program file", QStringLiteral("Brivane.bin"), oldText,
         [&](const QString &file) {
             // The staged file lies one level above the target's folder, outside the listing
             // checked below. The same call is made twice, so a failed first attempt must leave
             // the staged file in place.
             return ReplaceFileAtomically(QFileInfo(file).absolutePath() + QStringLiteral("/../staged.bin"), file);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir base;
        // The link can only be made below the real desktop folder, so that case cannot live in the
        // temporary directory.
        const QString dir = c.File.endsWith(QStringLiteral(".desktop"))
                                ? ShellFolderPath(ShellFolderKind::Desktop) + QStringLiteral("/atomic")
                                : base.path() + QStringLiteral("/folder");
        ASSERT_TRUE(QDir().mkpath(dir));
        writeFile(base.path() + QStringLiteral("/staged.bin"), bigText);
        const QString file = dir + QLatin1Char('/') + c.File;
        writeFile(file, c.Old);

        // Stays false when the writer throws, so both ways of failing end in the same check.
        bool wrote = false;
        {
            // Set after the fixtures are written, as the staged file alone is 64 KiB, and confined
            // to this block so that the later write runs unlimited.
            FileSizeLimit limit(1024);
            try {
                wrote = c.Write(file);
            } catch (const EykError &) {
            }
        }
        EXPECT_FALSE(wrote);
        EXPECT_EQ(readFile(file), c.Old);
        // Hidden is included so that a temporary file with a leading dot is seen too.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{c.File}) << "nothing half-written beside it";

        // Without the limit the same write goes through whole.
        EXPECT_TRUE(c.Write(file));
        EXPECT_NE(readFile(file), c.Old);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{c.File});
        // This folder is not inside the temporary directory, so nothing else removes it.
        if (c.File.endsWith(QStringLiteral(".desktop")))
            QDir(dir).removeRecursively();
    }
}
