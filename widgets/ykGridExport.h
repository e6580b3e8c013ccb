#pragma once
// Writers of an exported grid: an Excel workbook whose cells keep their
// types (numbers, dates, text), or a CSV file that Excel opens as UTF-8.

#include <QStringList>
#include <QVariant>
#include <QVector>

struct TGridExportTable {
    QStringList Captions;
    QVector<int> Widths; // pixels on screen, one per caption
    QVector<QVector<QVariant>> Rows;
};

// False with the reason in errorText; an existing file is replaced only
// once the new one is complete.
bool WriteGridXlsx(const QString &fileName, const TGridExportTable &table, QString *errorText);
bool WriteGridCsv(const QString &fileName, const TGridExportTable &table, QString *errorText);
