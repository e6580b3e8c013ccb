/*
 * Finds addresses that occur more than once in the book and merges chosen ones into the row with
 * the lowest id. Searching reads the whole table once through eachRow, compares keys in memory and
 * builds full records just for the rows that fall into a group. Merging takes nothing but ids from
 * its caller and reads the rows again inside one batch, so it works on what the database holds at
 * that moment. Failures reach the caller as text, in `error` or in the result.
 */
#include "data/AddrMerge.h"
#include "data/Entities.h"

#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A null `conn` stands for the default connection. Whether the result is usable is tested later,
// in eachRow and MergeAddresses.
TykIBConn *connectionOr(TykIBConn *conn)
{
    return conn ? conn : TykEntityFB::DefaultConnection();
}

QString notConnected()
{
    return QStringLiteral("数据库没有连接！");
}

// Runs `select` and hands each row to `take`; false with the engine's
// reason.
template <typename Take>
bool eachRow(TykIBConn *conn, const QString &select, QString &error, Take take)
{
    if (!conn || !conn->Connected()) {
        error = notConnected();
        return false;
    }
    // `take` runs while the cursor is open and sees one row at a time. Rows handed over before a
    // failure aren't taken back, so callers must not use what they gathered when this returns
    // false. Only EDatabaseError becomes an error text; other exceptions pass through.
    try {
        FbStatement st(&conn->Database());
        st.Prepare(select);
        st.Execute();
        while (st.Next())
            take(st);
        st.Close();
        return true;
    } catch (const EDatabaseError &e) {
        error = e.Message();
        return false;
    }
}

QString text(const FbStatement &st, int column)
{
    return st.Value(column).toString();
}

// A value that merging may fill: no text, no number (label 0, template 0),
// no time.
bool emptyAt(const TykEntityFB &e, int i)
{
    if (e.IsNull(i))
        return true;
    const QVariant v = e.GetFieldValue(i);
    // '1' marks text and '2' a number: "  " and 0 count as empty, so a merge may replace them.
    switch (e.TypeFlag()[i].toLatin1()) {
    case '1':
        return v.toString().trimmed().isEmpty();
    case '2':
        return v.toInt() == 0;
    // Times and the remaining types are empty only when NULL, which was tested above.
    default:
        return false;
    }
}

} // namespace

bool LoadAddressKeys(TykIBConn *conn, QVector<TAddrKey> &keys, QString &error)
{
    // The rows come in no promised order, and after a failure `keys` may hold part of the table.
    conn = connectionOr(conn);
    keys.clear();
    return eachRow(conn, QStringLiteral("SELECT CustAddrID, RecvName, RecvMobile, RecvAddr FROM A_CustAddr"), error,
                   [&](const FbStatement &st) {
                       keys.append(TAddrKey{st.Value(0).toInt(), text(st, 1), text(st, 2), text(st, 3)});
                   });
}

bool LoadAddressIndex(TykIBConn *conn, TAddrDupIndex &index, QString &error)
{
    // The keys are added to whatever `index` already holds; it stays untouched when reading fails.
    QVector<TAddrKey> keys;
    if (!LoadAddressKeys(conn, keys, error))
        return false;
    // Oldest first, so that a match names the row a merge would keep.
    std::sort(keys.begin(), keys.end(), [](const TAddrKey &a, const TAddrKey &b) { return a.Id < b.Id; });
    index.Reserve(keys.size());
    for (const TAddrKey &k : keys)
        index.Add(k);
    return true;
}

namespace {

// What the list of groups shows of a row beyond its keys, kept as the
// engine's bytes: most rows are in no group, and turning every row's
// columns into strings and times cost more than finding the groups.
struct TRawShown {
    // The order must match the columns of the SELECT in FindDuplicateAddresses, which start at
    // column 4.
    static constexpr int kTexts = 5; // RecvTel, RecvProv, RecvCity, RecvDistrict, DeliveryCode
    QByteArray bytes;                // the texts one after another, then CTime
    // ends[i] is where text i stops and the next one begins. Texts of 8, 6, 6, 9 and 0 bytes give
    // 8, 14, 20, 29, 29, and the time starts at 29. Being 16 bits wide, the offsets need the five
    // texts to stay within 65,535 bytes together.
    quint16 ends[kTexts] = {};
    bool hasTime = false;

    void take(const FbStatement &st, int firstText, int timeColumn)
    {
        // The sizes are added up first so that the buffer is allocated once per row. A NULL text
        // takes no bytes and reads back as an empty string; for the time, hasTime keeps NULL
        // apart.
        qsizetype size = 0;
        QByteArrayView parts[kTexts];
        for (int i = 0; i < kTexts; ++i) {
            parts[i] = st.Raw(firstText + i);
            size += parts[i].size();
        }
        const QByteArrayView time = st.Raw(timeColumn);
        bytes.reserve(size + time.size());
        for (int i = 0; i < kTexts; ++i) {
            bytes.append(parts[i]);
            ends[i] = quint16(bytes.size());
        }
        hasTime = !time.isNull();
        bytes.append(time);
    }

    // `utf8` must describe the connection the bytes were read from, since they carry no mark of
    // their encoding.
    QString text(int i, bool utf8) const
    {
        const int from = i == 0 ? 0 : ends[i - 1];
        const QByteArrayView part = QByteArrayView(bytes).sliced(from, ends[i] - from);
        return utf8 ? QString::fromUtf8(part) : QString::fromLatin1(part);
    }

    QDateTime time() const
    {
        return hasTime ? FbTimestampFromRaw(QByteArrayView(bytes).sliced(ends[kTexts - 1])) : QDateTime();
    }
};

} // namespace

bool FindDuplicateAddresses(TykIBConn *conn, QVector<TDupGroup> &groups, QString &error)
{
    // `keys`, `matchKeys` and `shown` run in parallel: the numbers in the groups are row positions
    // that index both keys and shown. Each row must therefore add exactly one entry to the batch
    // and one to `shown`, in the same order.
    conn = connectionOr(conn);
    groups.clear();
    // One pass over the book: looking the grouped rows up again by their
    // ids costs the engine far more than reading every row's few columns.
    // The keys are worked out on a second thread while the engine reads.
    constexpr int kBatch = 2048;
    TAddrKeyWorker worker;
    QVector<TAddrKey> batch;
    batch.reserve(kBatch);
    QVector<TRawShown> shown;
    const bool read = eachRow(
        conn,
        QStringLiteral("SELECT CustAddrID, RecvName, RecvMobile, RecvAddr, RecvTel, RecvProv, RecvCity, "
                       "RecvDistrict, DeliveryCode, CTime FROM A_CustAddr"),
        error, [&](const FbStatement &st) {
            batch.append(TAddrKey{st.Value(0).toInt(), text(st, 1), text(st, 2), text(st, 3)});
            if (batch.size() == kBatch) {
                // The worker takes over the full batch, and a new one is begun. 5,000 rows go over
                // as 2,048, 2,048 and, after the loop, 904.
                worker.Add(std::move(batch));
                batch = QVector<TAddrKey>();
                batch.reserve(kBatch);
            }
            shown.append(TRawShown());
            shown.last().take(st, 4, 9);
        });
    worker.Add(std::move(batch));
    QVector<TAddrKey> keys;
    QVector<TAddrMatchKeys> matchKeys;
    // Finish is called after a failed read too, so the worker has handed over its results before
    // the function returns.
    worker.Finish(keys, matchKeys);
    if (!read)
        return false;
    const QVector<QVector<int>> found = FindDuplicateGroups(keys, matchKeys);
    if (found.isEmpty())
        return true;

    const bool utf8 = conn->Database().Utf8();
    // By id, because the goods counts below come per address id and not per row position.
    QHash<int, TDupAddress> byId;
    for (const QVector<int> &g : found)
        for (int i : g) {
            const TAddrKey &k = keys[i];
            const TRawShown &r = shown[i];
            TDupAddress a;
            a.Id = k.Id;
            a.Name = k.Name;
            a.Mobile = k.Mobile;
            a.Street = k.Street;
            a.Tel = r.text(0, utf8);
            a.Province = r.text(1, utf8);
            a.City = r.text(2, utf8);
            a.District = r.text(3, utf8);
            a.DeliveryCode = r.text(4, utf8);
            a.CTime = r.time();
            byId.insert(a.Id, a);
        }
    shown.clear();
    // Goods lines have no index on their address: one pass over them all.
    const bool counted = eachRow(
        conn, QStringLiteral("SELECT CustAddrID, COUNT(*) FROM A_TransItem GROUP BY CustAddrID"), error,
        [&](const FbStatement &st) {
            // Most of the counts may belong to addresses outside the groups; they are passed over.
            // An address without goods lines doesn't appear here and keeps its initial Items.
            const auto it = byId.find(st.Value(0).toInt());
            if (it != byId.end())
                it->Items = st.Value(1).toInt();
        });
    if (!counted)
        return false;
    // `groups` is filled only after both queries have succeeded, so it is empty whenever the
    // function returns false.
    for (const QVector<int> &g : found) {
        TDupGroup group;
        for (int i : g)
            if (byId.contains(keys[i].Id))
                group.append(byId.value(keys[i].Id));
        if (group.size() > 1)
            groups.append(group);
    }
    return true;
}

TMergeResult MergeAddresses(const QList<int> &idsIn, TykIBConn *conn)
{
    conn = connectionOr(conn);
    TMergeResult r;
    // Repeated ids count once: 7, 3, 7 becomes 3, 7, and 5, 5 is refused below as a single
    // address. After sorting, the first id is the one kept.
    QList<int> ids = QSet<int>(idsIn.begin(), idsIn.end()).values();
    std::sort(ids.begin(), ids.end());
    if (!conn || !conn->Connected()) {
        r.Error = notConnected();
        return r;
    }
    if (ids.size() < 2) {
        r.Error = QStringLiteral("至少要有两条地址才能合并。");
        return r;
    }

    TykBatchScope scope(conn);
    if (!scope.Active()) {
        r.Error = scope.ErrMsg();
        return r;
    }
    // From here on, a failure before the commit must leave through this. The result is replaced as
    // a whole because ItemsMoved and Deleted may already count changes that the rollback undoes.
    auto fail = [&](const QString &why) {
        scope.Rollback();
        r = TMergeResult{};
        r.Error = why;
        return r;
    };

    std::vector<std::unique_ptr<TxA_CustAddr>> rows;
    for (int id : ids) {
        auto a = std::make_unique<TxA_CustAddr>(conn);
        // All rows are read before anything is written. A failure without an error text means the
        // row is gone, for instance deleted since the list of duplicates was made.
        if (!a->GetObject(id))
            return fail(a->ErrMsg().isEmpty()
                            ? QStringLiteral("数据ID %1 的地址已不存在，请重新查找重复。").arg(id)
                            : a->ErrMsg());
        rows.push_back(std::move(a));
    }

    // Two waybill numbers mean two parcels: keeping one row would drop the
    // other number, so the user sorts that out first.
    QStringList codes;
    // `codes` lists each row that has a number, for the message, while `distinct` decides: A1, A1
    // and an empty one may be merged, A1 and B2 may not.
    QSet<QString> distinct;
    for (const auto &a : rows) {
        const QString code = a->DeliveryCode().trimmed();
        if (code.isEmpty())
            continue;
        codes << QStringLiteral("数据ID %1：%2").arg(a->CustAddrID()).arg(code);
        distinct.insert(code);
    }
    if (distinct.size() > 1)
        return fail(QStringLiteral("这些地址的快递单号不同，不能合并：\r\n%1\r\n请先核对快递单号。")
                        .arg(codes.join(QStringLiteral("\r\n"))));

    TxA_CustAddr &keep = *rows.front();
    const int deliveryCode = keep.FieldIndex(QStringLiteral("DeliveryCode"));
    if (emptyAt(keep, deliveryCode)) {
        // The waybill number comes with the courier it was printed for.
        for (size_t n = 1; n < rows.size(); ++n) {
            const TxA_CustAddr &other = *rows[n];
            if (emptyAt(other, deliveryCode))
                continue;
            // These fields move together from the first row with a number and overwrite what the
            // kept row has. If it has template 2 and the numbered row template 5, it ends with 5;
            // the filling below would have left 2 beside a number printed with 5.
            for (const char *f : {"DeliveryCode", "ReportID", "SenderName", "SenderCode"}) {
                const int i = keep.FieldIndex(QString::fromLatin1(f));
                if (!emptyAt(other, i))
                    keep.SetFieldValue(i, other.GetFieldValue(i));
            }
            break;
        }
    }
    // Rows come in ascending id, and a field once filled is no longer empty, so the oldest value
    // wins: with ids 3, 7 and 9 and no telephone in 3, that of 7 is taken before that of 9. Values
    // the kept row already has stay.
    for (size_t n = 1; n < rows.size(); ++n)
        for (int i = 0; i < keep.FieldList().size(); ++i)
            if (i != keep.KeyIndex() && emptyAt(keep, i) && !emptyAt(*rows[n], i))
                keep.SetFieldValue(i, rows[n]->GetFieldValue(i));
    if (!keep.Update())
        return fail(keep.ErrMsg());

    TxA_TransItem items(conn);
    TxA_CustAddr gone(conn);
    // For each row the goods lines move to the kept address before the row is deleted, so that
    // none is left pointing to a missing address.
    for (size_t n = 1; n < rows.size(); ++n) {
        const int id = rows[n]->CustAddrID();
        int count = 0;
        // Count reports failure by throwing, unlike the calls around it, which return false.
        // Caught here, it ends in the same rollback.
        try {
            count = items.Count(QStringLiteral("CustAddrID = ?"), {id});
        } catch (const EykError &) {
            return fail(items.ErrMsg());
        }
        // Without goods lines the UPDATE is spared; otherwise the count taken before it is what
        // ItemsMoved reports.
        if (count > 0 &&
            !items.ExecSQL(QStringLiteral("UPDATE A_TransItem SET CustAddrID = ? WHERE CustAddrID = ?"),
                           {keep.CustAddrID(), id}))
            return fail(items.ErrMsg());
        if (!gone.Delete(id))
            return fail(gone.ErrMsg());
        r.ItemsMoved += count;
        r.Deleted << id;
    }
    // If the commit fails, the result is emptied as well, so the caller never sees ids listed as
    // deleted that may still exist.
    if (!scope.Commit()) {
        const QString why = scope.ErrMsg();
        r = TMergeResult{};
        r.Error = why;
        return r;
    }
    r.Ok = true;
    r.KeptId = keep.CustAddrID();
    return r;
}
