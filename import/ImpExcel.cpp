#include "import/ImpExcel.h"
#include "data/AddrMerge.h"
#include "data/Entities.h"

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

QString mappedCell(const TSheetRow &row, const QVector<int> &mapping, int field)
{
    const int col = field >= 0 && field < mapping.size() ? mapping[field] : -1;
    return col >= 0 ? row.Cell(col) : QString();
}

} // namespace

TAddrKey ImportRowKey(const TSheetRow &row, const QVector<int> &mapping)
{
    static const int name = fieldPosition("RecvName");
    static const int mobile = fieldPosition("RecvMobile");
    static const int street = fieldPosition("RecvAddr");
    return TAddrKey{0, mappedCell(row, mapping, name), mappedCell(row, mapping, mobile),
                    mappedCell(row, mapping, street)};
}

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
    if (!sheet.Error().isEmpty()) {
        error = sheet.Error();
        return -1;
    }
    return count;
}

TAddressImporter::TAddressImporter(TykIBConn *conn) : FConn(conn ? conn : TykEntityFB::DefaultConnection()) {}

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
    // The book as it is, and each row as it goes in: a receiver met again
    // further down the sheet is a duplicate too.
    TAddrDupIndex known;
    QString indexError;
    if (!LoadAddressIndex(FConn, known, indexError)) {
        res.Error = indexError;
        return res;
    }

    bool more = true;
    while (more && !res.Cancelled) {
        // One transaction scope per batch: a thousand rows would otherwise
        // wait for a thousand disk flushes. A batch whose commit fails is
        // lost as a whole, and then nothing of it is counted.
        TykBatchScope scope(FConn);
        if (!scope.Active()) {
            res.Error = scope.ErrMsg();
            return res;
        }
        // Keys for the whole batch in one step from the generator.
        const QVariant last = addr.ExecFetch(
            QStringLiteral("SELECT GEN_ID(Gen_CustAddrID, %1) FROM RDB$DATABASE").arg(kBatchSize));
        if (!last.isValid()) {
            res.Error = addr.ErrMsg();
            return res;
        }
        int nextKey = last.toInt() - kBatchSize + 1;
        int inserted = 0;
        int duplicates = 0;
        QList<int> skipped;
        QStringList reasons;
        for (int n = 0; n < kBatchSize; ++n) {
            TSheetRow row;
            if (!sheet.Next(row)) {
                more = false;
                res.Error = sheet.Error();
                break;
            }
            TAddrKey key = ImportRowKey(row, mapping);
            if (const int same = known.Find(key)) {
                ++duplicates;
                if (FSkipDuplicates) {
                    skipped << row.RowNo;
                    reasons << QStringLiteral("与数据ID %1 的地址重复").arg(same);
                    ++res.Done;
                    if (progress && !progress(res.Done, res.Total)) {
                        res.Cancelled = true;
                        break;
                    }
                    continue;
                }
            }
            // A row that cannot be stored (a value too long for its column)
            // is listed at the end instead of a box per row; the others go
            // on, since a failed statement leaves the transaction as it was.
            try {
                key.Id = nextKey;
                insert.SetParam(0, nextKey++);
                for (int i = 0; i < fields.size(); ++i) {
                    const int col = i < mapping.size() ? mapping[i] : -1;
                    insert.SetParam(i + 1, col >= 0 ? row.Cell(col) : QString());
                }
                insert.Execute();
                insert.Close();
                ++inserted;
                known.Add(key);
            } catch (const EDatabaseError &e) {
                // A full disk is no fault of the row: every row after it
                // would be "skipped" too, and the import would report
                // success for a book it did not store.
                if (e.DiskFull()) {
                    res.Error = e.Message().simplified();
                    more = false;
                    break;
                }
                skipped << row.RowNo;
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
                       TykIBConn *conn, bool skipDuplicates)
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
    result = importer.Run(*sheet, DefaultMapping(sheet->ColumnNames()));
    return true;
}
