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

#include <thread>

namespace {
const char *const kCopiedFields[] = {"CustAddrID", "CustCode", "CorpName", "RecvName", "RecvMobile", "RecvTel",
                                     "RecvZip", "RecvCountry", "RecvProv", "RecvCity", "RecvDistrict"};
}

void AddPrintRow(TykDataSet &buffer, const TAddrField &addr)
{
    buffer.Append();
    for (const char *f : kCopiedFields)
        buffer.SetFieldValue(QString::fromLatin1(f), addr(QString::fromLatin1(f)));
    const QString street = addr(QStringLiteral("RecvAddr")).toString();
    buffer.SetFieldValue(QStringLiteral("RecvStreet"), street);
    buffer.SetFieldValue(QStringLiteral("RecvAddr"), addr(QStringLiteral("RecvProv")).toString() +
                                                         addr(QStringLiteral("RecvCity")).toString() +
                                                         addr(QStringLiteral("RecvDistrict")).toString() + street);
    for (int i = 1; i <= 6; ++i) {
        const QString f = QStringLiteral("F%1").arg(i);
        buffer.SetFieldValue(f, addr(f));
    }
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

// Fills the print buffer with the listed address rows in the listed order
// (all rows in key order when `listed` is empty) through a few queries
// instead of one per row, and returns their keys; sets `error` when an
// address cannot be read or a listed one does not exist.
QList<int> fetchPrintRows(TxA_CustAddr &addr, const QList<int> &listed, TykDataSet &buffer, QString &error)
{
    QStringList wanted;
    for (const char *f : kCopiedFields)
        wanted << QString::fromLatin1(f);
    wanted << QStringLiteral("RecvAddr");
    for (int i = 1; i <= 6; ++i)
        wanted << QStringLiteral("F%1").arg(i);
    const QString fields = wanted.join(QLatin1Char(','));

    const auto addRow = [&](const QVector<QVariant> &row) {
        AddPrintRow(buffer, [&](const QString &f) {
            const int c = wanted.indexOf(f);
            return c >= 0 ? row[c] : QVariant();
        });
    };
    // A list's rows are kept by key until all are read, to follow the
    // list's order, and leave that store as they go into the buffer: the
    // buffer is the one copy of a batch that stays.
    QHash<int, QVector<QVariant>> found;
    const auto read = [&](const QString &condition) {
        TykQuery q;
        if (!addr.OpenQuery(q, fields, QStringLiteral("CustAddrID"), {}, condition)) {
            error = addr.ErrMsg();
            return false;
        }
        QVector<int> cols;
        for (const QString &f : std::as_const(wanted))
            cols << q.FindField(f);
        QVector<QVariant> row(cols.size());
        for (int r = 0; r < q.RecordCount(); ++r) {
            for (int c = 0; c < cols.size(); ++c)
                row[c] = cols[c] >= 0 ? q.Value(r, cols[c]) : QVariant();
            found.insert(row[0].toInt(), row);
        }
        return true;
    };
    // Without a list, every address in key order: the keys first, then the
    // rows a few at a time, so that the whole book is never held twice.
    QList<int> ids = listed;
    if (ids.isEmpty()) {
        TykQuery q;
        if (!addr.OpenQuery(q, QStringLiteral("CustAddrID"), QStringLiteral("CustAddrID"), {}, QString())) {
            error = addr.ErrMsg();
            return {};
        }
        ids.reserve(q.RecordCount());
        for (int r = 0; r < q.RecordCount(); ++r)
            ids << q.Value(r, 0).toInt();
    }
    // The engine tests every row it reads against each value of an IN list
    // in turn: long lists cost the square of their length.
    constexpr int kChunk = 50;
    for (int from = 0; from < ids.size(); from += kChunk) {
        QStringList list;
        for (int i = from; i < std::min<int>(ids.size(), from + kChunk); ++i)
            list << QString::number(ids[i]);
        if (!read(QStringLiteral("CustAddrID IN (%1)").arg(list.join(QLatin1Char(',')))))
            return {};
    }
    // Without a list, an address deleted (at another seat) after its key
    // was read is simply not in the book any more.
    if (listed.isEmpty())
        ids.removeIf([&found](int id) { return !found.contains(id); });
    for (int id : ids) {
        if (!found.contains(id)) {
            error = QStringLiteral("无此数据ID：%1").arg(id);
            return {};
        }
    }
    // A key listed twice prints twice: its row leaves the store at its last
    // place in the list.
    QHash<int, int> uses;
    for (int id : ids)
        ++uses[id];
    for (int id : ids) {
        if (--uses[id] == 0)
            addRow(found.take(id));
        else
            addRow(found.value(id));
    }
    return ids;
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

    TykDataSet *buffer = dm->cdsCustAddr();
    buffer->EmptyDataSet();
    buffer->SetTag(templateId);

    // The template first: a template that cannot print must not leave a
    // single address marked as printed with it.
    TykReport report;
    TReportBuilder builder(&report, buffer);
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
    QString fetchError;
    const QList<int> rows = fetchPrintRows(addr, ids, *buffer, fetchError);
    if (!fetchError.isEmpty())
        return fetchError;
    if (rows.isEmpty())
        return NothingToPrintText();

    // One transaction for the batch: a commit per row waits for a disk flush
    // per row. It is committed only once the PDF exists, so a PDF that
    // cannot be written leaves every address as it was.
    TykBatchScope batch(addr.Connection());
    if (!batch.Active())
        return batch.ErrMsg();
    dm->G_TickPreview = TickCount();

    // The pages are drawn on a thread of their own while this one records
    // the marks: both are needed before the commit, and neither touches what
    // the other does (the report reads only the filled print buffer).
    QString pdfError;
    bool pdfWritten = false;
    std::thread pages([&] { pdfWritten = report.ExportPdf(pdfFile, &pdfError); });
    QString markError;
    QStringList markFields{QStringLiteral("ReportID"), QStringLiteral("SenderName")};
    if (!mark.SenderCode.isEmpty())
        markFields << QStringLiteral("SenderCode");
    if (mark.SetLabel)
        markFields << QStringLiteral("ALabel");
    const QString fields = markFields.join(QLatin1Char(','));
    for (int id : rows) {
        addr.Clear();
        addr.SetCustAddrID(id);
        addr.SetReportID(mark.ReportID);
        addr.SetSenderName(mark.SenderName);
        if (!mark.SenderCode.isEmpty())
            addr.SetSenderCode(mark.SenderCode);
        if (mark.SetLabel)
            addr.SetALabel(mark.Label);
        if (!addr.Update(fields)) {
            markError = addr.ErrMsg();
            break;
        }
    }
    pages.join();
    if (!pdfWritten || !markError.isEmpty()) {
        if (pdfWritten)
            QFile::remove(pdfFile);
        return pdfWritten ? markError : pdfError;
    }
    if (!batch.Commit()) {
        // The addresses do not record this print, so the file must not
        // pretend it happened.
        QFile::remove(pdfFile);
        return QStringLiteral("保存打印记录失败，未生成PDF文件：") + batch.ErrMsg();
    }
    return QString();
}
