/*
 * Decodes a template stream into one report page whose band holds a text object per visible label,
 * and loads the report's variables. The builder's methods all work on one borrowed report, so
 * Clear has to run before AddVar and BuildReport or it wipes what they stored. The label table
 * supplies each object's expression and the order, while the template supplies its place and font.
 */
#include "printing/ReportBuilder.h"
#include "printing/ykReport.h"
#include "templates/LabelTable.h"
#include "templates/TemplateData.h"
#include "templates/TemplateUnits.h"
#include "templates/WaterMark.h"

#include <QDate>
#include <QIODevice>

TReportBuilder::TReportBuilder(TykReport *report, TykDataSet *dataSet)
    : FReport(report), FDataSet(dataSet), FMarginH(MarginPixelsH()), FMarginV(MarginPixelsV())
{
}

TReportBuilder::~TReportBuilder()
{
    // The report must outlive the builder, because its contents are dropped here.
    if (FReport)
        FReport->Clear();
}

void TReportBuilder::Clear()
{
    FReport->Clear();
}

void TReportBuilder::AddVar(const QString &name, const QString &value)
{
    FReport->SetVariable(name, QuoteReportLiteral(value));
}

void TReportBuilder::BuildReport(QIODevice &stream)
{
    BuildReport(stream.readAll());
}

void TReportBuilder::BuildReport(const QByteArray &stream)
{
    // Decoded before the report is touched, so a damaged stream throws without leaving a half-made
    // page.
    const TTemplateData t = TTemplateData::Load(stream);
    FReportVersion = t.Version;

    TykReportPage &page = FReport->AddPage(QStringLiteral("Page%1").arg(FReport->Pages().size() + 1));
    page.PaperWidth = PixelsToMM(t.PageWidth);
    page.PaperHeight = PixelsToMM(t.PageHeight);
    page.SetOrientation(t.Landscape);
    page.LeftMargin = 5;
    page.RightMargin = 5;
    page.TopMargin = 8;
    page.BottomMargin = 8;
    // These pixel margins must match the millimetres set above, since label positions are shifted
    // by them.
    FMarginH = MarginPixelsH();
    FMarginV = MarginPixelsV();
    FReport->PrintOffsetTop = double(RoundHalfEven(t.YOffset, 10));
    FReport->PrintOffsetLeft = double(RoundHalfEven(t.XOffset, 10));

    TykMasterBand &band = page.Band;
    band.Name = QStringLiteral("MasterData1");
    // Null for a PDF print, which feeds its rows separately.
    band.DataSet = FDataSet;
    band.Bounds = QRectF(0, 0, t.PageWidth - 2 * FMarginH - 2, t.PageHeight - 2 * FMarginV - 2);

    // The scanned form helps on screen; the paper already carries it.
    page.BackgroundShown = false;
    page.BackgroundPrinted = false;
    if (FForScreen && t.ShowBackPicture && t.HasBackground() && !t.Background.isEmpty()) {
        page.Background = WaterMarkedPicture(t.Background);
        page.BackgroundShown = !page.Background.isNull();
    }

    for (const TLabelInfo &info : LabelTable()) {
        // A label missing from the template is skipped just like a hidden one.
        const TTemplateLabel *l = t.Label(info.Name);
        if (!l || !l->Visible)
            continue;
        TykTextObject o;
        o.Name = info.Name;
        o.Text = info.Expression;
        // Template positions count from the paper's edge, object positions from the margin: with
        // FMarginH at 20, a label at 100 lands at 80.
        o.Bounds = QRectF(l->TextRect.left() - FMarginH, l->TextRect.top() - FMarginV, l->TextRect.width(),
                          l->TextRect.height());
        o.FontName = l->Font.Name;
        o.FontSize = l->Font.Size;
        o.CharSpacing = l->CharSpacing;
        o.WordWrap = true;
        // A barcode fills the box as designed; grown to the expression's
        // height it would reach into the form's print below.
        o.Barcode = t.DataIDBarcode && info.Name == QLatin1String("lbDataID");
        // Measured once font, size, spacing and width are set. The text is the expression, not a
        // row's value, and the box only grows: 20 needing 32 becomes 32, while 40 stays 40.
        const double need = o.CalcHeight(o.Text);
        if (!o.Barcode && need > o.Bounds.height())
            o.Bounds.setHeight(need);
        o.Italic = l->Font.Italic;
        o.Bold = l->Font.Bold;
        o.Underline = l->Font.Underline;
        band.Objects.append(o);
    }
}

void AddReportVars(TReportBuilder &builder, const TSenderVars &v, const QDate &today)
{
    builder.AddVar(QStringLiteral("Var_SendCorp"), v.SendCorp);
    builder.AddVar(QStringLiteral("Var_SendName"), v.SendName);
    builder.AddVar(QStringLiteral("Var_SendMobile"), v.SendMobile);
    builder.AddVar(QStringLiteral("Var_SendTel"), v.SendTel);
    builder.AddVar(QStringLiteral("Var_SendZip"), v.SendZip);
    builder.AddVar(QStringLiteral("Var_SendAddr"), v.SendAddr);
    builder.AddVar(QStringLiteral("Var_RptSignName"), v.RptSignName);
    builder.AddVar(QStringLiteral("Var_RptItemType"), v.RptItemType);
    builder.AddVar(QStringLiteral("Var_RptCustomInfo"), v.RptCustomInfo);
    // Only the full date is zero-padded: 5 March 2024 gives 2024-03-05, but month 3 and day 5.
    builder.AddVar(QStringLiteral("Var_Date"), today.toString(QStringLiteral("yyyy-MM-dd")));
    builder.AddVar(QStringLiteral("Var_Year"), QString::number(today.year()));
    builder.AddVar(QStringLiteral("Var_Month"), QString::number(today.month()));
    builder.AddVar(QStringLiteral("Var_Day"), QString::number(today.day()));
}
