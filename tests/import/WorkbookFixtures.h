#pragma once
// Workbooks of our own making for the import tests and the benchmark:
// .xlsx through libxlsxwriter, .xls through a small BIFF8 writer here (in
// the compound file's regular sectors, or in its mini stream as short
// lists are often saved), CSV as bytes.

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QVariant>
#include <QVector>

// A cell: QString (text), double or qint64 (number), QDate (date cell),
// QDateTime (date and time), or invalid (empty).
using TFixtureRow = QVector<QVariant>;

struct TFixtureSheet {
    QString Name;
    QVector<TFixtureRow> Rows; // the first row is the header
};

// `inlineStrings`: cell texts written inline instead of in the shared table.
bool WriteFixtureXlsx(const QString &path, const QVector<TFixtureSheet> &sheets, bool inlineStrings = false);

// Puts a part into an .xlsx (replacing one of that name): `head`, then
// `filler` repeated to `fillBytes` bytes, then `tail`; made as it is
// compressed, so a part of gigabytes costs no memory.
bool ReplaceXlsxPart(const QString &path, const QString &part, const QByteArray &head,
                     const QByteArray &filler = {}, qint64 fillBytes = 0, const QByteArray &tail = {});

enum class TXlsStorage { Regular, MiniStream };
bool WriteFixtureXls(const QString &path, const QVector<TFixtureSheet> &sheets,
                     TXlsStorage storage = TXlsStorage::Regular);
// The BIFF8 stream alone, and a compound file around any stream.
QByteArray BuildBiffWorkbook(const QVector<TFixtureSheet> &sheets);
QByteArray BuildCompoundFile(const QByteArray &workbookStream, TXlsStorage storage);

// Rows as CSV text (quoted where needed, CRLF line ends).
QString FixtureCsvText(const QVector<TFixtureRow> &rows);

// A list of n addresses under the header 收件人/手机/地址/邮编/公司名称, the
// mobile numbers as numbers (13800000000 + i).
TFixtureSheet AddressSheet(const QString &name, int n);
