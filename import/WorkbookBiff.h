#pragma once
// Our own reader of Excel 97-2003 workbooks (BIFF8 in a compound file), the
// only one .xls files go through. The library Debian has misses small
// workbooks whose "Workbook" stream lies in the compound file's mini
// stream, as spreadsheets save short lists, and reads outside its buffers
// on damaged files; this reader checks every length it is given.

#include "import/Workbook.h"

#include <QByteArray>

// The named stream of a compound file ("Workbook", say), found without
// regard to case, from the regular sectors or the mini stream alike
// (`inMiniStream` tells which). False with a reason in `error`.
bool ReadCompoundStream(const QByteArray &file, const QStringList &names, QByteArray &stream, QString &error,
                        bool *inMiniStream = nullptr);

struct TBiffSheet {
    QString Name;
    // Rows of cell texts by 0-based worksheet row; rows not present are blank.
    QVector<TSheetCells> Rows;
};

// Every worksheet of a BIFF8 workbook stream, cells as the seller sees them.
// Sheet records that point at one sheet give it once. False with a reason
// in `error` (encrypted, not BIFF8, damaged, more than kMaxSheets sheets or
// kMaxKeptCells cells).
bool ReadBiffWorkbook(const QByteArray &workbookStream, QVector<TBiffSheet> &sheets, QString &error);
