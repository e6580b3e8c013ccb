#include "widgets/PinyinTable.h"
#include "widgets/ykPinyin.h"
#include "util/AnsiText.h"

#include <gtest/gtest.h>

namespace {

QString text(const char8_t *s)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(s));
}

} // namespace

TEST(PinyinCode, ConvertsEachKindOfCharacter)
{
    const struct {
        const char8_t *in;
        const char *code;
    } cases[] = {
        {u8"顺丰速运", "SFSY"},
        {u8"张王中广州区", "ZWZGZQ"},
        {u8"ABC快递", "ABCKD"},
        {u8"abc 1-2", "ABC 1-2"},
        // full-width ASCII turns half-width and keeps its case
        {u8"Ａｂ１＠", "Ab1@"},
        // numbered symbols: the number in two columns
        {u8"①", "1 "},
        {u8"⑩", "10"},
        {u8"Ⅻ", "12"},
        {u8"⒛⑴ⅰ㈤", "201 1 5 "},
        // Greek capitals and small letters alike
        {u8"ΑΘω", "A THO "},
        {u8"ψΣ", "PSS "},
        // symbols without a reading are left out
        {u8"中☆国", "ZG"},
        {u8"︵", ""},
        // several readings: the most common one, surnames included
        {u8"重庆", "ZQ"},
        {u8"单曾解", "DCJ"},
        {u8"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetPinyinCode(text(c.in)), QLatin1String(c.code)) << text(c.in).toStdString();
}

TEST(PinyinCode, IsCutToTheMaximumLength)
{
    EXPECT_EQ(GetPinyinCode(text(u8"顺丰速运"), 2), QLatin1String("SF"));
    EXPECT_EQ(GetPinyinCode(text(u8"Θ中"), 1), QLatin1String("T"));
    EXPECT_EQ(GetPinyinCode(text(u8"顺丰"), 0), QString());
    EXPECT_EQ(GetPinyinCode(QString(300, u'a')).size(), 255);
}

// Every ideograph of GB2312 must have a reading, and the table must agree
// with the program's own GBK conversion (it is built from that decoder).
TEST(PinyinCode, EveryGb2312IdeographHasAnInitial)
{
    int checked = 0;
    for (int lead = 0xB0; lead <= 0xF7; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const char pair[2] = {char(lead), char(trail)};
            const QString ch = AnsiToQString(QByteArray(pair, 2));
            if (ch.size() != 1 || ch[0].unicode() < 0x4E00 || ch[0].unicode() > 0x9FFF)
                continue;
            ++checked;
            const QString code = GetPinyinCode(ch);
            ASSERT_EQ(code.size(), 1) << ch.toStdString();
            EXPECT_TRUE(code[0] >= u'A' && code[0] <= u'Z') << ch.toStdString();
        }
    }
    EXPECT_EQ(checked, 6763);
}

TEST(PinyinTable, AlternativesAreSortedForTheBinarySearch)
{
    using namespace PinyinTable;
    ASSERT_GT(kAltInitialsCount, 0);
    for (int i = 1; i < kAltInitialsCount; ++i)
        ASSERT_LT(kAltInitials[i - 1].code, kAltInitials[i].code) << i;
    for (int i = 0; i < kAltInitialsCount; ++i)
        ASSERT_EQ(kAltInitials[i].letters & ~0x3FFFFFFu, 0u) << i;
}

TEST(PinyinCodeAlt, ListsOtherReadingsWithinTheBound)
{
    EXPECT_EQ(GetPinyinCodeAlt(text(u8"重庆")), QStringList{QStringLiteral("CQ")});
    EXPECT_EQ(GetPinyinCodeAlt(text(u8"单")), (QStringList{QStringLiteral("C"), QStringLiteral("S")}));
    EXPECT_TRUE(GetPinyinCodeAlt(text(u8"顺丰速运")).isEmpty());

    // Ten characters of two readings each make 1023 other codes.
    QStringList many = GetPinyinCodeAlt(QString(10, text(u8"重")[0]), 16);
    EXPECT_EQ(many.size(), 16);
    EXPECT_EQ(many.first(), QLatin1String("ZZZZZZZZZC"));
    EXPECT_EQ(many.removeDuplicates(), 0);
    EXPECT_FALSE(many.contains(QLatin1String("ZZZZZZZZZZ")));
}

TEST(PinyinMatching, FindsByTextMainCodeOrAnyReading)
{
    const struct {
        const char8_t *name;
        const char *typed;
        bool found;
    } cases[] = {
        {u8"顺丰速运", "sf", true},
        {u8"顺丰速运", "SFSY", true},
        {u8"顺丰速运", "fsy", true},
        {u8"顺丰速运", "ys", false},
        {u8"顺丰速运", "", true},
        {u8"顺丰速运", "sfsyx", false},
        {u8"ABC快递", "abc", true},
        {u8"ABC快递", "ckd", true},
        // each character may take either reading, independently
        {u8"重庆", "cq", true},
        {u8"重庆", "zq", true},
        {u8"重庆", "qc", false},
        {u8"重庆银行", "zqyh", true},
        {u8"重庆银行", "cqyx", true},
        {u8"重庆银行", "cqyz", false},
        // other readings count only where their character stands
        {u8"长城", "cc", true},
        {u8"城长", "cc", true},
        {u8"城城", "zc", false},
    };
    for (const auto &c : cases) {
        const QString name = text(c.name);
        const QString typed = QLatin1String(c.typed);
        EXPECT_EQ(PinyinMatches(name, typed), c.found) << name.toStdString() << " / " << c.typed;
        EXPECT_EQ(TPinyinKey(name).Matches(typed), c.found) << name.toStdString() << " / " << c.typed;
    }
    EXPECT_TRUE(PinyinMatches(text(u8"韵达快递"), text(u8"快递")));
}

// Rare name characters are beyond code page 936: 𠮷 and 𡒄 (Extension B, a
// surrogate pair in UTF-16), 㐀 (Extension A). They give no letter, like any
// character without a reading, and the letters after them stay those of the
// characters that follow; a "?" typed as such is no stand-in for them.
TEST(PinyinCode, CharactersBeyondTheCodePageGiveNoLetter)
{
    const struct {
        const char8_t *in;
        const char *code;
    } cases[] = {
        {u8"吉𠮷祥", "JX"},
        {u8"张𡒄三", "ZS"},
        {u8"𠮷𡒄", ""},
        {u8"a𠮷b1", "AB1"},
        {u8"吉㐀祥", "JX"},
        {u8"中?国", "Z?G"},
        {u8"①𠮷Ⅻ", "1 12"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GetPinyinCode(text(c.in)), QLatin1String(c.code)) << text(c.in).toStdString();
    // A lone half of a pair, as a cut may leave one.
    EXPECT_EQ(GetPinyinCode(text(u8"吉") + QChar(0xD842) + text(u8"祥")), QLatin1String("JX"));
    EXPECT_EQ(GetPinyinCode(text(u8"吉𠮷祥"), 1), QLatin1String("J"));

    // The other readings stay with their own characters.
    EXPECT_EQ(GetPinyinCodeAlt(text(u8"重𠮷庆")), QStringList{QStringLiteral("CQ")});
    const struct {
        const char8_t *name;
        const char *typed;
        bool found;
    } searches[] = {
        {u8"吉𠮷祥", "jx", true},
        {u8"张𡒄三", "zs", true},
        {u8"重𠮷庆", "cq", true},
        {u8"张𡒄三", "?", false},
        {u8"吉𠮷祥", "jjx", false},
    };
    for (const auto &c : searches) {
        const QString name = text(c.name);
        EXPECT_EQ(TPinyinKey(name).Matches(QString::fromLatin1(c.typed)), c.found) << name.toStdString() << " / " << c.typed;
    }
}
