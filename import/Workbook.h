#pragma once
// Reading the seller's address lists: Excel workbooks (.xls, .xlsx) and CSV
// files, each worksheet as a header row of column names followed by records
// of text. Cells come as the seller sees them in the spreadsheet: a mobile
// number stored as a number is its digits, a date is "yyyy-MM-dd". No
// widgets here.

#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <utility>

// What a reader keeps of a file is bounded by what an address list can
// need, never by what the file claims: a few kilobytes can describe a
// sheet of a million columns or inflate to gigabytes.

// Columns kept per row: A to IV, as wide as an Excel 97-2003 sheet can be
// and far wider than any address list; a cell further right is dropped.
constexpr int kSheetColumns = 256;
// Characters kept of one cell: the most Excel itself holds. Longer than
// any field of the address book, so a cut text is still refused by the
// insert and its row listed as skipped.
constexpr int kMaxCellChars = 32767;
// Cells kept of one workbook (about 250,000 addresses of twelve fields).
constexpr qsizetype kMaxKeptCells = 3000000;
// Worksheets listed of one workbook.
constexpr int kMaxSheets = 1024;
// Inflated size of one part of an .xlsx (a worksheet, the shared strings);
// the parts that only describe the workbook are far smaller.
constexpr qint64 kMaxPartBytes = qint64(256) << 20;
constexpr qint64 kMaxSmallPartBytes = qint64(16) << 20;
// An .xlsx part never has this much between two tags: a run past it is
// no cell text (those end at kMaxCellChars), and the XML reader would
// hold it whole.
constexpr qint64 kMaxXmlRunBytes = qint64(4) << 20;
// Size of an .xls file (read whole, its workbook stream copied once).
constexpr qint64 kMaxXlsBytes = qint64(128) << 20;
// Size of a CSV file (read whole and decoded once), and of one of its lines.
constexpr qint64 kMaxCsvBytes = qint64(64) << 20;
constexpr qsizetype kMaxCsvLineChars = qsizetype(1) << 20;
// Rows of a worksheet (and of a CSV file, as a spreadsheet would open it).
constexpr int kMaxSheetRows = 1048576;

// Why a workbook with more than kMaxKeptCells cells is refused.
QString TooManyCellsText();

// The cells of one row as a reader keeps them: only those with text, so a
// cell far to the right costs what its text costs and no more.
class TSheetCells {
public:
    // Keeps `text` at `column` (texts cut to kMaxCellChars). Empty texts and
    // columns from kSheetColumns on are not kept. True when a cell was added
    // (not replaced).
    bool Set(int column, QString text);
    // Makes the row at least `column` + 1 wide without keeping a text (a
    // CSV field that is there but empty); up to kSheetColumns.
    void Reach(int column) { FWidth = qMax(FWidth, qMin(column + 1, kSheetColumns)); }
    QString value(int column) const;
    // One past the last column with text (or reached).
    int Width() const { return FWidth; }
    bool IsBlank() const;
    // Every column up to Width().
    QStringList Dense() const;

private:
    QVector<std::pair<int, QString>> FCells; // by column
    int FWidth = 0;
};

// One record of a worksheet: the worksheet row number as the spreadsheet
// shows it (the header is usually row 1) and the cells as text, one per
// column of the sheet (shorter when the row's last cells are empty).
struct TSheetRow {
    int RowNo = 0;
    QStringList Cells;
    QString Cell(int column) const { return column >= 0 && column < Cells.size() ? Cells[column] : QString(); }
};

// The records of one worksheet, read in worksheet order.
class TSheetReader {
public:
    virtual ~TSheetReader() = default;
    // Names of the columns in column order; a column without a header cell
    // is named after its letter ("C列").
    virtual QStringList ColumnNames() const = 0;
    // Number of records (rows after the header, blank rows between included).
    virtual int RecordCount() const = 0;
    // The next record; false at the end or when reading fails (then Error()
    // says why).
    virtual bool Next(TSheetRow &row) = 0;
    virtual QString Error() const { return QString(); }
};

class TWorkbook {
public:
    virtual ~TWorkbook() = default;
    // Opens a workbook by its content (the extension only settles what the
    // content leaves open). Null with a message for the user in `error`.
    static std::unique_ptr<TWorkbook> Open(const QString &fileName, QString &error);

    // The worksheets in workbook order (a CSV file has one, named after the file).
    virtual QStringList SheetNames() const = 0;
    // Null with a message in `error` when the sheet cannot be read.
    virtual std::unique_ptr<TSheetReader> OpenSheet(const QString &name, QString &error) = 0;
};

// Helpers shared by the readers (and tested on their own).

// A number as a spreadsheet shows it in a general cell: integers in full
// ("13800001111", never "1.38E+10"), fractions without trailing zeros.
QString NumberCellText(double value);
// A serial date of the workbook (days since 1899-12-30, or since 1904-01-01
// in the 1904 date system) as "yyyy-MM-dd", with " hh:mm:ss" when `withTime`,
// or only "hh:mm:ss" when `timeOnly`.
QString SerialDateText(double serial, bool date1904, bool withTime, bool timeOnly = false);
// Kind of a number format code: plain number, date, date with time, time.
enum class TNumFmtKind { Number, Date, DateTime, Time };
TNumFmtKind NumFmtKindOf(int builtinId, const QString &formatCode);
// The column's letters: 0 -> "A", 27 -> "AB".
QString ColumnLetters(int column);
// Name for a column whose header cell is empty.
QString UnnamedColumnName(int column);
// CSV text: UTF-8 (with or without a byte order mark), UTF-16 with its mark,
// else GBK when the bytes are not valid UTF-8.
QString DecodeCsvBytes(const QByteArray &bytes);
// Splits CSV text into rows of fields (quotes, doubled quotes, line breaks
// inside quotes; comma, or tab or semicolon when the first line has those
// and no comma). False with a message naming the row when a line is longer
// than kMaxCsvLineChars, the rows more than kMaxSheetRows or the cells more
// than kMaxKeptCells; fields are kept as TSheetCells keeps cells.
bool ReadCsvRows(const QString &text, QVector<TSheetCells> &rows, QString &error);
// The same rows with every field up to the last one with text (nothing
// when ReadCsvRows refuses the text).
QVector<QStringList> ParseCsv(const QString &text);
