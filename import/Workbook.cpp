/*
 * Reads .xls, .xlsx and delimited text files into rows of text behind one workbook interface.
 * TWorkbook::Open chooses the format by the leading bytes first and the suffix second. Each format
 * ends in a grid of strings indexed by worksheet row, which sheetFromGrid splits into a header and
 * records held by a TMemorySheet. For .xlsx, Load must succeed before OpenSheet, since it fills
 * the sheet list, shared strings and style kinds that the cells refer to. A failure comes back as
 * a null pointer with a message for the user in the error argument.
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

namespace {

// Used alone, or followed by a line break and the reader's own reason where there is one.
const QString kUnreadable = QStringLiteral("文件格式不能识别！");

// ---------------------------------------------------------------- in memory

// Records kept in memory once read: every format here comes whole from
// its reader anyway, and the seller's lists are small beside the memory.
class TMemorySheet : public TSheetReader {
public:
    // `rows` holds every row of the sheet after `firstRow` (the header).
    TMemorySheet(QStringList header, QVector<TSheetRow> rows) : FRows(std::move(rows))
    {
        // Blank rows at the end are no records: a list often carries a few
        // formatted but empty rows below its last address.
        while (!FRows.isEmpty() && isBlank(FRows.last()))
            FRows.removeLast();
        // The header grows to the widest record, so that no cell lacks a column name: 3 header
        // cells above a row of 5 give 5 names. The rows are not padded, so a record may hold fewer
        // cells than there are names.
        int width = header.size();
        for (const TSheetRow &r : FRows)
            width = qMax(width, int(r.Cells.size()));
        while (header.size() < width)
            header << QString();
        // A blank header cell is named after its position, the third one "C列". The trimming serves
        // the test; other names keep their spaces.
        for (int c = 0; c < header.size(); ++c)
            FNames << (header[c].trimmed().isEmpty() ? UnnamedColumnName(c) : header[c]);
    }
    QStringList ColumnNames() const override { return FNames; }
    int RecordCount() const override { return FRows.size(); }
    bool Next(TSheetRow &row) override
    {
        if (FPos >= FRows.size())
            return false;
        // The row is moved out, so the records can be walked through once. FRows keeps its size,
        // and RecordCount stays right while reading.
        row = std::move(FRows[FPos++]);
        return true;
    }

private:
    static bool isBlank(const TSheetRow &r)
    {
        for (const QString &c : r.Cells)
            if (!c.trimmed().isEmpty())
                return false;
        return true;
    }
    QStringList FNames;
    QVector<TSheetRow> FRows;
    int FPos = 0;
};

// Rows indexed by 0-based worksheet row (blank where absent) -> the header
// (the first row that holds anything) and the records after it.
std::unique_ptr<TSheetReader> sheetFromGrid(QVector<QStringList> grid)
{
    // For a grid without any text this ends at grid.size(), which gives an empty header and no
    // records.
    int first = 0;
    while (first < grid.size() && grid[first].join(QString()).trimmed().isEmpty())
        ++first;
    QStringList header = first < grid.size() ? grid[first] : QStringList();
    QVector<TSheetRow> rows;
    // Without a header row the difference is -1, hence the lower bound of 0.
    rows.reserve(qMax<qsizetype>(0, grid.size() - first - 1));
    // Records carry their 1-based worksheet row: with the header at index 2, the first record is
    // index 3 and gets number 4.
    for (int r = first + 1; r < grid.size(); ++r)
        rows << TSheetRow{r + 1, std::move(grid[r])};
    return std::make_unique<TMemorySheet>(std::move(header), std::move(rows));
}

// ---------------------------------------------------------------- CSV

class TCsvWorkbook : public TWorkbook {
public:
    TCsvWorkbook(const QString &name, QVector<QStringList> rows) : FName(name), FRows(std::move(rows)) {}
    QStringList SheetNames() const override { return {FName}; }
    std::unique_ptr<TSheetReader> OpenSheet(const QString &name, QString &error) override
    {
        if (name != FName) {
            error = QStringLiteral("文件中没有工作表“%1”。").arg(name);
            return nullptr;
        }
        // The grid is passed by value, so FRows stays whole although the rows are moved out of the
        // copy, and the sheet can be opened again.
        return sheetFromGrid(FRows);
    }

private:
    QString FName;
    QVector<QStringList> FRows;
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
        // When two sheets share a name, the first one is opened.
        for (const TBiffSheet &s : FSheets)
            if (s.Name == name)
                return sheetFromGrid(s.Rows);
        error = QStringLiteral("文件中没有工作表“%1”。").arg(name);
        return nullptr;
    }

private:
    QVector<TBiffSheet> FSheets;
};

std::unique_ptr<TWorkbook> openXls(const QString &fileName, QString &error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("无法打开文件：%1").arg(f.errorString());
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
    // The stream is parsed only if it was found, so `why` still holds the reason of the step that
    // failed.
    if (found && ReadBiffWorkbook(stream, sheets, why))
        return std::make_unique<TBiffWorkbook>(std::move(sheets));
    // A password is no damage: say only that.
    error = why.contains(QStringLiteral("密码")) ? why : kUnreadable + QStringLiteral("\r\n") + why;
    return nullptr;
}

// ---------------------------------------------------------------- .xlsx

class ZipArchive {
public:
    explicit ZipArchive(const QString &fileName)
    {
        int err = 0;
        // A failed open leaves FZip null, a state that IsOpen, Has and Read each test for.
        FZip = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &err);
    }
    ~ZipArchive()
    {
        if (FZip)
            zip_discard(FZip);
    }
    bool IsOpen() const { return FZip; }
    bool Has(const QString &name) const { return FZip && zip_name_locate(FZip, name.toUtf8().constData(), 0) >= 0; }
    bool Read(const QString &name, QByteArray &out) const
    {
        out.clear();
        if (!FZip)
            return false;
        zip_file_t *f = zip_fopen(FZip, name.toUtf8().constData(), 0);
        if (!f)
            return false;
        char buf[65536];
        zip_int64_t n;
        // zip_fread gives 0 at the end of the entry and a negative number on an error, and both
        // end this loop. The return value below tells them apart, so a damaged entry yields false
        // even though `out` may already hold some of its bytes.
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            out.append(buf, qsizetype(n));
        zip_fclose(f);
        return n == 0;
    }

private:
    zip_t *FZip = nullptr;
};

// Relationship targets are relative to the part's folder or absolute.
QString resolvePart(const QString &base, const QString &target)
{
    if (target.startsWith(QLatin1Char('/')))
        return target.mid(1);
    // With base "xl", "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml" and "../a.xml"
    // becomes "a.xml". The result has no leading slash, as the names inside the archive have none.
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
QHash<QString, QPair<QString, QString>> readRels(const QByteArray &xml)
{
    // A repeated Id replaces the earlier entry. Malformed XML ends the loop, and what was read up
    // to there is returned.
    QHash<QString, QPair<QString, QString>> rels;
    QXmlStreamReader x(xml);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("Relationship")) {
            const auto a = x.attributes();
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
    // The reader must stand on the item's start tag. Its name is kept because both <si> of the
    // shared strings and <is> of an inline cell are read here, and the matching end tag ends the
    // loop.
    const QString end = x.name().toString();
    QString text;
    // Counts the open <rPh> elements, so that a <t> inside one is passed over while the runs
    // around it are joined: "AB" and "C" give "ABC".
    int phonetic = 0;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            if (x.name() == QLatin1String("rPh"))
                ++phonetic;
            else if (x.name() == QLatin1String("t") && phonetic == 0)
                text += x.readElementText(QXmlStreamReader::IncludeChildElements);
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
        // Base 26 with digits 1 to 26 and no zero: "AB" gives 1, then 1 * 26 + 2 = 28, and 27
        // after the subtraction below. The cap is applied after each letter, so the product stays
        // small however long the reference is; it comes back as 16384, one past the last index
        // OpenSheet accepts.
        col = std::min(col * 26 + (c - 'A' + 1), pastLast);
        ++n;
    }
    return n ? col - 1 : -1;
}

// Returns the row 1-based, unlike columnOfRef: "AB12" gives 12. Anything but a plain number after
// the letters gives -1, and so does a reference of letters alone.
int rowOfRef(QStringView ref)
{
    int i = 0;
    while (i < ref.size() && ref[i].isLetter())
        ++i;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    return ok ? r : -1;
}

// Keeps the archive open for its whole life: Load reads the parts that the sheets share, while
// OpenSheet parses one worksheet, anew on each call.
class TXlsxWorkbook : public TWorkbook {
public:
    TXlsxWorkbook(const QString &fileName) : FZip(fileName) {}

    bool Load(QString &error)
    {
        if (!FZip.IsOpen()) {
            error = kUnreadable;
            return false;
        }
        QByteArray xml;
        // Used when the root relationships are absent or name no office document.
        QString workbookPart = QStringLiteral("xl/workbook.xml");
        if (FZip.Read(QStringLiteral("_rels/.rels"), xml)) {
            for (const auto &rel : readRels(xml))
                if (rel.first.endsWith(QLatin1String("/officeDocument")))
                    workbookPart = resolvePart(QString(), rel.second);
        }
        // "xl/workbook.xml" gives the folder "xl" and the relationships part
        // "xl/_rels/workbook.xml.rels". A workbook in the root has an empty folder, and then no
        // slash may be put in front.
        const QString folder = workbookPart.section(QLatin1Char('/'), 0, -2);
        const QString relsPart =
            (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + QStringLiteral("_rels/") +
            workbookPart.section(QLatin1Char('/'), -1) + QStringLiteral(".rels");
        if (!FZip.Read(relsPart, xml)) {
            error = kUnreadable;
            return false;
        }
        const auto rels = readRels(xml);
        // Types are compared by their ending because the strict and the transitional form of the
        // standard use different URI prefixes.
        QString sharedPart, stylesPart;
        for (const auto &rel : rels) {
            if (rel.first.endsWith(QLatin1String("/sharedStrings")))
                sharedPart = resolvePart(folder, rel.second);
            else if (rel.first.endsWith(QLatin1String("/styles")))
                stylesPart = resolvePart(folder, rel.second);
        }
        if (!FZip.Read(workbookPart, xml)) {
            error = kUnreadable;
            return false;
        }
        QXmlStreamReader x(xml);
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement())
                continue;
            const auto a = x.attributes();
            if (x.name() == QLatin1String("workbookPr")) {
                const auto v = a.value(QLatin1String("date1904"));
                FDate1904 = v == QLatin1String("1") || v == QLatin1String("true");
            } else if (x.name() == QLatin1String("sheet")) {
                // The id is written with a namespace prefix, usually r:id. Comparing the local
                // name finds it under any prefix and does not confuse it with sheetId.
                QString rid;
                for (const auto &attr : a)
                    if (attr.name() == QLatin1String("id"))
                        rid = attr.value().toString();
                // An unknown id yields an empty pair, whose type fails the test below, so that
                // sheet is left out.
                const auto rel = rels.value(rid);
                // Chart sheets and macro sheets carry no rows.
                if (!rel.first.endsWith(QLatin1String("/worksheet")))
                    continue;
                // FSheets and FSheetParts run in parallel, and OpenSheet uses the index found in
                // one for the other; they must be appended to together.
                FSheets << a.value(QLatin1String("name")).toString();
                FSheetParts << resolvePart(folder, rel.second);
            }
        }
        if (x.hasError() || FSheets.isEmpty()) {
            error = kUnreadable;
            return false;
        }
        // A shared strings part that was read but is malformed fails the load, since cells point
        // into it by position and would show wrong or missing text.
        if (!sharedPart.isEmpty() && FZip.Read(sharedPart, xml) && !readShared(xml)) {
            error = kUnreadable;
            return false;
        }
        // Styles are optional. Without them FXfKinds stays empty and cellText treats numeric cells
        // as plain numbers, so a date shows as its serial.
        if (!stylesPart.isEmpty() && FZip.Read(stylesPart, xml))
            readStyles(xml);
        return true;
    }

    QStringList SheetNames() const override { return FSheets; }

    std::unique_ptr<TSheetReader> OpenSheet(const QString &name, QString &error) override
    {
        const int index = FSheets.indexOf(name);
        QByteArray xml;
        if (index < 0) {
            error = QStringLiteral("文件中没有工作表“%1”。").arg(name);
            return nullptr;
        }
        if (!FZip.Read(FSheetParts[index], xml)) {
            error = kUnreadable;
            return nullptr;
        }
        QVector<QStringList> grid;
        QXmlStreamReader x(xml);
        xml.clear(); // the reader keeps its own copy
        // Stays -1 until the first <row>; cells met before that are passed over.
        int row = -1; // 0-based
        while (!x.atEnd()) {
            x.readNext();
            if (!x.isStartElement())
                continue;
            if (x.name() == QLatin1String("row")) {
                const int r = x.attributes().value(QLatin1String("r")).toInt();
                // The row number is optional in the format: a <row> without one follows its
                // predecessor, so index 4 is followed by 5. The minimum keeps the increment from
                // overflowing after a huge number; the result is then at most kLastRow + 1, whose
                // cells are dropped below.
                row = r > 0 ? r - 1 : std::min(row, kLastRow) + 1;
                continue;
            }
            if (x.name() != QLatin1String("c") || row < 0 || row > kLastRow)
                continue;
            const auto a = x.attributes();
            const QStringView ref = a.value(QLatin1String("r"));
            if (!ref.isEmpty()) {
                // A cell's own reference takes precedence over the number of the <row> around it.
                const int r = rowOfRef(ref);
                if (r > 0)
                    row = r - 1;
                // A reference below the last row would size the grid by it.
                if (row > kLastRow)
                    continue;
            }
            // Grows to the row of the current cell. Worksheet rows that were left out become empty
            // lists, which keeps the grid index equal to the worksheet row.
            if (grid.size() <= row)
                grid.resize(row + 1);
            QStringList &cells = grid[row];
            int col = ref.isEmpty() ? -1 : columnOfRef(ref);
            if (col < 0)
                col = cells.size();
            const QString type = a.value(QLatin1String("t")).toString();
            // A missing style attribute reads as 0, the first entry of the cell formats.
            const int style = a.value(QLatin1String("s")).toInt();
            QString value, inlineText;
            bool haveInline = false;
            // Runs to the cell's end tag. The calls for <v> and <is> consume their own end tags,
            // and a formula's <f> is ignored, so the stored result is what counts.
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
            const QString text = haveInline ? inlineText : cellText(type, value, style);
            // Cells without text do not lengthen the row, so columns that are merely formatted add
            // no names to the header. 16383 is the 0-based index of XFD.
            if (text.isEmpty() || col > 16383)
                continue;
            while (cells.size() <= col)
                cells << QString();
            // Stored by position rather than appended, so gaps between cells stay blank and the
            // columns line up with the header.
            cells[col] = text;
        }
        // A sheet that breaks off is refused as a whole; the rows read so far would otherwise pass
        // for a complete list.
        if (x.hasError()) {
            error = kUnreadable + QStringLiteral("\r\n") + x.errorString();
            return nullptr;
        }
        return sheetFromGrid(std::move(grid));
    }

private:
    bool readShared(const QByteArray &xml)
    {
        QXmlStreamReader x(xml);
        while (!x.atEnd()) {
            x.readNext();
            // Empty items are appended too, because cells refer to the strings by position.
            if (x.isStartElement() && x.name() == QLatin1String("si"))
                FShared << readStringItem(x);
        }
        return !x.hasError();
    }

    void readStyles(const QByteArray &xml)
    {
        // The number formats come before the cell formats in a styles part, so the codes are known
        // by the time the <xf> entries refer to them.
        QHash<int, QString> codes;
        // <xf> also occurs in cellStyleXfs. Counting those would shift the positions that the
        // cells' style numbers refer to.
        bool inCellXfs = false;
        QXmlStreamReader x(xml);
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
                    // An id without a code of its own passes an empty string, and the kind is then
                    // decided by the id alone.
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
        // gives a blank cell.
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int i = value.toInt(&ok);
            return ok && i >= 0 && i < FShared.size() ? FShared[i] : QString();
        }
        // The test for an empty value has to come before the boolean one, which would turn an
        // empty cell into FALSE.
        if (type == QLatin1String("str") || type == QLatin1String("e") || value.isEmpty())
            return value;
        if (type == QLatin1String("b"))
            return value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        if (type == QLatin1String("d")) {
            // An ISO date-time: shown as a date unless it carries a time.
            const QDateTime dt = QDateTime::fromString(value, Qt::ISODate);
            if (!dt.isValid())
                return value;
            // "2024-03-05T00:00:00" gives "2024-03-05", the same as a value without a time.
            return dt.time() == QTime(0, 0) ? dt.date().toString(QStringLiteral("yyyy-MM-dd"))
                                            : dt.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        }
        bool ok = false;
        const double v = value.toDouble(&ok);
        if (!ok)
            return value;
        // A style number outside the table counts as a plain number.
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
    QStringList FShared;
    // Indexed by a cell's style number, in the order of the <xf> entries in cellXfs.
    QVector<TNumFmtKind> FXfKinds;
};

} // namespace

// ---------------------------------------------------------------- helpers

QString NumberCellText(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Whole numbers below 1e15 are exact in a double and fit qint64, so a long phone number keeps
    // all its digits and 12.0 shows as "12".
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    // 15 significant digits hide the binary remainder: 0.1 + 0.2 shows as "0.3".
    QString text = QString::number(value, 'g', 15);
    if (text.contains(QLatin1Char('e')) && std::fabs(value) >= 1e-5 && std::fabs(value) < 1e15) {
        // The 'g' format turns to an exponent below 0.0001. For 0.00005 it gives "5e-05"; this
        // gives "0.000050000000000", and removing the zeros leaves "0.00005".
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
    // What cannot be shown as a date falls back to the number's text, which is empty for NaN and
    // infinity.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return NumberCellText(serial);
    // Rounded to whole seconds before the split, so a fraction just under midnight carries into
    // the next day instead of losing a second. 45000.5 gives 3888043200 seconds, that is 45000
    // days and 43200 seconds: 2023-03-15 12:00:00.
    qint64 secs = std::llround(serial * 86400.0);
    qint64 days = secs / 86400;
    secs %= 86400;
    // Counting from 30 December 1899 is right from serial 61 on, which gives 1900-03-01. Earlier
    // serials need the extra day below: 1 gives 1900-01-01.
    QDate base = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    // The 1900 system counts a 29 February 1900 that never was.
    if (!date1904 && days < 61)
        base = base.addDays(1);
    const QDate d = base.addDays(days);
    const QTime t = QTime(0, 0).addSecs(int(secs));
    // Whole days are dropped here, so 1.5 gives "12:00:00", and withTime has no effect.
    if (timeOnly)
        return t.toString(QStringLiteral("hh:mm:ss"));
    const QString date = d.toString(QStringLiteral("yyyy-MM-dd"));
    return withTime ? date + QLatin1Char(' ') + t.toString(QStringLiteral("hh:mm:ss")) : date;
}

TNumFmtKind NumFmtKindOf(int builtinId, const QString &formatCode)
{
    // Without a code the id stands for a built-in format, among them the East Asian date and time
    // formats. A code given by the file takes precedence over its id.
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
    bool quoted = false;
    int bracket = 0;
    for (int i = 0; i < formatCode.size(); ++i) {
        const QChar c = formatCode[i];
        if (quoted) {
            quoted = c != QLatin1Char('"');
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            // These three apply to the character after them, which is skipped as well: in "0\d"
            // the d is literal text and the format stays a number.
            ++i;
        } else if (c == QLatin1Char('[')) {
            // Without this the d in "[Red]0" would make a date of a coloured number.
            ++bracket;
        } else if (c == QLatin1Char(']')) {
            // A stray closing bracket must not take the count below 0, or the rest of the code
            // would be ignored.
            bracket = qMax(0, bracket - 1);
        } else if (c == QLatin1Char(';') && bracket == 0) {
            break;
        } else if (bracket == 0) {
            code += c.toLower();
        }
    }
    const bool hasDay = code.contains(QLatin1Char('y')) || code.contains(QLatin1Char('d'));
    const bool hasTime = code.contains(QLatin1Char('h')) || code.contains(QLatin1Char('s'));
    // The letter m means month or minute depending on its company: "mm:ss" has an s and is a time,
    // "mmm" stands alone and is a date.
    const bool hasMonthOrMinute = code.contains(QLatin1Char('m'));
    if (hasDay && hasTime)
        return TNumFmtKind::DateTime;
    if (hasDay || (hasMonthOrMinute && !hasTime))
        return TNumFmtKind::Date;
    if (hasTime)
        return TNumFmtKind::Time;
    return TNumFmtKind::Number;
}

QString ColumnLetters(int column)
{
    QString s;
    // The inverse of columnOfRef. There is no zero digit, so 1 is subtracted before each division:
    // column 27 starts as 28, gives B, goes on with 1 and gives A, hence "AB".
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
    // The mark is cut off, as it would otherwise become part of the first column's name.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        auto dec = QStringDecoder(bytes.startsWith("\xFF\xFE") ? QStringConverter::Utf16LE
                                                                : QStringConverter::Utf16BE);
        return dec(bytes.mid(2));
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // further call. Plain ASCII passes this test too.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Not UTF-8: a list saved by a spreadsheet on a Chinese desktop.
    return AnsiToQString(bytes);
}

QVector<QStringList> ParseCsv(const QString &text)
{
    // The first line decides: a comma anywhere in it wins, then a tab, then a semicolon. "a;b" is
    // split at semicolons, while a file with a single column keeps the comma.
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
    QVector<QStringList> rows;
    QStringList row;
    QString field;
    // fieldStarted tells whether the current field has begun. A quote opens quoting at the start
    // of a field and is an ordinary character later, so 5" stays as written.
    bool quoted = false, fieldStarted = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote inside quotes stands for one: "a""b" gives a"b.
                if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            // Separators and line breaks inside quotes are thus part of the field, and one record
            // may span several lines.
            continue;
        }
        if (c == QLatin1Char('"') && !fieldStarted) {
            quoted = fieldStarted = true;
        } else if (c == sep) {
            row << field;
            field.clear();
            fieldStarted = false;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR and LF together end one row, not two. A blank line still adds a row with one
            // empty field, which keeps the row numbers in step.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            row << field;
            rows << row;
            row.clear();
            field.clear();
            fieldStarted = false;
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // Stores a last line that has no line break, while a file that ends in one gains no extra row.
    // fieldStarted covers a last field written as "", whose text is empty.
    if (fieldStarted || !field.isEmpty() || !row.isEmpty()) {
        row << field;
        rows << row;
    }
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
    // Peeking leaves the read position at the start, so readAll below still gets the whole file.
    const QByteArray head = f.peek(8);
    // The contents decide before the suffix does, so a workbook saved under another suffix still
    // reaches the right reader.
    if (head.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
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
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx")) {
        // An .xls that is a web page or text export of another program.
        error = kUnreadable;
        return nullptr;
    }
    const QByteArray bytes = f.readAll();
    // A zero byte means binary data, except after a UTF-16 mark, where plain Latin letters contain
    // zero bytes themselves.
    if (bytes.contains('\0') && !bytes.startsWith("\xFF\xFE") && !bytes.startsWith("\xFE\xFF")) {
        error = kUnreadable;
        return nullptr;
    }
    // The single sheet is named after the file without its last suffix: "list.2.csv" gives
    // "list.2".
    return std::make_unique<TCsvWorkbook>(QFileInfo(fileName).completeBaseName(), ParseCsv(DecodeCsvBytes(bytes)));
}
