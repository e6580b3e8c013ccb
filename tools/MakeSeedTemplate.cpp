// Writes template streams of our own drawing, each with every printable
// field placed on it:
//
//   MakeSeedTemplate <template-stream-file> [--png <background.png>]
//       the starting template that every new waybill template is copied
//       from, an A5 form;
//   MakeSeedTemplate --from <description.json> <template-stream-file> [--png <background.png>]
//       a built-in template, drawn from its description (paper, offsets,
//       the form's boxes and captions, the fields; see
//       resources/templates/README.md).
//
// The stream file holds exactly what goes into the Content column of the
// template row. --png also writes the background as drawn, for a look.

#include "templates/LabelTable.h"
#include "templates/TemplateData.h"
#include "templates/TemplateUnits.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// A5 across: 210 mm by 148 mm. The background is the paper panel's outer
// size, as when a picture adjusts the paper, so it is 2 pixels larger.
const int kPageWidth = TenthMMToPixels(2100);
const int kPageHeight = TenthMMToPixels(1480);

// Heights in pixels of an ordinary form row and of the taller address row. The party blocks, the
// rows below them and the grids of hidden fields all step by kRow, so changing it moves them
// together.
const int kRow = 44;
const int kAddressRow = 96;
const QColor kInk(0, 94, 120);
const QColor kTint(226, 240, 244);

struct Placement {
    QRect Text;
    bool Visible;
    int CharSpacing = 0;
    TTemplateFont Font; // empty name: the field's default face
};

// A description that cannot be drawn; the build stops with its message.
struct DescriptionError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SeedForm
{
public:
    SeedForm(int pageWidth = kPageWidth, int pageHeight = kPageHeight, QColor ink = kInk, QColor tint = kTint)
        : FImage(pageWidth + 2, pageHeight + 2, QImage::Format_RGB888), FInk(ink), FTint(tint)
    {
        FImage.fill(Qt::white);
        FPainter.begin(&FImage);
        FPainter.setRenderHint(QPainter::Antialiasing, false);
        FPainter.setRenderHint(QPainter::TextAntialiasing, true);
    }

    // The painter is ended before the image is handed out, so the result holds every stroke and no
    // painter is still active on it.
    QImage Finish()
    {
        FPainter.end();
        return FImage;
    }

    const QMap<QString, Placement> &Fields() const { return FFields; }

    void Header(const QRect &band)
    {
        FPainter.fillRect(band, FInk);
        FPainter.setPen(Qt::white);
        FPainter.setFont(font(24, true));
        FPainter.drawText(band.adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("快递运单"));
        FPainter.setFont(font(9));
        FPainter.drawText(band.adjusted(150, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          QStringLiteral("国内快件 · 请用正楷填写"));
        const QRect number(band.right() - 300, band.top() + 10, 290, band.height() - 20);
        FPainter.fillRect(number, Qt::white);
        FPainter.setPen(FInk);
        FPainter.setFont(font(10, true));
        FPainter.drawText(number.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("运单号码"));
    }

    // A strip in the form's ink with a title in white, and a smaller line
    // after it (or at the far end when the title is centred).
    void Band(const QRect &r, const QString &title, int points, const QString &sub, Qt::Alignment align)
    {
        FPainter.fillRect(r, FInk);
        FPainter.setPen(Qt::white);
        FPainter.setFont(font(points, true));
        const QRect inner = r.adjusted(12, 0, -12, 0);
        QRect used;
        FPainter.drawText(inner, Qt::AlignVCenter | align, title, &used);
        if (sub.isEmpty())
            return;
        FPainter.setFont(font(qMax(7, points / 2)));
        if (align & Qt::AlignLeft)
            FPainter.drawText(inner.adjusted(used.width() + 14, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, sub);
        else
            FPainter.drawText(inner, Qt::AlignVCenter | Qt::AlignRight, sub);
    }

    // A white box framed in the ink with a caption at its left, where the
    // courier's own number or a stamp goes.
    void Box(const QRect &r, const QString &caption, int points)
    {
        FPainter.fillRect(r, Qt::white);
        frame(r);
        if (caption.isEmpty())
            return;
        FPainter.setPen(FInk);
        FPainter.setFont(font(points, true));
        FPainter.drawText(r.adjusted(8, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, caption);
    }

    // A titled block: a tinted heading strip with the title, then a frame.
    void Block(const QRect &r, const QString &title, int headHeight)
    {
        const QRect head(r.left(), r.top(), r.width(), headHeight);
        FPainter.fillRect(head, FInk);
        FPainter.setPen(Qt::white);
        FPainter.setFont(font(11, true));
        FPainter.drawText(head.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
        frame(r);
    }

    // The same with the title standing in a strip down the left side, as
    // narrow labels have it.
    void SideBlock(const QRect &r, const QString &title, int sideWidth)
    {
        const QRect side(r.left(), r.top(), sideWidth, r.height());
        FPainter.fillRect(side, FInk);
        FPainter.setPen(Qt::white);
        FPainter.setFont(font(11, true));
        QString stacked;
        for (const QChar c : title)
            stacked += stacked.isEmpty() ? QString(c) : QStringLiteral("\n") + c;
        FPainter.drawText(side, Qt::AlignCenter, stacked);
        frame(r);
    }

    // A cell of a form: its frame, and the printed caption on a tinted
    // strip at the left (none when captionWidth is 0). Returns the free part.
    QRect DrawCell(const QRect &r, const QString &caption, int captionWidth, int points = 10)
    {
        frame(r);
        if (captionWidth <= 0)
            return r;
        const QRect cap(r.left(), r.top(), captionWidth, r.height());
        FPainter.fillRect(cap.adjusted(1, 1, 0, -1), FTint);
        FPainter.setPen(FInk);
        FPainter.drawLine(cap.topRight(), cap.bottomRight());
        FPainter.setFont(font(points));
        FPainter.drawText(cap.adjusted(2, 0, -1, 0), Qt::AlignCenter | Qt::TextWordWrap, caption);
        return QRect(cap.right() + 1, r.top(), r.right() - cap.right(), r.height());
    }

    // One cell of the seed: the caption on a tinted strip at the left, the
    // field's text rectangle in the free part, vertically centred.
    void Cell(const QRect &r, const QString &caption, int captionWidth, const QString &label, bool visible,
              int textHeight = 24)
    {
        const QRect cap(r.left(), r.top(), captionWidth, r.height());
        FPainter.fillRect(cap, FTint);
        frame(r);
        FPainter.setPen(FInk);
        FPainter.drawLine(cap.topRight(), cap.bottomRight());
        FPainter.setFont(font(10));
        FPainter.drawText(cap.adjusted(4, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, caption);
        const QRect free(cap.right() + 1, r.top(), r.right() - cap.right(), r.height());
        const int h = qMin(textHeight, free.height() - 8);
        Place(label, QRect(free.left() + 6, free.top() + (free.height() - h) / 2, free.width() - 12, h), visible);
    }

    // Postcode boxes: six squares whose pitch matches the digits' spacing.
    void PostcodeCell(const QRect &r, const QString &label, bool visible)
    {
        const int capWidth = 48;
        const QRect cap(r.left(), r.top(), capWidth, r.height());
        FPainter.fillRect(cap, FTint);
        frame(r);
        FPainter.setPen(FInk);
        FPainter.drawLine(cap.topRight(), cap.bottomRight());
        FPainter.setFont(font(10));
        FPainter.drawText(cap, Qt::AlignCenter, QStringLiteral("邮编"));
        const int pitch = 22, box = 20;
        const int left = cap.right() + 10;
        const int top = r.top() + (r.height() - box) / 2;
        for (int i = 0; i < 6; ++i)
            FPainter.drawRect(left + i * pitch, top, box, box);
        // Digits of a 12-point bold sans face advance about 9 pixels, so 13
        // extra pixels put one digit in each box.
        Place(label, QRect(left + 5, top - 1, 6 * pitch + 2, box + 2), visible, 13);
    }

    // Six postcode boxes of `box` pixels, `pitch` apart, starting at `left`
    // and centred on `middle`.
    void PostcodeBoxes(int left, int middle, int box, int pitch)
    {
        FPainter.setPen(FInk);
        FPainter.setBrush(Qt::NoBrush);
        for (int i = 0; i < 6; ++i)
            FPainter.drawRect(left + i * pitch, middle - box / 2, box, box);
    }

    void Note(const QRect &r, const QString &text, Qt::Alignment align = Qt::AlignLeft, int points = 8)
    {
        FPainter.setPen(FInk);
        FPainter.setFont(font(points));
        FPainter.drawText(r, align | Qt::AlignTop | Qt::TextWordWrap, text);
    }

    void TickBox(const QPoint &at, const QString &caption, const QString &label, bool visible)
    {
        FPainter.setPen(FInk);
        FPainter.drawRect(at.x(), at.y(), 16, 16);
        FPainter.setFont(font(10));
        FPainter.drawText(QRect(at.x() + 22, at.y() - 2, 120, 20), Qt::AlignVCenter | Qt::AlignLeft, caption);
        Place(label, QRect(at.x(), at.y() - 2, 20, 20), visible);
    }

    void Caption(const QRect &r, const QString &text)
    {
        FPainter.setPen(FInk);
        FPainter.setFont(font(10));
        FPainter.drawText(r, Qt::AlignCenter, text);
    }

    // A cut or fold line across the form.
    void Line(const QPoint &from, const QPoint &to, bool dashed)
    {
        FPainter.setPen(QPen(FInk, 1, dashed ? Qt::DashLine : Qt::SolidLine));
        FPainter.drawLine(from, to);
    }

    void Place(const QString &label, const QRect &text, bool visible, int charSpacing = 0,
               const TTemplateFont &font = {})
    {
        if (FFields.contains(label))
            throw DescriptionError(QStringLiteral("%1 is placed twice").arg(label).toStdString());
        FFields.insert(label, Placement{text, visible, charSpacing, font});
    }

private:
    QFont font(int points, bool bold = false) const
    {
        QFont f(QStringLiteral("Sans Serif"));
        // The size is set in pixels at 96 per inch, so the drawing does not depend on the
        // resolution Qt reports for the image: 24 points become 32 pixels, and 10 points (13.33)
        // become 13.
        f.setPixelSize(int(RoundHalfEven(qint64(points) * 96, 72)));
        f.setBold(bold);
        return f;
    }

    void frame(const QRect &r)
    {
        FPainter.setPen(QPen(FInk, 1));
        FPainter.setBrush(Qt::NoBrush);
        FPainter.drawRect(r.adjusted(0, 0, -1, -1));
    }

    QImage FImage;
    QColor FInk;
    QColor FTint;
    QPainter FPainter;
    QMap<QString, Placement> FFields;
};

// Picks the starting font by label name; a name in neither list gets 宋体. The bold 12-point Arial
// of the postcodes is what the digit spacing in PostcodeCell() is worked out for.
TTemplateFont defaultFont(const QString &name)
{
    static const QStringList boldArial{QStringLiteral("lbR_Postcode"), QStringLiteral("lbS_Postcode"),
                                       QStringLiteral("lbDataID")};
    static const QStringList arial{QStringLiteral("lbR_Mobile"), QStringLiteral("lbR_Tel"),
                                   QStringLiteral("lbS_Mobile"), QStringLiteral("lbS_Tel"),
                                   QStringLiteral("lbDate"),     QStringLiteral("lbD_Year"),
                                   QStringLiteral("lbD_Month"),  QStringLiteral("lbD_Day")};
    TTemplateFont f;
    f.Size = 12;
    if (boldArial.contains(name)) {
        f.Name = QStringLiteral("Arial");
        f.Bold = true;
    } else if (arial.contains(name)) {
        f.Name = QStringLiteral("Arial");
    } else {
        f.Name = QStringLiteral("宋体");
        f.Bold = name == QLatin1String("lbCheck");
    }
    return f;
}

// The party blocks: heading, then name and mobile, company, address, and
// telephone with postcode. p is "S" for the sender, "R" for the recipient.
void PartyBlock(SeedForm &form, const QRect &r, const QString &title, const QString &p)
{
    const int head = 26;
    form.Block(r, title, head);
    const int x = r.left(), w = r.width();
    int y = r.top() + head;
    // The company labels do not follow the common lbS_/lbR_ pattern, so they are spelled out
    // instead of being built from p.
    const QString company = p == QLatin1String("S") ? QStringLiteral("lbS_Company") : QStringLiteral("lbR_CorpName");
    form.Cell(QRect(x, y, 176, kRow), QStringLiteral("姓名"), 48, QStringLiteral("lb%1_Name").arg(p), true);
    form.Cell(QRect(x + 176, y, w - 176, kRow), QStringLiteral("手机"), 48, QStringLiteral("lb%1_Mobile").arg(p),
              true);
    y += kRow;
    form.Cell(QRect(x, y, w, kRow), QStringLiteral("单位名称"), 72, company, true);
    y += kRow;
    // The address field is 72 high instead of the default 24, leaving room for several lines.
    form.Cell(QRect(x, y, w, kAddressRow), QStringLiteral("地址"), 48, QStringLiteral("lb%1_Addr").arg(p), true, 72);
    y += kAddressRow;
    form.Cell(QRect(x, y, 176, kRow), QStringLiteral("电话"), 48, QStringLiteral("lb%1_Tel").arg(p), true);
    form.PostcodeCell(QRect(x + 176, y, w - 176, kRow), QStringLiteral("lb%1_Postcode").arg(p), true);
}

QImage DrawSeed(SeedForm &form)
{
    const int h = MarginPixelsH(), v = MarginPixelsV();
    const int left = h, right = kPageWidth - h; // printable area, exclusive right
    const int width = right - left;
    // Integer division may drop a pixel. The right column is placed from the right edge, so a
    // spare pixel widens the gap between the columns: a width of 755 gives two columns of 372 and
    // a gap of 11.
    const int column = (width - 10) / 2;

    form.Header(QRect(left, v, width, 56));

    const int partyTop = v + 66;
    // This height must equal what PartyBlock() stacks up: heading 26, three rows of 44 and the
    // address row of 96, 254 in all. A row added there has to be added here too, or the frame and
    // everything below it will not fit.
    const QRect sender(left, partyTop, column, 26 + 3 * kRow + kAddressRow);
    const QRect recipient(right - column, partyTop, column, sender.height());
    PartyBlock(form, sender, QStringLiteral("寄件人"), QStringLiteral("S"));
    PartyBlock(form, recipient, QStringLiteral("收件人"), QStringLiteral("R"));

    // Goods, signature and date under the sender; remarks under the recipient.
    int y = sender.bottom() + 11;
    // bottom() is the last row inside the block, so adding 11 leaves a gap of 10 pixels.
    form.Cell(QRect(left, y, column, kRow), QStringLiteral("物品类型"), 72, QStringLiteral("lbGoodsType"), true);
    form.Cell(QRect(right - column, y, column, kRow), QStringLiteral("备注"), 48, QStringLiteral("lbUserCustom"),
              false);
    y += kRow;
    form.Cell(QRect(left, y, column, kRow), QStringLiteral("寄件人签名"), 72, QStringLiteral("lbSign"), true);
    const QRect date(right - column, y, column, kRow);
    form.Cell(date, QStringLiteral("寄件日期"), 72, QStringLiteral("lbDate"), true);
    // Year, month and day sit over the same cell for forms that print them apart.
    const int dx = date.left() + 80, dy = date.top() + 10;
    // The offset of 10 matches the one Cell() works out for a 24-pixel field in a 44-pixel row, so
    // these line up with lbDate.
    form.Place(QStringLiteral("lbD_Year"), QRect(dx, dy, 56, 24), false);
    form.Place(QStringLiteral("lbD_Month"), QRect(dx + 84, dy, 36, 24), false);
    form.Place(QStringLiteral("lbD_Day"), QRect(dx + 148, dy, 36, 24), false);
    y += kRow;

    // The recipient's further details and the custom fields lie over the
    // recipient block and the remarks, hidden until a user needs them.
    const QStringList details{QStringLiteral("lbR_CustCode"), QStringLiteral("lbR_Country"), QStringLiteral("lbR_Prov"),
                              QStringLiteral("lbR_City"),     QStringLiteral("lbR_District"), QStringLiteral("lbR_Street")};
    // Two columns by three rows, starting 8 pixels right of a 48-pixel caption. lbR_City, for
    // example, has i = 3 and so lands in the right column of the second row, over the company
    // cell.
    const int half = (column - 56) / 2;
    for (int i = 0; i < details.size(); ++i)
        form.Place(details.at(i),
                   QRect(right - column + 56 + (i % 2) * half, partyTop + 26 + 10 + (i / 2) * kRow, half - 8, 24), false);
    // Three columns by two rows: lbR_F1 to lbR_F3 lie over the remarks cell, lbR_F4 to lbR_F6 over
    // the date cell below it.
    const int third = (column - 56) / 3;
    for (int i = 0; i < 6; ++i)
        form.Place(QStringLiteral("lbR_F%1").arg(i + 1),
                   QRect(right - column + 56 + (i % 3) * third, sender.bottom() + 11 + 10 + (i / 3) * kRow, third - 8, 24),
                   false);

    form.TickBox(QPoint(left + 8, y + 14), QStringLiteral("已验视"), QStringLiteral("lbCheck"), false);
    // The note ends at right - 240, 10 pixels before the data number's caption.
    form.Note(QRect(left + 120, y + 8, width - 360, 40),
              QStringLiteral("寄件人确认所寄物品不属于禁寄物品，并已阅读背面契约条款。收件人签收前请当面验货。"));
    form.Caption(QRect(right - 230, y + 8, 70, 28), QStringLiteral("数据编号"));
    form.Place(QStringLiteral("lbDataID"), QRect(right - 156, y + 10, 150, 24), false);
    // The footer is measured up from the bottom margin, not from y, so it stays put when rows
    // above change. Both notes share this rectangle, one aligned left and one right.
    const QRect footer(left, kPageHeight - v - 16, width, 16);
    form.Note(footer, QStringLiteral("第一联  寄件人存根"));
    form.Note(footer, QStringLiteral("请妥善保管本联，查询快件时请提供运单号码"), Qt::AlignRight);
    return form.Finish();
}

QByteArray Jpeg(const QImage &image)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, "JPG", 90);
    return out;
}

// ---------------------------------------------------------------- descriptions

// Millimetres of a description in design pixels.
int Px(double mm)
{
    return TenthMMToPixels(int(std::lround(mm * 10)));
}

QRect RectMM(const QJsonValue &v, const QString &what)
{
    const QJsonArray a = v.toArray();
    if (a.size() != 4)
        throw DescriptionError(QStringLiteral("%1: a rectangle is [left, top, width, height] in mm").arg(what).toStdString());
    const double x = a.at(0).toDouble(), y = a.at(1).toDouble();
    const double w = a.at(2).toDouble(), h = a.at(3).toDouble();
    return QRect(QPoint(Px(x), Px(y)), QPoint(Px(x + w) - 1, Px(y + h) - 1));
}

Qt::Alignment AlignOf(const QJsonObject &e)
{
    const QString a = e.value(QStringLiteral("align")).toString();
    if (a == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (a == QLatin1String("right"))
        return Qt::AlignRight;
    return Qt::AlignLeft;
}

// The height of one line of a field's text: what the faces that stand in
// for the stored names need (the sans faces for Arial carry a tall line),
// with room to spare for those of another computer.
int LinePitch(const TTemplateFont &f)
{
    const double px = f.Size * 96.0 / 72.0;
    const bool latin = f.Name.compare(QLatin1String("Arial"), Qt::CaseInsensitive) == 0;
    return int(std::ceil(px * (latin ? 1.55 : 1.35)));
}

class Described
{
public:
    explicit Described(const QJsonObject &root) : FRoot(root)
    {
        const QJsonArray paper = root.value(QStringLiteral("paper")).toArray();
        if (paper.size() != 2)
            throw DescriptionError("paper is [width, height] in mm");
        FPageWidth = Px(paper.at(0).toDouble());
        FPageHeight = Px(paper.at(1).toDouble());
        FFontSize = root.value(QStringLiteral("fontSize")).toInt(11);
        FCaptionSize = root.value(QStringLiteral("captionSize")).toInt(10);
    }

    TTemplateData Draw(QImage &background)
    {
        SeedForm form(FPageWidth, FPageHeight, QColor(FRoot.value(QStringLiteral("ink")).toString(QStringLiteral("#005e78"))),
                      QColor(FRoot.value(QStringLiteral("tint")).toString(QStringLiteral("#e2f0f4"))));
        const QJsonArray elements = FRoot.value(QStringLiteral("draw")).toArray();
        for (const QJsonValue &v : elements)
            element(form, v.toObject());
        background = form.Finish();

        TTemplateData t;
        t.PageWidth = FPageWidth;
        t.PageHeight = FPageHeight;
        const QJsonArray offset = FRoot.value(QStringLiteral("offset")).toArray();
        t.XOffset = int(std::lround(offset.at(0).toDouble() * 10));
        t.YOffset = int(std::lround(offset.at(1).toDouble() * 10));
        t.Landscape = FRoot.value(QStringLiteral("landscape")).toBool(false);
        t.ShowBackPicture = FRoot.value(QStringLiteral("showBackground")).toBool(true);
        t.DataIDBarcode = FRoot.value(QStringLiteral("dataIdBarcode")).toBool(false);
        t.BackFileExt = QStringLiteral(".jpg");
        t.Background = Jpeg(background);
        QStringList missing;
        for (const QString &name : DesignLabelOrder()) {
            if (!form.Fields().contains(name)) {
                missing << name;
                continue;
            }
            const Placement &p = form.Fields().value(name);
            TTemplateLabel l;
            l.Name = name;
            l.Visible = p.Visible;
            l.TextRect = p.Text;
            l.Font = p.Font.Name.isEmpty() ? fontOf(name, {}) : p.Font;
            l.CharSpacing = p.CharSpacing;
            t.Labels.append(l);
        }
        // A field without a place would land anywhere once a user shows it.
        if (!missing.isEmpty())
            throw DescriptionError(QStringLiteral("no place for %1").arg(missing.join(QStringLiteral(", "))).toStdString());
        return t;
    }

private:
    // The field's font: the default face of its kind at the template's
    // size, then what the element says.
    TTemplateFont fontOf(const QString &label, const QJsonObject &e) const
    {
        TTemplateFont f = defaultFont(label);
        f.Size = FFontSize;
        if (label == QLatin1String("lbDataID") || label.endsWith(QLatin1String("_Postcode")))
            f.Size = 10;
        if (e.contains(QStringLiteral("font")))
            f.Name = e.value(QStringLiteral("font")).toString();
        if (e.contains(QStringLiteral("size")))
            f.Size = e.value(QStringLiteral("size")).toInt();
        if (e.contains(QStringLiteral("bold")))
            f.Bold = e.value(QStringLiteral("bold")).toBool();
        return f;
    }

    static QString labelOf(const QJsonObject &e)
    {
        const QString label = e.value(QStringLiteral("field")).toString();
        if (!label.isEmpty() && !FindLabelInfo(label))
            throw DescriptionError(QStringLiteral("%1 is not a field").arg(label).toStdString());
        return label;
    }

    // The field's text rectangle in the free part of a cell: the width less
    // a small inset, as many lines as asked for (or an explicit height),
    // centred from top to bottom.
    void placeIn(SeedForm &form, const QRect &free, const QJsonObject &e, bool visibleByDefault)
    {
        const QString label = labelOf(e);
        if (label.isEmpty())
            return;
        const TTemplateFont f = fontOf(label, e);
        const int inset = Px(e.value(QStringLiteral("inset")).toDouble(1.2));
        int h = e.value(QStringLiteral("lines")).toInt(1) * LinePitch(f);
        if (e.contains(QStringLiteral("height")))
            h = Px(e.value(QStringLiteral("height")).toDouble());
        if (e.value(QStringLiteral("fill")).toBool() || h > free.height() - 2)
            h = free.height() - 2;
        const QRect text(free.left() + inset, free.top() + (free.height() - h) / 2, free.width() - 2 * inset, h);
        form.Place(label, text, e.value(QStringLiteral("visible")).toBool(visibleByDefault),
                   e.value(QStringLiteral("spacing")).toInt(0), f);
    }

    void element(SeedForm &form, const QJsonObject &e)
    {
        const QString text = e.value(QStringLiteral("text")).toString();
        const QString caption = e.value(QStringLiteral("caption")).toString();
        const int captionWidth = Px(e.value(QStringLiteral("cap")).toDouble(caption.isEmpty() ? 0 : 10));
        const int captionSize = e.value(QStringLiteral("captionSize")).toInt(FCaptionSize);
        if (e.contains(QStringLiteral("band"))) {
            form.Band(RectMM(e.value(QStringLiteral("band")), text), text, e.value(QStringLiteral("size")).toInt(16),
                      e.value(QStringLiteral("sub")).toString(), AlignOf(e));
        } else if (e.contains(QStringLiteral("box"))) {
            form.Box(RectMM(e.value(QStringLiteral("box")), caption), caption, captionSize);
        } else if (e.contains(QStringLiteral("block"))) {
            const QRect r = RectMM(e.value(QStringLiteral("block")), text);
            if (e.contains(QStringLiteral("side")))
                form.SideBlock(r, text, Px(e.value(QStringLiteral("side")).toDouble()));
            else
                form.Block(r, text, Px(e.value(QStringLiteral("head")).toDouble(6)));
        } else if (e.contains(QStringLiteral("cell"))) {
            const QRect free = form.DrawCell(RectMM(e.value(QStringLiteral("cell")), caption), caption, captionWidth,
                                             captionSize);
            placeIn(form, free, e, true);
        } else if (e.contains(QStringLiteral("barcode"))) {
            // The bars fill the box; the box holds the quiet zones itself.
            const QRect free = form.DrawCell(RectMM(e.value(QStringLiteral("barcode")), caption), caption, captionWidth,
                                             captionSize);
            QJsonObject field = e;
            field.insert(QStringLiteral("field"), QStringLiteral("lbDataID"));
            field.insert(QStringLiteral("fill"), true);
            placeIn(form, free.adjusted(0, 2, 0, -2), field, true);
        } else if (e.contains(QStringLiteral("postcode"))) {
            postcode(form, e, captionWidth, captionSize);
        } else if (e.contains(QStringLiteral("tick"))) {
            const QJsonArray at = e.value(QStringLiteral("tick")).toArray();
            form.TickBox(QPoint(Px(at.at(0).toDouble()), Px(at.at(1).toDouble())), caption, labelOf(e),
                         e.value(QStringLiteral("visible")).toBool(false));
        } else if (e.contains(QStringLiteral("note"))) {
            form.Note(RectMM(e.value(QStringLiteral("note")), text), text, AlignOf(e), e.value(QStringLiteral("size")).toInt(8));
        } else if (e.contains(QStringLiteral("line"))) {
            const QJsonArray a = e.value(QStringLiteral("line")).toArray();
            form.Line(QPoint(Px(a.at(0).toDouble()), Px(a.at(1).toDouble())),
                      QPoint(Px(a.at(2).toDouble()), Px(a.at(3).toDouble())), e.value(QStringLiteral("dashed")).toBool());
        } else if (e.contains(QStringLiteral("rect"))) {
            // A field with no box of its own: an alternative to the printed
            // ones over the same part of the form, hidden unless said.
            const QString label = labelOf(e);
            if (label.isEmpty())
                throw DescriptionError("a rect places a field");
            const QRect r = RectMM(e.value(QStringLiteral("rect")), label);
            form.Place(label, r, e.value(QStringLiteral("visible")).toBool(false),
                       e.value(QStringLiteral("spacing")).toInt(0), fontOf(label, e));
        } else {
            throw DescriptionError(
                QStringLiteral("unknown element %1").arg(QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)))
                    .toStdString());
        }
    }

    // Six boxes for the digits. The digits of the bold sans face advance
    // 0.556 of their size (Arial and the faces metric-compatible with it),
    // so the spacing makes up the rest of the pitch.
    void postcode(SeedForm &form, const QJsonObject &e, int captionWidth, int captionSize)
    {
        const QString caption = e.value(QStringLiteral("caption")).toString(QStringLiteral("邮编"));
        const QRect free = form.DrawCell(RectMM(e.value(QStringLiteral("postcode")), caption), caption,
                                         captionWidth > 0 ? captionWidth : Px(10), captionSize);
        const QString label = labelOf(e);
        const TTemplateFont f = fontOf(label, e);
        const int box = Px(e.value(QStringLiteral("boxSize")).toDouble(4.8));
        const int pitch = Px(e.value(QStringLiteral("pitch")).toDouble(5.6));
        const int left = free.left() + Px(1.5);
        form.PostcodeBoxes(left, free.center().y(), box, pitch);
        const int advance = int(std::lround(f.Size * 96.0 / 72.0 * 0.556));
        const int h = qMin(LinePitch(f), free.height() - 2);
        form.Place(label,
                   QRect(left + (box - advance) / 2, free.center().y() - h / 2 + 1, 6 * pitch + 2, h),
                   e.value(QStringLiteral("visible")).toBool(true), pitch - advance, f);
    }

    QJsonObject FRoot;
    int FPageWidth = 0;
    int FPageHeight = 0;
    int FFontSize = 11;
    int FCaptionSize = 10;
};

// The stream, and the background as a PNG when asked for one; 1 with the
// reason on standard error when either cannot be written whole.
int WriteTemplate(const TTemplateData &t, const QImage &background, const QString &out, const QString &png)
{
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "MakeSeedTemplate: cannot write %s\n", qPrintable(out));
        return 1;
    }
    t.SaveToStream(f);
    if (!f.flush() || f.error() != QFileDevice::NoError) {
        std::fprintf(stderr, "MakeSeedTemplate: cannot write %s\n", qPrintable(out));
        return 1;
    }
    f.close();
    if (!png.isEmpty() && !background.save(png, "PNG")) {
        std::fprintf(stderr, "MakeSeedTemplate: cannot write %s\n", qPrintable(png));
        return 1;
    }
    return 0;
}

int MakeDescribed(const QString &descriptionFile, const QString &out, const QString &png)
{
    QFile in(descriptionFile);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "MakeSeedTemplate: cannot read %s\n", qPrintable(descriptionFile));
        return 1;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(in.readAll(), &parseError);
    if (!doc.isObject()) {
        std::fprintf(stderr, "MakeSeedTemplate: %s: %s at %d\n", qPrintable(descriptionFile),
                     qPrintable(parseError.errorString()), parseError.offset);
        return 1;
    }
    QImage background;
    TTemplateData t;
    try {
        Described d(doc.object());
        t = d.Draw(background);
    } catch (const DescriptionError &e) {
        std::fprintf(stderr, "MakeSeedTemplate: %s: %s\n", qPrintable(descriptionFile), e.what());
        return 1;
    }
    return WriteTemplate(t, background, out, png);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString out, png, description;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--png") && i + 1 < args.size())
            png = args.at(++i);
        else if (args.at(i) == QLatin1String("--from") && i + 1 < args.size())
            description = args.at(++i);
        else if (out.isEmpty())
            out = args.at(i);
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: MakeSeedTemplate [--from <description.json>] <template-stream-file> "
                             "[--png <background.png>]\n");
        return 2;
    }
    if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        std::fprintf(stderr, "MakeSeedTemplate: warning: no Chinese font installed, captions will not show\n");
    if (!description.isEmpty())
        return MakeDescribed(description, out, png);

    SeedForm form;
    const QImage background = DrawSeed(form);

    TTemplateData t;
    t.PageWidth = kPageWidth;
    t.PageHeight = kPageHeight;
    t.ShowBackPicture = true;
    t.BackFileExt = QStringLiteral(".jpg");
    t.Background = Jpeg(background);
    for (const QString &name : DesignLabelOrder()) {
        const Placement p = form.Fields().value(name, Placement{QRect(20, 40, 100, 24), false, 0, {}});
        TTemplateLabel l;
        l.Name = name;
        l.Visible = p.Visible;
        l.TextRect = p.Text;
        l.Font = defaultFont(name);
        l.CharSpacing = p.CharSpacing;
        t.Labels.append(l);
        if (!form.Fields().contains(name))
            std::fprintf(stderr, "MakeSeedTemplate: %s has no place on the form\n", qPrintable(name));
    }

    return WriteTemplate(t, background, out, png);
}
