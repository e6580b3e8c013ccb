// The waybill templates built into the shipped database: which there are and
// in what order, where their fields lie, and one waybill printed on each
// through the windowless print with the longest values a seller really has,
// read back from the PDF (poppler's text with its boxes, the page as a
// picture, the barcode through zbar).

#include "data/Entities.h"
#include "data/dmMain.h"
#include "printing/PrintRequest.h"
#include "settings/U_Param.h"
#include "templates/LabelTable.h"
#include "templates/TemplateData.h"
#include "templates/TemplateUnits.h"
#include "tests/TestSupport.h"
#include "tests/printing/PrintFixture.h"
#include "util/MsgBox.h"

#include <QDate>
#include <QDir>
#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Shipped {
    const char *name;
    double widthMM, heightMM;
    bool barcode; // the data ID prints as a barcode as shipped
};

const Shipped kShipped[] = {
    {"通用快递单 230×127", 230, 127, false},
    {"通用快递单 216×140", 216, 140, false},
    {"热敏标签 100×150", 100, 150, true},
    {"热敏标签 76×130", 76, 130, true},
};

struct Word {
    QString text;
    QRectF box; // points from the page's top-left corner
};

// The words of page 1 with their boxes, as pdftotext -bbox reports them.
QList<Word> pdfWords(const QString &pdf)
{
    const QString html = runTool(QStringLiteral("pdftotext"),
                                 {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
                                  QStringLiteral("-l"), QStringLiteral("1"), pdf, QStringLiteral("-")});
    static const QRegularExpression word(QStringLiteral(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    QList<Word> words;
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.append({m.captured(5), QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()))});
    }
    return words;
}

// Design pixels (96 per inch) in PDF points (72 per inch).
QRectF points(const QRect &designPixels)
{
    return QRectF(designPixels.x() * 0.75, designPixels.y() * 0.75, designPixels.width() * 0.75,
                  designPixels.height() * 0.75);
}

// The longest vertical run of dark pixels in an area: the height of the
// bars of a barcode there (its digits are far shorter).
int tallestRun(const QImage &img, const QRect &area)
{
    const QRect a = area.intersected(img.rect());
    int best = 0;
    for (int x = a.left(); x <= a.right(); ++x) {
        int run = 0;
        for (int y = a.top(); y <= a.bottom(); ++y) {
            run = qGray(img.pixel(x, y)) < 128 ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

// Measures at the design resolution, as the report engine lays texts out.
const QImage designDevice = [] {
    QImage i(1, 1, QImage::Format_RGB32);
    i.setDotsPerMeterX(qRound(96 / 0.0254));
    i.setDotsPerMeterY(qRound(96 / 0.0254));
    return i;
}();

QList<int> builtInIds()
{
    TxA_Report r;
    TykQuery q;
    QList<int> ids;
    if (r.OpenQuery(q, QStringLiteral("ReportID"), QStringLiteral("ASort"), {}, QStringLiteral("RptType = 1")))
        for (int i = 0; i < q.RecordCount(); ++i)
            ids << q.Value(i, 0).toInt();
    return ids;
}

} // namespace

class BuiltInTemplates : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
    }
    void TearDown() override
    {
        dm.reset();
        SetMsgBoxHandler({});
    }

    std::unique_ptr<TdmMain> dm;
    QStringList boxes;
};

// Kind 1 in menu order, after the blank master template; each on its paper
// with every field on it, the printed ones inside the printable area and
// none over another.
TEST_F(BuiltInTemplates, ShippedInMenuOrderWithEveryFieldOnThePaper)
{
    TxA_Report all;
    TykQuery q;
    ASSERT_TRUE(all.OpenQuery(q, QStringLiteral("ReportID, RptType, RptName, ASort"), QStringLiteral("ASort"), {},
                              QString()));
    ASSERT_EQ(q.RecordCount(), 1 + int(std::size(kShipped)));
    EXPECT_EQ(q.Value(0, 1).toInt(), 10);
    for (int i = 1; i < q.RecordCount(); ++i) {
        const Shipped &s = kShipped[i - 1];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(q.Value(i, 1).toInt(), 1);
        EXPECT_EQ(q.Value(i, 2).toString(), QString::fromUtf8(s.name));
        EXPECT_GT(q.Value(i, 3).toInt(), q.Value(i - 1, 3).toInt());

        TxA_Report r;
        ASSERT_TRUE(r.GetObject(q.Value(i, 0).toInt()));
        QByteArray content;
        ASSERT_TRUE(r.BlobRead(QStringLiteral("Content"), content));
        const TTemplateData t = TTemplateData::Load(content);
        EXPECT_NEAR(PixelsToMM(t.PageWidth), s.widthMM, 0.2);
        EXPECT_NEAR(PixelsToMM(t.PageHeight), s.heightMM, 0.2);
        EXPECT_FALSE(t.Landscape);
        EXPECT_EQ(t.DataIDBarcode, s.barcode);
        // The background: our own drawing, the paper panel's outer size.
        ASSERT_TRUE(t.HasBackground());
        EXPECT_TRUE(t.ShowBackPicture);
        const QImage background = QImage::fromData(t.Background);
        ASSERT_FALSE(background.isNull());
        EXPECT_EQ(background.size(), QSize(t.PageWidth + 2, t.PageHeight + 2));

        const QRect paper(0, 0, t.PageWidth, t.PageHeight);
        const QRect printable(MarginPixelsH(), MarginPixelsV(), t.PageWidth - 2 * MarginPixelsH(),
                              t.PageHeight - 2 * MarginPixelsV());
        ASSERT_EQ(t.Labels.size(), DesignLabelOrder().size());
        QList<const TTemplateLabel *> shown;
        for (const TTemplateLabel &l : t.Labels) {
            SCOPED_TRACE(l.Name.toStdString());
            EXPECT_TRUE(paper.contains(l.TextRect));
            EXPECT_FALSE(l.Font.Name.isEmpty());
            EXPECT_GE(l.Font.Size, 8);
            if (!l.Visible)
                continue;
            EXPECT_TRUE(printable.contains(l.TextRect));
            for (const TTemplateLabel *other : shown)
                EXPECT_FALSE(l.TextRect.intersects(other->TextRect)) << "over " << other->Name.toStdString();
            shown << &l;
        }
        for (const char *always : {"lbR_Name", "lbR_Mobile", "lbR_Tel", "lbR_Addr", "lbS_Name", "lbS_Mobile",
                                   "lbS_Tel", "lbS_Addr", "lbDate"})
            EXPECT_TRUE(t.Label(QString::fromLatin1(always))->Visible) << always;
        EXPECT_EQ(t.Label(QStringLiteral("lbDataID"))->Visible, s.barcode);
    }
}

// A waybill on each with the longest values of real sellers and buyers: a
// landline with its extension, a full address that wraps, a nine-digit data
// ID as a barcode (switched on where a template ships without it). Every
// value comes out whole inside its own field, nothing else is printed, the
// barcode reads back and its bars are at least 8 mm tall.
TEST_F(BuiltInTemplates, EachPrintsTheLongestValuesWholeWithAReadableBarcode)
{
    const bool haveZbar = !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
    const QString tel = QStringLiteral("0571-88886666-8001");
    TAppParam *param = AppParam();
    ASSERT_NE(param, nullptr);
    param->SetSendCorp(QStringLiteral("西子数码配件专营店"));
    param->SetSendName(QStringLiteral("诸葛晓峰"));
    param->SetSendMobile(QStringLiteral("13900002222"));
    param->SetSendTel(tel);
    param->SetSendZip(QStringLiteral("311121"));
    param->SetSendAddr(QStringLiteral("浙江省杭州市余杭区文一西路998号海创园18幢"));
    param->SetRptSignName(QStringLiteral("诸葛晓峰"));
    param->SetRptItemType(QStringLiteral("数码配件"));
    param->SetRptCustomInfo(QStringLiteral("易碎品，请轻拿轻放"));
    param->UpdateFile();

    TxA_CustAddr a;
    ASSERT_TRUE(a.ExecSQL(QStringLiteral("SET GENERATOR Gen_CustAddrID TO 123456788"))) << a.ErrMsg().toStdString();
    a.SetRecvName(QStringLiteral("欧阳晓明"));
    a.SetCorpName(QStringLiteral("杭州西子数码科技有限公司"));
    a.SetRecvMobile(QStringLiteral("13800001111"));
    a.SetRecvTel(tel);
    a.SetRecvZip(QStringLiteral("310012"));
    a.SetRecvProv(QStringLiteral("浙江省"));
    a.SetRecvCity(QStringLiteral("杭州市"));
    a.SetRecvDistrict(QStringLiteral("西湖区"));
    a.SetRecvAddr(QStringLiteral("文三路478号华星时代广场A座1201室"));
    a.SetReportID(0);
    ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
    ASSERT_EQ(a.CustAddrID(), 123456789);
    const QString address = QStringLiteral("浙江省杭州市西湖区文三路478号华星时代广场A座1201室");

    const QDate today = QDate::currentDate();
    const QHash<QString, QString> printed{
        {QStringLiteral("lbDataID"), QStringLiteral("123456789")},
        {QStringLiteral("lbR_CorpName"), a.CorpName()},
        {QStringLiteral("lbR_Name"), a.RecvName()},
        {QStringLiteral("lbR_Mobile"), a.RecvMobile()},
        {QStringLiteral("lbR_Tel"), tel},
        {QStringLiteral("lbR_Postcode"), a.RecvZip()},
        {QStringLiteral("lbR_Addr"), address},
        {QStringLiteral("lbR_Prov"), a.RecvProv()},
        {QStringLiteral("lbR_City"), a.RecvCity()},
        {QStringLiteral("lbR_District"), a.RecvDistrict()},
        {QStringLiteral("lbR_Street"), a.RecvAddr()},
        {QStringLiteral("lbS_Company"), param->SendCorp()},
        {QStringLiteral("lbS_Name"), param->SendName()},
        {QStringLiteral("lbS_Mobile"), param->SendMobile()},
        {QStringLiteral("lbS_Tel"), tel},
        {QStringLiteral("lbS_Postcode"), param->SendZip()},
        {QStringLiteral("lbS_Addr"), param->SendAddr()},
        {QStringLiteral("lbSign"), param->RptSignName()},
        {QStringLiteral("lbGoodsType"), param->RptItemType()},
        {QStringLiteral("lbUserCustom"), param->RptCustomInfo()},
        {QStringLiteral("lbDate"), today.toString(QStringLiteral("yyyy-MM-dd"))},
    };

    const QList<int> ids = builtInIds();
    ASSERT_EQ(ids.size(), int(std::size(kShipped)));
    const QString shots = QStringLiteral(BRIVANE_SHOT_DIR);
    QDir().mkpath(shots);
    for (int n = 0; n < ids.size(); ++n) {
        SCOPED_TRACE(kShipped[n].name);
        TxA_Report r;
        ASSERT_TRUE(r.GetObject(ids[n]));
        QByteArray content;
        ASSERT_TRUE(r.BlobRead(QStringLiteral("Content"), content));
        TTemplateData t = TTemplateData::Load(content);
        t.DataIDBarcode = true;
        for (TTemplateLabel &l : t.Labels) {
            if (l.Name == QLatin1String("lbDataID"))
                l.Visible = true;
        }
        ASSERT_TRUE(r.BlobWrite(QStringLiteral("Content"), t.Save())) << r.ErrMsg().toStdString();

        const QString pdf = shots + QStringLiteral("/builtin-template-%1.pdf").arg(n + 1);
        ASSERT_EQ(PrintAddressesToPdf(pdf, ids[n], {a.CustAddrID()}), QString());

        // The page as printed, at a printer's resolution.
        const QString stem = shots + QStringLiteral("/builtin-template-%1-print").arg(n + 1);
        runTool(QStringLiteral("pdftoppm"),
                {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-singlefile"),
                 pdf, stem});
        const QImage page(stem + QStringLiteral(".png"));
        ASSERT_FALSE(page.isNull());
        const double scale = 300.0 / 96.0;
        const auto onPage = [scale](const QRect &r) {
            return QRect(QPoint(qRound(r.left() * scale), qRound(r.top() * scale)),
                         QPoint(qRound((r.right() + 1) * scale) - 1, qRound((r.bottom() + 1) * scale) - 1));
        };

        // Each value whole in its own field. A text that does not fit is
        // cut off at the field's right or bottom edge, so the ink stays off
        // both; a value of one line fits the field's width and is as wide as
        // the value set in the field's face; poppler's words in the field
        // spell the value (faces written as outlines give none).
        const QList<Word> words = pdfWords(pdf);
        QImage outside = page.convertToFormat(QImage::Format_RGB32);
        QPainter blank(&outside);
        for (const TTemplateLabel &l : t.Labels) {
            if (!l.Visible || !printed.contains(l.Name))
                continue;
            SCOPED_TRACE(l.Name.toStdString());
            const QString value = printed.value(l.Name);
            const QRect area = onPage(l.TextRect);
            // Glyphs may reach a little left of their box, and smoothing
            // spreads their ink a pixel further.
            blank.fillRect(area.adjusted(-4, -3, 1, 1), Qt::white);
            const QRect ink = inkBox(page, area);
            ASSERT_FALSE(ink.isNull()) << "nothing printed";
            EXPECT_LT(ink.right(), area.right() - 1) << "cut at the right";
            EXPECT_LT(ink.bottom(), area.bottom() - 1) << "cut at the bottom";
            // Addresses wrap by design; every other value holds one line.
            const bool wraps = l.Name.endsWith(QLatin1String("_Addr")) || l.Name == QLatin1String("lbR_Street");
            if (!wraps && l.Name != QLatin1String("lbDataID")) {
                QFont f(l.Font.Name);
                f.setPointSize(l.Font.Size);
                f.setBold(l.Font.Bold);
                if (l.CharSpacing)
                    f.setLetterSpacing(QFont::AbsoluteSpacing, l.CharSpacing);
                const QFontMetricsF fm(f, &designDevice);
                // The ink of the value set whole in one line; one character
                // fewer is narrower by far more than the allowance.
                const QRectF whole = fm.tightBoundingRect(value);
                EXPECT_LE(fm.horizontalAdvance(value) - l.CharSpacing, l.TextRect.width()) << "not on one line";
                EXPECT_GE(ink.width(), (whole.width() - l.CharSpacing - 3) * scale)
                    << "narrower than " << value.toStdString();
            }
            const QRectF field = points(l.TextRect);
            QString text;
            QSet<int> lines;
            for (const Word &w : words) {
                if (!field.contains(w.box.center()))
                    continue;
                text += w.text;
                lines.insert(qRound(w.box.top()));
            }
            // The addresses' faces are written as text (TrueType), so they
            // are always read back.
            if (!text.isEmpty() || wraps) {
                QString want = value;
                want.remove(QLatin1Char(' '));
                EXPECT_EQ(text.toStdString(), want.toStdString());
            }
            if (l.Name == QLatin1String("lbR_Addr")) {
                EXPECT_GE(lines.size(), 2) << "the address wraps";
            }
        }
        blank.end();
        EXPECT_TRUE(inkBox(outside).isNull()) << "printed outside the fields at " << inkBox(outside).x() << ", "
                                              << inkBox(outside).y();

        // The bars stand at least 8 mm, and a scanner reads the number.
        const QRect code = onPage(t.Label(QStringLiteral("lbDataID"))->TextRect);
        EXPECT_GE(tallestRun(page, code), int(std::ceil(8 / 25.4 * 300)));
        if (haveZbar) {
            EXPECT_EQ(runTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), stem + ".png"})
                          .trimmed()
                          .toStdString(),
                      "123456789");
        }

        // To look at: the print over the form it is meant for.
        const QImage drawn = QImage::fromData(t.Background);
        QImage form = drawn.scaled(drawn.size() * scale, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                          .copy(page.rect())
                          .convertToFormat(QImage::Format_RGB32);
        {
            QPainter p(&form);
            p.setCompositionMode(QPainter::CompositionMode_Multiply);
            p.drawImage(0, 0, page.convertToFormat(QImage::Format_RGB32));
        }
        form.save(shots + QStringLiteral("/builtin-template-%1.png").arg(n + 1));
    }
    if (!haveZbar)
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed: the barcodes were not read back";
}
