/*
 * Checks the conversions between pixels and tenths of a millimetre against fixed results, then the
 * label table and its lookup by name. The conversion cases lie around exact halves, where
 * half-to-even differs from ordinary rounding. The label checks compare the names as sets before
 * pinning single entries.
 */
#include "templates/LabelTable.h"
#include "templates/TemplateUnits.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(TemplateUnits, ConversionsRoundHalvesToEven)
{
    struct Case {
        int pixels, tenthMM;
    };
    // 24 px is exactly 63.5 tenths and 72 px exactly 190.5: both go to the
    // even neighbour, in either sign.
    for (const Case c : {Case{0, 0}, Case{1, 3}, Case{24, 64}, Case{72, 190}, Case{-24, -64}, Case{-72, -190},
                         Case{96, 254}, Case{794, 2101}})
        EXPECT_EQ(PixelsToTenthMM(c.pixels), c.tenthMM) << c.pixels << " px";

    // Not an exact inverse of the conversion above: 2100 tenths are 793.7 px and give 794, but 794
    // px give 2101 tenths.
    for (const Case c : {Case{19, 50}, Case{30, 80}, Case{756, 2000}, Case{794, 2100}, Case{-19, -50}, Case{0, 1}})
        EXPECT_EQ(TenthMMToPixels(c.tenthMM), c.pixels) << c.tenthMM << " tenths";

    // Millimetres are taken from the rounded tenths: 24 px become 64 tenths, hence 6.4 and not
    // 6.35.
    EXPECT_DOUBLE_EQ(PixelsToMM(24), 6.4);
    EXPECT_DOUBLE_EQ(PixelsToMM(-72), -19.0);
    EXPECT_EQ(MarginPixelsH(), 19);
    EXPECT_EQ(MarginPixelsV(), 30);

    struct Ratio {
        qint64 n, d, expected;
    };
    // The sign must not change the choice: 3/2 and -3/2 go to 2 and -2, while 1/2 and -1/2 both go
    // to 0.
    for (const Ratio r : {Ratio{1, 2, 0}, Ratio{3, 2, 2}, Ratio{5, 2, 2}, Ratio{-1, 2, 0}, Ratio{-3, 2, -2},
                          Ratio{-5, 2, -2}, Ratio{-15, 10, -2}, Ratio{25, 10, 2}, Ratio{-7, 3, -2}})
        EXPECT_EQ(RoundHalfEven(r.n, r.d), r.expected) << r.n << "/" << r.d;
}

TEST(LabelTable, ThirtyThreeFieldsSharedByDesignerAndBuilder)
{
    const auto table = LabelTable();
    ASSERT_EQ(table.size(), 33u);
    QSet<QString> names;
    for (const TLabelInfo &info : table)
        names.insert(info.Name);
    EXPECT_EQ(names.size(), 33);
    // The two iterators come from separate calls, so DesignLabelOrder() has to return the same
    // container both times.
    EXPECT_EQ(QSet<QString>(DesignLabelOrder().begin(), DesignLabelOrder().end()), names);

    const TLabelInfo *name = FindLabelInfo(QStringLiteral("lbR_Name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->Expression, QStringLiteral("[rdsMain.\"RecvName\"]"));
    EXPECT_EQ(name->CheckBoxName(), QStringLiteral("chkR_Name"));
    EXPECT_EQ(name->Group, TLabelGroup::Recipient);
    EXPECT_EQ(FindLabelInfo(QStringLiteral("lbS_Postcode"))->Expression, QStringLiteral("[Var_SendZip]"));
    EXPECT_EQ(FindLabelInfo(QStringLiteral("lbS_Postcode"))->Group, TLabelGroup::Sender);
    EXPECT_EQ(FindLabelInfo(QStringLiteral("lbCheck"))->Expression, QStringLiteral("√"));
    EXPECT_EQ(FindLabelInfo(QStringLiteral("lbCheck"))->Group, TLabelGroup::Other);
    // An unknown name gives null, so a caller must test the pointer before using it.
    EXPECT_EQ(FindLabelInfo(QStringLiteral("lbNothing")), nullptr);
    EXPECT_EQ(table.front().Name, QStringLiteral("lbDataID"));
    EXPECT_EQ(DesignLabelOrder().front(), QStringLiteral("lbR_CorpName"));
}
