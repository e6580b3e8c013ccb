/*
 * Exercises the INI file class, the typed reader and writer bound to one section of such a file,
 * and the per-user store addressed by registry-like key paths. Most tests write through one object
 * and read through another, or look at the raw bytes, so that what is checked is the file and not
 * an object's memory. TykIniFile shows the text as stored, while TxIniFile escapes it on the way
 * in and restores it on the way out.
 */
#include "settings/ykIniFile.h"
#include "settings/ykParam.h"
#include "util/AnsiText.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Opened without text mode, so line endings can be compared exactly. A file that cannot be opened
// gives an empty array, which fails the callers' checks because they expect content.
QByteArray fileBytes(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves only this helper: a failure is recorded, but the
// calling test goes on. The bytes are flushed when f goes out of scope, before the caller reads
// the file.
void writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The framework builds a new fixture for each test, so every test starts with an empty directory,
// which is deleted with the fixture.
class IniTest : public ::testing::Test {
protected:
    QString path(const char *name) const { return dir.path() + QLatin1Char('/') + QString::fromUtf8(name); }
    QTemporaryDir dir;
};

} // namespace

TEST_F(IniTest, TextIsEscapedInTheFileAndComesBackUnchanged)
{
    struct Case {
        QString value, stringForm, longForm;
    };
    // WriteString turns each blank into [#32] and a CR LF pair into [#13#10]; WriteLongString
    // leaves blanks alone and escapes only the line breaks. So "a b", CR LF, "c" is stored as
    // a[#32]b[#13#10]c or as a b[#13#10]c.
    const Case cases[] = {
        {QStringLiteral("a b\r\nc"), QStringLiteral("a[#32]b[#13#10]c"), QStringLiteral("a b[#13#10]c")},
        // Lone line breaks would otherwise end the line in the file.
        {QStringLiteral("x\ny\rz"), QStringLiteral("x[#10]y[#13]z"), QStringLiteral("x[#10]y[#13]z")},
        // Blanks at the ends survive the long form too.
        {QStringLiteral("  中 文  "), QStringLiteral("[#32][#32]中[#32]文[#32][#32]"), QStringLiteral("  中 文  ")},
        {QString(), QString(), QString()},
    };
    TxIniFile ini(path("e.ini"), QStringLiteral("S"));
    TykIniFile raw(path("e.ini"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        ini.WriteString(QStringLiteral("V"), c.value);
        EXPECT_EQ(raw.ReadString(QStringLiteral("S"), QStringLiteral("V")), c.stringForm);
        // The default differs from every case, so a value that was written empty must come back
        // empty and not count as absent.
        EXPECT_EQ(ini.ReadString(QStringLiteral("V"), QStringLiteral("dflt")), c.value);
        ini.WriteLongString(QStringLiteral("L"), c.value);
        EXPECT_EQ(raw.ReadString(QStringLiteral("S"), QStringLiteral("L")), c.longForm);
        EXPECT_EQ(ini.ReadLongString(QStringLiteral("L"), QStringLiteral("dflt")), c.value);
    }
    // The last case left V empty, so it is written again before the bytes are checked.
    ini.WriteString(QStringLiteral("V"), QStringLiteral("a b\r\nc"));
    EXPECT_TRUE(fileBytes(path("e.ini")).contains("\nV=a[#32]b[#13#10]c\n"));

    // A value cannot smuggle a section or key into the file.
    ini.WriteLongString(QStringLiteral("L"), QStringLiteral("x\n[Other]\ny=1"));
    // The text is stored on one line as x[#10][Other][#10]y=1, so [Other] never starts a line
    // where it would be taken for a section.
    EXPECT_EQ(raw.ReadSections(), QStringList{QStringLiteral("S")});
    EXPECT_EQ(raw.ReadSection(QStringLiteral("S")), (QStringList{QStringLiteral("V"), QStringLiteral("L")}));

    // The escape forms are plain substitutions: stored "[#32]" reads as a blank.
    raw.WriteString(QStringLiteral("S"), QStringLiteral("V"), QStringLiteral("a[#32]b"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("V"), QString()), QStringLiteral("a b"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Absent"), QStringLiteral("dflt")), QStringLiteral("dflt"));
}

TEST_F(IniTest, FileNameGetsIniAndBareNamesGoBesideTheProgram)
{
    // The folder may be another one when the program's own is not writable, so equality is only
    // demanded if it is. The result ends with a separator, as file names are appended directly.
    const QString beside = WritableExeDir();
    if (QFileInfo(ExeDir()).isWritable()) {
        EXPECT_EQ(beside, ExeDir());
    }
    // Only an ini ending counts, in either case: notes.txt gets a second extension. A name that
    // already has a path stays in its folder.
    const struct {
        QString given, file;
    } cases[] = {
        {QStringLiteral("Grid"), beside + QStringLiteral("Grid.ini")},
        {QStringLiteral("Grid.INI"), beside + QStringLiteral("Grid.INI")},
        {QStringLiteral("notes.txt"), beside + QStringLiteral("notes.txt.ini")},
        {QStringLiteral("/srv/conf/Client"), QStringLiteral("/srv/conf/Client.ini")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TxIniFile::ResolveFileName(c.given), c.file) << c.given.toStdString();

    // This file is created outside the temporary directory, so the process id keeps parallel runs
    // apart and the test has to remove it itself.
    const QString bare = QStringLiteral("settings_test_%1").arg(QCoreApplication::applicationPid());
    TxIniFile ini(bare, QStringLiteral("S"));
    ini.WriteInteger(QStringLiteral("K"), 1);
    EXPECT_TRUE(QFile::exists(beside + bare + QStringLiteral(".ini")));
    QFile::remove(beside + bare + QStringLiteral(".ini"));
}

TEST_F(IniTest, SectionsKeepNamesWithBackslashesOrderAndCase)
{
    const QString grid = QStringLiteral("\\frmCustAddr_grdAddr_1");
    TykIniFile ini(path("Grid.ini"));
    ini.WriteString(grid, QStringLiteral("Width_3"), QStringLiteral("80"));
    ini.WriteString(QStringLiteral("Zeta"), QStringLiteral("b"), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("Alpha"), QStringLiteral("a"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("Zeta"), QStringLiteral("a"), QStringLiteral("1"));
    ini.WriteString(grid, QStringLiteral("Width_1"), QStringLiteral("120"));
    // Another spelling of a key or section is the same one and keeps its place and spelling.
    ini.WriteString(QStringLiteral("ZETA"), QStringLiteral("B"), QStringLiteral("3"));

    TykIniFile again(path("Grid.ini"));
    EXPECT_EQ(again.ReadSections(), (QStringList{grid, QStringLiteral("Zeta"), QStringLiteral("Alpha")}));
    // Key b keeps its place before a and its lower-case spelling, but has the 3 written as ZETA /
    // B.
    EXPECT_EQ(again.ReadSectionValues(QStringLiteral("zeta")),
              (TykIniPairs{{QStringLiteral("b"), QStringLiteral("3")}, {QStringLiteral("a"), QStringLiteral("1")}}));
    EXPECT_EQ(again.ReadSection(grid), (QStringList{QStringLiteral("Width_3"), QStringLiteral("Width_1")}));
    EXPECT_EQ(again.ReadString(QStringLiteral("\\FRMCUSTADDR_GRDADDR_1"), QStringLiteral("width_1")),
              QStringLiteral("120"));

    // WriteSection replaces the whole section: the keys b and a are gone afterwards and only c is
    // left.
    again.WriteSection(QStringLiteral("Zeta"), {{QStringLiteral("c"), QStringLiteral("3")}});
    again.DeleteKey(grid, QStringLiteral("WIDTH_3"));
    again.EraseSection(QStringLiteral("alpha"));
    // The older object must see what the newer one changed, so it cannot rely on what it read
    // earlier.
    EXPECT_EQ(ini.ReadSections(), (QStringList{grid, QStringLiteral("Zeta")}));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Zeta")), QStringList{QStringLiteral("c")});
    EXPECT_EQ(ini.ReadSection(grid), QStringList{QStringLiteral("Width_1")});
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Alpha")));

    // Written through a temporary file that is renamed: nothing else is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Grid.ini")});
    // Neither could be read back: a key a=b would be split at its first equals sign, and a line
    // break would end the value early. TxIniFile escapes line breaks before they get this far;
    // here they are refused.
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("a=b"), QString()), EAssertionFailed);
    EXPECT_THROW(ini.WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("1\n2")), EAssertionFailed);
}

TEST_F(IniTest, HandEditedFileKeepsItsLinesAndOldCodePageFilesAreRead)
{
    writeFile(path("c.ini"), "; written by hand\r\n[Param]\r\nNotifyID = 5\r\n# note\r\nName=\"  x  \"\r\n\r\n"
                             "[Other]\r\nk=v\r\n");
    TykIniFile ini(path("c.ini"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("param"), QStringLiteral("notifyid")), QStringLiteral("5"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Param"), QStringLiteral("Name")), QStringLiteral("  x  "));
    // The new key goes after the last line of its section, before the blank line that separates it
    // from [Other]. Comments, the blanks around = and the quotes stay, while CR LF becomes LF
    // throughout.
    ini.WriteString(QStringLiteral("Param"), QStringLiteral("New"), QStringLiteral("1"));
    EXPECT_EQ(fileBytes(path("c.ini")), QByteArray("; written by hand\n[Param]\nNotifyID = 5\n# note\nName=\"  x  \"\n"
                                                   "New=1\n\n[Other]\nk=v\n"));

    writeFile(path("old.ini"), "[Param]\r\nSendName=" + QStringToAnsi(QStringLiteral("张三")) + "\r\n");
    TykIniFile old(path("old.ini"));
    EXPECT_EQ(old.ReadString(QStringLiteral("Param"), QStringLiteral("SendName")), QStringLiteral("张三"));
    // Writing an unrelated key converts the whole file to UTF-8, SendName included; otherwise one
    // file would mix two encodings.
    old.WriteString(QStringLiteral("Param"), QStringLiteral("K"), QStringLiteral("1"));
    EXPECT_TRUE(fileBytes(path("old.ini")).contains(QStringLiteral("SendName=张三").toUtf8()));
}

TEST_F(IniTest, TwoObjectsOnOneFileKeepEachOthersWrites)
{
    TxIniFile a(path("Config.ini"), QStringLiteral("Param"));
    TxIniFile b(path("Config"), QStringLiteral("Param"));
    a.WriteInteger(QStringLiteral("A"), 1);
    b.WriteInteger(QStringLiteral("B"), 2);
    // By now b has added its key. If a wrote back the content it knew from its first write, B
    // would be lost.
    a.WriteInteger(QStringLiteral("A"), 3);
    EXPECT_EQ(b.ReadInteger(QStringLiteral("A"), 0), 3);
    EXPECT_EQ(a.ReadInteger(QStringLiteral("B"), 0), 2);
}

TEST_F(IniTest, TypedValuesAndTextThatDoesNotConvert)
{
    TxIniFile ini(path("t.ini"), QStringLiteral("P"));
    TykIniFile raw(path("t.ini"));
    const auto rawValue = [&](const char *key) { return raw.ReadString(QStringLiteral("P"), QString::fromUtf8(key)); };
    const QDateTime when(QDate(2024, 3, 5), QTime(6, 7, 8));

    ini.WriteInteger(QStringLiteral("I"), -42);
    ini.WriteBool(QStringLiteral("B"), true);
    // The text must be the short 0.1 and still read back as exactly the same double.
    ini.WriteFloat(QStringLiteral("F"), 0.1);
    ini.WriteDateTime(QStringLiteral("D"), when);
    // 2 to the power of 40 does not fit in 32 bits, so a cut-off on either way would show.
    ini.WriteInt64(QStringLiteral("L"), qint64(1) << 40);
    EXPECT_EQ(rawValue("I"), QStringLiteral("-42"));
    EXPECT_EQ(rawValue("B"), QStringLiteral("1"));
    EXPECT_EQ(rawValue("F"), QStringLiteral("0.1"));
    EXPECT_EQ(rawValue("D"), QStringLiteral("2024-03-05 06:07:08"));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("I"), 0), -42);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("B"), false));
    EXPECT_EQ(ini.ReadFloat(QStringLiteral("F"), 0), 0.1);
    EXPECT_EQ(ini.ReadDateTime(QStringLiteral("D"), QDateTime()), when);
    EXPECT_EQ(ini.ReadInt64(QStringLiteral("L"), 0), qint64(1) << 40);

    const QDateTime fallback(QDate(2000, 1, 1), QTime(0, 0));
    // Conversion is all or nothing: 12x gives the default 7, not 12.
    for (const char *junk : {"abc", "12x", ""}) {
        SCOPED_TRACE(junk);
        for (const char *key : {"I", "B", "F", "D"})
            raw.WriteString(QStringLiteral("P"), QString::fromUtf8(key), QString::fromUtf8(junk));
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("I"), 7), 7);
        EXPECT_TRUE(ini.ReadBool(QStringLiteral("B"), true));
        EXPECT_EQ(ini.ReadFloat(QStringLiteral("F"), 1.5), 1.5);
        EXPECT_EQ(ini.ReadDateTime(QStringLiteral("D"), fallback), fallback);
    }
    // A number other than 1 also counts as true; the default is false so that it cannot hide a
    // failed conversion.
    raw.WriteString(QStringLiteral("P"), QStringLiteral("B"), QStringLiteral("2"));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("B"), false));
    raw.WriteString(QStringLiteral("P"), QStringLiteral("D"), QStringLiteral("2024-03-05"));
    // A date without a time reads as the start of that day.
    EXPECT_EQ(ini.ReadDateTime(QStringLiteral("D"), fallback), QDate(2024, 3, 5).startOfDay());
}

TEST(RegIniFile, KeysAreSectionsOfOnePerUserFileAndTextIsKeptExactly)
{
    // The store outlives a test run, so it is removed first; sections left from an earlier run
    // would break the check of the section list at the end.
    QFile::remove(TxRegIniFile::StoreFileName());
    EXPECT_TRUE(TxRegIniFile::StoreFileName().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QLatin1Char('/')));

    TxRegIniFile reg(QStringLiteral("Brivane"), QStringLiteral("Client"));
    // A bare name is put under SOFTWARE, while a path that already begins with it, in any case, is
    // kept as spelled.
    EXPECT_EQ(reg.KeyPath(), QStringLiteral("SOFTWARE\\Brivane\\Client"));
    EXPECT_EQ(TxRegIniFile(QStringLiteral("software\\Other"), QStringLiteral("S")).KeyPath(),
              QStringLiteral("software\\Other\\S"));

    // The backslash before "new" could be mistaken for a line break escape when read back, and the
    // blanks and line breaks at the ends could be trimmed.
    const QString text = QStringLiteral("  C:\\new\\dir\r\nline two\n");
    reg.WriteString(QStringLiteral("T"), text);
    reg.WriteInteger(QStringLiteral("I"), 12);
    // One third has no exact decimal form, so equality needs enough digits in the stored text.
    reg.WriteFloat(QStringLiteral("F"), 1.0 / 3);
    EXPECT_EQ(reg.ReadString(QStringLiteral("T"), QString()), text);
    EXPECT_EQ(reg.ReadLongString(QStringLiteral("T"), QString()), text);
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("I"), 0), 12);
    EXPECT_EQ(reg.ReadFloat(QStringLiteral("F"), 0), 1.0 / 3);
    EXPECT_EQ(reg.ReadString(QStringLiteral("Absent"), QStringLiteral("d")), QStringLiteral("d"));
    // Unlike ReadString, ReadLongString ignores the default here and gives an empty string for an
    // absent value.
    EXPECT_EQ(reg.ReadLongString(QStringLiteral("Absent"), QStringLiteral("d")), QString());

    // Only the last part of the path changes, and the values of the former section are no longer
    // found.
    reg.SetSection(QStringLiteral("Other"));
    EXPECT_EQ(reg.KeyPath(), QStringLiteral("SOFTWARE\\Brivane\\Other"));
    EXPECT_EQ(reg.ReadInteger(QStringLiteral("I"), -1), -1);
    // Setting a section or reading from it creates nothing: only the key that was written to is in
    // the file.
    EXPECT_EQ(TykIniFile(TxRegIniFile::StoreFileName()).ReadSections(),
              QStringList{QStringLiteral("SOFTWARE\\Brivane\\Client")});
}
