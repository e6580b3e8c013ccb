/*
 * Keeps shipment marks in a text file, one tab-separated line per mark, until they are in the
 * database. Add appends a line and forces it to disk; Pending reads back the lines that start with
 * this database's key; Store writes marks in one transaction and, once that is committed, has
 * Remove take them out of the file. LineOf and ParseLine define the line format between them and
 * must change together.
 */
#include "addressbook/DeliveryJournal.h"

#include "data/Entities.h"
#include "data/ykEntityFB.h"
#include "util/SysUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <unistd.h>

namespace {

// A batch is a day's parcels at most; a file far beyond that is not ours.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
// Has to equal the number of fields LineOf joins, as ParseLine refuses a line with another count.
constexpr int kFields = 6;

// Without a server the absolute path is taken, so the key does not depend on the working
// directory; with a server the name is used as given. The encoding covers tabs and line breaks
// too, so the key stays one field: no server and "/data/a.fdb" give "%7C%2Fdata%2Fa.fdb".
QString DbKeyOf(const TykIBConn &conn)
{
    const TykIBConnString &c = conn.ConnRec();
    const QString file = c.Server.isEmpty() ? QFileInfo(c.FileName).absoluteFilePath() : c.FileName;
    // Percent-encoded: a path may hold the separator.
    return QString::fromLatin1(QUrl::toPercentEncoding(c.Server + QLatin1Char('|') + file));
}

QString LineOf(const QString &dbKey, const TDeliveryMark &m)
{
    // Milliseconds are kept because operator== compares Time: cut to seconds, a mark held in
    // memory would no longer equal its own line.
    return QStringList{dbKey, QString::number(m.TradeID), QString::number(m.TransItemID),
                       QString::number(m.CustAddrID), m.Time.toString(Qt::ISODateWithMs), QString::number(m.Label)}
        .join(QLatin1Char('\t'));
}

// A line counts when its numbers parse, the three ids are positive and the time is valid; Label
// may be -1. On false, dbKey and m can be partly filled and must not be used.
bool ParseLine(const QString &line, QString &dbKey, TDeliveryMark &m)
{
    const QStringList f = line.split(QLatin1Char('\t'));
    if (f.size() != kFields)
        return false;
    bool ok1 = false, ok2 = false, ok3 = false, ok4 = false;
    dbKey = f[0];
    m.TradeID = f[1].toLongLong(&ok1);
    m.TransItemID = f[2].toInt(&ok2);
    m.CustAddrID = f[3].toInt(&ok3);
    m.Time = QDateTime::fromString(f[4], Qt::ISODateWithMs);
    m.Label = f[5].toInt(&ok4);
    return ok1 && ok2 && ok3 && ok4 && m.TradeID > 0 && m.TransItemID > 0 && m.CustAddrID > 0 && m.Time.isValid();
}

// Every line of the file, ours and other databases'.
QStringList ReadLines(const QString &fileName)
{
    QFile f(fileName);
    // No file is the normal state when nothing is pending, since Remove deletes it once no line is
    // left.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.read(kMaxFileBytes);
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TDeliveryJournal::TDeliveryJournal(const TykIBConn &conn, const QString &fileName)
    : FFileName(fileName.isEmpty() ? DocumentsDir() + QStringLiteral("Brivane/DeliveryJournal.txt") : fileName),
      FDbKey(DbKeyOf(conn))
{
}

bool TDeliveryJournal::Add(const TDeliveryMark &mark)
{
    FErrorMsg.clear();
    QDir().mkpath(QFileInfo(FFileName).absolutePath());
    QFile f(FFileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        FErrorMsg = QStringLiteral("无法写入发货记录 %1：%2").arg(FFileName, f.errorString());
        return false;
    }
    // write may stop in QFile's buffer, flush hands the bytes to the system and fsync waits for
    // the disk, so the three have to run in this order.
    const QByteArray line = (LineOf(FDbKey, mark) + QLatin1Char('\n')).toUtf8();
    // Durable before the next trade goes out: a crash right after must not
    // lose what the platform has.
    if (f.write(line) != line.size() || !f.flush() || ::fsync(f.handle()) != 0) {
        FErrorMsg = QStringLiteral("无法写入发货记录 %1：%2").arg(FFileName, f.errorString());
        return false;
    }
    return true;
}

QList<TDeliveryMark> TDeliveryJournal::Pending() const
{
    QList<TDeliveryMark> marks;
    for (const QString &line : ReadLines(FFileName)) {
        QString key;
        TDeliveryMark m;
        if (ParseLine(line, key, m) && key == FDbKey && !marks.contains(m))
            marks << m;
    }
    return marks;
}

bool TDeliveryJournal::Remove(const QList<TDeliveryMark> &marks)
{
    FErrorMsg.clear();
    if (marks.isEmpty())
        return true;
    QStringList keep;
    for (const QString &line : ReadLines(FFileName)) {
        QString key;
        TDeliveryMark m;
        const bool parsed = ParseLine(line, key, m);
        if (!parsed)
            continue; // a damaged line would only stand in the way
        if (key == FDbKey && marks.contains(m))
            continue;
        keep << line;
    }
    if (keep.isEmpty()) {
        if (QFile::exists(FFileName) && !QFile::remove(FFileName)) {
            FErrorMsg = QStringLiteral("无法删除发货记录 %1").arg(FFileName);
            return false;
        }
        return true;
    }
    // QSaveFile writes a temporary file and puts it in place on commit, so a failed write leaves
    // the old journal.
    QSaveFile out(FFileName);
    if (!out.open(QIODevice::WriteOnly) || out.write((keep.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0 ||
        !out.commit()) {
        FErrorMsg = QStringLiteral("无法写入发货记录 %1：%2").arg(FFileName, out.errorString());
        return false;
    }
    return true;
}

bool TDeliveryJournal::Store(TykIBConn &conn, const QList<TDeliveryMark> &marks)
{
    FErrorMsg.clear();
    if (marks.isEmpty())
        return true;
    TykBatchScope scope(&conn);
    if (!scope.Active()) {
        FErrorMsg = scope.ErrMsg();
        return false;
    }
    TxA_TransItem items(&conn);
    TxA_CustAddr addresses(&conn);
    for (const TDeliveryMark &m : marks) {
        // The IS NULL test keeps a time already stored, so storing the same mark again does no
        // harm.
        bool ok = items.ExecSQL(QStringLiteral("UPDATE A_TransItem SET DeliveryTime = ? WHERE TransItemID = ? AND DeliveryTime IS NULL"),
                                {m.Time, m.TransItemID});
        QString why = items.ErrMsg();
        if (ok && m.Label >= 0) {
            ok = addresses.ExecSQL(QStringLiteral("UPDATE A_CustAddr SET ALabel = ? WHERE CustAddrID = ?"),
                                   {m.Label, m.CustAddrID});
            why = addresses.ErrMsg();
        }
        if (!ok) {
            scope.Rollback();
            FErrorMsg = why;
            return false;
        }
    }
    if (!scope.Commit()) {
        FErrorMsg = scope.ErrMsg();
        return false;
    }
    // Stored: a journal that cannot be shortened only costs a second,
    // harmless write.
    Remove(marks);
    return true;
}

QString TDeliveryJournal::TradesText(const QList<TDeliveryMark> &marks)
{
    QStringList ids;
    QSet<qint64> seen;
    // A trade with several goods lines has several marks: TradeIDs 7, 7, 9 give "订单 7、9".
    for (const TDeliveryMark &m : marks)
        if (!seen.contains(m.TradeID)) {
            seen.insert(m.TradeID);
            ids << QString::number(m.TradeID);
        }
    return QStringLiteral("订单 ") + ids.join(QStringLiteral("、"));
}
