#include "printing/PrintRequest.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "printing/ReportBuilder.h"
#include "printing/ykReport.h"
#include "settings/U_Param.h"
#include "util/ykErrors.h"

#include <QDate>
#include <QFile>
#include <QHash>
#include <QSet>

#include <thread>

namespace {
const char *const kCopiedFields[] = {"CustAddrID", "CustCode", "CorpName", "RecvName", "RecvMobile", "RecvTel",
                                     "RecvZip", "RecvCountry", "RecvProv", "RecvCity", "RecvDistrict"};
}

const QStringList &PrintRowFields()
{
    static const QStringList fields = [] {
        QStringList f;
        for (const char *c : kCopiedFields)
            f << QString::fromLatin1(c);
        f << QStringLiteral("RecvStreet") << QStringLiteral("RecvAddr");
        for (int i = 1; i <= 6; ++i)
            f << QStringLiteral("F%1").arg(i);
        return f;
    }();
    return fields;
}

QVector<QVariant> PrintRowValues(const TAddrField &addr)
{
    QVector<QVariant> v;
    v.reserve(PrintRowFields().size());
    for (const char *f : kCopiedFields)
        v << addr(QString::fromLatin1(f));
    const QString street = addr(QStringLiteral("RecvAddr")).toString();
    v << street
      << addr(QStringLiteral("RecvProv")).toString() + addr(QStringLiteral("RecvCity")).toString() +
             addr(QStringLiteral("RecvDistrict")).toString() + street;
    for (int i = 1; i <= 6; ++i)
        v << addr(QStringLiteral("F%1").arg(i));
    return v;
}

void AddPrintRow(TykDataSet &buffer, const TAddrField &addr)
{
    const QStringList &fields = PrintRowFields();
    const QVector<QVariant> values = PrintRowValues(addr);
    buffer.Append();
    for (int i = 0; i < fields.size(); ++i)
        buffer.SetFieldValue(fields.at(i), values.at(i));
    buffer.Post();
}

void AddPrintRow(TykDataSet &buffer, const TxA_CustAddr &addr)
{
    AddPrintRow(buffer, [&addr](const QString &f) { return addr.GetFieldValue(f); });
}

TAddressPrintMark PrintMarkFor(const TPrintTemplate &tpl, bool labelPrintEnabled, int labelPrintIndex)
{
    TAddressPrintMark m;
    m.ReportID = tpl.ReportID;
    if (!tpl.SenderCode.isEmpty()) {
        m.SenderName = tpl.SenderName;
        m.SenderCode = tpl.SenderCode;
    } else {
        m.SenderName = tpl.RptName;
    }
    m.SetLabel = labelPrintEnabled;
    m.Label = labelPrintIndex;
    return m;
}

TSenderVars SenderVarsFrom(const TAppParam &p)
{
    TSenderVars v;
    v.SendCorp = p.SendCorp();
    v.SendName = p.SendName();
    v.SendMobile = p.SendMobile();
    v.SendTel = p.SendTel();
    v.SendZip = p.SendZip();
    v.SendAddr = p.SendAddr();
    v.RptSignName = p.RptSignName();
    v.RptItemType = p.RptItemType();
    v.RptCustomInfo = p.RptCustomInfo();
    return v;
}

QString NoPaperSizeText()
{
    return QStringLiteral("模板没有设置纸张大小。");
}

QString NothingToPrintText()
{
    return QStringLiteral("没有要打印的地址，未生成PDF文件。");
}

namespace {

// The columns an address is read with for printing.
QStringList readFields()
{
    QStringList wanted;
    for (const char *f : kCopiedFields)
        wanted << QString::fromLatin1(f);
    wanted << QStringLiteral("RecvAddr");
    for (int i = 1; i <= 6; ++i)
        wanted << QStringLiteral("F%1").arg(i);
    return wanted;
}

// The engine tests every row it reads against each value of an IN list in
// turn: long lists cost the square of their length.
constexpr int kChunk = 50;

// A chunk of keys as the condition of a statement whose text is the same
// for every chunk, so that it is prepared once: always kChunk parameters, a
// short chunk repeating its last key.
const QString &chunkCondition()
{
    static const QString condition = [] {
        QStringList params;
        for (int i = 1; i <= kChunk; ++i)
            params << QStringLiteral(":K%1").arg(i);
        return QStringLiteral("CustAddrID IN (%1)").arg(params.join(QLatin1Char(',')));
    }();
    return condition;
}

QVariantList chunkValues(const QList<int> &keys)
{
    QVariantList values;
    for (int i = 0; i < kChunk; ++i)
        values << keys.at(std::min(i, int(keys.size()) - 1));
    return values;
}

// The keys of the addresses to print in print order: the listed ones, each
// checked to exist before anything is printed, or every address in key
// order. Sets `error` when a listed one does not exist or the keys cannot
// be read.
QList<int> printKeys(TxA_CustAddr &addr, const QList<int> &listed, QString &error)
{
    if (listed.isEmpty()) {
        TykQuery q;
        if (!addr.OpenQuery(q, QStringLiteral("CustAddrID"), QStringLiteral("CustAddrID"), {}, QString())) {
            error = addr.ErrMsg();
            return {};
        }
        QList<int> ids;
        ids.reserve(q.RecordCount());
        for (int r = 0; r < q.RecordCount(); ++r)
            ids << q.Value(r, 0).toInt();
        return ids;
    }
    QSet<int> found;
    const QList<int> unique(QSet<int>(listed.begin(), listed.end()).values());
    TykQuery q;
    for (int from = 0; from < unique.size(); from += kChunk) {
        if (!addr.OpenQuery(q, QStringLiteral("CustAddrID"), QString(), chunkValues(unique.mid(from, kChunk)),
                            chunkCondition())) {
            error = addr.ErrMsg();
            return {};
        }
        for (int r = 0; r < q.RecordCount(); ++r)
            found.insert(q.Value(r, 0).toInt());
    }
    for (int id : listed) {
        if (!found.contains(id)) {
            error = QStringLiteral("无此数据ID：%1").arg(id);
            return {};
        }
    }
    return listed;
}

// The statement that records a print on a chunk of addresses (the same
// mark on every one), and its values before the chunk's keys.
struct TChunkMark {
    QString sql;
    QVariantList values;
};

TChunkMark chunkMark(const TxA_CustAddr &addr, const TAddressPrintMark &mark)
{
    TChunkMark m{QStringLiteral("ReportID = :ReportID, SenderName = :SenderName"), {mark.ReportID, mark.SenderName}};
    if (!mark.SenderCode.isEmpty()) {
        m.sql += QStringLiteral(", SenderCode = :SenderCode");
        m.values << mark.SenderCode;
    }
    if (mark.SetLabel) {
        m.sql += QStringLiteral(", ALabel = :ALabel");
        m.values << mark.Label;
    }
    m.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(addr.TableName(), m.sql, chunkCondition());
    return m;
}

// Reads the addresses of `keys` (one query), records the print on each and
// hands their rows on in the order of `keys`. False with `error` set when
// an address cannot be read or marked; false with `error` empty when the
// drawing side gave up (it says why).
bool readMarkAndFeed(TxA_CustAddr &addr, TykQuery &q, const QList<int> &keys, const TChunkMark &mark,
                     TykRowFeed &feed, QString &error)
{
    static const QStringList wanted = readFields();
    QHash<int, QVector<QVariant>> found;
    {
        if (!addr.OpenQuery(q, wanted.join(QLatin1Char(',')), QString(), chunkValues(keys), chunkCondition())) {
            error = addr.ErrMsg();
            return false;
        }
        QVector<int> cols;
        for (const QString &f : wanted)
            cols << q.FindField(f);
        for (int r = 0; r < q.RecordCount(); ++r) {
            QVector<QVariant> row(cols.size());
            for (int c = 0; c < cols.size(); ++c)
                row[c] = cols[c] >= 0 ? q.Value(r, cols[c]) : QVariant();
            found.insert(row[0].toInt(), row);
        }
    }
    for (int id : keys) {
        if (!found.contains(id)) {
            // Its key was read a moment ago: another seat deleted it since.
            error = QStringLiteral("数据ID %1 的地址已被其他电脑删除，请重新打印。").arg(id);
            return false;
        }
    }
    // Every address of the chunk gets the same mark: one statement for all.
    qint64 marked = 0;
    if (!addr.ExecSQL(mark.sql, mark.values + chunkValues(keys), &marked)) {
        error = addr.ErrMsg();
        return false;
    }
    if (marked != found.size()) {
        error = QStringLiteral("有地址已被其他电脑删除，请重新打印。");
        return false;
    }
    for (int id : keys) {
        const auto it = found.constFind(id);
        const QVector<QVariant> &row = *it;
        if (!feed.Put(PrintRowValues([&row](const QString &f) {
                const int c = wanted.indexOf(f);
                return c >= 0 ? row[c] : QVariant();
            })))
            return false;
    }
    return true;
}

} // namespace

QString PrintAddressesToPdf(const QString &pdfFile, int templateId, const QList<int> &ids)
{
    TdmMain *dm = TdmMain::Instance();
    TAppParam *param = AppParam();
    if (!dm || !dm->DBConnected() || !param)
        return QStringLiteral("数据库未连接。");
    // Default sender details on every waybill are worse than no waybill.
    if (!param->LoadErrorText().isEmpty())
        return param->LoadErrorText();

    TxA_Report rpt;
    if (!rpt.GetObject(QStringLiteral("ReportID = :ID"), {templateId}))
        return rpt.ErrMsg().isEmpty() ? QStringLiteral("快递单模板 %1 不存在！").arg(templateId) : rpt.ErrMsg();
    QByteArray content;
    if (!rpt.BlobRead(QStringLiteral("Content"), content))
        return rpt.ErrMsg();

    // The pages are drawn straight from the rows read below, never from the
    // print buffer: a batch is not held whole.
    TykReport report;
    TReportBuilder builder(&report, nullptr);
    builder.SetForScreen(false); // a PDF never carries the background
    builder.Clear();
    AddReportVars(builder, SenderVarsFrom(*param), QDate::currentDate());
    report.Name = rpt.RptName();
    const QString tplError = QStringLiteral("快递单模板无法读取：");
    try {
        builder.BuildReport(content);
    } catch (const EykError &e) {
        return tplError + e.message();
    }
    if (report.PageSizeMM(0).isEmpty())
        return tplError + NoPaperSizeText();

    const TAddressPrintMark mark = PrintMarkFor({rpt.ReportID(), rpt.RptName(), rpt.SenderName(), rpt.SenderCode()},
                                               param->TbLabelPrintEnabled(), param->TbLabelPrintIndex());
    TxA_CustAddr addr;
    QString keyError;
    const QList<int> keys = printKeys(addr, ids, keyError);
    if (!keyError.isEmpty())
        return keyError;
    if (keys.isEmpty())
        return NothingToPrintText();

    // One transaction for the batch: a commit per row waits for a disk flush
    // per row. It is committed only once the PDF exists, so a PDF that
    // cannot be written leaves every address as it was.
    TykBatchScope batch(addr.Connection());
    if (!batch.Active())
        return batch.ErrMsg();
    dm->G_TickPreview = TickCount();

    // The pages are drawn on a thread of their own from rows this one reads
    // a few at a time, recording the print on each as it goes: both are
    // needed before the commit, and neither touches what the other does.
    TykRowFeed feed;
    const TykFedPages fed{PrintRowFields(), int(keys.size())};
    QString pdfError;
    bool pdfWritten = false;
    std::thread pages([&] { pdfWritten = report.ExportPdf(pdfFile, fed, feed, &pdfError); });
    QString rowError;
    bool feeding = true;
    TykQuery rows;
    const TChunkMark chunkMarking = chunkMark(addr, mark);
    for (int next = 0; feeding && next < keys.size(); next += kChunk)
        feeding = readMarkAndFeed(addr, rows, keys.mid(next, kChunk), chunkMarking, feed, rowError);
    if (feeding)
        feed.Finish();
    else
        feed.Cancel();
    pages.join();
    if (!pdfWritten || !rowError.isEmpty()) {
        if (pdfWritten)
            QFile::remove(pdfFile);
        return rowError.isEmpty() ? pdfError : rowError;
    }
    if (!batch.Commit()) {
        // The addresses do not record this print, so the file must not
        // pretend it happened.
        QFile::remove(pdfFile);
        return QStringLiteral("保存打印记录失败，未生成PDF文件：") + batch.ErrMsg();
    }
    return QString();
}
