/*
 * Moves a waybill design between a template stream and the designer's surface and labels. Loading
 * fills the surface, the page parameters and each label; saving collects them again and then takes
 * what was written as the new stored state. The background is kept as its original bytes beside a
 * pending choice: an empty file name means unchanged, the clear word means removed, anything else
 * names a picture to embed at the next save. Surface and labels are used through plain pointers,
 * so they must be set before loading or saving and stay alive meanwhile.
 */
#include "templates/ReportDesign.h"
#include "templates/TemplateUnits.h"
#include "templates/WaterMark.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

const QString TReportDesign::kClearBackground = QStringLiteral("CLEAR");

namespace {

bool isClear(const QString &fileName)
{
    // Letter case is ignored, so a bare file name "clear" also counts as the request to remove the
    // picture.
    return fileName.compare(TReportDesign::kClearBackground, Qt::CaseInsensitive) == 0;
}

// The extension stored with an embedded picture: the file's own, with its
// letter case, or, for a file without one, the picture format, so that the
// template does not read as having no background.
QString pictureExtension(const QString &fileName)
{
    // "form.JPG" gives ".JPG", and of several extensions only the last is kept.
    const QString suffix = QFileInfo(fileName).suffix();
    if (!suffix.isEmpty())
        return QLatin1Char('.') + suffix;
    // Without an extension the format is detected from the file: a PNG gives ".png", a JPEG
    // ".jpg", and an unrecognised one ".bmp".
    const QByteArray format = QImageReader::imageFormat(fileName);
    if (format == "jpeg")
        return QStringLiteral(".jpg");
    return format.isEmpty() ? QStringLiteral(".bmp") : QLatin1Char('.') + QString::fromLatin1(format);
}

QImage readPicture(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("无法打开图像文件 %1：%2").arg(fileName, f.errorString()));
    QImage image;
    // The format is detected from the data, so a picture with the wrong extension still loads.
    if (!image.loadFromData(f.readAll()))
        throw EStreamError(QStringLiteral("无法识别的图像文件：%1").arg(fileName));
    return image;
}

} // namespace

TReportDesign::TReportDesign(IDesignSurface *surface) : FSurface(surface)
{
}

void TReportDesign::InitLabels(const QList<IDesignLabel *> &labels)
{
    // Replaces any earlier list. Its order is the order in which SaveToStream hands the labels to
    // the template.
    FArrLabel = labels;
}

void TReportDesign::UpdateMarginShape()
{
    const int h = MarginPixelsH();
    const int v = MarginPixelsV();
    const QSize panel = FSurface->PaperPanelSize();
    // The extra 2 is the panel's border of 1 pixel on each side. A panel 802 wide with a margin of
    // 20 gives a frame 760 wide; margins larger than the paper give 0 rather than a negative size.
    FSurface->SetMarginRect(QRect(h, v, qMax(0, panel.width() - 2 * h - 2), qMax(0, panel.height() - 2 * v - 2)));
}

void TReportDesign::LoadFromStream(QIODevice &stream)
{
    TBusyCursor busy;
    // The template is read and its picture prepared before anything is changed, so an exception
    // from either leaves the present design as it was.
    const TTemplateData data = TTemplateData::Load(stream);
    QImage back;
    if (data.HasBackground())
        back = WaterMarkedPicture(data.Background);

    FReportVersion = data.Version;
    FSurface->SetPaperPanelSize(QSize(data.PageWidth + 2, data.PageHeight + 2));
    FPageParam.XOffset = data.XOffset;
    FPageParam.YOffset = data.YOffset;
    FPageParam.Landscape = data.Landscape;
    FPageParam.ShowBackPicture = data.ShowBackPicture;
    FPageParam.DataIDBarcode = data.DataIDBarcode;
    FPageParam.BackFileExt = data.BackFileExt;
    // The bytes as stored, not the watermarked image that is shown, so that saving again does not
    // embed the watermark.
    FBackground = data.HasBackground() ? data.Background : QByteArray();
    FBackFileExt = data.BackFileExt;
    // Forgets a picture chosen for the previous design; otherwise the next save would embed it in
    // this one.
    FBackFileName.clear();
    FSurface->SetBackImage(back);
    // Has to follow SetPaperPanelSize, because the frame is computed from the panel's size.
    UpdateMarginShape();
    for (IDesignLabel *label : FArrLabel)
        LoadLabel(*label, data);
}

void TReportDesign::LoadLabel(IDesignLabel &label, const TTemplateData &data)
{
    const TTemplateLabel *stored = data.Label(label.Name());
    // A label the template does not know reads as all elements missing.
    const TTemplateLabel l = stored ? *stored : TTemplateLabel{};
    label.SetUpdating(true);
    label.SetVisible(l.Visible);
    TTemplateFont font = label.Font();
    // A hidden label keeps where it was and its face and size, so that
    // showing it again in page setup does not drop it at the origin.
    if (l.Visible) {
        // The template stores the inner text rectangle: one at (10, 10) sized 100 x 20 gives
        // bounds at (6, 6) sized 108 x 28.
        label.SetBounds(LabelBoundsFromText(l.TextRect));
        font.Name = l.Font.Name;
        font.Size = l.Font.Size;
    }
    // The styles are taken over for hidden labels too, unlike position, face and size.
    font.Italic = l.Font.Italic;
    font.Bold = l.Font.Bold;
    font.Underline = l.Font.Underline;
    label.SetFont(font);
    label.SetCharSpacing(l.CharSpacing);
    label.SetUpdating(false);
}

TTemplateLabel TReportDesign::SaveLabel(const IDesignLabel &label)
{
    TTemplateLabel l;
    l.Name = label.Name();
    l.Visible = label.IsVisible();
    l.TextRect = LabelTextRect(label.Bounds());
    l.Font = label.Font();
    l.CharSpacing = label.CharSpacing();
    return l;
}

void TReportDesign::SaveToStream(QIODevice &stream)
{
    TBusyCursor busy;
    TTemplateData data;
    for (const IDesignLabel *label : FArrLabel)
        data.Labels.append(SaveLabel(*label));
    const QSize panel = FSurface->PaperPanelSize();
    data.PageWidth = panel.width() - 2;
    data.PageHeight = panel.height() - 2;
    data.XOffset = FPageParam.XOffset;
    data.YOffset = FPageParam.YOffset;
    data.Landscape = FPageParam.Landscape;
    data.ShowBackPicture = FPageParam.ShowBackPicture;
    data.DataIDBarcode = FPageParam.DataIDBarcode;

    // A newly chosen file is read at save time, so its content at this moment counts. When the
    // choice is to clear, neither branch runs and the template is written without a background.
    if (!FBackFileName.isEmpty() && !isClear(FBackFileName) && QFileInfo(FBackFileName).isFile()) {
        QFile f(FBackFileName);
        if (!f.open(QIODevice::ReadOnly))
            throw EInOutError(QStringLiteral("无法读取背景图 %1：%2").arg(FBackFileName, f.errorString()));
        data.Background = f.readAll();
        data.BackFileExt = pictureExtension(FBackFileName);
    } else if (!isClear(FBackFileName)) {
        // No change, or the chosen file has gone since: the stored picture stays.
        data.Background = FBackground;
        data.BackFileExt = FBackFileExt;
    }

    // The members change only after this returns. If it throws, the pending choice is still there
    // for another attempt.
    data.SaveToStream(stream);
    FReportVersion = QStringLiteral("3");
    FBackground = data.Background;
    FBackFileExt = data.BackFileExt;
    // The embedded picture is now the stored one, so a later save no longer needs the file. After
    // a clear the stored bytes are empty, so the background stays removed.
    FBackFileName.clear();
}

void TReportDesign::ChangeBackImage(const QString &fileName, bool adjustSize)
{
    if (fileName.isEmpty()) {
        // Recorded as the clear word because an empty name would mean no change to SaveToStream.
        // The paper keeps its size.
        FBackFileName = kClearBackground;
        FSurface->SetBackImage(QImage());
        return;
    }
    // Throws for an unreadable picture before the earlier choice or the display is touched.
    const QImage image = readPicture(fileName);
    FBackFileName = fileName;
    FSurface->SetBackImage(image);
    if (adjustSize) {
        FSurface->SetPaperPanelSize(image.size());
        UpdateMarginShape();
    }
}
