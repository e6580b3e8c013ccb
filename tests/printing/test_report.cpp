#include "printing/TrueTypeSubset.h"
#include "printing/ReportBuilder.h"
#include "printing/ykReport.h"
#include "tests/TestSupport.h"
#include "tests/printing/PrintFixture.h"

#include <QBuffer>
#include <QDate>
#include <QRegularExpression>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRawFont>
#include <QStandardPaths>
#include <QtMath>
#include <gtest/gtest.h>

namespace {

// The print buffer with n rows of distinct recipients.
void fillBuffer(TykDataSet &ds, int n)
{
    if (!ds.Active()) {
        DefinePrintBufferFields(ds);
        ds.CreateDataSet();
    }
    ds.EmptyDataSet();
    for (int i = 0; i < n; ++i) {
        ds.Append();
        ds.SetFieldValue(QStringLiteral("CustAddrID"), i + 1);
        ds.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("收件人%1").arg(i + 1));
        ds.SetFieldValue(QStringLiteral("RecvAddr"), QStringLiteral("浙江省杭州市西湖区文三路%1号").arg(i + 1));
        ds.Post();
    }
}

// Renders one page at 10 pixels per millimetre.
QImage renderPage(const TykReport &r, int page, bool screen)
{
    const QSizeF mm = r.PageSizeMM(page);
    QImage img(qRound(mm.width() * 10), qRound(mm.height() * 10), QImage::Format_RGB32);
    img.setDotsPerMeterX(10000);
    img.setDotsPerMeterY(10000);
    img.fill(Qt::white);
    QPainter p(&img);
    r.PaintPage(p, page, QRectF(0, 0, img.width(), img.height()), screen);
    return img;
}

} // namespace

TEST(ReportBuilder, LabelAtMarginCornerOffsetsAndLandscape)
{
    TTemplateData t = blankTemplate();
    TTemplateLabel &check = labelOf(t, QStringLiteral("lbCheck"));
    check.Visible = true;
    check.TextRect = QRect(19, 30, 60, 30);
    check.Font.Size = 20;
    check.Font.Bold = true;

    TykDataSet buf;
    fillBuffer(buf, 1);
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());
    ASSERT_EQ(r.Pages().size(), 1);
    const TykReportPage &pg = r.Pages().first();
    EXPECT_DOUBLE_EQ(pg.PaperWidth, 147.9);  // 559 px
    EXPECT_DOUBLE_EQ(pg.LeftMargin, 5);
    EXPECT_DOUBLE_EQ(pg.TopMargin, 8);
    ASSERT_EQ(pg.Band.Objects.size(), 1);
    EXPECT_EQ(pg.Band.Objects.first().Bounds.topLeft(), QPointF(0, 0));
    EXPECT_TRUE(pg.Band.Objects.first().Bold);
    EXPECT_EQ(pg.Band.Bounds, QRectF(0, 0, 559 - 38 - 2, 794 - 60 - 2));

    // The tick lands just inside the 5 mm × 8 mm corner (10 px per mm here).
    const QRect ink = inkBox(renderPage(r, 0, false));
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.left(), 50);
    EXPECT_LT(ink.left(), 50 + 40);
    EXPECT_GE(ink.top(), 80);
    EXPECT_LT(ink.top(), 80 + 60);

    // Offsets round to whole millimetres, halves to even.
    t.XOffset = 25;
    t.YOffset = -15;
    t.Landscape = true;
    b.Clear();
    b.BuildReport(t.Save());
    EXPECT_DOUBLE_EQ(r.PrintOffsetLeft, 2);
    EXPECT_DOUBLE_EQ(r.PrintOffsetTop, -2);
    EXPECT_DOUBLE_EQ(r.Pages().first().PaperWidth, 210.1);  // 794 px
    EXPECT_DOUBLE_EQ(r.Pages().first().PaperHeight, 147.9);
    const QRect moved = inkBox(renderPage(r, 0, false));
    EXPECT_EQ(moved.top(), ink.top() - 20);
    EXPECT_EQ(moved.left(), ink.left() + 20);
}

TEST(ReportBuilder, CharacterSpacingIsInDesignPixelsOnEveryDevice)
{
    TTemplateData t = blankTemplate();
    TTemplateLabel &zip = labelOf(t, QStringLiteral("lbR_Postcode"));
    zip.Visible = true;
    zip.TextRect = QRect(100, 100, 140, 24);
    zip.CharSpacing = 13;
    zip.Font = TTemplateFont{QStringLiteral("WenQuanYi Zen Hei"), 12, false, true, false};
    TykDataSet buf;
    fillBuffer(buf, 1);
    buf.Edit();
    buf.SetFieldValue(QStringLiteral("RecvZip"), QStringLiteral("123456"));
    buf.Post();
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());
    // Six digits of about 9 pixels with 13 pixels between them: about 120
    // design pixels, 32 mm, 320 pixels at 10 per mm; all on one line.
    const QRect ink = inkBox(renderPage(r, 0, false));
    EXPECT_GT(ink.width(), 260);
    EXPECT_LT(ink.width(), 380);
    EXPECT_LT(ink.height(), 60);
}

// The same spacing in millimetres on devices of different resolution: a
// 96 dpi image (the design resolution), a 300 dpi image and a 600 dpi one.
TEST(ReportBuilder, CharacterSpacingIsTheSameOnDevicesOfAnyResolution)
{
    TTemplateData t = blankTemplate();
    TTemplateLabel &zip = labelOf(t, QStringLiteral("lbR_Postcode"));
    zip.Visible = true;
    zip.TextRect = QRect(40, 60, 400, 40);
    zip.CharSpacing = 30;
    zip.Font = TTemplateFont{QStringLiteral("WenQuanYi Zen Hei"), 12, false, false, false};
    TykDataSet buf;
    fillBuffer(buf, 1);
    buf.Edit();
    buf.SetFieldValue(QStringLiteral("RecvZip"), QStringLiteral("1111"));
    buf.Post();
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());

    // Left edge of the first and of the last digit in millimetres.
    auto digitEdgesMM = [&](int dpi) {
        const QSizeF mm = r.PageSizeMM(0);
        const double perMM = dpi / 25.4;
        QImage img(qRound(mm.width() * perMM), qRound(mm.height() * perMM), QImage::Format_RGB32);
        img.setDotsPerMeterX(qRound(dpi / 0.0254));
        img.setDotsPerMeterY(qRound(dpi / 0.0254));
        img.fill(Qt::white);
        {
            QPainter p(&img);
            r.PaintPage(p, 0, QRectF(0, 0, img.width(), img.height()), false);
        }
        QList<int> starts;
        bool inInk = false;
        for (int x = 0; x < img.width(); ++x) {
            bool ink = false;
            for (int y = 0; y < img.height() && !ink; ++y)
                ink = qGray(img.pixel(x, y)) < 128;
            if (ink && !inInk)
                starts << x;
            inInk = ink;
        }
        EXPECT_EQ(starts.size(), 4) << dpi << " dpi";
        return starts.size() < 2 ? std::pair(0.0, 0.0) : std::pair(starts.first() / perMM, starts.last() / perMM);
    };
    const auto at96 = digitEdgesMM(96);
    const auto at300 = digitEdgesMM(300);
    const auto at600 = digitEdgesMM(600);
    // Three steps of a digit (about 8 px) plus 30 px: about 100 design
    // pixels, 27 mm; a device pixel of slack at 96 dpi.
    const double span96 = at96.second - at96.first;
    EXPECT_GT(span96, 24.0);
    EXPECT_LT(span96, 32.0);
    EXPECT_NEAR(at300.second - at300.first, span96, 0.3);
    EXPECT_NEAR(at600.second - at600.first, span96, 0.3);
    EXPECT_NEAR(at300.first, at96.first, 0.3);
}

TEST(ReportBuilder, PagesPerRowBlankPagesAndGrownHeight)
{
    TTemplateData t = blankTemplate();
    TykDataSet buf;
    fillBuffer(buf, 50);
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());
    EXPECT_EQ(r.PageCount(), 50);
    EXPECT_TRUE(r.Pages().first().Band.Objects.isEmpty());
    EXPECT_TRUE(inkBox(renderPage(r, 7, false)).isNull());

    TTemplateLabel &addr = labelOf(t, QStringLiteral("lbR_Addr"));
    addr.Visible = true;
    addr.TextRect = QRect(60, 100, 20, 10); // narrower than its expression
    b.Clear();
    b.BuildReport(t.Save());
    ASSERT_EQ(r.Pages().first().Band.Objects.size(), 1);
    EXPECT_GT(r.Pages().first().Band.Objects.first().Bounds.height(), 10);
    EXPECT_EQ(r.ObjectText(r.Pages().first().Band.Objects.first(), 41),
              QStringLiteral("浙江省杭州市西湖区文三路42号"));

    fillBuffer(buf, 0);
    EXPECT_EQ(r.PageCount(), 0);
}

TEST(ReportBuilder, VariablesAreLiteralsAndQuotesPrintUnchanged)
{
    TTemplateData t = blankTemplate();
    labelOf(t, QStringLiteral("lbS_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbD_Month")).Visible = true;
    labelOf(t, QStringLiteral("lbDate")).Visible = true;
    TykDataSet buf;
    fillBuffer(buf, 1);
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    TSenderVars v;
    v.SendName = QStringLiteral("O'Brien [x] 王");
    AddReportVars(b, v, QDate(2026, 3, 7));
    b.BuildReport(t.Save());
    EXPECT_EQ(r.Variables().value(QStringLiteral("Var_SendName")), QStringLiteral("'O''Brien [x] 王'"));
    QStringList texts;
    for (const TykTextObject &o : r.Pages().first().Band.Objects)
        texts << r.ObjectText(o, 0);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("O'Brien [x] 王"), QStringLiteral("2026-03-07"), QStringLiteral("3")}));
}

TEST(ReportBuilder, BackgroundOnScreenOnlyAndPdfOutput)
{
    // A dark picture covering the top left of the form.
    QImage pic(200, 150, QImage::Format_RGB32);
    pic.fill(QColor(40, 40, 40));
    QByteArray png;
    QBuffer io(&png);
    io.open(QIODevice::WriteOnly);
    pic.save(&io, "PNG");

    TTemplateData t = blankTemplate();
    t.ShowBackPicture = true;
    t.BackFileExt = QStringLiteral(".png");
    t.Background = png;
    TTemplateLabel &name = labelOf(t, QStringLiteral("lbR_Name"));
    name.Visible = true;
    name.TextRect = QRect(300, 400, 200, 30);
    labelOf(t, QStringLiteral("lbS_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbS_Name")).TextRect = QRect(300, 500, 200, 30);

    TykDataSet buf;
    fillBuffer(buf, 3);
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    TSenderVars v;
    v.SendName = QStringLiteral("寄件人O'Neil");
    AddReportVars(b, v, QDate::currentDate());
    b.BuildReport(t.Save());
    EXPECT_TRUE(r.Pages().first().BackgroundShown);
    EXPECT_FALSE(r.Pages().first().BackgroundPrinted);
    const QRect picArea(10, 10, 300, 200);
    EXPECT_FALSE(inkBox(renderPage(r, 0, true), picArea).isNull());
    EXPECT_TRUE(inkBox(renderPage(r, 0, false), picArea).isNull());

    const QString pdf = TestHomeDir() + QStringLiteral("/out.pdf");
    QString err;
    ASSERT_TRUE(r.ExportPdf(pdf, &err)) << err.toStdString();
    EXPECT_TRUE(runTool(QStringLiteral("pdfinfo"), {pdf}).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\b"))));
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("收件人%1").arg(i))) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("寄件人O'Neil")), 3);

    // The PDF has no background: its top left stays white.
    const QString png1 = TestHomeDir() + QStringLiteral("/page");
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("254"),
                                         QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                         QStringLiteral("1"), pdf, png1});
    QImage page(png1 + QStringLiteral("-1.png"));
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(inkBox(page, picArea).isNull());
    EXPECT_FALSE(inkBox(page).isNull());
}

namespace {

// The same report drawn page by page into Qt's PDF writer, as a reference
// for ExportPdf, which writes with a writer of our own.
bool exportPageByPage(const TykReport &r, const QString &fileName)
{
    QPdfWriter pdf(fileName);
    pdf.setCreator(QStringLiteral("Brivane"));
    pdf.setResolution(300);
    const QSizeF mm = r.PageSizeMM(0);
    pdf.setPageLayout(QPageLayout(QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                                  QPageLayout::Portrait, QMarginsF()));
    QPainter p;
    if (!p.begin(&pdf))
        return false;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    for (int i = 0; i < r.PageCount(); ++i) {
        if (i > 0)
            pdf.newPage();
        r.PaintPage(p, i, QRectF(0, 0, pdf.width(), pdf.height()), false);
    }
    return p.end();
}

} // namespace

TEST(ReportPdf, ManyPagesKeepTheirOrderTextAndSize)
{
    TTemplateData t = blankTemplate();
    labelOf(t, QStringLiteral("lbR_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Name")).TextRect = QRect(60, 60, 200, 24);
    labelOf(t, QStringLiteral("lbR_Addr")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Addr")).TextRect = QRect(60, 120, 300, 60);
    labelOf(t, QStringLiteral("lbS_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbS_Name")).TextRect = QRect(60, 300, 200, 24);

    constexpr int kPages = 200;
    TykDataSet buf;
    fillBuffer(buf, kPages);
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    TSenderVars v;
    v.SendName = QStringLiteral("寄件人王小明");
    AddReportVars(b, v, QDate::currentDate());
    b.BuildReport(t.Save());
    ASSERT_EQ(r.PageCount(), kPages);

    const QString ours = TestHomeDir() + QStringLiteral("/ours.pdf");
    const QString reference = TestHomeDir() + QStringLiteral("/reference.pdf");
    QString err;
    ASSERT_TRUE(r.ExportPdf(ours, &err)) << err.toStdString();
    ASSERT_TRUE(exportPageByPage(r, reference));

    // Page by page the same text, each page its own recipient.
    const QString text = runTool(QStringLiteral("pdftotext"), {ours, QStringLiteral("-")});
    EXPECT_EQ(text, runTool(QStringLiteral("pdftotext"), {reference, QStringLiteral("-")}));
    const QStringList pages = text.split(QLatin1Char('\f'));
    ASSERT_GE(pages.size(), kPages);
    for (int i = 0; i < kPages; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(pages[i].contains(QRegularExpression(QStringLiteral("收件人%1\\b").arg(i + 1))));
        EXPECT_TRUE(pages[i].contains(QStringLiteral("文三路%1号").arg(i + 1)));
        EXPECT_TRUE(pages[i].contains(QStringLiteral("寄件人王小明")));
    }
    // No larger than Qt's.
    EXPECT_LE(QFile(ours).size(), QFile(reference).size());

    if (QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty())
        GTEST_SKIP() << "qpdf is not installed: the PDF's structure is not checked";
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), ours});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

TEST(ReportPdf, OnlyTextReachingOutOfItsBoxIsClipped)
{
    // The address box is one line high and narrow: its long address, which
    // cannot break, is cut at the box; the name fits and is not cut.
    TTemplateData t = blankTemplate();
    labelOf(t, QStringLiteral("lbR_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Name")).TextRect = QRect(60, 60, 200, 24);
    TTemplateLabel &addr = labelOf(t, QStringLiteral("lbR_Addr"));
    addr.Visible = true;
    addr.TextRect = QRect(60, 200, 80, 20);

    TykDataSet buf;
    DefinePrintBufferFields(buf);
    buf.CreateDataSet();
    buf.Append();
    buf.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("收件人"));
    buf.SetFieldValue(QStringLiteral("RecvAddr"), QStringLiteral("MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM"));
    buf.Post();
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());
    ASSERT_EQ(r.Pages().first().Band.Objects.at(1).Name, QStringLiteral("lbR_Addr"));
    const QRectF box = r.Pages().first().Band.Objects.at(1).Bounds;

    const QImage page = renderPage(r, 0, false);
    // Design pixels to the image's 10 pixels per millimetre, through the
    // page's margins and offsets.
    const TykReportPage &pg = r.Pages().first();
    const double k = 25.4 / 96.0 * 10;
    const QRectF onPage((pg.LeftMargin + r.PrintOffsetLeft) * 10 + (pg.Band.Bounds.left() + box.left()) * k,
                        (pg.TopMargin + r.PrintOffsetTop) * 10 + (pg.Band.Bounds.top() + box.top()) * k,
                        box.width() * k, box.height() * k);
    const QRect row(0, qRound(onPage.top()), page.width(), qRound(onPage.height()));
    const QRect ink = inkBox(page, row);
    ASSERT_FALSE(ink.isNull());
    EXPECT_LE(ink.right(), qCeil(onPage.right()) + 1);
    EXPECT_GE(ink.left(), qFloor(onPage.left()) - 1);
}

namespace {

// Page `page` of a PDF as a greyscale picture at `dpi`.
QImage pdfPage(const QString &pdf, int page, int dpi)
{
    const QString stem = pdf + QStringLiteral(".page");
    runTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-png"), QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi),
             QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page),
             QStringLiteral("-singlefile"), pdf, stem});
    return QImage(stem + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

} // namespace

// Our PDF writer against Qt's painting of the same pages: every kind of
// text a template can ask for lands where Qt puts it and reads the same.
TEST(ReportPdf, OurWriterDrawsWhatQtDrawsAndReadsTheSame)
{
    TTemplateData t = blankTemplate();
    const auto show = [&t](const char *name, const QRect &box, const TTemplateFont &font, int spacing = 0) {
        TTemplateLabel &l = labelOf(t, QString::fromLatin1(name));
        l.Visible = true;
        l.TextRect = box;
        l.Font = font;
        l.CharSpacing = spacing;
    };
    const QString zenHei = QStringLiteral("WenQuanYi Zen Hei");
    // Bold that the face has not got, spread characters, a wrapped address
    // in made-up italics and underlined, a face with a real bold, a text
    // cut at its box, and the data ID as a barcode.
    show("lbR_Name", QRect(60, 40, 300, 30), {zenHei, 16, false, true, false}, 3);
    show("lbR_Addr", QRect(60, 90, 220, 90), {zenHei, 11, true, false, true});
    show("lbR_Mobile", QRect(60, 200, 300, 24), {QStringLiteral("DejaVu Sans"), 12, false, true, false});
    show("lbR_Tel", QRect(60, 240, 60, 20), {zenHei, 10, false, false, false});
    show("lbDataID", QRect(60, 280, 260, 70), {zenHei, 9, false, false, false});
    t.DataIDBarcode = true;

    TykDataSet buf;
    DefinePrintBufferFields(buf);
    buf.CreateDataSet();
    for (int i = 1; i <= 2; ++i) {
        buf.Append();
        buf.SetFieldValue(QStringLiteral("CustAddrID"), 204500 + i);
        buf.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("欧阳收件人%1").arg(i));
        buf.SetFieldValue(QStringLiteral("RecvAddr"),
                          QStringLiteral("浙江省杭州市西湖区文三路%1号 Block B, Room 1203（请放门卫）").arg(i * 77));
        buf.SetFieldValue(QStringLiteral("RecvMobile"), QStringLiteral("Tel 1380013800%1 Müller é").arg(i));
        buf.SetFieldValue(QStringLiteral("RecvTel"), QStringLiteral("0571-8888888800000000%1").arg(i));
        buf.Post();
    }
    TykReport r;
    TReportBuilder b(&r, &buf);
    b.Clear();
    b.BuildReport(t.Save());
    ASSERT_EQ(r.PageCount(), 2);

    const QString ours = TestHomeDir() + QStringLiteral("/ours.pdf");
    const QString qts = TestHomeDir() + QStringLiteral("/qts.pdf");
    QString err;
    ASSERT_TRUE(r.ExportPdf(ours, &err)) << err.toStdString();
    ASSERT_TRUE(exportPageByPage(r, qts));

    EXPECT_EQ(runTool(QStringLiteral("pdftotext"), {ours, QStringLiteral("-")}),
              runTool(QStringLiteral("pdftotext"), {qts, QStringLiteral("-")}));
    // Every font a subset, embedded, with its way back to Unicode.
    const QStringList fonts = runTool(QStringLiteral("pdffonts"), {ours}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(fonts.size(), 4) << fonts.join(QLatin1Char('\n')).toStdString();
    for (const QString &line : fonts.mid(2))
        EXPECT_TRUE(line.contains(QRegularExpression(QStringLiteral("CID TrueType\\s+Identity-H\\s+yes\\s+yes\\s+yes"))))
            << line.toStdString();

    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE(page);
        const QImage a = pdfPage(ours, page, 150), q = pdfPage(qts, page, 150);
        ASSERT_FALSE(a.isNull());
        // Qt rounds the paper to whole points; ours keeps its millimetres.
        ASSERT_LE(std::abs(a.width() - q.width()) + std::abs(a.height() - q.height()), 2);
        // The same ink in every patch of about 3 mm: a glyph that moved,
        // lost its made-up bold or slant, or its underline, shows there.
        // Qt stretches the page by its paper rounded to whole points, so
        // edges move by a fraction of a pixel.
        constexpr int kCell = 16;
        const int cols = std::min(a.width(), q.width()) / kCell, rows = std::min(a.height(), q.height()) / kCell;
        qint64 total = 0, off = 0;
        for (int cy = 0; cy < rows; ++cy)
            for (int cx = 0; cx < cols; ++cx) {
                qint64 inkA = 0, inkQ = 0;
                for (int y = cy * kCell; y < (cy + 1) * kCell; ++y) {
                    const uchar *pa = a.constScanLine(y), *pq = q.constScanLine(y);
                    for (int x = cx * kCell; x < (cx + 1) * kCell; ++x) {
                        inkA += 255 - pa[x];
                        inkQ += 255 - pq[x];
                    }
                }
                total += inkQ;
                off += std::abs(inkA - inkQ);
                EXPECT_LE(std::abs(inkA - inkQ), std::max<qint64>(inkQ / 4, 255 * 12)) << "patch " << cx << ", " << cy;
            }
        EXPECT_GT(total, 255 * 5000);
        EXPECT_LT(off, total / 20) << "of " << total;
        const QRect inkA = inkBox(a), inkQ = inkBox(q);
        EXPECT_LE((inkA.topLeft() - inkQ.topLeft()).manhattanLength(), 1);
        EXPECT_LE((inkA.bottomRight() - inkQ.bottomRight()).manhattanLength(), 1);
    }

    // The scan is the point of the test: without the reader it is skipped
    // and says so, never passed.
    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty())
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed: the barcode cannot be read back";
    const QString stem = TestHomeDir() + QStringLiteral("/ours-300");
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("300"),
                                         QStringLiteral("-singlefile"), ours, stem});
    EXPECT_EQ(runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), stem + ".png"}).trimmed(),
              QStringLiteral("204501"));
}

// A subset holds the asked glyphs, and the parts of composite ones, with
// their outlines and advances, whether the face comes from its file or from
// the tables Qt hands out.
TEST(TrueTypeSubset, KeepsOutlinesAdvancesAndCompositePartsRenumbered)
{
    const QString file = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    if (!QFile::exists(file))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    const QRawFont raw(file, 40);
    ASSERT_TRUE(raw.isValid());
    // Accented letters are composites of a base letter and an accent in
    // this face.
    const QString text = QStringLiteral("AéÄ中ß");
    const QList<quint32> asked = raw.glyphIndexesForString(text);
    const std::vector<quint32> glyphs(asked.begin(), asked.end());

    TTrueTypeFace fromFile, fromQt;
    ASSERT_TRUE(fromFile.OpenFile(file, 0, raw.fontTable("head")));
    EXPECT_FALSE(TTrueTypeFace().OpenFile(file, 0, QByteArray("not this face")));
    fromQt.OpenRaw(raw);
    std::vector<quint16> numbers, numbersQt;
    const QByteArray program = fromFile.Subset(glyphs, numbers);
    ASSERT_FALSE(program.isEmpty());
    EXPECT_EQ(fromQt.Subset(glyphs, numbersQt), program);
    EXPECT_EQ(numbersQt, numbers);

    QRawFont subset(program, 40);
    ASSERT_TRUE(subset.isValid());
    const int kept = int(std::count_if(numbers.begin(), numbers.end(), [](quint16 n) { return n != 0; })) + 1;
    EXPECT_GT(kept, int(glyphs.size())); // the accents came along
    EXPECT_LT(kept, 20);
    for (quint32 g : glyphs) {
        SCOPED_TRACE(g);
        ASSERT_LT(g, numbers.size());
        const quint32 n = numbers[g];
        if (g == 0)
            continue; // a character the face has not got (中)
        ASSERT_NE(n, 0u);
        EXPECT_EQ(subset.pathForGlyph(n).boundingRect(), raw.pathForGlyph(g).boundingRect());
        EXPECT_EQ(subset.advancesForGlyphIndexes(QList<quint32>{n}), raw.advancesForGlyphIndexes(QList<quint32>{g}));
    }
}
