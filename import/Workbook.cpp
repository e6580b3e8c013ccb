/*
 * Opens a spreadsheet or text list and hands out its sheets as a header plus records.
 * TWorkbook::Open picks the format by the leading bytes: compound files go to openXls, zip
 * archives to TXlsxWorkbook, and the rest is decoded and split as CSV. Whatever the format, a
 * sheet ends up as a grid of TSheetCells indexed by worksheet row, and TMemorySheet turns that
 * grid into column names and a single forward pass of records. Sizes are checked along the way,
 * before or while data is read, so an oversized input ends in a message instead of filling memory.
 * Failures come back as a null pointer or false with the text in `error`.
 */
#include "import/Workbook.h"
#include "import/WorkbookBiff.h"
#include "util/AnsiText.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Also serves as a marker: TXlsxWorkbook::Load forgives a styles part whose error starts with this
// text. The messages about passed bounds must therefore never begin with it.
const QString kUnreadable = QStringLiteral("文件格式不能识别！");

// ---------------------------------------------------------------- in memory

// Records kept in memory once read, each with only its cells that hold
// text: every format here comes whole from its reader anyway, and what is
// kept is bounded (kMaxKeptCells). A record is spread out to its columns
// only when it is handed on.
class TMemorySheet : public TSheetReader {
public:
    // `grid` holds the rows by 0-based worksheet row; the first that holds
    // anything is the header.
    explicit TMemorySheet(QVector<TSheetCells> grid) : FGrid(std::move(grid))
    {
        // With row 0 blank, the header in row 1 and data in rows 2 and 3, FPos stops at 1 for the
        // header and then stands at 2, while FEnd becomes 4: two records. Blank rows between
        // records are kept as records.
        FPos = 0;
        while (FPos < FGrid.size() && FGrid[FPos].IsBlank())
            ++FPos;
        const QStringList header = FPos < FGrid.size() ? FGrid[FPos].Dense() : QStringList();
        // On a grid with nothing in it this puts FPos one past FEnd, which is why RecordCount
        // clamps at zero and Next compares with >=.
        ++FPos;
        // Blank rows at the end are no records: a list often carries a few
        // formatted but empty rows below its last address.
        FEnd = FGrid.size();
        while (FEnd > FPos && FGrid[FEnd - 1].IsBlank())
            --FEnd;
        // Records may be wider than the header. The extra columns get names too, so that no cell
        // of a record lies beyond ColumnNames.
        int width = header.size();
        for (qsizetype r = FPos; r < FEnd; ++r)
            width = qMax(width, FGrid[r].Width());
        for (int c = 0; c < width; ++c) {
            // value() gives an empty string past the end of the header. A header that is blank or
            // only spaces is replaced by the column's letters, so column 2 becomes "C列"; other
            // names keep their surrounding spaces.
            const QString name = header.value(c);
            FNames << (name.trimmed().isEmpty() ? UnnamedColumnName(c) : name);
        }
    }
    QStringList ColumnNames() const override { return FNames; }
    // Counts the records still to come, since Next moves FPos. The total is therefore to be had
    // before the first Next.
    int RecordCount() const override { return int(qMax<qsizetype>(0, FEnd - FPos)); }
    bool Next(TSheetRow &row) override
    {
        if (FPos >= FEnd)
            return false;
        // FPos is 0-based and already counts the header and the blank rows above it, so grid index
        // 5 is reported as row 6.
        row.RowNo = int(FPos + 1);
        row.Cells = FGrid[FPos].Dense();
        // The row's texts are released as soon as they are handed on, so memory shrinks during an
        // import. It also means that a reader runs through its sheet once and cannot be rewound.
        FGrid[FPos++] = TSheetCells();
        return true;
    }

private:
    QStringList FNames;
    QVector<TSheetCells> FGrid;
    qsizetype FPos = 0;
    qsizetype FEnd = 0;
};

std::unique_ptr<TSheetReader> sheetFromGrid(QVector<TSheetCells> grid)
{
    return std::make_unique<TMemorySheet>(std::move(grid));
}

// ---------------------------------------------------------------- CSV

class TCsvWorkbook : public TWorkbook {
public:
    TCsvWorkbook(const QString &name, QVector<TSheetCells> rows) : FName(name), FRows(std::move(rows)) {}
    QStringList SheetNames() const override { return {FName}; }
    std::unique_ptr<TSheetReader> OpenSheet(const QString &name, QString &error) override
    {
        if (name != FName) {
            error = QStringLiteral("文件中没有工作表“%1”。").arg(name);
            return nullptr;
        }
        // Passes a copy: the reader empties its rows as it goes, and FRows has to stay whole for
        // the sheet to be opened again.
        return sheetFromGrid(FRows);
    }

private:
    QString FName;
    QVector<TSheetCells> FRows;
};

// ---------------------------------------------------------------- .xls

// Our own reader, which has read the whole workbook already.
class TBiffWorkbook : public TWorkbook {
public:
    explicit TBiffWorkbook(QVector<TBiffSheet> sheets) : FSheets(std::move(sheets)) {}
    QStringList SheetNames() const override
    {
        QStringList names;
        for (const TBiffSheet &s : FSheets)
            names << s.Name;
        return names;
    }
    std::unique_ptr<TSheetReader> OpenSheet(const QString &name, QString &error) override
    {
        // Where two sheets share a name, the first one is opened.
        for (const TBiffSheet &s : FSheets)
            if (s.Name == name)
                return sheetFromGrid(s.Rows);
        error = QStringLiteral("文件中没有工作表“%1”。").arg(name);
        return nullptr;
    }

private:
    QVector<TBiffSheet> FSheets;
};

// Reads the file whole, takes the workbook stream out of the compound container and parses that
// stream. Both steps report through `why`, which becomes the user's message here.
std::unique_ptr<TWorkbook> openXls(const QString &fileName, QString &error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法打开文件：%1").arg(f.errorString());
        return nullptr;
    }
    // Checked before readAll, so that an oversized file is never brought into memory.
    if (f.size() > kMaxXlsBytes) {
        error = QStringLiteral("“%1”有 %2 MB，超过了 Excel 97-2003 地址表能有的 %3 MB，没有导入。")
                    .arg(QFileInfo(fileName).fileName())
                    .arg(f.size() >> 20)
                    .arg(kMaxXlsBytes >> 20);
        return nullptr;
    }
    const QByteArray bytes = f.readAll();
    f.close();
    QByteArray stream;
    QString why;
    const bool found = ReadCompoundStream(bytes, {QStringLiteral("Workbook"), QStringLiteral("Book")}, stream, why);
    // Only our own reader: the library Debian has for these files reads
    // outside its buffers on damaged ones, and Excel 5/95 workbooks, the
    // only ones it would add, are refused with the advice to save anew.
    QVector<TBiffSheet> sheets;
    // Without a stream the second reader is not called, so `why` still holds what the first step
    // had to say.
    if (found && ReadBiffWorkbook(stream, sheets, why))
        return std::make_unique<TBiffWorkbook>(std::move(sheets));
    // A password is no damage: say only that.
    error = why.contains(QStringLiteral("密码")) ? why : kUnreadable + QStringLiteral("\r\n") + why;
    return nullptr;
}

// ---------------------------------------------------------------- .xlsx

// One part of the archive as it inflates, handed to the XML reader a
// block at a time: the part is never whole in memory, and it ends as
// damaged once it inflates past its bound or runs past kMaxXmlRunBytes
// without a tag.
class TZipPartDevice : public QIODevice {
public:
    // Once set, a fault stays: each later read fails at once, and ZipArchive::Parse picks its
    // message by the value.
    enum class TFault { None, Damaged, TooBig, LongRun };
    // Takes over `file` and closes it in the destructor, so the caller must not close it too.
    TZipPartDevice(zip_file_t *file, qint64 cap) : FFile(file), FCap(cap) { open(QIODevice::ReadOnly); }
    ~TZipPartDevice() override { zip_fclose(FFile); }
    // Sequential, because the inflated data can only be read forward; QIODevice then does not rely
    // on seeking or on a known size.
    bool isSequential() const override { return true; }
    TFault Fault() const { return FFault; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (FFault != TFault::None)
            return -1;
        const zip_int64_t n = zip_fread(FFile, data, zip_uint64_t(maxSize));
        if (n < 0) {
            FFault = TFault::Damaged;
            return -1;
        }
        // The total is tested after each block has been inflated, so at most one block beyond the
        // bound is ever produced, and the reader never gets to see it.
        FTotal += n;
        if (FTotal > FCap) {
            FFault = TFault::TooBig;
            return -1;
        }
        const char *p = data;
        const char *end = data + n;
        while (p < end) {
            const char *lt = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
            // Counts the bytes since the last '<', across calls: after a block "ab<cd" the run is
            // 2, and the next block adds to it. The length of a tag itself counts as well, so a
            // huge attribute is stopped just like a huge text.
            FRun += (lt ? lt : end) - p;
            if (FRun > kMaxXmlRunBytes) {
                FFault = TFault::LongRun;
                return -1;
            }
            if (!lt)
                break;
            FRun = 0;
            p = lt + 1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    zip_file_t *FFile;
    qint64 FCap;
    qint64 FTotal = 0;
    qint64 FRun = 0;
    TFault FFault = TFault::None;
};

// Owns the open archive and gives access to its parts by name. A failed open leaves FZip null,
// which Has and Parse treat like a missing part.
class ZipArchive {
public:
    explicit ZipArchive(const QString &fileName) : FFileName(QFileInfo(fileName).fileName())
    {
        int err = 0;
        FZip = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &err);
    }
    ~ZipArchive()
    {
        // The archive is only read, so it is closed with zip_discard, which writes nothing back.
        if (FZip)
            zip_discard(FZip);
    }
    bool IsOpen() const { return FZip; }
    bool Has(const QString &name) const { return FZip && zip_name_locate(FZip, name.toUtf8().constData(), 0) >= 0; }

    // Streams the part through `parse`, inflating at most `cap` bytes of
    // it. False with a message when the part is missing, damaged, past its
    // bound, or not well-formed XML.
    bool Parse(const QString &name, qint64 cap, const std::function<void(QXmlStreamReader &)> &parse,
               QString &error) const
    {
        zip_file_t *f = FZip ? zip_fopen(FZip, name.toUtf8().constData(), 0) : nullptr;
        if (!f) {
            error = kUnreadable;
            return false;
        }
        // Declared before the XML reader that uses it, so it outlives the reader; its destructor
        // closes `f` on each way out.
        TZipPartDevice part(f, cap);
        QXmlStreamReader x(&part);
        // `parse` stores its findings in the caller's variables as it goes. When Parse then
        // returns false they may be half filled and must not be used.
        parse(x);
        // The reader stops short of the end when it has what it needs (or
        // the XML is broken); a bound passed on the way counts all the same.
        switch (part.Fault()) {
        // Faults of the device are looked at before x.hasError(): a read that fails also breaks
        // the XML, and the general message would hide the precise one.
        case TZipPartDevice::TFault::TooBig:
            error = QStringLiteral("“%1”中的 %2 解压后超过 %3 MB，不像是一份地址表，没有导入。")
                        .arg(FFileName, name)
                        .arg(cap >> 20);
            return false;
        case TZipPartDevice::TFault::LongRun:
            error = QStringLiteral("“%1”中的 %2 有一段超过 %3 MB 的连续文字，不是电子表格保存的内容，没有导入。")
                        .arg(FFileName, name)
                        .arg(kMaxXmlRunBytes >> 20);
            return false;
        case TZipPartDevice::TFault::Damaged:
            error = kUnreadable;
            return false;
        case TZipPartDevice::TFault::None:
            break;
        }
        // A callback that returns early leaves no error behind, so Parse gives true for it.
        // Callers that stop on a limit of their own have to remember that themselves.
        if (x.hasError()) {
            error = kUnreadable + QStringLiteral("\r\n") + x.errorString();
            return false;
        }
        return true;
    }

private:
    QString FFileName;
    zip_t *FZip = nullptr;
};

// Relationship targets are relative to the part's folder or absolute.
QString resolvePart(const QString &base, const QString &target)
{
    // Names inside the archive carry no leading slash: "/xl/styles.xml" is looked up as
    // "xl/styles.xml".
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    // From base "xl", "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml" and "../a.xml"
    // gives "a.xml".
    QStringList parts = base.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &p : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (p == QLatin1String("..")) {
            // Above the archive's root is its root, as for any URI path.
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (p != QLatin1String(".")) {
            parts << p;
        }
    }
    return parts.join(QLatin1Char('/'));
}

// Id -> (type, target) of a relationships part.
QHash<QString, QPair<QString, QString>> readRels(QXmlStreamReader &x)
{
    QHash<QString, QPair<QString, QString>> rels;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("Relationship")) {
            const auto a = x.attributes();
            // An id that occurs twice keeps its last entry, and a missing attribute is stored as
            // an empty string.
            rels.insert(a.value(QLatin1String("Id")).toString(),
                        {a.value(QLatin1String("Type")).toString(), a.value(QLatin1String("Target")).toString()});
        }
    }
    return rels;
}

// The text of a string item: plain <t>, or the runs of rich text; the
// phonetic guide (<rPh>) is not part of what the cell shows.
QString readStringItem(QXmlStreamReader &x)
{
    // The reader must stand on the start tag of the item. Its name is copied, as name() is only a
    // view into the reader, and serves to find the end tag, so <si> and <is> both work; on return
    // the reader stands on that end tag.
    const QString end = x.name().toString();
    QString text;
    int phonetic = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t") && phonetic == 0) {
                // Runs past what a cell holds are read but not kept.
                const QString run = x.readElementText(QXmlStreamReader::IncludeChildElements);
                if (text.size() < kMaxCellChars)
                    text += QStringView(run).left(kMaxCellChars - text.size());
            }
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("rPh"))
                --phonetic;
            else if (x.name() == end)
                break;
        }
    }
    return text;
}

// The last row of a worksheet (0-based): 1,048,576 rows.
constexpr int kLastRow = 1048575;

// "AB12" -> column 27 (0-based); -1 when there are no letters.
int columnOfRef(QStringView ref)
{
    // Past the last column (XFD) the number only has to stay past it: the
    // caller drops such cells, and more letters must not overflow it.
    constexpr int pastLast = 16385;
    int col = 0, n = 0;
    for (QChar ch : ref) {
        const char16_t c = ch.toUpper().unicode();
        if (c < 'A' || c > 'Z')
            break;
        // Letters are digits from 1 to 26 with no zero: A gives 1, then B gives 1 * 26 + 2 = 28,
        // and taking off one at the end yields column 27.
        col = std::min(col * 26 + (c - 'A' + 1), pastLast);
        ++n;
    }
    return n ? col - 1 : -1;
}

// The row number as written, counted from 1: "AB12" gives 12. Without a valid number it gives -1,
// and the caller then keeps the row it already has.
int rowOfRef(QStringView ref)
{
    int i = 0;
    while (i < ref.size() && ref[i].isLetter())
        ++i;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    return ok ? r : -1;
}

// Load has to succeed before the other methods are of use: it lists the worksheets and reads the
// shared strings and number formats. The archive stays open, and the rows of a sheet are parsed
// only in OpenSheet, anew for each call.
class TXlsxWorkbook : public TWorkbook {
public:
    TXlsxWorkbook(const QString &fileName) : FZip(fileName) {}

    bool Load(QString &error)
    {
        if (!FZip.IsOpen()) {
            error = kUnreadable;
            return false;
        }
        // The usual place, kept when the root relationships are absent or name no workbook.
        QString workbookPart = QStringLiteral("xl/workbook.xml");
        const QString rootRels = QStringLiteral("_rels/.rels");
        if (FZip.Has(rootRels)) {
            QHash<QString, QPair<QString, QString>> rels;
            if (!FZip.Parse(rootRels, kMaxSmallPartBytes, [&](QXmlStreamReader &x) { rels = readRels(x); }, error))
                return false;
            // Only the end of the type is compared, because transitional and strict files use
            // different URIs in front of it.
            for (const auto &rel : std::as_const(rels))
                if (rel.first.endsWith(QLatin1String("/officeDocument")))
                    workbookPart = resolvePart(QString(), rel.second);
        }
        // For "xl/workbook.xml" the folder is "xl" and the relationships are in
        // "xl/_rels/workbook.xml.rels"; a workbook at the root has them in
        // "_rels/workbook.xml.rels".
        const QString folder = workbookPart.section(QLatin1Char('/'), 0, -2);
        const QString relsPart =
            (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") +
            workbookPart.section(QLatin1Char('/'), -1) + QStringLiteral(".rels");
        // Needed before the workbook part is read: a sheet there names only a relationship id, and
        // this table leads from the id to the type and the part.
        QHash<QString, QPair<QString, QString>> rels;
        if (!FZip.Parse(relsPart, kMaxSmallPartBytes, [&](QXmlStreamReader &x) { rels = readRels(x); }, error))
            return false;
        QString sharedPart, stylesPart;
        for (const auto &rel : std::as_const(rels)) {
            if (rel.first.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = resolvePart(folder, rel.second);
            else if (rel.first.endsWith(QLatin1String("/styles")))
                stylesPart = resolvePart(folder, rel.second);
        }
        bool tooManySheets = false;
        const bool read = FZip.Parse(workbookPart, kMaxSmallPartBytes, [&](QXmlStreamReader &x) {
            while (!x.atEnd()) {
                x.readNext();
                if (!x.isStartElement())
                    continue;
                const auto a = x.attributes();
                if (x.name() == QLatin1String("workbookPr")) {
                    const auto v = a.value(QLatin1String("date1904"));
                    // Both spellings of an XML boolean are accepted; a missing attribute compares
                    // as false and means the 1900 system.
                    FDate1904 = v == QLatin1String("1") || v == QLatin1String("true");
                } else if (x.name() == QLatin1String("sheet")) {
                    QString rid;
                    // The attribute is normally written r:id. Comparing the local name finds it
                    // under any prefix and does not confuse it with sheetId.
                    for (const auto &attr : a)
                        if (attr.name() == QLatin1String("id"))
                            rid = attr.value().toString();
                    // An unknown id gives a pair of empty strings, which fails the type test
                    // below, so such a sheet is left out.
                    const auto rel = rels.value(rid);
                    // Chart sheets and macro sheets carry no rows.
                    if (!rel.first.endsWith(QLatin1String("/worksheet")))
                        continue;
                    // Returning from here looks like success to Parse, so the flag carries the
                    // refusal out and is tested before `read`.
                    if (FSheets.size() >= kMaxSheets) {
                        tooManySheets = true;
                        return;
                    }
                    // FSheets and FSheetParts must grow together: OpenSheet uses the index of a
                    // name in the one to find the part in the other.
                    FSheets << a.value(QLatin1String("name")).toString();
                    FSheetParts << resolvePart(folder, rel.second);
                }
            }
        }, error);
        if (tooManySheets) {
            error = QStringLiteral("工作簿中的工作表超过 %1 个，不像是一份地址表，没有导入。").arg(kMaxSheets);
            return false;
        }
        if (!read)
            return false;
        // Reached, for example, by a workbook that holds nothing but chart sheets.
        if (FSheets.isEmpty()) {
            error = kUnreadable;
            return false;
        }
        if (!sharedPart.isEmpty() && FZip.Has(sharedPart) &&
            !FZip.Parse(sharedPart, kMaxPartBytes, [&](QXmlStreamReader &x) { readShared(x); }, error))
            return false;
        // Number formats only tell dates from numbers: a styles part that
        // does not read leaves every number a number, but one past its
        // bound is no workbook we import.
        if (!stylesPart.isEmpty() && FZip.Has(stylesPart) &&
            !FZip.Parse(stylesPart, kMaxSmallPartBytes, [&](QXmlStreamReader &x) { readStyles(x); }, error) &&
            !error.startsWith(kUnreadable))
            return false;
        // A styles part that was forgiven has left its message in `error`; on success it must not
        // reach the caller.
        error.clear();
        return true;
    }

    QStringList SheetNames() const override { return FSheets; }

    std::unique_ptr<TSheetReader> OpenSheet(const QString &name, QString &error) override
    {
        const int index = FSheets.indexOf(name);
        if (index < 0) {
            error = QStringLiteral("文件中没有工作表“%1”。").arg(name);
            return nullptr;
        }
        QVector<TSheetCells> grid;
        // Counts the cells that hold text, not the rows or columns, since those are what takes up
        // memory.
        qsizetype kept = 0;
        const bool read = FZip.Parse(FSheetParts[index], kMaxPartBytes, [&](QXmlStreamReader &x) {
            // Stays -1 until the first <row>, and cells met before that are skipped.
            int row = -1; // 0-based
            while (!x.atEnd()) {
                x.readNext();
                if (!x.isStartElement())
                    continue;
                if (x.name() == QLatin1String("row")) {
                    const int r = x.attributes().value(QLatin1String("r")).toInt();
                    // A row without a number follows the one before it: -1 gives 0 for the first.
                    // Taking the minimum first keeps the sum from overflowing after an absurd row
                    // number; the result, 1048576, is past the last row, and its cells are
                    // dropped.
                    row = r > 0 ? r - 1 : std::min(row, kLastRow) + 1;
                    continue;
                }
                if (x.name() != QLatin1String("c") || row < 0 || row > kLastRow)
                    continue;
                const auto a = x.attributes();
                const QStringView ref = a.value(QLatin1String("r"));
                if (!ref.isEmpty()) {
                    // The cell's own reference outranks the number of the enclosing <row>.
                    const int r = rowOfRef(ref);
                    if (r > 0)
                        row = r - 1;
                    // A reference below the last row would size the grid by it.
                    if (row > kLastRow)
                        continue;
                }
                // Rows left out of the file become blank entries, so that the index in the grid
                // stays the worksheet row. A first cell in row 5 makes the grid five rows long.
                if (grid.size() <= row)
                    grid.resize(row + 1);
                // Taken only after the resize, which may move the rows and would leave an older
                // reference dangling.
                TSheetCells &cells = grid[row];
                int col = ref.isEmpty() ? -1 : columnOfRef(ref);
                if (col < 0)
                    col = cells.Width();
                const QString type = a.value(QLatin1String("t")).toString();
                const int style = a.value(QLatin1String("s")).toInt();
                QString value, inlineText;
                bool haveInline = false;
                // Reads on to the closing </c> even for a cell that is dropped afterwards. A
                // formula in <f> is passed over; only its saved result in <v> is used.
                while (!x.atEnd()) {
                    x.readNext();
                    if (x.isStartElement()) {
                        if (x.name() == QLatin1String("v"))
                            value = x.readElementText();
                        else if (x.name() == QLatin1String("is")) {
                            inlineText = readStringItem(x);
                            haveInline = true;
                        }
                    } else if (x.isEndElement() && x.name() == QLatin1String("c")) {
                        break;
                    }
                }
                // Tested after the cell has been read through, so that the outer loop goes on
                // behind it.
                if (col >= kSheetColumns)
                    continue;
                // Set is true only for a column newly filled with text, so empty cells and
                // repeated references do not count. Past the bound the parse stops at once, and
                // the test of `kept` below turns that into the refusal.
                if (cells.Set(col, haveInline ? inlineText : cellText(type, value, style)) && ++kept > kMaxKeptCells)
                    return;
            }
        }, error);
        if (kept > kMaxKeptCells) {
            error = TooManyCellsText();
            return nullptr;
        }
        if (!read)
            return nullptr;
        return sheetFromGrid(std::move(grid));
    }

private:
    // The table is kept as one UTF-8 block: a table of millions of short
    // strings costs its text and an offset each, not a string object each.
    void readShared(QXmlStreamReader &x)
    {
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("si")) {
                // Each <si> adds an end offset, even an empty one, because cells refer to strings
                // by position. The strings "ab", "" and "cd" give the text "abcd" and the ends 2,
                // 2 and 4.
                FSharedText += readStringItem(x).toUtf8();
                FSharedEnds << FSharedText.size();
            }
        }
    }

    QString sharedString(qsizetype i) const
    {
        if (i < 0 || i >= FSharedEnds.size())
            return QString();
        // A string begins where the one before it ends: with the ends 2, 2 and 4, string 2 covers
        // bytes 2 to 4.
        const qsizetype begin = i ? FSharedEnds[i - 1] : 0;
        return QString::fromUtf8(FSharedText.constData() + begin, FSharedEnds[i] - begin);
    }

    void readStyles(QXmlStreamReader &x)
    {
        // Custom format codes by id. In a styles part they stand ahead of <cellXfs>, so they are
        // known by the time the <xf> entries ask for them.
        QHash<int, QString> codes;
        // <xf> occurs under <cellStyleXfs> too. The style number of a cell counts only those in
        // <cellXfs>, so others must not enter FXfKinds.
        bool inCellXfs = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                const auto a = x.attributes();
                if (x.name() == QLatin1String("numFmt"))
                    codes.insert(a.value(QLatin1String("numFmtId")).toInt(),
                                 a.value(QLatin1String("formatCode")).toString());
                else if (x.name() == QLatin1String("cellXfs"))
                    inCellXfs = true;
                else if (inCellXfs && x.name() == QLatin1String("xf")) {
                    const int id = a.value(QLatin1String("numFmtId")).toInt();
                    // One entry for each <xf>, in order, as the cell's style number is the index.
                    // An id without a code of its own passes an empty string and is judged as a
                    // built-in format.
                    FXfKinds << NumFmtKindOf(id, codes.value(id));
                }
            } else if (x.isEndElement() && x.name() == QLatin1String("cellXfs")) {
                inCellXfs = false;
            }
        }
    }

    QString cellText(const QString &type, const QString &value, int style) const
    {
        // The value is an index into the shared strings; one that is no number or out of range
        // gives an empty cell.
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = value.toInt(&ok);
            return ok ? sharedString(i) : QString();
        }
        // Results of text formulas and error values are shown as saved. An empty value ends here
        // as well, before it could be taken for FALSE or a number.
        if (type == QLatin1String("str") || type == QLatin1String("e") || value.isEmpty())
            return value;
        if (type == QLatin1String("b"))
            return value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        if (type == QLatin1String("d")) {
            // An ISO date-time: shown as a date unless it carries a time.
            const QDateTime dt = QDateTime::fromString(value, Qt::ISODate);
            if (!dt.isValid())
                return value;
            return dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("yyyy-MM-dd"))
                                            : dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        }
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok)
            return value;
        // What is left is a number, and only its style tells whether it is a date. A style number
        // outside the table falls back to a plain number.
        switch (style >= 0 && style < FXfKinds.size() ? FXfKinds[style] : TNumFmtKind::Number) {
        case TNumFmtKind::Date:
            return SerialDateText(v, FDate1904, false);
        case TNumFmtKind::DateTime:
            return SerialDateText(v, FDate1904, true);
        case TNumFmtKind::Time:
            return SerialDateText(v, FDate1904, false, true);
        case TNumFmtKind::Number:
            break;
        }
        return NumberCellText(v);
    }

    ZipArchive FZip;
    bool FDate1904 = false;
    QStringList FSheets;
    QStringList FSheetParts;
    QByteArray FSharedText;
    // Entry i is the offset in FSharedText just past string i.
    QVector<qsizetype> FSharedEnds;
    // Indexed by the style number of a cell; stays empty when there is no readable styles part.
    QVector<TNumFmtKind> FXfKinds;
};

} // namespace

// ---------------------------------------------------------------- helpers

QString NumberCellText(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Whole numbers are written with all their digits, so a phone number such as 13800138000 never
    // turns into an exponent. Below 1e15 a double holds whole numbers exactly and the cast cannot
    // overflow.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // Fifteen digits hide the noise of binary fractions: 0.1 + 0.2 comes out as 0.3.
    QString text = QString::number(value, 'g', 15);
    if (text.contains(QLatin1Char('e')) && std::fabs(value) >= 1e-5 && std::fabs(value) < 1e15) {
        // Small fractions come out of 'g' with an exponent. 0.00005 gives "5e-05", is written
        // again as "0.000050000000000" and loses its trailing zeros to become "0.00005". The
        // format has a decimal point here, so no zero of a whole number is cut off.
        text = QString::number(value, 'f', 15);
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

QString SerialDateText(double serial, bool date1904, bool withTime, bool timeOnly)
{
    // A number outside this range is shown as the plain number, even if its format asks for a
    // date.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return NumberCellText(serial);
    // Rounded to whole seconds before day and time are split, so that a time a hair below midnight
    // moves on to the next day as a whole. 45000.75 splits into day 45000 and 64800 seconds, which
    // is 2023-03-15 18:00:00.
    qint64 secs = std::llround(serial * 86400.0);
    qint64 days = secs / 86400;
    secs %= 86400;
    // In the 1900 system the base moves by a day for serials below 61: serial 1 gives 1900-01-01
    // and serial 61 gives 1900-03-01.
    QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // The 1900 system counts a 29 February 1900 that never was.
    if (!date1904 && days < 61)
        base = base.addDays(1);
    const QDate d = base.addDays(days);
    const QTime t = QTime(0, 0).addSecs(int(secs));
    // timeOnly takes precedence over withTime and drops the whole days: 1.5 gives 12:00:00.
    if (timeOnly)
        return t.toString(QStringLiteral("hh:mm:ss"));
    const QString date = d.toString(QStringLiteral("yyyy-MM-dd"));
    return withTime ? date + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss")) : date;
}

TNumFmtKind NumFmtKindOf(int builtinId, const QString &formatCode)
{
    // The id decides only when there is no format code; a code given by the file always wins. The
    // ids from 27 to 36 and from 50 to 58 belong to the East Asian formats.
    if (formatCode.isEmpty()) {
        if ((builtinId >= 14 && builtinId <= 17) || (builtinId >= 27 && builtinId <= 31) ||
            (builtinId >= 34 && builtinId <= 36) || (builtinId >= 50 && builtinId <= 58))
            return TNumFmtKind::Date;
        if (builtinId == 22)
            return TNumFmtKind::DateTime;
        if ((builtinId >= 18 && builtinId <= 21) || builtinId == 32 || builtinId == 33 ||
            (builtinId >= 45 && builtinId <= 47))
            return TNumFmtKind::Time;
        return TNumFmtKind::Number;
    }
    // Only the first section counts; quoted text, escapes and bracketed
    // parts (colours, locales) say nothing about dates.
    QString code;
    // The loop leaves in `code` just the letters that can mean a date or time. "[Red]0.00" becomes
    // "0.00"; without skipping the brackets, the d of Red would make it a date.
    bool quoted = false;
    int bracket = 0;
    for (int i = 0; i < formatCode.size(); ++i) {
        const QChar c = formatCode[i];
        if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // The character after any of these is a literal, a width or a filler and no format
            // letter, so it is skipped along with the sign.
            ++i;
        } else if (c == QLatin1Char('[')) {
            ++bracket;
        } else if (c == QLatin1Char(']')) {
            bracket = qMax(0, bracket - 1);
        } else if (c == QLatin1Char(';') && bracket == 0) {
            break;
        } else if (bracket == 0) {
            code += c.toLower();
        }
    }
    const bool hasDay = code.contains(QLatin1Char('y')) || code.contains(QLatin1Char('d'));
    const bool hasTime = code.contains(QLatin1Char('h')) || code.contains(QLatin1Char('s'));
    // An m is a month or a minute depending on its company, so it is weighed only after the clear
    // letters: next to h or s it is a minute, alone it is a month.
    const bool hasMonthOrMinute = code.contains(QLatin1Char('m'));
    // The order matters: "yyyy-mm-dd hh:mm" has both kinds and must be caught before the tests for
    // one kind. "mm:ss" gets past the date test because of its s and ends as a time.
    if (hasDay && hasTime)
        return TNumFmtKind::DateTime;
    if (hasDay || (hasMonthOrMinute && !hasTime))
        return TNumFmtKind::Date;
    if (hasTime)
        return TNumFmtKind::Time;
    return TNumFmtKind::Number;
}

QString TooManyCellsText()
{
    // The message counts in 万, units of ten thousand, and the integer division drops any remainder
    // of the bound.
    return QStringLiteral("表格中有文字的单元格超过 %1 万个，不像是一份地址表，没有导入。请分成几个文件再导入。")
        .arg(kMaxKeptCells / 10000);
}

// Stores the text for a column and tells whether a cell was added. Callers count the true results
// against kMaxKeptCells, so a rejected, empty or replaced cell must give false.
bool TSheetCells::Set(int column, QString text)
{
    if (column < 0 || column >= kSheetColumns || text.isEmpty())
        return false;
    if (text.size() > kMaxCellChars)
        text.truncate(kMaxCellChars);
    Reach(column);
    // Cells come in column order nearly always: appended at the end.
    auto at = FCells.end();
    // Only a column at or before the last one needs the search; it finds the cell to replace or
    // the place that keeps FCells sorted.
    if (!FCells.isEmpty() && FCells.last().first >= column)
        at = std::lower_bound(FCells.begin(), FCells.end(), column,
                              [](const std::pair<int, QString> &c, int col) { return c.first < col; });
    if (at != FCells.end() && at->first == column) {
        // A second text for the same column replaces the first, and the number of cells stays the
        // same.
        at->second = std::move(text);
        return false;
    }
    FCells.insert(at, {column, std::move(text)});
    return true;
}

QString TSheetCells::value(int column) const
{
    // Relies on FCells being sorted by column, which Set maintains. A column without text gives an
    // empty string.
    const auto at = std::lower_bound(FCells.begin(), FCells.end(), column,
                                     [](const std::pair<int, QString> &c, int col) { return c.first < col; });
    return at != FCells.end() && at->first == column ? at->second : QString();
}

bool TSheetCells::IsBlank() const
{
    // Cells with nothing but spaces count as blank, so such a row is neither taken for the header
    // nor kept at the end of a sheet.
    for (const auto &c : FCells)
        if (!c.second.trimmed().isEmpty())
            return false;
    return true;
}

QStringList TSheetCells::Dense() const
{
    // FWidth has to lie above each stored column, as the columns are used as indexes here. Columns
    // without text stay empty strings.
    QStringList cells(FWidth);
    for (const auto &c : FCells)
        cells[c.first] = c.second;
    return cells;
}

QString ColumnLetters(int column)
{
    QString s;
    // The reverse of columnOfRef. Column 27 starts at 28: 27 % 26 = 1 gives B, 27 / 26 = 1 goes on
    // and gives A, so the result is "AB". One is taken off at each step because there is no digit
    // zero.
    for (int c = column + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + (c - 1) % 26));
    return s;
}

QString UnnamedColumnName(int column)
{
    return ColumnLetters(column) + QStringLiteral("列");
}

QString DecodeCsvBytes(const QByteArray &bytes)
{
    // A byte order mark settles the encoding and is cut off, or it would become part of the first
    // column's name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto dec = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                : QStringConverter::Utf16BE);
        return dec(bytes.mid(2));
    }
    // Stateless makes a sequence cut short at the end an error too. Only text that is valid UTF-8
    // throughout is accepted; plain ASCII is as well.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Not UTF-8: a list saved by a spreadsheet on a Chinese desktop.
    return AnsiToQString(bytes);
}

bool ReadCsvRows(const QString &text, QVector<TSheetCells> &rows, QString &error)
{
    rows.clear();
    // The separator is chosen from the first line alone, and a comma there wins over the others:
    // "a;b" is split at semicolons, "a;b,c" at commas. With none of them each line is a single
    // column.
    QChar sep = QLatin1Char(',');
    {
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        const QStringView first = QStringView(text).left(nl < 0 ? text.size() : nl);
        if (!first.contains(QLatin1Char(','))) {
            if (first.contains(QLatin1Char('\t')))
                sep = QLatin1Char('\t');
            else if (first.contains(QLatin1Char(';')))
                sep = QLatin1Char(';');
        }
    }
    TSheetCells row;
    int column = 0;
    qsizetype kept = 0;
    qsizetype lineStart = 0; // where the record began, quoted line breaks included
    QString field;
    // fieldStarted tells an opening quote from one inside a field: ab"c keeps its quote as text.
    // It also marks a field that was quoted but empty.
    bool quoted = false, fieldStarted = false;
    // Characters past what a cell holds are passed over, not kept.
    auto add = [&](QChar c) {
        if (field.size() < kMaxCellChars)
            field += c;
    };
    auto endField = [&] {
        // Set ignores empty text, so the width is recorded here: "a,," is three columns wide
        // although it holds one cell.
        row.Reach(column);
        if (row.Set(column, std::move(field)))
            ++kept;
        // The text has been moved out, so the string is given a defined empty value before the
        // next field.
        field = QString();
        ++column;
        fieldStarted = false;
    };
    auto endRow = [&] {
        rows << std::move(row);
        row = TSheetCells();
        column = 0;
    };
    // Returns false for the caller to pass on, and clears the rows so that no partial list is
    // taken for a whole one.
    auto refuse = [&](const QString &why) {
        error = why;
        rows.clear();
        return false;
    };
    auto withinBounds = [&] {
        // Exactly the bound is still accepted. The header and blank lines count as rows too.
        if (kept > kMaxKeptCells)
            return refuse(TooManyCellsText());
        if (rows.size() > kMaxSheetRows)
            return refuse(QStringLiteral("文件超过 %1 行，电子表格也打不开这么多行，没有导入。").arg(kMaxSheetRows));
        return true;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // The line break that ends a record is not part of it.
        if (i - lineStart >= kMaxCsvLineChars && (quoted || (c != QLatin1Char('\r') && c != QLatin1Char('\n'))))
            return refuse(QStringLiteral("第 %1 行超过 %2 个字符，不像是地址表中的一行，没有导入。")
                              .arg(rows.size() + 1)
                              .arg(kMaxCsvLineChars));
        if (!withinBounds())
            return false;
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // Inside quotes a doubled quote stands for one: "a""b" reads as a"b. A single one
                // closes the quoted part, and what follows up to the separator is added to the
                // same field.
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    add(c);
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                add(c);
            }
            continue;
        }
        if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (c == sep) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // A carriage return and line feed together are one line break; otherwise each Windows
            // line would be followed by an empty record.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            // An empty line makes a record as well, so the later rows keep their numbers.
            endField();
            endRow();
            // `i` already stands on the last character of the line break, so the next record
            // starts one further.
            lineStart = i + 1;
        } else {
            add(c);
            fieldStarted = true;
        }
    }
    // Takes in a last record without a line break. After a final line break nothing is pending and
    // no extra row appears. A quote still open at the end is accepted with the text read so far.
    if (fieldStarted || !field.isEmpty() || column > 0) {
        endField();
        endRow();
    }
    // Checked once more, because the last record may be completed after the final check in the
    // loop.
    return withinBounds();
}

QVector<QStringList> ParseCsv(const QString &text)
{
    QVector<TSheetCells> cells;
    QString error;
    QVector<QStringList> rows;
    // A refused text gives an empty list and its message is dropped; callers that need the reason
    // use ReadCsvRows.
    if (!ReadCsvRows(text, cells, error))
        return rows;
    rows.reserve(cells.size());
    for (const TSheetCells &r : std::as_const(cells))
        rows << r.Dense();
    return rows;
}

// ---------------------------------------------------------------- opening

std::unique_ptr<TWorkbook> TWorkbook::Open(const QString &fileName, QString &error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法打开文件：%1").arg(fileName);
        return nullptr;
    }
    // peek leaves the position at the start, so the CSV branch below still reads these bytes.
    const QByteArray head = f.peek(8);
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
        // Closed first, as the reader for this format opens the file again by name.
        f.close();
        return openXls(fileName, error);
    }
    if (head.startsWith("PK\x03\x04")) {
        f.close();
        auto book = std::make_unique<TXlsxWorkbook>(fileName);
        if (!book->Load(error))
            return nullptr;
        return book;
    }
    // Gets here only when neither signature matched. A file with a spreadsheet's suffix is refused
    // and not read as CSV, which would turn foreign markup into rows.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx")) {
        // An .xls that is a web page or text export of another program.
        error = kUnreadable;
        return nullptr;
    }
    if (f.size() > kMaxCsvBytes) {
        error = QStringLiteral("“%1”有 %2 MB，超过了地址表能有的 %3 MB，没有导入。请分成几个文件再导入。")
                    .arg(QFileInfo(fileName).fileName())
                    .arg(f.size() >> 20)
                    .arg(kMaxCsvBytes >> 20);
        return nullptr;
    }
    QString text;
    {
        // Kept in its own block so that the raw bytes are freed before the rows are built from the
        // text.
        const QByteArray bytes = f.readAll();
        // A zero byte is normal in UTF-16, where it is half of each ASCII character. Elsewhere it
        // marks a binary file, which the fallback decoding would otherwise turn into garbage rows.
        if (bytes.contains('\0') && !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")) {
            error = kUnreadable;
            return nullptr;
        }
        text = DecodeCsvBytes(bytes);
    }
    QVector<TSheetCells> rows;
    QString why;
    if (!ReadCsvRows(text, rows, why)) {
        // ReadCsvRows does not know the file, so its name is put in front here. Both texts go in
        // with one arg call, so a %2 in the file name is not taken for a placeholder.
        error = QStringLiteral("“%1”%2").arg(QFileInfo(fileName).fileName(), why);
        return nullptr;
    }
    // A text file has one sheet, named after the file without its last suffix: "a.b.csv" gives
    // "a.b".
    return std::make_unique<TCsvWorkbook>(QFileInfo(fileName).completeBaseName(), std::move(rows));
}
