/*
 * Checks the correction of a printer's offset and scale, from the page of crosses through the
 * dialog to a printed report, and then the data ID as a barcode. Pages are painted into images and
 * positions read back from their dark pixels. A TPrintCalibration plays the erring printer, its
 * Landed telling where a drawn point ends up on the paper. The dialogs and the store that checks
 * them share one ini file in a temporary folder. The scan itself is left to zbarimg, and that test
 * is skipped where the tool is not installed.
 */
#include "printing/Barcode.h"
#include "printing/PrintCalibrationFrm.h"
#include "printing/ReportBuilder.h"
#include "printing/ykReport.h"
#include "tests/TestSupport.h"
#include "tests/printing/PrintFixture.h"
#include "util/MsgBox.h"

#include <QComboBox>
#include <QDate>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Dark pixels' mean position along one axis within a band of the image.
double darkMean(const QImage &img, const QRect &area, bool alongY)
{
    double sum = 0;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                sum += alongY ? y : x;
                ++n;
            }
    // Pixel positions are never negative, so -1 is free to mean that the band holds no dark pixel.
    // The ruler checks below rely on it.
    return n ? sum / n : -1;
}

// The size in pixels is millimetres / 25.4 * dpi: 210 mm at 254 dpi make 2100. The resolution is
// stored in the image too, in dots per metre, so that fonts given in points come out at the right
// size.
QImage whitePage(const QSizeF &mm, double dpi)
{
    QImage img(qRound(mm.width() / 25.4 * dpi), qRound(mm.height() / 25.4 * dpi), QImage::Format_RGB32);
    img.setDotsPerMeterX(qRound(dpi / 0.0254));
    img.setDotsPerMeterY(qRound(dpi / 0.0254));
    img.fill(Qt::white);
    return img;
}

// With --raw only the content is printed, and trimmed takes off the line end, so the result
// compares directly with the number. No symbol found gives an empty string.
QString zbar(const QString &png)
{
    return runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png}).trimmed();
}

} // namespace

// The crosses must be where the page says they are: the user's measurements
// are taken against these places.
TEST(CalibrationPage, CrossesPrintWhereTheyAreSaidToBe)
{
    // Ten pixels to the millimetre is 254 dpi, which keeps the conversions below to a factor of
    // ten.
    const double pxPerMM = 10;
    QImage img = whitePage(CalibrationPaperMM(), pxPerMM * 25.4);
    {
        // The painter lives in a block of its own, so that it has finished before the pixels are
        // read.
        QPainter p(&img);
        PaintCalibrationPage(p, QRectF(0, 0, img.width(), img.height()), QStringLiteral("测试打印机"));
    }
    for (int n = 1; n <= kCalibrationCrossCount; ++n) {
        SCOPED_TRACE(n);
        const QPointF c = CalibrationCross(n) * pxPerMM;
        // The arms between the circle (3 mm) and their ends (8 mm).
        const double y = darkMean(img, QRect(QPoint(c.x() - 70, c.y() - 10), QPoint(c.x() - 45, c.y() + 10)), true);
        // The upper arm is a vertical line, so its mean x is that of the cross; the left arm gave
        // y in the same way. Both strips lie 4.5 to 7 mm from the centre, and the tolerance of 0.1
        // mm below is one pixel.
        const double x = darkMean(img, QRect(QPoint(c.x() - 10, c.y() - 70), QPoint(c.x() + 10, c.y() - 45)), false);
        EXPECT_NEAR(x / pxPerMM, CalibrationCross(n).x(), 0.1);
        EXPECT_NEAR(y / pxPerMM, CalibrationCross(n).y(), 0.1);
    }
    // The rulers run along the top and left edges.
    EXPECT_GE(darkMean(img, QRect(995, 0, 10, 50), false), 0);
    // Looks for a mark within 5 mm of the left edge at about 200 mm down, as the line before does
    // along the top at about 100 mm.
    EXPECT_GE(darkMean(img, QRect(0, 1995, 50, 10), true), 0);
}

TEST(CalibrationDialog, SavesRefusesAndClearsPerPrinter)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Config.ini"));
    QStringList errors;
    // Answers each box with false and keeps the texts of errors, so that the dialogs run without a
    // user.
    SetMsgBoxHandler([&](MsgKind kind, const QString &, const QString &text) {
        if (kind == MsgKind::Error)
            errors << text;
        return false;
    });
    const QStringList printers = {QStringLiteral("针式打印机"), QStringLiteral("激光打印机")};
    // Offsets across and down in millimetres, then the two scales.
    const TPrintCalibration printer{1.5, -2.0, 1.01, 0.99};
    auto enter = [&](TfrmPrintCalibration &dlg, int first, int second, const TPrintCalibration &c) {
        const int crosses[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            // Crosses count from 1, list entries from 0. What a user would measure is where the
            // erring printer put the cross, so Landed supplies the figures to enter.
            dlg.cbCross[i]->setCurrentIndex(crosses[i] - 1);
            const QPointF m = c.Landed(CalibrationCross(crosses[i]));
            dlg.edtX[i]->setValue(m.x());
            dlg.edtY[i]->setValue(m.y());
        }
    };

    {
        // This dialog is gone at the end of the block: the one opened later can know the
        // calibration only from what was stored.
        TfrmPrintCalibration dlg(nullptr, printers, ini);
        dlg.cbPrinter->setCurrentIndex(1);
        EXPECT_EQ(dlg.lbCurrent->text(), QStringLiteral("当前校准：无"));
        enter(dlg, 1, 2, printer);
        dlg.btnOK()->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    TPrintCalibrationStore store(ini);
    EXPECT_FALSE(store.Has(printers.at(0)));
    const TPrintCalibration saved = store.Get(printers.at(1));
    // The values were worked out from two measured crosses, not entered as such, hence the
    // tolerances.
    EXPECT_NEAR(saved.OffsetX, 1.5, 0.1);
    EXPECT_NEAR(saved.OffsetY, -2.0, 0.1);
    EXPECT_NEAR(saved.ScaleX, 1.01, 0.002);
    EXPECT_NEAR(saved.ScaleY, 0.99, 0.002);

    TfrmPrintCalibration dlg(nullptr, printers, ini);
    dlg.cbPrinter->setCurrentIndex(1);
    EXPECT_TRUE(dlg.lbCurrent->text().contains(QStringLiteral("横向偏移 1.5 毫米"))) << dlg.lbCurrent->text().toStdString();
    // A slip of the ruler: refused, the stored calibration stays.
    enter(dlg, 1, 3, TPrintCalibration{0, 0, 1.2, 1});
    dlg.btnOK()->click();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    ASSERT_EQ(errors.size(), 1);
    // The 1.2 entered as the scale across is outside the range that the message names.
    EXPECT_TRUE(errors.first().contains(QStringLiteral("0.9～1.1"))) << errors.first().toStdString();
    EXPECT_NEAR(store.Get(printers.at(1)).OffsetX, 1.5, 0.1);

    // Clearing takes effect at once, without btnOK.
    dlg.btnClear->click();
    EXPECT_FALSE(store.Has(printers.at(1)));
    EXPECT_EQ(dlg.lbCurrent->text(), QStringLiteral("当前校准：无"));
    SetMsgBoxHandler({});
}

// Moves and scales every mark, so that the printer's own error brings each
// back to its place.
TEST(ReportCalibration, PrintedPositionsAreCorrected)
{
    TTemplateData t = blankTemplate();
    // Two fields far apart, so that a wrong scale shows as well as a wrong
    // offset.
    labelOf(t, QStringLiteral("lbR_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Name")).TextRect = QRect(60, 70, 200, 30);
    labelOf(t, QStringLiteral("lbR_Addr")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Addr")).TextRect = QRect(380, 650, 150, 30);
    TykDataSet buf;
    // The fields are defined before the data set is created. The one row posted below gives the
    // one page that is painted.
    DefinePrintBufferFields(buf);
    buf.CreateDataSet();
    buf.Append();
    buf.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("张三"));
    buf.SetFieldValue(QStringLiteral("RecvAddr"), QStringLiteral("西湖区"));
    buf.Post();
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());

    const double pxPerMM = 10;
    // Paints page 0 with the given calibration; an empty one leaves the positions as designed and
    // serves as the reference.
    auto render = [&](const TPrintCalibration &c) {
        QImage img = whitePage(r.PageSizeMM(0), pxPerMM * 25.4);
        QPainter p(&img);
        r.PaintPage(p, 0, QRectF(0, 0, img.width(), img.height()), false, c);
        return img;
    };
    const QImage plain = render({});
    // In image pixels, wide enough for each field both before and after correction. Design pixels
    // are 96 to the inch, so the address at 380, 650 starts near 380 / 96 * 254 = 1005 and 1720,
    // well inside its area.
    const QRect nameArea(0, 0, 800, 400), addrArea(850, 1550, 600, 500);
    auto at = [&](const QImage &img, const QRect &area) { return QPointF(inkBox(img, area).topLeft()) / pxPerMM; };
    const QPointF name = at(plain, nameArea), addr = at(plain, addrArea);
    ASSERT_GT(name.x(), 0);
    ASSERT_GT(addr.x(), 0);

    const TPrintCalibration printer{2.5, -1.5, 1.03, 0.97};
    const QImage corrected = render(printer);
    for (const auto &[what, area, want] : {std::tuple{"name", nameArea, name}, std::tuple{"address", addrArea, addr}}) {
        SCOPED_TRACE(what);
        const QPointF drawn = at(corrected, area);
        const QPointF landed = printer.Landed(drawn);
        // 0.2 mm is two pixels here; the ink's edge can be read only to whole pixels.
        EXPECT_NEAR(landed.x(), want.x(), 0.2);
        EXPECT_NEAR(landed.y(), want.y(), 0.2);
    }
}

// The data ID as a barcode must scan back to the data ID; a template
// without the switch (an older one) prints the number as text.
TEST(ReportBarcode, DataIdScansAt300DpiAndOlderTemplatesPrintText)
{
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    TTemplateData t = blankTemplate();
    TTemplateLabel &id = labelOf(t, QStringLiteral("lbDataID"));
    id.Visible = true;
    id.TextRect = QRect(60, 60, 260, 70); // about 69 × 18.5 mm
    id.Font.Size = 9;
    labelOf(t, QStringLiteral("lbR_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Name")).TextRect = QRect(60, 160, 200, 30);

    TykDataSet buf;
    DefinePrintBufferFields(buf);
    buf.CreateDataSet();
    // From one digit to the ten that a 32-bit int can have, all of which must fit the same box.
    const int ids[] = {7, 204518, 1234567890};
    for (int n : ids) {
        buf.Append();
        buf.SetFieldValue(QStringLiteral("CustAddrID"), n);
        buf.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("收件人%1").arg(n));
        buf.Post();
    }

    for (const bool barcode : {true, false}) {
        SCOPED_TRACE(barcode ? "barcode" : "text");
        // Only this switch differs between the two rounds, so it alone decides whether zbarimg
        // finds a symbol.
        t.DataIDBarcode = barcode;
        TykReport r;
        TReportBuilder b(&r, &buf);
        b.Clear();
        b.BuildReport(t.Save());
        ASSERT_EQ(r.PageCount(), 3);
        for (int page = 0; page < 3; ++page) {
            QImage img = whitePage(r.PageSizeMM(page), 300);
            {
                QPainter p(&img);
                r.PaintPage(p, page, QRectF(0, 0, img.width(), img.height()), false);
            }
            // The round and the page are both in the name (waybill-1-0.png for the first barcode),
            // so no picture replaces another.
            const QString png = TestHomeDir() + QStringLiteral("/waybill-%1-%2.png").arg(barcode).arg(page);
            ASSERT_TRUE(img.save(png));
            EXPECT_EQ(zbar(png), barcode ? QString::number(ids[page]) : QString());
            // The box in device pixels (design pixels at 96 dpi, the
            // margins taken off and put back on by the builder).
            const QRect box(qRound(60 * 300 / 96.0), qRound(60 * 300 / 96.0), qRound(260 * 300 / 96.0),
                            qRound(70 * 300 / 96.0));
            // Grown by ten pixels on each side, so that ink just outside the box is measured as
            // well.
            const QRect ink = inkBox(img, box.adjusted(-10, -10, 10, 10));
            ASSERT_FALSE(ink.isNull());
            // The box is 219 pixels high (70 * 300 / 96): the barcode must be taller than 164 of
            // them, the line of text lower than 109.
            if (barcode)
                EXPECT_GT(ink.height(), box.height() * 3 / 4); // bars and digits fill the box
            else
                EXPECT_LT(ink.height(), box.height() / 2); // one line of text
        }
    }
}

TEST(ReportBarcode, OnlyLatinTextEncodes)
{
    // An empty list of bars is how the encoder refuses a text, be it empty or beyond its
    // characters.
    EXPECT_FALSE(EncodeCode128(QStringLiteral("204518")).Bars.isEmpty());
    EXPECT_TRUE(EncodeCode128(QString()).Bars.isEmpty());
    EXPECT_TRUE(EncodeCode128(QStringLiteral("数据")).Bars.isEmpty());
    // 20 modules of quiet zone around a symbol that starts and ends with a bar.
    const TCode128 c = EncodeCode128(QStringLiteral("12"));
    ASSERT_FALSE(c.Bars.isEmpty());
    // Each bar is a pair of start and width in modules. The first starts at 10 and the last ends
    // 10 before the total, which makes the 20.
    EXPECT_DOUBLE_EQ(c.Bars.first().first, 10);
    EXPECT_DOUBLE_EQ(c.Bars.last().first + c.Bars.last().second, c.Modules - 10);
}
