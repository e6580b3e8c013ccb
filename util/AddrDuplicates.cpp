#include "util/AddrDuplicates.h"
#include "util/AddressParser.h"

#include <algorithm>
#include <numeric>

namespace {

// Full-width forms to their ASCII twins, blanks of any width dropped,
// Latin letters in lower case.
QString fold(const QString &in)
{
    QString out;
    out.reserve(in.size());
    for (QChar c : in) {
        ushort u = c.unicode();
        if (u >= 0xFF01 && u <= 0xFF5E)
            u = ushort(u - 0xFEE0);
        if (u == 0x3000 || QChar(u).isSpace())
            continue;
        if (u >= 'A' && u <= 'Z')
            u = ushort(u + ('a' - 'A'));
        out += QChar(u);
    }
    return out;
}

// Union-find over row positions, by size, with path halving.
struct Sets {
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

QString MobileKey(const QString &mobile)
{
    QString digits;
    digits.reserve(mobile.size());
    for (QChar c : mobile) {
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
    const QString street = StreetKey(a.Street);
    return !street.isEmpty() && street == StreetKey(b.Street);
}

} // namespace AddrMatch

QVector<QVector<int>> FindDuplicateGroups(const QVector<TAddrKey> &rows)
{
    const int n = rows.size();
    // Both rules need equal names, so only rows sharing a name are compared
    // further; the street key, the costly one, is worked out for those only.
    QHash<QString, QVector<int>> byName;
    byName.reserve(n);
    for (int i = 0; i < n; ++i) {
        QString key = AddrMatch::NameKey(rows[i].Name);
        if (!key.isEmpty())
            byName[std::move(key)].append(i);
    }
    Sets sets(n);
    QHash<QString, int> firstByMobile, firstByStreet;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it) {
        const QVector<int> &same = it.value();
        if (same.size() < 2)
            continue;
        firstByMobile.clear();
        firstByStreet.clear();
        for (int i : same) {
            const QString mobile = AddrMatch::MobileKey(rows[i].Mobile);
            if (!mobile.isEmpty())
                sets.unite(firstOf(firstByMobile, mobile, i), i);
            const QString street = AddrMatch::StreetKey(rows[i].Street);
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
            at = groupOfRoot.insert(root, int(groups.size()));
            groups.append(QVector<int>());
        }
        groups[*at].append(i);
    }
    auto byId = [&rows](int a, int b) { return rows[a].Id < rows[b].Id; };
    for (QVector<int> &g : groups)
        std::sort(g.begin(), g.end(), byId);
    std::sort(groups.begin(), groups.end(),
              [&](const QVector<int> &a, const QVector<int> &b) { return byId(a.first(), b.first()); });
    return groups;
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
    FByName[std::move(name)].append(FRows.size());
    FRows.append(Known{row.Id, AddrMatch::MobileKey(row.Mobile), row.Street, QString(), false});
}

int TAddrDupIndex::Find(const TAddrKey &row) const
{
    const auto it = FByName.constFind(AddrMatch::NameKey(row.Name));
    if (it == FByName.constEnd())
        return 0;
    const QString mobile = AddrMatch::MobileKey(row.Mobile);
    QString street;
    bool haveStreet = false;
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
