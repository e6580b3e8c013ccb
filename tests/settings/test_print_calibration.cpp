/*
 * Checks the arithmetic that turns two measured crosses into offsets and scales, and the store
 * that keeps the result per printer. The first two tests feed ComputeCalibration with readings
 * from simulated printers of known error, then with impossible ones. The last writes and reads
 * through separate store objects on one INI file, so the file is the only state they share.
 */
#include "settings/PrintCalibration.h"
#include "settings/ykIniFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>


namespace {

QPointF measured(const TPrintCalibration &printer, int cross)
{
    return printer.Landed(CalibrationCross(cross));
}

} // namespace

TEST(PrintCalibration, RecoversOffsetsAndScalesFromAnyTwoCrosses)
{
    struct Case {
        const char *what;
        TPrintCalibration printer;
    };
    // The numbers are X offset, Y offset, X scale, Y scale; a negative Y offset is up the page.
    // The last case lies just inside the 0.9 to 1.1 limits.
    const Case cases[] = {
        {"exact printer", {0, 0, 1, 1}},
        {"shifted right and up", {2.0, -1.5, 1, 1}},
        {"shifted left and down", {-3.2, 4.4, 1, 1}},
        {"stretched across, shrunk down the page", {0, 0, 1.02, 0.985}},
        {"both at once", {1.7, -2.3, 0.97, 1.03}},
        {"at the limits", {-5, 5, 0.905, 1.095}},
    };
    // The pair {3, 1} checks that the result does not depend on which cross is given first.
    const std::pair<int, int> pairs[] = {{1, 2}, {1, 3}, {2, 3}, {3, 1}};
    for (const Case &c : cases)
        for (const auto &[a, b] : pairs) {
            SCOPED_TRACE(testing::Message() << c.what << ", crosses " << a << " and " << b);
            TPrintCalibration got;
            // An empty string means success. ASSERT ends the test on an error, as got would then
            // hold no result to compare.
            ASSERT_EQ(ComputeCalibration({a, measured(c.printer, a)}, {b, measured(c.printer, b)}, got), QString());
            EXPECT_NEAR(got.OffsetX, c.printer.OffsetX, 0.1);
            EXPECT_NEAR(got.OffsetY, c.printer.OffsetY, 0.1);
            EXPECT_NEAR(got.ScaleX, c.printer.ScaleX, 0.0005);
            EXPECT_NEAR(got.ScaleY, c.printer.ScaleY, 0.0005);
            // Corrected, every cross lands where it belongs.
            for (int n = 1; n <= kCalibrationCrossCount; ++n) {
                const QPointF want = CalibrationCross(n);
                const QPointF landed = c.printer.Landed(got.Corrected(want));
                EXPECT_NEAR(landed.x(), want.x(), 0.1) << n;
                EXPECT_NEAR(landed.y(), want.y(), 0.1) << n;
            }
        }
}

TEST(PrintCalibration, RefusesMeasurementsNoPrinterGives)
{
    const TPrintCalibration before{9, 9, 1.05, 1.05};
    struct Case {
        const char *what;
        TCrossMeasure a, b;
        const char *says;
    };
    // From cross 1 to cross 3 is 85 across, so a reading of 85 * 1.15 gives the scale 1.150 named
    // in the message. Swapped crosses give (20 - 190) / (190 - 20) = -1, which is out of range
    // too.
    const Case cases[] = {
        {"too wide", {1, {20, 20}}, {3, {20 + 85 * 1.15, 277}}, "横向 1.150"},
        {"too narrow down the page", {1, {20, 20}}, {2, {190, 20 + 90 * 0.85}}, "纵向 0.850"},
        {"crosses swapped", {1, {190, 110}}, {2, {20, 20}}, "0.9～1.1"},
        {"the same cross twice", {2, {190, 110}}, {2, {190, 110}}, "两个不同"},
        {"no such cross", {1, {20, 20}}, {4, {100, 200}}, "1 到 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPrintCalibration got = before;
        const QString error = ComputeCalibration(c.a, c.b, got);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.says))) << error.toStdString();
        // A refusal must leave the caller's calibration as it was, hence the unusual starting
        // values in before.
        EXPECT_EQ(got.OffsetX, before.OffsetX);
        EXPECT_EQ(got.ScaleY, before.ScaleY);
    }
}

TEST(PrintCalibration, StoredPerPrinterInTheLocalFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Config.ini"));
    TPrintCalibrationStore store(file);
    // Names with what an INI key cannot hold, and two that differ only there.
    const QStringList printers = {QStringLiteral("办公室 针式打印机"), QStringLiteral("HP=1;[2]#3"),
                                  QStringLiteral("HP=1;[2]#4"), QStringLiteral(" 前后有空格 ")};
    // Printer 0 gets 0, 0, 1, 1, which corrects nothing, yet Has must still report it as stored.
    for (int i = 0; i < printers.size(); ++i)
        store.Set(printers.at(i), {0.5 * i, -0.25 * i, 1 + 0.01 * i, 1 - 0.01 * i});

    TPrintCalibrationStore again(file);
    for (int i = 0; i < printers.size(); ++i) {
        SCOPED_TRACE(printers.at(i).toStdString());
        ASSERT_TRUE(again.Has(printers.at(i)));
        const TPrintCalibration c = again.Get(printers.at(i));
        EXPECT_DOUBLE_EQ(c.OffsetX, 0.5 * i);
        EXPECT_DOUBLE_EQ(c.OffsetY, -0.25 * i);
        EXPECT_DOUBLE_EQ(c.ScaleX, 1 + 0.01 * i);
        EXPECT_DOUBLE_EQ(c.ScaleY, 1 - 0.01 * i);
    }
    // One key per printer proves that the two names differing only in their last character did not
    // collapse into one.
    EXPECT_EQ(TykIniFile(file).ReadSection(QStringLiteral("PrintCalibration")).size(), printers.size());

    again.Clear(printers.at(1));
    // Cleared through the other object, so store must not answer from a copy it kept.
    EXPECT_FALSE(store.Has(printers.at(1)));
    EXPECT_TRUE(store.Get(printers.at(1)).IsIdentity());
    EXPECT_TRUE(store.Has(printers.at(2)));

    // No printer, an unknown one, or a value no measurement gives: nothing
    // is corrected.
    EXPECT_TRUE(store.Get(QString()).IsIdentity());
    EXPECT_TRUE(store.Get(QStringLiteral("别的打印机")).IsIdentity());
    // Too few fields, a scale out of range, no numbers, and nan, which needs care because every
    // ordered comparison with it is false.
    for (const char *value : {"1;2;3", "1;2;1.5;1", "a;b;c;d", "1;2;nan;1"}) {
        TykIniFile(file).WriteString(QStringLiteral("PrintCalibration"), TPrintCalibrationStore::KeyFor(printers.at(0)),
                                     QString::fromLatin1(value));
        EXPECT_TRUE(store.Get(printers.at(0)).IsIdentity()) << value;
    }
}
