/*
 * Turns a table of captions, pixel widths and typed cells into a workbook through libxlsxwriter,
 * or into CSV text. Both writers put the captions on the first line, follow with the rows in their
 * given order, and choose how to store a value by its QVariant type. Both build the result under
 * another name and move it into place last, so a failed export leaves an existing file as it was.
 * They share no state, and errorText may be null in either.
 */
#include "widgets/ykGridExport.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Excel shows at most this many characters of one cell.
constexpr int kMaxCellText = 32767;
// Whole numbers beyond this lose digits in a spreadsheet (trade numbers).
constexpr double kMaxExactNumber = 1e15;

// The fields are filled by position, from year down to second. Milliseconds become a fraction of
// the second: 5 s and 250 ms give 5.25.
lxw_datetime toLxw(const QDateTime &dt)
{
    const QDate d = dt.date();
    const QTime t = dt.time();
    return lxw_datetime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second() + t.msec() / 1000.0};
}

QString fail(const QString &what, lxw_error err)
{
    return QStringLiteral("%1 (%2)").arg(what, QString::fromUtf8(lxw_strerror(err)));
}

} // namespace

bool WriteGridXlsx(const QString &fileName, const TGridExportTable &t, QString *errorText)
{
    // The partial file sits in the target's folder, which keeps the final rename within one file
    // system.
    const QString part = fileName + QStringLiteral(".part");
    QFile::remove(part);
    const QByteArray path = QFile::encodeName(part);
    // This only sets up the workbook in memory. The file is written by workbook_close, so a
    // missing folder or a full disk shows up there.
    lxw_workbook *wb = workbook_new(path.constData());
    if (!wb) {
        if (errorText)
            *errorText = QStringLiteral("无法创建文件 %1").arg(fileName);
        return false;
    }
    lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
    lxw_format *head = workbook_add_format(wb);
    format_set_bold(head);
    lxw_format *dateTime = workbook_add_format(wb);
    format_set_num_format(dateTime, "yyyy-mm-dd hh:mm:ss");
    lxw_format *dateOnly = workbook_add_format(wb);
    format_set_num_format(dateOnly, "yyyy-mm-dd");
    lxw_format *timeOnly = workbook_add_format(wb);
    format_set_num_format(timeOnly, "hh:mm:ss");

    lxw_error err = LXW_NO_ERROR;
    // libxlsxwriter returns an error for a longer string, and that would end the whole export, so
    // the text is cut first. The limit is counted in UTF-16 units, as QString stores them.
    auto text = [&](lxw_row_t r, lxw_col_t c, const QString &s, lxw_format *f) {
        // A cut between the halves of a surrogate pair (𠮷) would end the
        // cell in a replacement mark; the whole character goes instead.
        qsizetype keep = std::min<qsizetype>(s.size(), kMaxCellText);
        if (keep < s.size() && s.at(keep).isLowSurrogate() && s.at(keep - 1).isHighSurrogate())
            --keep;
        const QByteArray u = s.left(keep).toUtf8();
        return worksheet_write_string(ws, r, c, u.constData(), f);
    };
    for (int c = 0; c < t.Captions.size() && !err; ++c) {
        err = text(0, lxw_col_t(c), t.Captions[c], head);
        // Sheet widths are in characters, taken here as 7 pixels each and never below 4: 140
        // pixels give 20, while 21 pixels give 3 and are raised to 4. A caption without a width
        // counts as 64 pixels.
        const int px = t.Widths.value(c, 64);
        worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), qMax(4.0, px / 7.0), nullptr);
    }
    for (int r = 0; r < t.Rows.size() && !err; ++r) {
        // Sheet row 0 holds the captions, so data row 0 goes to sheet row 1.
        const lxw_row_t row = lxw_row_t(r + 1);
        const QVector<QVariant> &line = t.Rows[r];
        for (int c = 0; c < line.size() && !err; ++c) {
            const QVariant &v = line[c];
            const lxw_col_t col = lxw_col_t(c);
            if (!v.isValid() || v.isNull())
                continue;
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
            case QMetaType::Double:
            case QMetaType::Float: {
                const double d = v.toDouble();
                // Infinity and NaN cannot be stored as a cell number. The break leaves only the
                // switch, so the cell stays empty and the next column follows.
                if (!std::isfinite(d))
                    break;
                // The 64-bit integer 1234567890123456 is written as text and keeps its last digit;
                // a Double of that size stays a number.
                if (std::fabs(d) >= kMaxExactNumber && v.typeId() != QMetaType::Double)
                    err = text(row, col, v.toString(), nullptr);
                else
                    err = worksheet_write_number(ws, row, col, d, nullptr);
                break;
            }
            case QMetaType::Bool:
                err = worksheet_write_boolean(ws, row, col, v.toBool() ? 1 : 0, nullptr);
                break;
            case QMetaType::QDateTime: {
                const QDateTime dt = v.toDateTime();
                if (!dt.isValid())
                    break;
                lxw_datetime x = toLxw(dt);
                err = worksheet_write_datetime(ws, row, col, &x, dateTime);
                break;
            }
            case QMetaType::QDate: {
                lxw_datetime x = toLxw(v.toDate().startOfDay());
                err = worksheet_write_datetime(ws, row, col, &x, dateOnly);
                break;
            }
            case QMetaType::QTime: {
                const QTime tm = v.toTime();
                // A zero date marks a time without a day, stored as a fraction of one: 06:00
                // becomes 0.25.
                lxw_datetime x{0, 0, 0, tm.hour(), tm.minute(), tm.second() + tm.msec() / 1000.0};
                err = worksheet_write_datetime(ws, row, col, &x, timeOnly);
                break;
            }
            default: {
                const QString s = v.toString();
                if (!s.isEmpty())
                    err = text(row, col, s, nullptr);
            }
            }
        }
    }
    // Must run after a failed cell too, because it also frees the workbook and its formats. An
    // earlier cell error takes precedence over the one from closing.
    const lxw_error closeErr = workbook_close(wb);
    if (!err)
        err = closeErr;
    if (err) {
        QFile::remove(part);
        if (errorText)
            *errorText = fail(QStringLiteral("写入 %1 失败").arg(fileName), err);
        return false;
    }
    // rename() replaces the old workbook in one step: removing it first
    // would leave no file at all when the rename then fails.
    if (std::rename(path.constData(), QFile::encodeName(fileName).constData()) != 0) {
        QFile::remove(part);
        if (errorText)
            *errorText = QStringLiteral("无法写入文件 %1").arg(fileName);
        return false;
    }
    return true;
}

namespace {

// Gives one finished field. A null value becomes an empty field rather than being skipped, which
// keeps later columns in line: null and 5 give ",5".
QString csvField(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    QString s;
    bool isText = false;
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        s = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        break;
    case QMetaType::QDate:
        s = v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
        break;
    case QMetaType::QTime:
        s = v.toTime().toString(QStringLiteral("HH:mm:ss"));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 comes out as 0.3.
        s = QString::number(v.toDouble(), 'g', 15);
        break;
    default:
        s = v.toString();
        // Only strings get the apostrophe below: the integer -5 stays -5, while the string "-5"
        // becomes '-5.
        isText = v.typeId() == QMetaType::QString;
    }
    // Text from outside (buyer names, messages) must not turn into a
    // formula when the file is opened in a spreadsheet.
    if (isText && !s.isEmpty() &&
        (s[0] == QLatin1Char('=') || s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-') ||
         s[0] == QLatin1Char('@') || s[0] == QLatin1Char('\t') || s[0] == QLatin1Char('\r')))
        s.prepend(QLatin1Char('\''));
    if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) || s.contains(QLatin1Char('\n')) ||
        s.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would
        // be doubled as well. The apostrophe is already in place and ends up inside the quotes:
        // a,"b" becomes "a,""b""".
        s.replace(QLatin1String("\""), QLatin1String("\"\""));
        s = QLatin1Char('"') + s + QLatin1Char('"');
    }
    return s;
}

} // namespace

bool WriteGridCsv(const QString &fileName, const TGridExportTable &t, QString *errorText)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(); returning before
    // that discards the temporary file.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) {
        if (errorText)
            *errorText = f.errorString();
        return false;
    }
    QString out;
    auto line = [&out](const QStringList &fields) { out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n"); };
    QStringList head;
    for (const QString &c : t.Captions)
        head << csvField(c);
    line(head);
    for (const auto &row : t.Rows) {
        QStringList fields;
        for (const QVariant &v : row)
            fields << csvField(v);
        line(fields);
    }
    const QByteArray bytes = "\xEF\xBB\xBF" + out.toUtf8();
    // commit() alone misses a failure to write the last buffered bytes.
    if (f.write(bytes) != bytes.size() || !f.flush() || !f.commit()) {
        if (errorText)
            *errorText = f.errorString();
        return false;
    }
    return true;
}
