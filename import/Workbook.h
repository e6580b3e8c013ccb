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
// and no comma).
QVector<QStringList> ParseCsv(const QString &text);
