// When two addresses are the same receiver, and how the book falls into
// groups of them.

#include "util/AddrDuplicates.h"

#include <gtest/gtest.h>

namespace {

// One row of the rule table: two addresses, whether they count as the same receiver, and the text
// shown when a check fails.
struct Pair {
    const char *why;
    TAddrKey a;
    TAddrKey b;
    bool same;
};

QString u(const char *s)
{
    return QString::fromUtf8(s);
}

// The id stays 0 where a test compares only the contents. Rows that go into an index need another
// one, because Find returns 0 for "no match".
TAddrKey key(const char *name, const char *mobile, const char *street, int id = 0)
{
    return TAddrKey{id, u(name), u(mobile), u(street)};
}

} // namespace

TEST(AddrMatch, SameReceiverRules)
{
    const Pair cases[] = {
        // Name and mobile.
        {"mobile written with blanks and dashes", key("张三", "138 0000-1111", "文三路1号"),
         key("张三", "13800001111", "莫干山路9号"), true},
        {"country code in front", key("张三", "+86 13800001111", ""), key("张三", "008613800001111", ""), true},
        {"full-width digits", key("张三", "１３８００００１１１１", ""), key("张三", "13800001111", ""), true},
        {"same mobile, other name", key("张三", "13800001111", ""), key("李四", "13800001111", ""), false},
        {"no name on either side", key("", "13800001111", "文三路1号"), key("", "13800001111", "文三路1号"), false},
        {"name only", key("张三", "", ""), key("张三", "", ""), false},
        // Name and street.
        {"other mobile, same street", key("张三", "13800001111", "文三路100号"),
         key("张三", "13900002222", "文三路100号"), true},
        {"blanks and a full-width blank", key("张 三", "", "文三路 100 号　2幢"), key("张三", "", "文三路100号2幢"),
         true},
        {"full-width letters and digits", key("张三", "", "ＳＯＨＯ现代城Ａ座１２０１"), key("张三", "", "soho现代城a座1201"),
         true},
        {"province, city and district in front", key("张三", "", "浙江省杭州市西湖区文三路100号"),
         key("张三", "", "文三路100号"), true},
        {"short forms in front", key("张三", "", "浙江杭州西湖区文三路100号"), key("张三", "", "杭州市文三路100号"), true},
        {"a municipality in front", key("王五", "", "北京市朝阳区建国路88号"), key("王五", "", "建国路88号"), true},
        {"an autonomous region in front", key("李四", "", "广西壮族自治区南宁市青秀区民族大道1号"),
         key("李四", "", "广西南宁民族大道1号"), true},
        {"a street named after a city is a street", key("张三", "", "南京路100号"), key("张三", "", "中山路100号"),
         false},
        {"a street named after a city, with its city", key("张三", "", "上海市南京路100号"), key("张三", "", "南京路100号"),
         true},
        {"other house number", key("张三", "", "文三路100号"), key("张三", "", "文三路101号"), false},
        {"same street, other name", key("张三", "", "文三路100号"), key("张四", "", "文三路100号"), false},
        {"divisions and nothing else", key("张三", "", "浙江省杭州市"), key("张三", "", "浙江省杭州市"), false},
        {"Latin names in any case", key("Tom Lee", "", "Baker St 1"), key("TOM LEE", "", "baker st 1"), true},
    };
    for (const Pair &c : cases) {
        EXPECT_EQ(AddrMatch::SameReceiver(c.a, c.b), c.same) << c.why;
        // The rule must not depend on which address comes first, so every pair is also tested
        // swapped.
        EXPECT_EQ(AddrMatch::SameReceiver(c.b, c.a), c.same) << c.why << " (swapped)";
        // The index and the grouping say the same as the pairwise rule.
        TAddrDupIndex index;
        TAddrKey first = c.a;
        // With ids 7 and 8, a match must return 7, the address in the index, and never 8, the one
        // asked about.
        first.Id = 7;
        index.Add(first);
        EXPECT_EQ(index.Find(c.b), c.same ? 7 : 0) << c.why;
        TAddrKey second = c.b;
        second.Id = 8;
        // A group needs at least two addresses, so a pair that does not match gives no group at
        // all, not two groups of one.
        EXPECT_EQ(FindDuplicateGroups({first, second}).size(), c.same ? 1 : 0) << c.why;
    }
}

TEST(AddrMatch, GroupsChainAndComeOrderedById)
{
    // The rows are deliberately out of id order: 40 stands before 12 and 31, so sorted results
    // cannot come from the input order by chance.
    const QVector<TAddrKey> rows{
        key("张三", "13800001111", "文三路100号", 40),
        key("李四", "13900002222", "中山北路105号", 12),
        key("张三", "13800001111", "浙江省杭州市文三路 100 号", 31), // mobile of 40
        key("张三", "13700003333", "浙江杭州文三路100号", 55),     // street of 31 only
        key("李四", "", "江苏省南京市中山北路105号", 70),
        key("王五", "13600004444", "建国路88号", 5),               // alone
        key("张三", "13500005555", "莫干山路1号", 2),              // same name, nothing else
    };
    // Groups hold positions in rows, not ids. This turns them into ids: positions 1 and 4 become
    // 12 and 70.
    auto ids = [&](const QVector<int> &g) {
        QList<int> out;
        for (int i : g)
            out << rows[i].Id;
        return out;
    };
    const QVector<QVector<int>> groups = FindDuplicateGroups(rows);
    ASSERT_EQ(groups.size(), 2);
    // Groups are ordered by their smallest id, and ids rise within each group. Rows 5 and 2 match
    // nobody and appear in no group.
    EXPECT_EQ(ids(groups[0]), (QList<int>{12, 70}));
    EXPECT_EQ(ids(groups[1]), (QList<int>{31, 40, 55}));

    // The same with the keys worked out on the worker thread, the rows
    // handed over in batches that split the groups.
    TAddrKeyWorker worker;
    // The first batch holds 40, 12 and 31, the last one 55, 70, 5 and 2, so both groups reach
    // across the batches. The empty batch between them must change nothing.
    worker.Add(rows.mid(0, 3));
    worker.Add(QVector<TAddrKey>());
    worker.Add(rows.mid(3));
    QVector<TAddrKey> back;
    QVector<TAddrMatchKeys> keys;
    worker.Finish(back, keys);
    ASSERT_EQ(back.size(), rows.size());
    EXPECT_EQ(back.last().Id, 2);
    // Groups are positions, so they can only be equal if the worker returns the rows in the order
    // they were added and each row's keys at the same position.
    EXPECT_EQ(FindDuplicateGroups(back, keys), groups);
}

TEST(AddrMatch, IndexNamesTheFirstAddressAdded)
{
    TAddrDupIndex index;
    index.Add(key("张三", "13800001111", "文三路100号", 3));
    index.Add(key("张三", "13900002222", "文三路100号", 9));
    index.Add(key("", "13700003333", "建国路88号", 4)); // a nameless row matches nothing
    // The nameless row is not counted, so three calls to Add leave a size of 2.
    EXPECT_EQ(index.Size(), 2);
    // Only the second row has this mobile, so the answer is 9. The street below belongs to both
    // rows, and there the one added first, 3, wins.
    EXPECT_EQ(index.Find(key("张三", "13900002222", "")), 9);
    EXPECT_EQ(index.Find(key("张三", "", "杭州市文三路100号")), 3);
    EXPECT_EQ(index.Find(key("", "13700003333", "建国路88号")), 0);
    // The name is known, but neither mobile nor street fits, and a name alone is not enough.
    EXPECT_EQ(index.Find(key("张三", "13600000000", "文三路1号")), 0);
}
