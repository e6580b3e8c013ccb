// The workbook readers: every format gives the same column names and the
// same texts for the same list, as the seller sees them in a spreadsheet.

#include "import/Workbook.h"
#include "import/WorkbookBiff.h"
#include "tests/TestSupport.h"
#include "tests/import/WorkbookFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <functional>


namespace {

// Drains the reader from wherever it stands, so rows already taken with Next are not repeated. One
// row object is reused for reading, and the list keeps a copy of it.
QVector<TSheetRow> readAll(TSheetReader &sheet)
{
    QVector<TSheetRow> rows;
    TSheetRow r;
    while (sheet.Next(r))
        rows << r;
    return rows;
}

// True when the file could be opened and took all bytes. The length comes from the QByteArray, so
// zero bytes in the contents are written like others. An existing file is replaced.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A list with what sellers keep in such files: Chinese text, a mobile
// number typed as a number, a date, a fraction, an empty cell in the
// middle, and a blank row between two addresses.
TFixtureSheet mixedSheet()
{
    TFixtureSheet s;
    s.Name = QStringLiteral("客户");
    // The sixth heading is left out on purpose although a row below has a value there, so the
    // reader has to make up a name for that column.
    s.Rows << TFixtureRow{QStringLiteral("收件人"), QStringLiteral("手机"), QStringLiteral("地址"),
                          QStringLiteral("下单日期"), QStringLiteral("金额"), QVariant(), QStringLiteral("备注")};
    // The mobile number is stored as a number and the date as a date, so the reader has to produce
    // their texts itself; the comma in the last cell puts CSV quoting to the test.
    s.Rows << TFixtureRow{QStringLiteral("张三"), double(13800001111LL), QStringLiteral("杭州市文三路 477 号"),
                          QDate(2024, 3, 5), 12.5, QVariant(), QStringLiteral("含, 逗号")};
    s.Rows << TFixtureRow{};
    s.Rows << TFixtureRow{QStringLiteral("李四"), QStringLiteral("0571-88886666"), QVariant(), QDate(1999, 12, 31),
                          double(100), QStringLiteral("无表头"), QString()};
    return s;
}

// A column without a heading is named after its letter: the sixth one becomes F列.
const QStringList kMixedColumns{QStringLiteral("收件人"), QStringLiteral("手机"),  QStringLiteral("地址"),
                                QStringLiteral("下单日期"), QStringLiteral("金额"), QStringLiteral("F列"),
                                QStringLiteral("备注")};

} // namespace

// Writes one list in seven ways and expects the same names, row numbers and texts from each of
// them. A format may differ in how it stores a cell, not in what the caller sees.
TEST(Workbook, EveryFormatGivesTheCellsAsTheSellerSeesThem)
{
    QTemporaryDir dir;
    const TFixtureSheet sheet = mixedSheet();
    // CSV has no cell types: the spreadsheet that saved it wrote the texts.
    const QString csv = QStringLiteral("收件人,手机,地址,下单日期,金额,,备注\r\n"
                                       "张三,13800001111,杭州市文三路 477 号,2024-03-05,12.5,,\"含, 逗号\"\r\n"
                                       "\r\n"
                                       "李四,0571-88886666,,1999-12-31,100,无表头,\r\n");
    struct Case {
        const char *what;
        QString file;
        std::function<bool(const QString &)> write;
    };
    const Case cases[] = {
        {"xlsx, shared strings", QStringLiteral("shared.xlsx"),
         [&](const QString &p) { return WriteFixtureXlsx(p, {sheet}); }},
        {"xlsx, inline strings", QStringLiteral("inline.xlsx"),
         [&](const QString &p) { return WriteFixtureXlsx(p, {sheet}, true); }},
        {"xls", QStringLiteral("regular.xls"), [&](const QString &p) { return WriteFixtureXls(p, {sheet}); }},
        {"xls in the mini stream", QStringLiteral("small.xls"),
         [&](const QString &p) { return WriteFixtureXls(p, {sheet}, TXlsStorage::MiniStream); }},
        {"csv, UTF-8 with BOM", QStringLiteral("客户.csv"),
         [&](const QString &p) { return writeBytes(p, "\xEF\xBB\xBF" + csv.toUtf8()); }},
        {"csv, UTF-8", QStringLiteral("客户.csv"), [&](const QString &p) { return writeBytes(p, csv.toUtf8()); }},
        {"csv, GBK", QStringLiteral("客户.csv"), [&](const QString &p) { return writeBytes(p, ToGb2312(csv)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The case name goes into the file name, as in xls_regular.xls, because the three CSV
        // cases share one name and would otherwise overwrite each other.
        const QString path = dir.filePath(QString::fromUtf8(c.what).replace(QLatin1Char(' '), QLatin1Char('_')) +
                                          QLatin1Char('_') + c.file);
        ASSERT_TRUE(c.write(path));
        QString error;
        auto book = TWorkbook::Open(path, error);
        ASSERT_TRUE(book) << error.toStdString();
        ASSERT_EQ(book->SheetNames().size(), 1);
        auto reader = book->OpenSheet(book->SheetNames().first(), error);
        ASSERT_TRUE(reader) << error.toStdString();
        EXPECT_EQ(reader->ColumnNames(), kMixedColumns);
        // The heading row is not counted, the blank row is: four rows in the sheet make three
        // records.
        EXPECT_EQ(reader->RecordCount(), 3);
        const QVector<TSheetRow> rows = readAll(*reader);
        ASSERT_EQ(rows.size(), 3);
        // Row numbers count from 1 with the heading as the first, so the first record is row 2.
        EXPECT_EQ(rows[0].RowNo, 2);
        EXPECT_EQ(rows[0].Cell(0), QStringLiteral("张三"));
        EXPECT_EQ(rows[0].Cell(1), QStringLiteral("13800001111"));
        EXPECT_EQ(rows[0].Cell(2), QStringLiteral("杭州市文三路 477 号"));
        EXPECT_EQ(rows[0].Cell(3), QStringLiteral("2024-03-05"));
        EXPECT_EQ(rows[0].Cell(4), QStringLiteral("12.5"));
        EXPECT_EQ(rows[0].Cell(5), QString());
        EXPECT_EQ(rows[0].Cell(6), QStringLiteral("含, 逗号"));
        // The blank row between is a record of its own, so row numbers
        // stay those of the worksheet.
        EXPECT_EQ(rows[1].RowNo, 3);
        // Joined before the test, because a blank row may come as no cells or as several empty
        // ones, depending on the format.
        EXPECT_TRUE(rows[1].Cells.join(QString()).isEmpty());
        EXPECT_EQ(rows[2].RowNo, 4);
        EXPECT_EQ(rows[2].Cell(1), QStringLiteral("0571-88886666"));
        // A cell that was never written reads as an empty text.
        EXPECT_EQ(rows[2].Cell(2), QString());
        EXPECT_EQ(rows[2].Cell(3), QStringLiteral("1999-12-31"));
        EXPECT_EQ(rows[2].Cell(4), QStringLiteral("100"));
        EXPECT_EQ(rows[2].Cell(5), QStringLiteral("无表头"));
    }
}

// Both binary and XML workbooks must list their sheets in file order, the empty one included, and
// open any of them by name without reading the ones before it.
TEST(Workbook, SeveralSheetsAreListedInOrderAndReadApart)
{
    QTemporaryDir dir;
    TFixtureSheet first = AddressSheet(QStringLiteral("一月"), 3);
    TFixtureSheet second = AddressSheet(QStringLiteral("二月"), 5);
    // Row 0 is the heading, so this marks the first record of the second sheet. Without the mark,
    // reading the first sheet by mistake could go unnoticed.
    second.Rows[1][0] = QStringLiteral("二月的客户");
    TFixtureSheet empty{QStringLiteral("空表"), {}};
    const QString xlsx = dir.filePath(QStringLiteral("months.xlsx"));
    const QString xls = dir.filePath(QStringLiteral("months.xls"));
    ASSERT_TRUE(WriteFixtureXlsx(xlsx, {first, second, empty}));
    ASSERT_TRUE(WriteFixtureXls(xls, {first, second, empty}));
    for (const QString &path : {xlsx, xls}) {
        SCOPED_TRACE(path.toStdString());
        QString error;
        auto book = TWorkbook::Open(path, error);
        ASSERT_TRUE(book) << error.toStdString();
        EXPECT_EQ(book->SheetNames(), (QStringList{QStringLiteral("一月"), QStringLiteral("二月"), QStringLiteral("空表")}));
        auto s2 = book->OpenSheet(QStringLiteral("二月"), error);
        ASSERT_TRUE(s2);
        EXPECT_EQ(s2->RecordCount(), 5);
        TSheetRow row;
        ASSERT_TRUE(s2->Next(row));
        EXPECT_EQ(row.Cell(0), QStringLiteral("二月的客户"));
        auto s3 = book->OpenSheet(QStringLiteral("空表"), error);
        ASSERT_TRUE(s3);
        EXPECT_EQ(s3->RecordCount(), 0);
        // A name that is not in the workbook gives no reader, unlike the empty sheet, which opens
        // with a record count of 0.
        EXPECT_FALSE(book->OpenSheet(QStringLiteral("三月"), error));
    }
}

TEST(Workbook, SmallXlsInTheMiniStreamIsRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("short.xls"));
    ASSERT_TRUE(WriteFixtureXls(path, {AddressSheet(QStringLiteral("Sheet1"), 4)}, TXlsStorage::MiniStream));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The fixture is what it claims: a workbook stream below the mini
    // stream's cut-off, found through the mini allocation table.
    QByteArray stream;
    QString why;
    ASSERT_TRUE(ReadCompoundStream(bytes, {QStringLiteral("Workbook")}, stream, why)) << why.toStdString();
    // Compound files keep streams shorter than 4096 bytes in the mini stream. If the fixture grew
    // past that, the test would no longer exercise this path.
    EXPECT_LT(stream.size(), 4096);

    QString error;
    auto book = TWorkbook::Open(path, error);
    ASSERT_TRUE(book) << error.toStdString();
    auto sheet = book->OpenSheet(QStringLiteral("Sheet1"), error);
    ASSERT_TRUE(sheet);
    const QVector<TSheetRow> rows = readAll(*sheet);
    ASSERT_EQ(rows.size(), 4);
    // The fourth record has name number 4 and a mobile number ending in 3, since the generated
    // names count from 1 and the numbers from 0.
    EXPECT_EQ(rows[3].Cell(0), QStringLiteral("客户4"));
    EXPECT_EQ(rows[3].Cell(1), QStringLiteral("13800000003"));
}

TEST(Workbook, LongSharedStringTablesRunOnThroughContinueRecords)
{
    // Enough distinct strings that the table spans many records.
    QTemporaryDir dir;
    const TFixtureSheet s = AddressSheet(QStringLiteral("Sheet1"), 3000);
    QVector<TBiffSheet> sheets;
    QString error;
    // Works on the bare workbook stream without a compound file around it, so a failure here lies
    // with the record reading and not with the container.
    ASSERT_TRUE(ReadBiffWorkbook(BuildBiffWorkbook({s}), sheets, error)) << error.toStdString();
    ASSERT_EQ(sheets.size(), 1);
    // 3000 addresses and the heading. At this level the heading is still a row like the others, so
    // the indices of both lists agree.
    ASSERT_EQ(sheets[0].Rows.size(), 3001);
    // Strings from the start, the middle and the end of the list: a slip at a record boundary
    // would garble or shift the strings that come after it.
    for (int i : {1, 1500, 3000})
        EXPECT_EQ(sheets[0].Rows[i].value(2), s.Rows[i][2].toString()) << i;
}

// Damaged or mislabelled files must end in a message with the common opening, whichever stage of
// reading notices the damage.
TEST(Workbook, DamagedFilesAreRefusedWithAMessage)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.xlsx"));
    ASSERT_TRUE(WriteFixtureXlsx(good, {AddressSheet(QStringLiteral("Sheet1"), 20)}));
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray xlsx = g.readAll();
    const QByteArray xls = BuildCompoundFile(BuildBiffWorkbook({AddressSheet(QStringLiteral("Sheet1"), 20)}),
                                             TXlsStorage::Regular);
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // The halved xlsx has lost the directory that a zip archive keeps at its end, and the first
    // 512 bytes of the xls are its header without the sectors it points to. The others are no
    // workbooks at all, whatever their extension says.
    const Case cases[] = {
        {"text.xlsx", "this is no workbook"},
        {"cut.xlsx", xlsx.left(xlsx.size() / 2)},
        {"header-only.xls", xls.left(512)},
        {"zeros.xls", QByteArray(8, '\0')},
        {"html.xls", "<html><body><table><tr><td>1</td></tr></table></body></html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(writeBytes(path, c.bytes));
        QString error;
        auto book = TWorkbook::Open(path, error);
        std::unique_ptr<TSheetReader> sheet;
        // Some damage may show only when the sheet is read, so a workbook that opens is taken one
        // step further; a refusal at either step will do.
        if (book && !book->SheetNames().isEmpty())
            sheet = book->OpenSheet(book->SheetNames().first(), error);
        EXPECT_FALSE(sheet);
        EXPECT_TRUE(error.startsWith(QStringLiteral("文件格式不能识别！"))) << error.toStdString();
    }
    QString error;
    // A file that is not there needs a message too, but not the one about an unknown format.
    EXPECT_FALSE(TWorkbook::Open(dir.filePath(QStringLiteral("missing.xlsx")), error));
    EXPECT_FALSE(error.isEmpty());
}

// An Excel 5/95 workbook in a sound compound file is refused with the advice
// to save it anew, not handed to a reader that trusts its lengths.
TEST(Workbook, OlderExcelWorkbooksAreRefusedWithAdvice)
{
    QTemporaryDir dir;
    QByteArray biff5 = BuildBiffWorkbook({AddressSheet(QStringLiteral("Sheet1"), 3)});
    // A BIFF record starts with two bytes of type and two of length, so the version field of the
    // first record lies at bytes 4 and 5.
    ASSERT_GE(biff5.size(), 6);
    // Low byte first: 00 05 reads as 0x0500. Nothing else in the stream is changed, so the version
    // alone decides the refusal.
    biff5[4] = 0x00; // BOF version 0x0500
    biff5[5] = 0x05;
    const QString path = dir.filePath(QStringLiteral("old.xls"));
    ASSERT_TRUE(writeBytes(path, BuildCompoundFile(biff5, TXlsStorage::Regular)));
    QString error;
    EXPECT_FALSE(TWorkbook::Open(path, error));
    EXPECT_TRUE(error.contains(QStringLiteral("另存为 .xlsx"))) << error.toStdString();
}

// The .xls library we once used read outside its buffers on these two
// (a damaged compound file, and an Excel 5 workbook); both are refused
// with a message now.
TEST(Workbook, FilesThatBrokeTheFormerLibraryAreRefused)
{
    for (const char *name : {"crash-library-iconv-underflow", "crash-library-iconv-underflow-old-format"}) {
        SCOPED_TRACE(name);
        QString error;
        // The macro has to expand to a string literal, as it is joined to the slash inside
        // QStringLiteral when the test is compiled.
        EXPECT_FALSE(TWorkbook::Open(QStringLiteral(BRIVANE_XLS_CORPUS "/") + QLatin1String(name), error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("文件格式不能识别！"))) << error.toStdString();
    }
}

TEST(Workbook, NumbersAndDatesReadAsTheSpreadsheetShowsThem)
{
    struct Num {
        double v;
        const char *text;
    };
    // A whole number such as a mobile number or postcode must come without decimals or exponent,
    // and 0.1 without the digits of its binary rounding. An exponent appears for values as large
    // as 1e20.
    for (const Num &n : {Num{13800001111.0, "13800001111"}, Num{0.1, "0.1"}, Num{-42, "-42"},
                         Num{310012, "310012"}, Num{1234.5678, "1234.5678"}, Num{1e20, "1e+20"}})
        EXPECT_EQ(NumberCellText(n.v), QString::fromUtf8(n.text)) << n.text;

    struct Serial {
        double v;
        bool date1904, withTime, timeOnly;
        const char *text;
    };
    // The 1900 calendar counts a 29 February 1900 that never existed as day 60, so 59 is 28
    // February and 61 is 1 March. The 1904 calendar starts 1462 days later: 43894 + 1462 = 45356,
    // the same day as in the first entry. The fraction is the part of the day, so .75 is 18:00.
    for (const Serial &s : {Serial{45356, false, false, false, "2024-03-05"},
                            Serial{1, false, false, false, "1900-01-01"},
                            Serial{59, false, false, false, "1900-02-28"},
                            Serial{61, false, false, false, "1900-03-01"},
                            Serial{43894, true, false, false, "2024-03-05"},
                            Serial{45356.75, false, true, false, "2024-03-05 18:00:00"},
                            Serial{0.5, false, false, true, "12:00:00"}})
        EXPECT_EQ(SerialDateText(s.v, s.date1904, s.withTime, s.timeOnly), QString::fromUtf8(s.text)) << s.text;

    struct Fmt {
        int id;
        const char *code;
        TNumFmtKind kind;
    };
    // Ids below 164 are built in and known by number; from 164 on the format code decides. Text in
    // quotes and brackets must not count, so the letters of "day" and [Red] do not make a date. In
    // mm:ss the m stands for minutes, which makes it a time.
    for (const Fmt &f : {Fmt{14, "", TNumFmtKind::Date}, Fmt{22, "", TNumFmtKind::DateTime},
                         Fmt{20, "", TNumFmtKind::Time}, Fmt{49, "", TNumFmtKind::Number},
                         Fmt{0, "", TNumFmtKind::Number}, Fmt{57, "", TNumFmtKind::Date},
                         Fmt{164, "yyyy\"年\"m\"月\"d\"日\"", TNumFmtKind::Date},
                         Fmt{165, "[$-F800]dddd, mmmm dd, yyyy", TNumFmtKind::Date},
                         Fmt{166, "yyyy/m/d h:mm", TNumFmtKind::DateTime},
                         Fmt{167, "mm:ss", TNumFmtKind::Time},
                         Fmt{168, "0.00_);[Red](0.00)", TNumFmtKind::Number},
                         Fmt{169, "\"day\"0", TNumFmtKind::Number},
                         Fmt{170, "0.00E+00", TNumFmtKind::Number}})
        EXPECT_EQ(NumFmtKindOf(f.id, QString::fromUtf8(f.code)), f.kind) << f.id << " " << f.code;
}

// A workbook from a writer that is not ours, with the record kinds ours
// never writes.
TEST(Workbook, AnotherWritersRecordsReadAsTheSpreadsheetShowsThem)
{
    // Debian's python3-xlwt belongs to the system's interpreter, whatever
    // else the PATH offers.
    QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    // Falls back to whatever python3 the PATH offers. If there is none either, the name stays
    // empty, the probe cannot start and the test is skipped.
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    QProcess probe;
    probe.start(python, {QStringLiteral("-c"), QStringLiteral("import xlwt")});
    // The order of the conditions matters, as the exit status means something only once the
    // process has finished. A missing module makes the import fail with a non-zero exit code,
    // which leads to the skip as well.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "python3-xlwt is not installed: no workbook of another writer to read";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other.xls"));
    QProcess writer;
    writer.start(python, {QStringLiteral(BRIVANE_SOURCE_DIR "/tests/import/independent_xls.py"), path});
    // From here on the module is known to be there, so a script that hangs or fails is a failed
    // test and no longer a reason to skip.
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardError().toStdString();

    QString error;
    auto book = TWorkbook::Open(path, error);
    ASSERT_TRUE(book) << error.toStdString();
    ASSERT_EQ(book->SheetNames(), QStringList{QStringLiteral("订单")});
    auto reader = book->OpenSheet(book->SheetNames().first(), error);
    ASSERT_TRUE(reader) << error.toStdString();
    EXPECT_EQ(reader->ColumnNames(), (QStringList{QStringLiteral("收件人"), QStringLiteral("手机"), QStringLiteral("邮编"),
                                                  QStringLiteral("数量"), QStringLiteral("金额"), QStringLiteral("已付"),
                                                  QStringLiteral("备注"), QStringLiteral("下单日期")}));
    const QVector<TSheetRow> rows = readAll(*reader);
    ASSERT_EQ(rows.size(), 2);
    // Numbers, a boolean and a date have to arrive as the texts a spreadsheet displays: TRUE for
    // the boolean, 2 without decimals for the quantity and the date in year-month-day order.
    const QStringList first{QStringLiteral("张三"), QStringLiteral("13800001111"), QStringLiteral("310012"),
                            QStringLiteral("2"), QStringLiteral("12.5"), QStringLiteral("TRUE"),
                            QStringLiteral("含, 逗号"), QStringLiteral("2024-03-05")};
    const QStringList second{QStringLiteral("李四"), QStringLiteral("0571-88886666"), QStringLiteral("100020"),
                             QStringLiteral("7"), QStringLiteral("100"), QStringLiteral("FALSE"), QString(),
                             QStringLiteral("1999-12-31")};
    // Both expected rows have eight entries, one for each column, so a single index serves for the
    // two.
    for (int c = 0; c < first.size(); ++c) {
        EXPECT_EQ(rows[0].Cell(c), first[c]) << c;
        EXPECT_EQ(rows[1].Cell(c), second[c]) << c;
    }
}

TEST(Workbook, CsvFieldsAndSeparators)
{
    struct Case {
        const char *text;
        QVector<QStringList> rows;
    };
    // A doubled quote inside quotes stands for one quote, and a line break there belongs to the
    // field. Tab and semicolon work as separators, and a lone CR ends a line. The comma at the end
    // of "1," leaves an empty last field, while the final line break adds no row.
    const Case cases[] = {
        {"a,\"b,c\",\"say \"\"hi\"\"\"\r\n1,2,3", {{"a", "b,c", "say \"hi\""}, {"1", "2", "3"}}},
        {"name,addr\n\"张三\",\"line1\nline2\"\n", {{"name", "addr"}, {"张三", "line1\nline2"}}},
        {"a\tb\n1\t2", {{"a", "b"}, {"1", "2"}}},
        {"a;b\r1;2\r", {{"a", "b"}, {"1", "2"}}},
        {"a,b\n1,\n", {{"a", "b"}, {"1", ""}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseCsv(QString::fromUtf8(c.text)), c.rows) << c.text;
    // A GBK list and the same list in UTF-8 decode alike.
    const QString text = QStringLiteral("收件人,地址\r\n王五,北京市朝阳区建国路 88 号\r\n");
    // GBK bytes carry no mark, so the decoder has to tell them from UTF-8 by their contents. A
    // byte order mark is dropped and does not end up in the first heading.
    EXPECT_EQ(DecodeCsvBytes(ToGb2312(text)), text);
    EXPECT_EQ(DecodeCsvBytes("\xEF\xBB\xBF" + text.toUtf8()), text);
    EXPECT_EQ(DecodeCsvBytes(text.toUtf8()), text);
}

// ---------------------------------------------------------------- bounds

namespace {

// Opens the sheet part and leaves `sheetData` open. Rows go between this and kSheetTail, which
// together form a complete document.
const QByteArray kSheetHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                              "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                              "<sheetData>";
const QByteArray kSheetTail = "</sheetData></worksheet>";

// One cell with its text in place, so no shared string table is needed. The text goes in without
// escaping and therefore must not contain markup characters such as & or <.
QByteArray inlineCell(const QByteArray &ref, const QString &text)
{
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text.toUtf8() + "</t></is></c>";
}

// Calls `visit` with each record of a BIFF stream (type, data, length).
void forEachRecord(QByteArray &stream, const std::function<void(quint16, char *, int)> &visit)
{
    // Stops when fewer than four bytes are left, too few for another record header. The stream has
    // to consist of whole records, since the step to the next one is taken from the length field.
    for (qsizetype at = 0; at + 4 <= stream.size();) {
        const quint16 type = qFromLittleEndian<quint16>(stream.constData() + at);
        const quint16 len = qFromLittleEndian<quint16>(stream.constData() + at + 2);
        // The pointer leads into the stream itself, so a visitor can patch a record in place, and
        // reach its header at data - 4. It must not resize the stream, which would leave the
        // pointer dangling.
        visit(type, stream.data() + at + 4, len);
        // Uses the length read before the visit, so a visitor that rewrites the header does not
        // disturb the walk.
        at += 4 + len;
    }
}

// The first sheet record repeated `copies` more times right after itself,
// every copy pointing at the same sheet (which moves down by their bytes).
QByteArray withSheetRecordCopies(QByteArray stream, int copies)
{
    qsizetype first = -1, len = 0;
    // Ends at the first sheet record, because `first` is then no longer negative.
    for (qsizetype at = 0; at + 4 <= stream.size() && first < 0;) {
        const quint16 type = qFromLittleEndian<quint16>(stream.constData() + at);
        const quint16 n = qFromLittleEndian<quint16>(stream.constData() + at + 2);
        if (type == 0x0085) {
            first = at;
            // Includes the four header bytes, so that the copies are complete records.
            len = 4 + n;
        }
        at += 4 + n;
    }
    // Without a sheet record there is nothing to repeat. The empty result lets the caller notice
    // this.
    if (first < 0)
        return {};
    const QByteArray record = stream.mid(first, len);
    stream.insert(first + len, record.repeated(copies));
    // The inserted bytes push the sheets back, so the position in the first four bytes of each
    // sheet record has to grow by the same amount. For a record of 20 bytes and 999 copies that is
    // 19980. This runs after the insertion, so the copies are corrected together with the
    // original.
    forEachRecord(stream, [&](quint16 type, char *data, int n) {
        if (type == 0x0085 && n >= 4)
            qToLittleEndian(qFromLittleEndian<quint32>(data) + quint32(copies * len), data);
    });
    return stream;
}

// Returns the message of whichever step failed. `sheet` is assigned only if the workbook opened
// and has a sheet, so the caller should pass it in empty and test it afterwards.
QString openFirstSheet(const QString &path, std::unique_ptr<TWorkbook> &book, std::unique_ptr<TSheetReader> &sheet)
{
    QString error;
    book = TWorkbook::Open(path, error);
    if (book && !book->SheetNames().isEmpty())
        sheet = book->OpenSheet(book->SheetNames().first(), error);
    return error;
}

} // namespace

// A part that inflates past its bound, or runs on for megabytes without a
// tag, is refused by name once the bound is passed, never read whole.
TEST(Workbook, XlsxPartsThatInflatePastTheirBoundAreRefusedNamingTheFile)
{
    QTemporaryDir dir;
    // Elements far apart: the reader passes over blanks quickly, so the
    // bound is reached in little time.
    const QByteArray blanks(4000, ' ');
    // Describes a part as a head, a filler that runs on for `fillBytes` bytes, and a tail. A very
    // large part can thus be given without building it in the case list.
    struct Case {
        const char *file;
        const char *part;
        QByteArray head, filler;
        qint64 fillBytes;
        QByteArray tail;
        QString message;
    };
    // The fills pass their bound by one byte. In the first three cases a tag follows after about
    // 4000 blanks, so the limit on text without a tag is not touched and the size is what stops
    // the reader. The last case has no tags in its filler and is refused for that long before its
    // size would matter.
    const Case cases[] = {
        {"bomb-sheet.xlsx", "xl/worksheets/sheet1.xml", kSheetHead, "<row/>" + blanks, kMaxPartBytes + 1, kSheetTail,
         QStringLiteral("解压后超过 256 MB")},
        {"bomb-strings.xlsx", "xl/sharedStrings.xml",
         "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">", "<si><t>x</t></si>" + blanks,
         kMaxPartBytes + 1, "</sst>", QStringLiteral("解压后超过 256 MB")},
        {"bomb-styles.xlsx", "xl/styles.xml",
         "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs>", "<xf/>" + blanks,
         kMaxSmallPartBytes + 1, "</cellXfs></styleSheet>", QStringLiteral("解压后超过 16 MB")},
        {"long-run.xlsx", "xl/worksheets/sheet1.xml", kSheetHead + "<row r=\"1\">", " ", kMaxXmlRunBytes + 1,
         "</row>" + kSheetTail, QStringLiteral("超过 4 MB 的连续文字")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        // Starts from a good workbook and exchanges a single part, so that nothing else can be the
        // reason for the refusal.
        ASSERT_TRUE(WriteFixtureXlsx(path, {AddressSheet(QStringLiteral("Sheet1"), 3)}));
        ASSERT_TRUE(ReplaceXlsxPart(path, QString::fromLatin1(c.part), c.head, c.filler, c.fillBytes, c.tail));
        std::unique_ptr<TWorkbook> book;
        std::unique_ptr<TSheetReader> sheet;
        // Opening and reading the sheet are tried together, because the bound may be passed in
        // either step.
        const QString error = openFirstSheet(path, book, sheet);
        EXPECT_FALSE(sheet);
        // The message has to name the limit, the file and the part inside it, so that the user
        // knows what was too large.
        EXPECT_TRUE(error.contains(c.message)) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.file))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.part))) << error.toStdString();
    }
}

// Cells past column IV are dropped: a cell at XFD in every row costs
// nothing and adds no column, one at IV is the last kept.
TEST(Workbook, CellsFarToTheRightAddNoColumns)
{
    QTemporaryDir dir;
    constexpr int rows = 3000;
    const QString far = QStringLiteral("远");
    const QString last = QStringLiteral("最后一列");

    const QString xlsx = dir.filePath(QStringLiteral("far.xlsx"));
    {
        QByteArray xml = kSheetHead;
        xml += "<row r=\"1\">" + inlineCell("A1", QStringLiteral("收件人")) + inlineCell("B1", QStringLiteral("手机")) +
               "</row>";
        // Rows 2 to 3001, which makes `rows` records after the heading. Row 2 has cells in IV, IW
        // and XFD, and the others just in XFD, so a reader that kept the far cells would have to
        // fill thousands of columns in each row.
        for (int r = 2; r <= rows + 1; ++r) {
            const QByteArray n = QByteArray::number(r);
            xml += "<row r=\"" + n + "\">" + inlineCell("A" + n, QStringLiteral("客户%1").arg(r)) +
                   (r == 2 ? inlineCell("IV" + n, last) + inlineCell("IW" + n, far) : QByteArray()) +
                   inlineCell("XFD" + n, far) + "</row>";
        }
        xml += kSheetTail;
        ASSERT_TRUE(WriteFixtureXlsx(xlsx, {AddressSheet(QStringLiteral("Sheet1"), 1)}));
        // The sheet is written by hand because cells at such distant columns are easier to state
        // by reference than to build from a fixture row.
        ASSERT_TRUE(ReplaceXlsxPart(xlsx, QStringLiteral("xl/worksheets/sheet1.xml"), xml));
    }
    const QString xls = dir.filePath(QStringLiteral("far.xls"));
    {
        TFixtureSheet s{QStringLiteral("Sheet1"), {{QStringLiteral("收件人"), QStringLiteral("手机")}}};
        for (int r = 2; r <= rows + 1; ++r)
            s.Rows << TFixtureRow{QStringLiteral("客户%1").arg(r), QVariant(), r == 2 ? last : far};
        // The writer puts the third cell in column C; moved to IV and XFD.
        QByteArray stream = BuildBiffWorkbook({s});
        // In this record the row is at byte 0 and the column at byte 2, both counted from 0. Row
        // 1, the first record, goes to column 255, which is IV; the rest go to 16383, which is
        // XFD. The heading has two cells and is not touched.
        forEachRecord(stream, [&](quint16 type, char *data, int n) {
            if (type == 0x00FD && n >= 4 && qFromLittleEndian<quint16>(data + 2) == 2)
                qToLittleEndian(quint16(qFromLittleEndian<quint16>(data) == 1 ? 255 : 16383), data + 2);
        });
        ASSERT_TRUE(writeBytes(xls, BuildCompoundFile(stream, TXlsStorage::Regular)));
    }
    const QString csv = dir.filePath(QStringLiteral("far.csv"));
    {
        QString text = QStringLiteral("收件人,手机\r\n");
        // The number of commas is the index of the cell that follows: 255 lead to IV and 16383 to
        // XFD. 3000 lines of that length make about 49 million bytes, which has to stay below
        // kMaxCsvBytes, so `rows` cannot be raised much.
        for (int r = 2; r <= rows + 1; ++r)
            text += QStringLiteral("客户%1").arg(r) +
                    (r == 2 ? QString(255, QLatin1Char(',')) + last + QLatin1Char(',') + far
                            : QString(16383, QLatin1Char(',')) + far) +
                    QStringLiteral("\r\n");
        ASSERT_TRUE(writeBytes(csv, text.toUtf8()));
    }
    for (const QString &path : {xlsx, xls, csv}) {
        SCOPED_TRACE(path.toStdString());
        std::unique_ptr<TWorkbook> book;
        std::unique_ptr<TSheetReader> sheet;
        const QString error = openFirstSheet(path, book, sheet);
        ASSERT_TRUE(sheet) << error.toStdString();
        const QStringList names = sheet->ColumnNames();
        // The IV cell in a single row is enough to widen the sheet to its full number of columns,
        // while the cells beyond it add none.
        ASSERT_EQ(names.size(), kSheetColumns);
        EXPECT_EQ(names[0], QStringLiteral("收件人"));
        // The heading row has nothing in this column, so its name comes from the column letters.
        EXPECT_EQ(names[255], QStringLiteral("IV列"));
        EXPECT_EQ(sheet->RecordCount(), rows);
        const QVector<TSheetRow> read = readAll(*sheet);
        ASSERT_EQ(read.size(), rows);
        EXPECT_EQ(read[0].Cell(0), QStringLiteral("客户2"));
        EXPECT_EQ(read[0].Cell(255), last);
        EXPECT_EQ(read[0].Cells.size(), kSheetColumns);
        // The other rows keep nothing but their first cell.
        EXPECT_EQ(read[1].Cell(0), QStringLiteral("客户3"));
        // A row may be stored shorter than the sheet is wide, so the width is checked as an upper
        // limit and the contents by joining the cells.
        EXPECT_LE(read[1].Cells.size(), kSheetColumns);
        EXPECT_EQ(read[1].Cells.join(QString()), QStringLiteral("客户3"));
        EXPECT_EQ(read[rows - 1].Cell(0), QStringLiteral("客户%1").arg(rows + 1));
    }
}

// Sheet records that all point at one sheet give that sheet once; more
// sheets than kMaxSheets, or sheets that run into each other, are refused.
TEST(Workbook, SheetRecordsAreReadOnceAndTheirNumberIsBounded)
{
    QTemporaryDir dir;
    QVector<TFixtureSheet> many;
    // Runs up to and including kMaxSheets, which gives one sheet more than allowed.
    for (int i = 0; i <= kMaxSheets; ++i)
        many << TFixtureSheet{QStringLiteral("表%1").arg(i), {{QStringLiteral("收件人")}}};
    // Numbers only: the sheets are long beside the workbook's globals.
    QVector<TFixtureSheet> numbers;
    // Three long sheets for the case without end records: there must be a following sheet for the
    // first one to run into.
    for (int i = 0; i < 3; ++i) {
        TFixtureSheet s{QStringLiteral("数%1").arg(i), {}};
        for (int r = 0; r < 1000; ++r)
            s.Rows << TFixtureRow{double(r), double(r), double(r), double(r), double(r)};
        numbers << s;
    }
    const QString refusedTooMany = QStringLiteral("超过 %1 个").arg(kMaxSheets);
    struct Case {
        const char *file;
        std::function<bool(const QString &)> write;
        QStringList sheets; // empty: refused with `refusal`
        QString refusal;
    };
    const Case cases[] = {
        {"one-sheet-named-1000-times.xls",
         [](const QString &p) {
             // With 999 copies there are 1000 sheet records that all lead to one sheet. The result
             // has to be a single name and a sheet with its three addresses.
             const QByteArray stream =
                 withSheetRecordCopies(BuildBiffWorkbook({AddressSheet(QStringLiteral("Sheet1"), 3)}), 999);
             return !stream.isEmpty() && writeBytes(p, BuildCompoundFile(stream, TXlsStorage::Regular));
         },
         {QStringLiteral("Sheet1")},
         {}},
        {"many-sheets.xls", [&](const QString &p) { return WriteFixtureXls(p, many); }, {}, refusedTooMany},
        {"many-sheets.xlsx", [&](const QString &p) { return WriteFixtureXlsx(p, many); }, {}, refusedTooMany},
        {"sheets-without-end.xls",
         [&](const QString &p) {
             // Every end record but the globals' made a record of no meaning.
             QByteArray stream = BuildBiffWorkbook(numbers);
             int ends = 0;
             forEachRecord(stream, [&](quint16 type, char *data, int) {
                 // The first end record belongs to the globals and is kept, because `ends` is
                 // still 0 when it is compared. The three that follow, one for each sheet, lose
                 // their type through data - 4, where the record header starts. A sheet then has
                 // no end of its own and runs on into the next.
                 if (type == 0x000A && ends++ > 0)
                     qToLittleEndian(quint16(0x0000), data - 4);
             });
             return writeBytes(p, BuildCompoundFile(stream, TXlsStorage::Regular));
         },
         {},
         QStringLiteral("相互重叠")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(QString::fromLatin1(c.file));
        ASSERT_TRUE(c.write(path));
        QString error;
        auto book = TWorkbook::Open(path, error);
        // An empty list marks a case that has to be refused. It goes no further, as there is no
        // workbook to open a sheet from.
        if (c.sheets.isEmpty()) {
            EXPECT_FALSE(book);
            EXPECT_TRUE(error.contains(c.refusal)) << error.toStdString();
            continue;
        }
        ASSERT_TRUE(book) << error.toStdString();
        EXPECT_EQ(book->SheetNames(), c.sheets);
        auto sheet = book->OpenSheet(c.sheets.first(), error);
        ASSERT_TRUE(sheet) << error.toStdString();
        EXPECT_EQ(sheet->RecordCount(), 3);
    }
}

// A CSV line is bounded and refused with its row number; a field is cut
// to what a cell holds; files and cell counts past their bounds are
// refused before they are kept.
TEST(Workbook, CsvLinesFieldsAndSizesAreBounded)
{
    struct Refused {
        const char *what;
        QString text;
        QString message;
    };
    // The quoted field opens in row 2 and never closes. Its lines are short, but together they
    // have three characters for every two of the bound, so the count has to run on across line
    // breaks and report the row where the field began. In the third case the rows have six cells:
    // for a bound of 600 there would be 101 rows and 606 cells.
    const Refused refused[] = {
        {"a line of commas", QStringLiteral("收件人,手机\r\n张三,1\r\n") + QString(kMaxCsvLineChars + 1, QLatin1Char(',')),
         QStringLiteral("第 3 行超过")},
        {"a quoted field across lines", QStringLiteral("收件人\n\"") + QStringLiteral("很长\n").repeated(kMaxCsvLineChars / 2),
         QStringLiteral("第 2 行超过")},
        {"more cells than kept", QStringLiteral("a,b,c,d,e,f\n").repeated(kMaxKeptCells / 6 + 1), TooManyCellsText()},
        {"more rows than a sheet has", QStringLiteral("\n").repeated(kMaxSheetRows + 1), QStringLiteral("文件超过")},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        QVector<TSheetCells> rows;
        QString error;
        EXPECT_FALSE(ReadCsvRows(r.text, rows, error));
        EXPECT_TRUE(error.contains(r.message)) << error.toStdString();
        // A refusal must not hand over the rows read so far, or a caller could import part of a
        // file.
        EXPECT_TRUE(rows.isEmpty());
    }

    // A field longer than a cell is cut to what a cell holds, still longer
    // than any field of the address book, so the import lists its row.
    const QVector<QStringList> rows = ParseCsv(QStringLiteral("地址\r\n") + QString(kMaxCellChars + 100, u'长'));
    // The second row is looked at below, so the count has to be right first.
    ASSERT_EQ(rows.size(), 2);
    // The hundred characters too many are dropped without an error, and the row itself is kept.
    EXPECT_EQ(rows[1].value(0), QString(kMaxCellChars, u'长'));

    QTemporaryDir dir;
    const QString longLine = dir.filePath(QStringLiteral("long-line.csv"));
    // Eight million commas in one line: far too long for a line but small enough as a file, so it
    // gets past the size check and is refused while being read.
    ASSERT_TRUE(writeBytes(longLine, QByteArray(8 << 20, ',')));
    // Sizes on disk alone refuse these: the files are never read.
    const QString bigCsv = dir.filePath(QStringLiteral("big.csv"));
    const QString bigXls = dir.filePath(QStringLiteral("big.xls"));
    ASSERT_TRUE(writeBytes(bigCsv, "收件人\r\n"));
    ASSERT_TRUE(writeBytes(bigXls, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
    // Sets the length to one byte past the bound without the test having to build that much data
    // in memory.
    ASSERT_TRUE(QFile::resize(bigCsv, kMaxCsvBytes + 1));
    ASSERT_TRUE(QFile::resize(bigXls, kMaxXlsBytes + 1));
    struct File {
        QString path;
        QString message;
    };
    // These go through TWorkbook::Open, so unlike the messages of ReadCsvRows above they are
    // expected to begin with the file's name. The sizes are given in whole megabytes, so one byte
    // past the bound still reads as 64 or 128 MB.
    const File files[] = {
        {longLine, QStringLiteral("“long-line.csv”第 1 行超过")},
        {bigCsv, QStringLiteral("“big.csv”有 64 MB")},
        {bigXls, QStringLiteral("“big.xls”有 128 MB")},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.path.toStdString());
        QString error;
        EXPECT_FALSE(TWorkbook::Open(f.path, error));
        EXPECT_TRUE(error.contains(f.message)) << error.toStdString();
    }
}
