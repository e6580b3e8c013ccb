#include "import/ImpExcel.h"
#include "data/AddrMerge.h"
#include "data/DbLease.h"
#include "data/Entities.h"

#include <QElapsedTimer>
#include <QThread>

#include <memory>

// Six fixed fields followed by six numbered ones, built once on first use. The position in this
// list is the index into each mapping, so reordering it changes what a mapping means. F3, for
// example, is at position 8.
const QVector<TImpField> &ImpFields()
{
    static const QVector<TImpField> fields = [] {
        QVector<TImpField> f{
            {QStringLiteral("cbxCorpName"), QStringLiteral("公司名称:"), QStringLiteral("公司名称"), QStringLiteral("CorpName")},
            {QStringLiteral("cbxName"), QStringLiteral("收件人:"), QStringLiteral("收件人"), QStringLiteral("RecvName")},
            {QStringLiteral("cbxTel"), QStringLiteral("电话:"), QStringLiteral("电话"), QStringLiteral("RecvTel")},
            {QStringLiteral("cbxMobile"), QStringLiteral("手机:"), QStringLiteral("手机"), QStringLiteral("RecvMobile")},
            {QStringLiteral("cbxPostcode"), QStringLiteral("邮编:"), QStringLiteral("邮编"), QStringLiteral("RecvZip")},
            {QStringLiteral("cbxAddr"), QStringLiteral("地址:"), QStringLiteral("地址"), QStringLiteral("RecvAddr")},
        };
        for (int i = 1; i <= 6; ++i)
            f << TImpField{QStringLiteral("cbxF%1").arg(i), QStringLiteral("字段%1:").arg(i),
                           QStringLiteral("字段%1").arg(i), QStringLiteral("F%1").arg(i)};
        return f;
    }();
    return fields;
}

QString NoImportText()
{
    return QStringLiteral("<不导入>");
}

// Gives one entry per import field; the first column whose trimmed heading matches wins. The
// headings 手机 and 收件人 give 1 for RecvName, 0 for RecvMobile and -1 for the other ten.
QVector<int> DefaultMapping(const QStringList &columnNames)
{
    QVector<int> mapping;
    for (const TImpField &f : ImpFields()) {
        int found = -1;
        for (int c = 0; c < columnNames.size() && found < 0; ++c)
            if (columnNames[c].trimmed().compare(f.DefaultName, Qt::CaseInsensitive) == 0)
                found = c;
        mapping << found;
    }
    return mapping;
}

QString TImportResult::Summary() const
{
    return QStringLiteral("导入 %1 个地址，跳过 %2 行").arg(Inserted).arg(SkippedRows.size());
}

namespace {

int fieldPosition(const char *field)
{
    const QVector<TImpField> &fields = ImpFields();
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].Field == QLatin1String(field))
            return i;
    return -1;
}

// An unknown field, a mapping shorter than the field list and an unmapped field all give an empty
// text.
QString mappedCell(const TSheetRow &row, const QVector<int> &mapping, int field)
{
    const int col = field >= 0 && field < mapping.size() ? mapping[field] : -1;
    return col >= 0 ? row.Cell(col) : QString();
}

} // namespace

// Name, mobile and street address make up the key; the positions are looked up once. Id stays 0
// for the caller to fill before the key is added to an index.
TAddrKey ImportRowKey(const TSheetRow &row, const QVector<int> &mapping)
{
    static const int name = fieldPosition("RecvName");
    static const int mobile = fieldPosition("RecvMobile");
    static const int street = fieldPosition("RecvAddr");
    return TAddrKey{0, mappedCell(row, mapping, name), mappedCell(row, mapping, mobile),
                    mappedCell(row, mapping, street)};
}

// Reads the sheet to its end and returns -1 on failure, with the reason in error. A receiver not
// yet stored who appears in three rows counts as two duplicates, since the first row only enters
// the index.
int CountDuplicateRows(TSheetReader &sheet, const QVector<int> &mapping, QString &error, TykIBConn *conn)
{
    TAddrDupIndex known;
    if (!LoadAddressIndex(conn ? conn : TykEntityFB::DefaultConnection(), known, error))
        return -1;
    int count = 0;
    TSheetRow row;
    // Rows of the sheet are told apart by negative numbers: they have no
    // key yet.
    for (int n = 1; sheet.Next(row); ++n) {
        TAddrKey key = ImportRowKey(row, mapping);
        if (known.Find(key) != 0) {
            ++count;
        } else {
            key.Id = -n;
            known.Add(key);
        }
    }
    // Next returns false both at the end and on a read failure; only Error tells them apart.
    if (!sheet.Error().isEmpty()) {
        error = sheet.Error();
        return -1;
    }
    return count;
}

const QString TAddressImporter::kLeaseName = QStringLiteral("AddrImportLease");

TAddressImporter::TAddressImporter(TykIBConn *conn) : FConn(conn ? conn : TykEntityFB::DefaultConnection()) {}

QString ImportHolderText(const QString &holder)
{
    return holder.isEmpty() ? QStringLiteral("其他电脑") : QStringLiteral("其他电脑 %1 ").arg(holder);
}

namespace {

// Takes the import lease, waiting while another seat's import holds it.
// False with `error` when the database cannot be asked or the wait ran too
// long, with `cancelled` when the caller gave up waiting.
bool takeImportLease(TDbLease &lease, const TAddressImporter::Waiting &waiting, QString &error, bool &cancelled)
{
    // Between tries the holder's batches go on; a short pause is enough,
    // since a whole batch commits in a fraction of a second.
    constexpr int kPauseMs = 200;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (lease.Acquire())
            return true;
        if (!lease.ErrMsg().isEmpty()) {
            error = QStringLiteral("无法确认其他电脑是否正在导入地址：%1").arg(lease.ErrMsg());
            return false;
        }
        const QString holder = TDbLease::HolderName(lease.OtherHolder());
        if (waited.elapsed() > qint64(TAddressImporter::kWaitLimitSecs) * 1000) {
            error = QStringLiteral("%1正在导入地址，等了 %2 分钟仍未完成，请稍后再试。")
                        .arg(ImportHolderText(holder))
                        .arg(TAddressImporter::kWaitLimitSecs / 60);
            return false;
        }
        if (waiting && !waiting(holder)) {
            cancelled = true;
            return false;
        }
        QThread::msleep(kPauseMs);
    }
}

} // namespace

TImportResult TAddressImporter::Run(TSheetReader &sheet, const QVector<int> &mapping, const Progress &progress)
{
    TImportResult res;
    res.Total = sheet.RecordCount();
    if (!FConn || !FConn->Connected()) {
        res.Error = QStringLiteral("数据库没有连接，无法导入地址！");
        return res;
    }
    const QVector<TImpField> &fields = ImpFields();
    // One prepared statement for every row: the key and the twelve fields;
    // the other columns stay NULL as for a cleared address.
    QStringList columns{QStringLiteral("CustAddrID")};
    for (const TImpField &f : fields)
        columns << f.Field;
    FbStatement insert(&FConn->Database());
    try {
        insert.Prepare(QStringLiteral("INSERT INTO A_CustAddr (%1) VALUES (%2)")
                           .arg(columns.join(QStringLiteral(", ")),
                                QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", "))));
    } catch (const EDatabaseError &e) {
        res.Error = e.Message();
        return res;
    }
    TxA_CustAddr addr(FConn);

    // Two seats importing the same list at once would each find its
    // receivers missing before the other has committed, and store them
    // twice. So imports that skip repeats take turns: the lease is held from
    // reading the book to the last commit, and each batch confirms it in its
    // own transaction (which keeps the lease row locked until the batch
    // commits, so no seat takes over between the check and the commit). An
    // import that stores every row only counts repeats, and a count that
    // misses another seat's rows of this moment stores nothing wrong: such
    // imports go on side by side.
    std::unique_ptr<TDbLease> lease;
    if (FSkipDuplicates) {
        lease = std::make_unique<TDbLease>(FConn->ConnRec(), kLeaseName, TDbLease::SeatId(), kLeaseSecs);
        if (!takeImportLease(*lease, FWaiting, res.Error, res.Cancelled))
            return res;
    }
    struct ReleaseAtEnd {
        TDbLease *lease;
        ~ReleaseAtEnd()
        {
            if (lease)
                lease->Release();
        }
    } releaseAtEnd{lease.get()};
    const QString leaseLost =
        QStringLiteral("导入停了太久，其他电脑已开始导入地址；已保存的地址保留，请重新导入其余的行。");
    const auto leaseError = [&] { return lease->ErrMsg().isEmpty() ? leaseLost : lease->ErrMsg(); };

    // The book as it is, and each row as it goes in: a receiver met again
    // further down the sheet is a duplicate too.
    TAddrDupIndex known;
    QString indexError;
    if (!LoadAddressIndex(FConn, known, indexError)) {
        res.Error = indexError;
        return res;
    }

    // What the first look at a row of a batch found.
    enum class Seen { New, Known, InBatch };
    struct Pending {
        TSheetRow Row;
        TAddrKey Key;
        Seen What = Seen::New;
        int Same = 0; // the address it repeats, for Seen::Known
    };
    QVector<Pending> batch;
    batch.reserve(kBatchSize);

    bool more = true;
    while (more && !res.Cancelled) {
        if (lease && !lease->RenewIfDue()) {
            res.Error = leaseError();
            break;
        }
        // The batch is read and looked over before keys are taken, so that
        // it takes as many as it stores: the data ID is printed on waybills,
        // and five rows must not push the next address a thousand on.
        batch.clear();
        TAddrDupIndex batchSeen;
        int wanted = 0;
        while (batch.size() < kBatchSize) {
            Pending p;
            if (!sheet.Next(p.Row)) {
                more = false;
                res.Error = sheet.Error();
                break;
            }
            p.Key = ImportRowKey(p.Row, mapping);
            if ((p.Same = known.Find(p.Key)) != 0) {
                p.What = Seen::Known;
            } else if (batchSeen.Find(p.Key) != 0) {
                p.What = Seen::InBatch;
            } else {
                p.Key.Id = int(batch.size()) + 1;
                batchSeen.Add(p.Key);
            }
            if (p.What == Seen::New || !FSkipDuplicates)
                ++wanted;
            batch << std::move(p);
        }
        if (batch.isEmpty())
            break;

        // One transaction scope per batch: a thousand rows would otherwise
        // wait for a thousand disk flushes. A batch whose commit fails is
        // lost as a whole, and then nothing of it is counted.
        TykBatchScope scope(FConn);
        if (!scope.Active()) {
            res.Error = scope.ErrMsg();
            return res;
        }
        if (lease && !lease->ConfirmOn(*FConn)) {
            scope.Rollback();
            res.Error = leaseError();
            break;
        }
        // The batch's keys in one step from the generator. Another seat's
        // new address meanwhile takes the next key after them, never one of
        // them. A row the database refuses leaves its key to the next row,
        // so the keys left unused are those of refused rows, at the end.
        int nextKey = 0, lastKey = -1;
        auto takeKeys = [&](int n) {
            const QVariant last =
                addr.ExecFetch(QStringLiteral("SELECT GEN_ID(Gen_CustAddrID, %1) FROM RDB$DATABASE").arg(n));
            if (!last.isValid())
                return false;
            lastKey = last.toInt();
            nextKey = lastKey - n + 1;
            return true;
        };
        if (wanted > 0 && !takeKeys(wanted)) {
            res.Error = addr.ErrMsg();
            return res;
        }
        int inserted = 0;
        int duplicates = 0;
        QList<int> skipped;
        QStringList reasons;
        for (Pending &p : batch) {
            // A row that repeated one of this batch repeats it only if that
            // one went in; asked again now that its key is known.
            if (p.What == Seen::InBatch)
                p.Same = known.Find(p.Key);
            if (p.Same != 0) {
                ++duplicates;
                if (FSkipDuplicates) {
                    skipped << p.Row.RowNo;
                    reasons << QStringLiteral("与数据ID %1 的地址重复").arg(p.Same);
                    ++res.Done;
                    if (progress && !progress(res.Done, res.Total)) {
                        res.Cancelled = true;
                        break;
                    }
                    continue;
                }
            }
            // Only after a refused row can a row counted as a repeat need a
            // key of its own; it gets one more from the generator.
            if (nextKey > lastKey && !takeKeys(1)) {
                res.Error = addr.ErrMsg();
                more = false;
                break;
            }
            // A row that cannot be stored (a value too long for its column)
            // is listed at the end instead of a box per row; the others go
            // on, since a failed statement leaves the transaction as it was.
            try {
                p.Key.Id = nextKey;
                insert.SetParam(0, nextKey);
                for (int i = 0; i < fields.size(); ++i) {
                    const int col = i < mapping.size() ? mapping[i] : -1;
                    insert.SetParam(i + 1, col >= 0 ? p.Row.Cell(col) : QString());
                }
                insert.Execute();
                insert.Close();
                ++nextKey;
                ++inserted;
                known.Add(p.Key);
            } catch (const EDatabaseError &e) {
                // A full disk is no fault of the row: every row after it
                // would be "skipped" too, and the import would report
                // success for a book it did not store.
                if (e.DiskFull()) {
                    res.Error = e.Message().simplified();
                    more = false;
                    break;
                }
                skipped << p.Row.RowNo;
                reasons << e.Message().simplified();
            }
            ++res.Done;
            if (progress && !progress(res.Done, res.Total)) {
                res.Cancelled = true;
                break;
            }
        }
        if (!scope.Commit()) {
            res.Error = QStringLiteral("保存地址失败：%1").arg(scope.ErrMsg());
            res.Done -= inserted + skipped.size();
            return res;
        }
        res.Inserted += inserted;
        res.Duplicates += duplicates;
        res.SkippedRows << skipped;
        res.SkipReasons << reasons;
    }
    res.Completed = !res.Cancelled && res.Error.isEmpty();
    return res;
}

bool ImportAddressFile(const QString &fileName, const QString &sheetName, TImportResult &result, QString &error,
                       TykIBConn *conn, bool skipDuplicates, const TAddressImporter::Waiting &waiting)
{
    std::unique_ptr<TWorkbook> book = TWorkbook::Open(fileName, error);
    if (!book)
        return false;
    const QStringList sheets = book->SheetNames();
    if (sheets.isEmpty()) {
        error = QStringLiteral("文件中没有工作表。");
        return false;
    }
    const QString name = sheetName.isEmpty() ? sheets.first() : sheetName;
    std::unique_ptr<TSheetReader> sheet = book->OpenSheet(name, error);
    if (!sheet)
        return false;
    TAddressImporter importer(conn);
    importer.SetSkipDuplicates(skipDuplicates);
    importer.SetWaiting(waiting);
    result = importer.Run(*sheet, DefaultMapping(sheet->ColumnNames()));
    return true;
}
