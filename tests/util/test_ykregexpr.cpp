/*
 * Checks the regular expression wrapper through its one-shot calls, which take subject and pattern
 * together, and through Study followed by a match on the subject alone. Results come back in
 * output arguments that the tests reuse, so a value left from an earlier call would be noticed. A
 * pattern that does not compile is no error to the caller: it behaves like one that matches
 * nothing.
 */
#include "util/ykRegExpr.h"

#include <gtest/gtest.h>

TEST(RegExpr, GreedyGroupOverTwoElementsIsTrimmed)
{
    TykPerlRegEx re;
    QString result;
    // The greedy group runs to the last closing tag, and (?s) lets it cross the line break. It
    // captures " A </h2>mid<h2>B" plus a line break, and the outer white space is then removed.
    EXPECT_TRUE(re.GetMatch(QStringLiteral("x<h2> A </h2>mid<h2>B\n</h2>y"), QStringLiteral("(?s)<h2>(.*)</h2>"),
                            result, 1));
    EXPECT_EQ(result, QStringLiteral("A </h2>mid<h2>B"));

    // Patterns of the clipboard parser: full-width text, lazy groups, \s.
    EXPECT_TRUE(re.GetMatch(QStringLiteral("昵称：张三 真实姓名：李四\n"), QStringLiteral("真实姓名：(.*?)\\s"), result, 1));
    EXPECT_EQ(result, QStringLiteral("李四"));
    EXPECT_FALSE(re.GetMatch(QStringLiteral("abc"), QStringLiteral("x(y)"), result, 1));
    EXPECT_EQ(result, QString());
}

TEST(RegExpr, BadPatternGivesTheNoMatchResultOfEveryCall)
{
    TykPerlRegEx re;
    const QString subject = QStringLiteral("a(b");
    const QString bad = QStringLiteral("(");
    QString result = QStringLiteral("stale");
    QStringList list{QStringLiteral("stale")};

    EXPECT_FALSE(re.IsMatch(subject, bad));
    EXPECT_FALSE(re.GetMatch(subject, bad, result, 0));
    EXPECT_EQ(result, QString());
    // With nothing replaced, the result is the subject itself, not an empty string; Split likewise
    // returns it as the only item.
    EXPECT_FALSE(re.Replace(subject, bad, result, QStringLiteral("x")));
    EXPECT_EQ(result, subject);
    re.Split(subject, bad, list);
    EXPECT_EQ(list, QStringList{subject});
    EXPECT_FALSE(re.GetMatches(subject, bad, 0, list));
    EXPECT_TRUE(list.isEmpty());
    EXPECT_FALSE(re.Dump(subject, bad, list));
    EXPECT_EQ(list, QStringList{QStringLiteral("No Match!")});
    // Study reports nothing here, but the following match has no usable pattern and fails.
    re.Study(bad);
    EXPECT_FALSE(re.IsMatch(subject));
}

TEST(RegExpr, SplitReplaceAndAllMatches)
{
    TykPerlRegEx re;
    QStringList list;
    re.Split(QStringLiteral("a1b22c"), QStringLiteral("\\d+"), list);
    EXPECT_EQ(list, (QStringList{"a", "b", "c"}));
    // Empty pieces are kept, even the one after the last comma.
    re.Split(QStringLiteral("a,,b,"), QStringLiteral(","), list);
    EXPECT_EQ(list, (QStringList{"a", "", "b", ""}));
    // The pattern matches the empty string, which splits between the letters but adds no empty
    // items at the ends.
    re.Split(QStringLiteral("ab"), QStringLiteral("x*"), list);
    EXPECT_EQ(list, (QStringList{"a", "b"}));

    QString result;
    // Four ways to name a group in the replacement: ${d} is 15, \2 is 03, and both $1 and \{1} are
    // 2011.
    EXPECT_TRUE(re.Replace(QStringLiteral("on 2011-03-15."), QStringLiteral("(\\d+)-(\\d+)-(?<d>\\d+)"), result,
                           QStringLiteral("${d}/\\2/$1 \\{1}")));
    EXPECT_EQ(result, QStringLiteral("on 15/03/2011 2011."));
    EXPECT_TRUE(re.Replace(QStringLiteral("a&#12;b&#3;"), QStringLiteral("&#\\d+?;"), result, QString()));
    EXPECT_EQ(result, QStringLiteral("ab"));

    // Only group 1 of each match is collected, so "k=" is left out.
    EXPECT_TRUE(re.GetMatches(QStringLiteral("k=1;k=22;j=3"), QStringLiteral("k=(\\d+)"), 1, list));
    EXPECT_EQ(list, (QStringList{"1", "22"}));
}

TEST(RegExpr, DumpListsMatchesAndGroups)
{
    TykPerlRegEx re;
    QStringList list;
    // Each match gives one item for its whole text, headed by its number, and then one per group;
    // group numbers start again at 1.
    EXPECT_TRUE(re.Dump(QStringLiteral("a1 b2"), QStringLiteral("([a-z])(\\d)"), list));
    EXPECT_EQ(list, (QStringList{"\r\n#1**********\r\na1", "**1==========\r\na", "**2==========\r\n1",
                                 "\r\n#2**********\r\nb2", "**1==========\r\nb", "**2==========\r\n2"}));
}

TEST(RegExpr, OptionsAndReuseOfTheLastPattern)
{
    TykPerlRegEx re;
    const struct {
        int flags;
        QString subject, pattern;
    } cases[] = {
        {1, QStringLiteral("ABC"), QStringLiteral("abc")},
        {2, QStringLiteral("x\nab"), QStringLiteral("^ab$")},
        {4, QStringLiteral("a\nb"), QStringLiteral("a.b")},
    };
    for (const auto &c : cases) {
        // Without the flag the same pattern must fail. Flag 1 ignores case, 2 lets ^ and $ match
        // at line breaks, and 4 lets the dot match one.
        re.SetOptions(0);
        EXPECT_FALSE(re.IsMatch(c.subject, c.pattern)) << c.flags;
        re.SetOptions(c.flags);
        // The pattern text is unchanged since the last call, so a compiled form kept from before
        // must not outlive a change of options.
        EXPECT_TRUE(re.IsMatch(c.subject, c.pattern)) << c.flags;
        EXPECT_TRUE(re.IsMatch(c.subject)) << c.flags; // empty pattern: the last one
    }

    IykRegExprPtr shared = NewPerlRegEx();
    EXPECT_FALSE(shared->IsMatch(QStringLiteral("abc"))); // no pattern yet
    shared->Study(QStringLiteral("b+"));
    EXPECT_TRUE(shared->IsMatch(QStringLiteral("abbc")));
    EXPECT_FALSE(shared->IsMatch(QStringLiteral("xyz")));
}
