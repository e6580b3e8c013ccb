/*
 * Copies sender settings, waybill templates and addresses from an older program's Firebird
 * database into ours, all or nothing. ConnectDB checks the file's name and header and opens it;
 * DoImp needs that connection and runs the three steps inside one batch on FTarget. The settings
 * step has to come first, because it finds out which generation the old database is (FVersion1x),
 * and the other two read it. A step ends the import by throwing, and DoImp turns the exception
 * into FErrMessage and rolls back. Texts too long for our columns are no failure: the row is
 * listed in FSkipped and the import goes on.
 */
#include "import/TarnwellImp.h"
#include "import/TarnwellImpEntities.h"

#include "data/Entities.h"
#include "settings/U_Param.h"
#include "util/AppConf.h"
#include "util/ykXmlEntity.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QtEndian>

#include <ibase.h>

namespace {

// Our engine opens only files of this on-disk structure.
constexpr int kOurOds = 12;

// Old template rows of this kind are waybill templates; other kinds are not
// templates of ours.
constexpr int kOldWaybillTemplate = 1;

// A failure that undoes the whole import.
struct TImpError {
    // The bare reason; DoImp wraps it in failedText().
    QString Text;
};

// Text sizes (characters) of the text columns of an entity's table, by
// upper-case column name.
QHash<QString, int> textColumnSizes(TykEntityFB &entity)
{
    TykQuery q;
    // The condition 1 = 0 matches no row: the query is opened only for its field definitions.
    if (!entity.OpenQuery(q, QString(), QString(), {}, QStringLiteral("1 = 0")))
        throw TImpError{entity.ErrMsg()};
    QHash<QString, int> sizes;
    for (const TykFieldDef &f : q.Fields())
        if (f.Type == FieldType::String && f.Size > 0)
            sizes.insert(f.Name.toUpper(), f.Size);
    return sizes;
}

// Why `value` cannot go into `column`, or empty when it fits.
QString tooLong(const QHash<QString, int> &sizes, const QString &column, const QString &label, const QVariant &value)
{
    // A column that textColumnSizes() did not list gives 0, which means no limit. With a limit of
    // 20, a text of 20 fits and one of 21 is reported.
    const int limit = sizes.value(column.toUpper(), 0);
    const int length = int(value.toString().size());
    if (limit <= 0 || length <= limit)
        return QString();
    return QStringLiteral("%1有 %2 个字，超过了 %3 个字的上限").arg(label).arg(length).arg(limit);
}

// A negative minor number means it is not known: (11, 2) gives "11.2", (13, -1) gives "13".
QString odsText(int major, int minor)
{
    return minor >= 0 ? QStringLiteral("%1.%2").arg(major).arg(minor) : QString::number(major);
}

// How to bring a database of another engine to ours: a backup where it was
// written, a restore here.
QString conversionSteps()
{
    return QStringLiteral(
        "请按以下步骤转换后再导入：\n"
        "1. 在原来安装『塔恩韦尔』的电脑上，关闭『塔恩韦尔』，用该电脑上旧版数据库引擎自带的 gbak "
        "工具把数据库备份成备份文件，例如：\n"
        "   gbak -b -user SYSDBA -password 数据库密码 Tarnwell.fdb Tarnwell.fbk\n"
        "2. 把备份文件 Tarnwell.fbk 复制到本机，用本机 Firebird 3 的 gbak 工具（软件包 firebird3.0-utils）"
        "把它恢复成一个新的数据库文件，放在一个新的文件夹里，例如：\n"
        "   gbak -c -user SYSDBA -password 数据库密码 Tarnwell.fbk 新文件夹/Tarnwell.fdb\n"
        "3. 回到本向导，选择恢复出来的 Tarnwell.fdb 重新导入。\n"
        "原来的 Tarnwell.fdb 不会被改动。");
}

QString olderOdsMessage(const QString &version)
{
    return QStringLiteral("无法直接打开这个『塔恩韦尔』数据库：它是由旧版数据库引擎（Firebird 2.5 或更早）保存的，"
                          "文件结构版本为 %1，而本软件使用的 Firebird 3 只能打开版本 12 的数据库文件。\n\n")
               .arg(version) +
           conversionSteps();
}

QString foreignOdsMessage(const QString &found, const QString &supported)
{
    return QStringLiteral("无法直接打开这个『塔恩韦尔』数据库：它的文件结构（版本 %1）与本软件使用的 "
                          "Firebird 3 数据库引擎（版本 %2）不兼容。\n\n")
               .arg(found, supported) +
           conversionSteps();
}

QString newerOdsMessage(const QString &version)
{
    // Leaves out conversionSteps(), which lead from an older engine to ours and not back from a
    // newer one.
    return QStringLiteral("无法打开这个『塔恩韦尔』数据库：它是由更新版本的数据库引擎保存的（文件结构版本 %1），"
                          "本软件使用的 Firebird 3 只能打开版本 12 的数据库文件。")
        .arg(version);
}

const QString &cancelledText()
{
    static const QString t = QStringLiteral("导入已取消，没有导入任何数据。");
    return t;
}

// The text promises that nothing was changed, so it belongs only where the batch has not begun or
// is rolled back.
QString failedText(const QString &reason)
{
    return QStringLiteral("导入失败，本次导入已全部撤销，发件人设置、快递单模板和客户地址都保持导入前的样子。\n错误：%1")
        .arg(reason);
}

} // namespace

// FSettings can still be null after this, when no settings are passed and AppParam() has none;
// DoImp then makes its own over FTarget.
TTarnwellImp::TTarnwellImp(TykIBConn *target, TAppParam *settings)
    : FTarget(target ? target : TykEntityFB::DefaultConnection()), FSettings(settings ? settings : AppParam())
{
    // The connection object exists from the start, so Connected() and closeOld() need no null
    // test; ConnectDB gives it the file later.
    FIBConn = std::make_unique<TykIBConn>(TykIBConnString{});
}

TTarnwellImp::~TTarnwellImp()
{
    closeOld();
}

QString TTarnwellImp::DBFileName()
{
    return QStringLiteral("Tarnwell.fdb");
}

// Returns the message for the user, or an empty text when the name will do. A folder counts as a
// missing file, and the case of the name does not matter.
QString TTarnwellImp::CheckDBFile(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (fileName.isEmpty() || !info.exists() || info.isDir())
        return QStringLiteral("指定的数据库文件不存在！");
    if (info.fileName().compare(DBFileName(), Qt::CaseInsensitive) != 0)
        return QStringLiteral("数据库文件名称应为 [%1]！").arg(DBFileName());
    return QString();
}

// An empty answer means "nothing against it", not "right version": a file that cannot be opened,
// is too short or does not look like a header page passes too, and the engine then decides in
// ConnectDB.
QString TTarnwellImp::CheckFileVersion(const QString &fileName)
{
    // The header page starts every database file: page type 1, then at
    // offset 16 the page size and the on-disk structure version (with the
    // engine family's flag in the top bit), both little-endian as written
    // on the PCs the older program ran on. Older structures keep their
    // minor version at offset 62.
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // 64 bytes reach just to the end of the last value read, the two-byte minor version at offset
    // 62.
    const QByteArray h = f.read(64);
    if (h.size() < 64 || h[0] != 1)
        return QString();
    const auto *p = reinterpret_cast<const uchar *>(h.constData());
    const int pageSize = qFromLittleEndian<quint16>(p + 16);
    // n & (n - 1) is zero only for a power of two: 4096 & 4095 is 0, while 5000 & 4999 is not.
    if (pageSize < 1024 || (pageSize & (pageSize - 1)) != 0)
        return QString();
    // With the flag masked off, 0x800C and 0x000C both read as 12, and 0x800B reads as 11.
    const int major = qFromLittleEndian<quint16>(p + 18) & 0x7fff;
    if (major == kOurOds || major == 0)
        return QString();
    if (major < kOurOds)
        return olderOdsMessage(odsText(major, qFromLittleEndian<quint16>(p + 62)));
    return newerOdsMessage(odsText(major, -1));
}

// FPrnParam is made only after a successful connection and dropped in closeOld(), so it stands for
// all three table objects.
bool TTarnwellImp::Connected() const
{
    return FIBConn->Connected() && FPrnParam;
}

// The table objects were built on FIBConn, so they are released before it disconnects. The
// destructor comes here as well, which keeps that order whatever the order of the members.
void TTarnwellImp::closeOld()
{
    FPrnAddr.reset();
    FPrnParam.reset();
    FPrnReport.reset();
    FIBConn->Disconnect();
}

bool TTarnwellImp::ConnectDB(const QString &ADBFile)
{
    FErrMessage.clear();
    // The former database is closed before the new file is checked, so after a failed attempt
    // Connected() is false and DoImp cannot read the earlier file by mistake.
    closeOld();
    FErrMessage = CheckDBFile(ADBFile);
    if (FErrMessage.isEmpty())
        FErrMessage = CheckFileVersion(ADBFile);
    if (!FErrMessage.isEmpty())
        return false;

    FIBConn->SetConnRec(TykIBConnString{QString(), ADBFile, QStringLiteral("sysdba"),
                                        AppConfValue(QStringLiteral("DatabasePassword"))});
    // Without a connection character set: the texts are GBK bytes that we
    // convert ourselves (the engine has no GBK here).
    if (!FIBConn->ConnectDB(false)) {
        FErrMessage = FIBConn->ErrMsg();
        // A file the header check let through and the engine still
        // refuses (another minor version or platform): the engine names
        // what it found and what it supports.
        if (FIBConn->ErrCode() == isc_wrong_ods) {
            // Takes the numbers out of the engine's English text: "found 11.2, support 12.0" gives
            // found {11, 2} and ours {12, 0}. Without a match the version is shown as unknown.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("found (\\d+)\\.(\\d+), support (\\d+)\\.(\\d+)"))
                    .match(FErrMessage);
            if (!m.hasMatch()) {
                FErrMessage = foreignOdsMessage(QStringLiteral("未知"), QString::number(kOurOds));
            } else {
                const std::pair<int, int> found{m.captured(1).toInt(), m.captured(2).toInt()};
                const std::pair<int, int> ours{m.captured(3).toInt(), m.captured(4).toInt()};
                const QString foundText = odsText(found.first, found.second);
                // Pairs compare by major number, then by minor. With support 12.2, found 13.0 or
                // 12.3 is newer and 11.2 is older; 12.0 is neither, as its major is ours but its
                // minor is lower, and gets the message naming both versions.
                FErrMessage = found > ours              ? newerOdsMessage(foundText)
                              : found.first < kOurOds ? olderOdsMessage(foundText)
                                                      : foreignOdsMessage(foundText, odsText(ours.first, ours.second));
            }
        }
        return false;
    }
    FPrnAddr = std::make_unique<TxG_DeliverAddr>(FIBConn.get());
    FPrnParam = std::make_unique<TxS_Param>(FIBConn.get());
    FPrnReport = std::make_unique<TxS_Report>(FIBConn.get());
    return true;
}

// A callback that answers false ends the import by throwing TStop, so this may be called only
// inside the try block of DoImp. Without a callback the import cannot be stopped.
void TTarnwellImp::progress(TStep step, int done, int total)
{
    if (FOnProgress && !FOnProgress(step, done, total))
        throw TStop{};
}

// Can be called again after a failure: the counters, the skip list and FDone start afresh each
// time, while the connection to the old database stays open.
bool TTarnwellImp::DoImp()
{
    FErrMessage.clear();
    FSkipped.clear();
    FCountReport = 0;
    FCountAddr = 0;
    FDone = false;
    if (!Connected()) {
        FErrMessage = QStringLiteral("没有连接『塔恩韦尔』数据库，无法导入。");
        return false;
    }
    if (!FTarget || !FTarget->Connected()) {
        FErrMessage = QStringLiteral("本软件的数据库没有连接，无法导入。");
        return false;
    }
    if (!FSettings) {
        // FOwnSettings keeps the object alive, so FSettings stays valid for later calls.
        FOwnSettings = std::make_unique<TAppParam>(FTarget);
        FSettings = FOwnSettings.get();
    }
    // Settings changed earlier but not yet saved are saved now, on their
    // own: undoing a failed import reloads the settings, which must not
    // take those changes with it.
    try {
        FSettings->UpdateFile();
    } catch (const EykError &e) {
        FErrMessage = failedText(e.message());
        return false;
    }

    // Begun only after the pending settings are saved; inside the batch, a rollback would undo
    // that save too.
    TykBatchScope scope(FTarget);
    if (!scope.Active()) {
        FErrMessage = failedText(scope.ErrMsg());
        return false;
    }
    try {
        importSettings();
        importTemplates();
        importAddresses();
        // A failed commit is thrown like a failure of any step, so it passes through the same
        // rollback.
        if (!scope.Commit())
            throw TImpError{scope.ErrMsg()};
        FDone = true;
        return true;
    } catch (const TStop &) {
        FErrMessage = cancelledText();
    } catch (const TImpError &e) {
        FErrMessage = failedText(e.Text);
    } catch (const EykError &e) {
        FErrMessage = failedText(e.message());
    }
    // Each handler above falls through to here. The rollback has to come before Refresh(), or the
    // settings would be read while the import's values are still in the table.
    scope.Rollback();
    // The settings object took the import's values into its cache and
    // believes them stored; it reads the table again.
    try {
        FSettings->Refresh();
    } catch (const EykError &) {
        // LoadErrorText tells the user; the import's own failure is reported
    }
    FSkipped.clear();
    FCountReport = 0;
    FCountAddr = 0;
    return false;
}

QString TTarnwellImp::ResultText() const
{
    if (!FDone)
        return FErrMessage;
    // Both counts include skipped rows, so they are the numbers imported only when FSkipped is
    // empty. With 100 addresses and 3 of them skipped, the second text says 100 read and 3 not
    // imported.
    if (FSkipped.isEmpty())
        return QStringLiteral("导入成功。共导入地址 %1 条，快递单模板 %2 个。").arg(FCountAddr).arg(FCountReport);
    return QStringLiteral("导入完成。共读取地址 %1 条，快递单模板 %2 个，其中 %3 条没有导入：\n%4")
        .arg(FCountAddr)
        .arg(FCountReport)
        .arg(FSkipped.size())
        .arg(FSkipped.join(QLatin1Char('\n')));
}

void TTarnwellImp::importSettings()
{
    progress(TStep::Settings, 0, 1);
    TykQuery q;
    if (!FPrnParam->OpenQuery(q, QString()))
        throw TImpError{FPrnParam->ErrMsg()};
    QHash<QString, int> rows;
    // insert() replaces an earlier entry, so with a name in rows 2 and 5, row 5 goes in first and
    // row 2 then takes its place.
    for (int r = q.RecordCount() - 1; r >= 0; --r) // the first row of a name wins
        rows.insert(TarnwellText(q.Value(r, q.FieldIndex(QStringLiteral("ParamCode")))).toString(), r);
    const int valueChar = q.FieldIndex(QStringLiteral("ValueChar"));
    // A code without a row would give row 0 here, the value of some other parameter, so the caller
    // tests rows.contains() first.
    auto value = [&](const QString &code) { return TarnwellText(q.Value(rows.value(code), valueChar)).toString(); };

    TAppParam &s = *FSettings;
    if (rows.contains(QStringLiteral("GoodsType_0")))
        s.SetRptItemType(value(QStringLiteral("GoodsType_0")));

    // A SendName row of its own marks the first generation; the second keeps the sender in one XML
    // document under Deliver. With neither present, the sender settings stay as they are.
    FVersion1x = rows.contains(QStringLiteral("SendName"));
    if (FVersion1x) {
        s.SetSendName(value(QStringLiteral("SendName")));
        const std::pair<const char *, void (TAppParam::*)(const QString &)> map[] = {
            {"CompanyName", &TAppParam::SetSendCorp},     {"SendAddr", &TAppParam::SetSendAddr},
            {"Postcode", &TAppParam::SetSendZip},         {"DeliverTel", &TAppParam::SetSendTel},
            {"DeliverMobile", &TAppParam::SetSendMobile}, {"SignName", &TAppParam::SetRptSignName},
        };
        // A code missing from the old table leaves our setting untouched.
        for (const auto &[code, setter] : map)
            if (rows.contains(QLatin1String(code)))
                (s.*setter)(value(QLatin1String(code)));
    } else if (rows.contains(QStringLiteral("Deliver"))) {
        const QVariant blob = q.Value(rows.value(QStringLiteral("Deliver")), q.FieldIndex(QStringLiteral("ValueBlob")));
        // Not a readable document: one empty item, so every value below
        // becomes empty.
        TykXmlEntity doc(true);
        doc.SetXML(TarnwellText(blob).toString());
        auto field = [&doc](const char *name) { return doc.FieldByName(QLatin1String(name)).AsString(); };
        s.SetSendName(field("SendName"));
        s.SetSendCorp(field("CompanyName"));
        s.SetSendAddr(field("SendAddr"));
        s.SetSendZip(field("Postcode"));
        s.SetSendTel(field("DeliverTel"));
        s.SetSendMobile(field("DeliverMobile"));
        s.SetRptSignName(field("SignName"));
        s.SetRptCustomInfo(field("UserCustom"));
    }
    // Stores the values while the batch is open, so that a failure in a later step undoes them
    // too.
    s.UpdateFile();
    progress(TStep::Settings, 1, 1);
}

void TTarnwellImp::importTemplates()
{
    TykQuery q;
    // The reading order matters for the first generation: new keys are drawn row by row and become
    // the sort order, so the rows have to come in the order of their old keys.
    if (!FPrnReport->OpenQuery(q, QStringLiteral("SELECT * FROM S_Report"),
                               FVersion1x ? QStringLiteral("ReportID") : QStringLiteral("ASort"),
                               {kOldWaybillTemplate}, QStringLiteral("AType = :RptType")))
        throw TImpError{FPrnReport->ErrMsg()};
    TxA_Report rpt(FTarget);
    const QHash<QString, int> sizes = textColumnSizes(rpt);
    const int total = q.RecordCount();
    progress(TStep::Templates, 0, total);
    for (q.First(); !q.Eof(); q.Next()) {
        ++FCountReport;
        const QVariant name = TarnwellText(q.FieldValue(QStringLiteral("ReportName")));
        const QString why = tooLong(sizes, QStringLiteral("RptName"), QStringLiteral("名称"), name);
        // A name that does not fit costs only this template and is neither cut nor fatal, whereas
        // a failed Insert() below undoes the whole import.
        if (!why.isEmpty()) {
            FSkipped << QStringLiteral("快递单模板“%1”（原编号 %2）没有导入：%3。")
                            .arg(name.toString(), q.FieldValue(QStringLiteral("ReportID")).toString(), why);
        } else {
            // One object serves all rows and is cleared for each, because a null AContent sets
            // nothing further down.
            rpt.Clear();
            rpt.SetReportID(rpt.GetGenValue());
            rpt.SetRptType(kUserTemplate);
            rpt.SetFieldValue(QStringLiteral("RptName"), name);
            // The first generation has no order of its own: the templates
            // sort by their new keys, in the order read, after every
            // template already here (as a new template does).
            rpt.SetFieldValue(QStringLiteral("ASort"),
                              FVersion1x ? QVariant(rpt.ReportID()) : q.FieldValue(QStringLiteral("ASort")));
            rpt.SetFieldValue(QStringLiteral("CTime"), q.FieldValue(QStringLiteral("CDate")));
            // The content goes through TarnwellBytes() and not through the text conversion that
            // the name gets.
            const QVariant content = q.FieldValue(QStringLiteral("AContent"));
            if (!content.isNull())
                rpt.SetContent(TarnwellBytes(content));
            if (!rpt.Insert())
                throw TImpError{QStringLiteral("快递单模板“%1”无法保存：%2").arg(name.toString(), rpt.ErrMsg())};
        }
        progress(TStep::Templates, FCountReport, total);
    }
}

void TTarnwellImp::importAddresses()
{
    TykQuery q;
    // One of the two conditions is enough for a row to be read. In SQL a null never satisfies <>,
    // so a row where both columns are null stays out.
    if (!FPrnAddr->OpenQuery(q, QStringLiteral("SELECT * FROM G_DeliverAddr"), QStringLiteral("DeliverAddrID"),
                             {QString(), QString()},
                             QStringLiteral("(RecvMan <> :RecvMan) or (RecvAddr <> :RecvAddr)")))
        throw TImpError{FPrnAddr->ErrMsg()};

    // Old column, our column, the caption used in the skip message, and whether the column is left
    // out for a first-generation database.
    struct TMap {
        const char *From;
        const char *To;
        const char *Label;
        bool SecondOnly;
    };
    static const TMap kMap[] = {
        {"RecvMan", "RecvName", "收件人", false}, {"Mobile", "RecvMobile", "手机", false},
        {"Tel", "RecvTel", "电话", false},        {"Postcode", "RecvZip", "邮编", false},
        {"RecvAddr", "RecvAddr", "地址", false},  {"CorpName", "CorpName", "公司名称", true},
        {"F1", "F1", "自定义1", true},            {"F2", "F2", "自定义2", true},
        {"F3", "F3", "自定义3", true},            {"F4", "F4", "自定义4", true},
        {"F5", "F5", "自定义5", true},            {"F6", "F6", "自定义6", true},
    };
    TxA_CustAddr addr(FTarget);
    const QHash<QString, int> sizes = textColumnSizes(addr);
    const int total = q.RecordCount();
    progress(TStep::Addresses, 0, total);
    for (q.First(); !q.Eof(); q.Next()) {
        ++FCountAddr;
        addr.Clear();
        QStringList why;
        // Goes on after a text that is too long, so the message names every column that does not
        // fit and not just the first.
        for (const TMap &m : kMap) {
            if (m.SecondOnly && FVersion1x)
                continue;
            const QVariant v = TarnwellText(q.FieldValue(QLatin1String(m.From)));
            // The caption is Chinese text and is decoded as UTF-8; the column names are plain
            // ASCII.
            const QString w = tooLong(sizes, QLatin1String(m.To), QString::fromUtf8(m.Label), v);
            if (!w.isEmpty())
                why << w;
            // Set even when the text is too long: such a record is not inserted, but its RecvName
            // is read below for the message.
            addr.SetFieldValue(QLatin1String(m.To), v);
        }
        const QString recvName = addr.RecvName();
        // Insert() is tried only when every column fits. If it fails then, the cause is not a long
        // text, and the whole import is given up.
        if (!why.isEmpty()) {
            FSkipped << QStringLiteral("客户地址（原编号 %1，收件人“%2”）没有导入：%3。")
                            .arg(q.FieldValue(QStringLiteral("DeliverAddrID")).toString(), recvName,
                                 why.join(QStringLiteral("；")));
        } else if (!addr.Insert()) {
            throw TImpError{QStringLiteral("客户地址（原编号 %1，收件人“%2”）无法保存：%3")
                                .arg(q.FieldValue(QStringLiteral("DeliverAddrID")).toString(), recvName,
                                     addr.ErrMsg())};
        }
        // A stop here also undoes the addresses already inserted, since they are still in the open
        // batch.
        progress(TStep::Addresses, FCountAddr, total);
    }
}
