/*
 * Boils an address down to a name, a mobile and a street key and compares those. The pair test,
 * the grouping of a whole list and the one-by-one index build on the same key functions, so they
 * follow one rule. The name is looked at first everywhere, as rows with different names can't
 * match. The street key needs the address parser and costs the most, so it is put off until a
 * comparison asks for it or worked out on the worker's thread, which takes Add calls first and
 * then one Finish.
 */
#include "util/AddrDuplicates.h"
#include "util/AddressParser.h"

#include <algorithm>
#include <numeric>

namespace {

// Full-width forms to their ASCII twins, blanks of any width dropped,
// Latin letters in lower case.
QString fold(const QString &in)
{
    // Folding only replaces or drops characters, so the input's length is enough room; the unused
    // tail is cut off at the end.
    QString out(in.size(), Qt::Uninitialized);
    QChar *to = out.data();
    for (QChar c : in) {
        ushort u = c.unicode();
        // Comes before the other tests so that they see the ASCII form: full-width "Ａ" (0xFF21)
        // becomes 0x41 here and then "a" below.
        if (u >= 0xFF01 && u <= 0xFF5E)
            u = ushort(u - 0xFEE0);
        if (u == 0x3000 || QChar(u).isSpace())
            continue;
        if (u >= 'A' && u <= 'Z')
            u = ushort(u + ('a' - 'A'));
        *to++ = QChar(u);
    }
    out.truncate(qsizetype(to - out.constData()));
    return out;
}

// Union-find over row positions, by size, with path halving.
struct Sets {
    // A size is kept up to date for the root of a set only; read it through find().
    QVector<int> parent, size;
    explicit Sets(int n) : parent(n), size(n, 1) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x)
    {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    void unite(int a, int b)
    {
        a = find(a);
        b = find(b);
        if (a == b)
            return;
        // Hanging the smaller tree under the larger keeps the paths short.
        if (size[a] < size[b])
            std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
    }
};

// The first row seen with `key`, which is `row` when none was before.
int firstOf(QHash<QString, int> &seen, const QString &key, int row)
{
    const auto at = seen.constFind(key);
    if (at != seen.constEnd())
        return *at;
    seen.insert(key, row);
    return row;
}

} // namespace

namespace AddrMatch {

QString NameKey(const QString &name)
{
    return fold(name);
}

// The country code goes only when the length fits: "+86 138 0000 1111" has 13 digits and becomes
// "13800001111", while a shorter number that happens to begin with 86 keeps all its digits.
QString MobileKey(const QString &mobile)
{
    QString digits;
    digits.reserve(mobile.size());
    for (QChar c : mobile) {
        // digitValue also knows full-width digits and gives -1 for anything that is no digit; the
        // key is written in ASCII digits either way.
        const int d = c.digitValue();
        if (d >= 0 && d <= 9)
            digits += QChar(u'0' + d);
    }
    // "+86 138…" and "0086 138…" are the same phone as "138…".
    if (digits.size() == 13 && digits.startsWith(QLatin1String("86")))
        digits.remove(0, 2);
    else if (digits.size() == 15 && digits.startsWith(QLatin1String("0086")))
        digits.remove(0, 4);
    return digits;
}

QString StreetKey(const QString &street)
{
    const QString s = fold(street);
    // The end is measured in the folded text, so it must be cut from that and not from `street`.
    // "浙江省杭州市文三路100号" loses six characters and leaves "文三路100号"; an address of division names
    // alone leaves an empty key.
    return s.mid(TAddressParser::DivisionsEnd(s));
}

bool SameReceiver(const TAddrKey &a, const TAddrKey &b)
{
    const QString name = NameKey(a.Name);
    if (name.isEmpty() || name != NameKey(b.Name))
        return false;
    const QString mobile = MobileKey(a.Mobile);
    if (!mobile.isEmpty() && mobile == MobileKey(b.Mobile))
        return true;
    // Different mobiles don't rule a match out; the street can still decide.
    const QString street = StreetKey(a.Street);
    return !street.isEmpty() && street == StreetKey(b.Street);
}

} // namespace AddrMatch

namespace {

// Rows that share a name and a mobile or a street key become one group.
// `keyOf(i, part)` gives row i's name (0), mobile (1) or street (2) key;
// the street key, the costly one, is asked for rows sharing a name only.
template <typename KeyOf>
QVector<QVector<int>> groupRows(const QVector<TAddrKey> &rows, KeyOf keyOf)
{
    const int n = rows.size();
    QHash<QString, QVector<int>> byName;
    byName.reserve(n);
    for (int i = 0; i < n; ++i) {
        QString key = keyOf(i, 0);
        if (!key.isEmpty())
            byName[std::move(key)].append(i);
    }
    Sets sets(n);
    QHash<QString, int> firstByMobile, firstByStreet;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        const QVector<int> &same = it.value();
        if (same.size() < 2)
            continue;
        // Emptied for each name, or two people sharing one telephone would be joined.
        firstByMobile.clear();
        firstByStreet.clear();
        for (int i : same) {
            const QString mobile = keyOf(i, 1);
            // For rows 0, 3 and 5 with one mobile this calls unite(0, 0), which does nothing, then
            // unite(0, 3) and unite(0, 5).
            if (!mobile.isEmpty())
                sets.unite(firstOf(firstByMobile, mobile, i), i);
            const QString street = keyOf(i, 2);
            if (!street.isEmpty())
                sets.unite(firstOf(firstByStreet, street, i), i);
        }
    }

    QHash<int, int> groupOfRoot;
    QVector<QVector<int>> groups;
    for (int i = 0; i < n; ++i) {
        const int root = sets.find(i);
        if (sets.size[root] < 2)
            continue;
        auto at = groupOfRoot.find(root);
        if (at == groupOfRoot.end()) {
            // The size before the append is the position the new group gets.
            at = groupOfRoot.insert(root, int(groups.size()));
            groups.append(QVector<int>());
        }
        groups[*at].append(i);
    }
    auto byId = [&rows](int a, int b) { return rows[a].Id < rows[b].Id; };
    for (QVector<int> &g : groups)
        std::sort(g.begin(), g.end(), byId);
    // Needs the groups sorted inside first, so that first() is the lowest Id; no group is empty,
    // as each has two rows or more.
    std::sort(groups.begin(), groups.end(),
              [&](const QVector<int> &a, const QVector<int> &b) { return byId(a.first(), b.first()); });
    return groups;
}

} // namespace

TAddrMatchKeys MatchKeysOf(const TAddrKey &row)
{
    TAddrMatchKeys k;
    k.Name = AddrMatch::NameKey(row.Name);
    if (k.Name.isEmpty())
        return k;
    k.Mobile = AddrMatch::MobileKey(row.Mobile);
    k.Street = AddrMatch::StreetKey(row.Street);
    return k;
}

QVector<QVector<int>> FindDuplicateGroups(const QVector<TAddrKey> &rows)
{
    return groupRows(rows, [&rows](int i, int part) {
        switch (part) {
        case 0:
            return AddrMatch::NameKey(rows[i].Name);
        case 1:
            return AddrMatch::MobileKey(rows[i].Mobile);
        default:
            return AddrMatch::StreetKey(rows[i].Street);
        }
    });
}

QVector<QVector<int>> FindDuplicateGroups(const QVector<TAddrKey> &rows, const QVector<TAddrMatchKeys> &keys)
{
    // Checked in debug builds only; the caller has to pass one set of keys per row.
    Q_ASSERT(rows.size() == keys.size());
    return groupRows(rows, [&keys](int i, int part) {
        const TAddrMatchKeys &k = keys[i];
        return part == 0 ? k.Name : part == 1 ? k.Mobile : k.Street;
    });
}

// The thread starts at once and uses the other members, so FThread must stay the last one declared
// in the class.
TAddrKeyWorker::TAddrKeyWorker() : FThread([this] { run(); }) {}

// Batches still queued are worked through before the thread ends, so destruction without Finish
// may take a while. After Finish there is nothing left to join.
TAddrKeyWorker::~TAddrKeyWorker()
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FDone = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
}

// Must not be called after Finish: the thread is gone then, and the batch would stay in the queue.
void TAddrKeyWorker::Add(QVector<TAddrKey> batch)
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FQueue.push_back(std::move(batch));
    }
    FWake.notify_one();
}

void TAddrKeyWorker::Finish(QVector<TAddrKey> &rows, QVector<TAddrMatchKeys> &keys)
{
    {
        std::lock_guard<std::mutex> hold(FLock);
        FDone = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
    // Read without the lock, which is sound only because the join above has ended the one thread
    // that writes them.
    rows = std::move(FRows);
    keys = std::move(FKeys);
    FRows.clear();
    FKeys.clear();
}

void TAddrKeyWorker::run()
{
    for (;;) {
        QVector<TAddrKey> batch;
        {
            std::unique_lock<std::mutex> wait(FLock);
            // The condition is tested before sleeping, so a batch added before the thread got here
            // is not missed.
            FWake.wait(wait, [this] { return FDone || !FQueue.empty(); });
            if (FQueue.empty())
                return; // done, and nothing left
            // Taken out under the lock and worked on outside it, so Add need not wait for the
            // keys.
            batch = std::move(FQueue.front());
            FQueue.pop_front();
        }
        // Only this thread touches the results until it has been joined.
        FKeys.reserve(FKeys.size() + batch.size());
        for (const TAddrKey &row : batch)
            FKeys.append(MatchKeysOf(row));
        // Same order as the keys above, which keeps keys[i] the keys of rows[i].
        FRows.append(batch);
    }
}

void TAddrDupIndex::Reserve(int n)
{
    FRows.reserve(n);
    FByName.reserve(n);
}

void TAddrDupIndex::Add(const TAddrKey &row)
{
    QString name = AddrMatch::NameKey(row.Name);
    if (name.isEmpty())
        return; // nothing will ever be the same receiver as this one
    // Uses the size before the append below, which is the new row's position; the two lines can't
    // change places.
    FByName[std::move(name)].append(FRows.size());
    FRows.append(Known{row.Id, AddrMatch::MobileKey(row.Mobile), row.Street, QString(), false});
}

// Fills in street keys of stored rows although it is const, so calls from several threads at once
// need a lock around them.
int TAddrDupIndex::Find(const TAddrKey &row) const
{
    const auto it = FByName.constFind(AddrMatch::NameKey(row.Name));
    if (it == FByName.constEnd())
        return 0;
    const QString mobile = AddrMatch::MobileKey(row.Mobile);
    QString street;
    bool haveStreet = false;
    // Positions stand in the order of adding, so the earliest match wins, whether by mobile or by
    // street.
    for (int pos : *it) {
        const Known &k = FRows[pos];
        if (!mobile.isEmpty() && k.Mobile == mobile)
            return k.Id;
        if (!haveStreet) {
            street = AddrMatch::StreetKey(row.Street);
            haveStreet = true;
        }
        if (street.isEmpty())
            continue;
        if (!k.HaveStreetKey) {
            k.StreetKey = AddrMatch::StreetKey(k.Street);
            k.HaveStreetKey = true;
        }
        if (k.StreetKey == street)
            return k.Id;
    }
    return 0;
}
