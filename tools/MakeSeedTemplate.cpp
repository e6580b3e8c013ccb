// Writes the starting template that every new waybill template is copied
// from: an A5 form of our own drawing with all printable fields placed.
//
//   MakeSeedTemplate <template-stream-file> [--png <background.png>]
//
// The stream file holds exactly what goes into the Content column of the
// seed template row. --png also writes the background as drawn, for a look.

#include "templates/LabelTable.h"
#include "templates/TemplateData.h"
#include "templates/TemplateUnits.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMap>
#include <QPainter>

#include <cstdio>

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

// Where one template field goes, in background pixels. CharSpacing is the extra gap between
// characters and stays 0 except for the postcodes.
struct Placement {
    QRect Text;
    bool Visible;
    int CharSpacing = 0;
};

// Draws the form and collects field positions in the same pass, so a printed cell and its field
// rectangle come from the same numbers. The painter is open from construction until Finish(), and
// all drawing must happen between the two; Fields() can still be read afterwards. Each drawing
// method sets the pen and font it needs, so the methods do not depend on what was drawn before.
class SeedForm
{
public:
    SeedForm() : FImage(kPageWidth + 2, kPageHeight + 2, QImage::Format_RGB888)
    {
        // A new QImage holds uninitialised pixels, so it has to be filled before anything is
        // drawn.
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
        FPainter.fillRect(band, kInk);
        FPainter.setPen(Qt::white);
        FPainter.setFont(font(24, true));
        FPainter.drawText(band.adjusted(16, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("快递运单"));
        FPainter.setFont(font(9));
        FPainter.drawText(band.adjusted(150, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                          QStringLiteral("国内快件 · 请用正楷填写"));
        // The white box for the waybill number is only printed; no field is placed in it.
        const QRect number(band.right() - 300, band.top() + 10, 290, band.height() - 20);
        FPainter.fillRect(number, Qt::white);
        FPainter.setPen(kInk);
        FPainter.setFont(font(10, true));
        FPainter.drawText(number.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("运单号码"));
    }

    // A titled block: a tinted heading strip with the title, then a frame.
    void Block(const QRect &r, const QString &title, int headHeight)
    {
        const QRect head(r.left(), r.top(), r.width(), headHeight);
        FPainter.fillRect(head, kInk);
        FPainter.setPen(Qt::white);
        FPainter.setFont(font(11, true));
        FPainter.drawText(head.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
        frame(r);
    }

    // One cell of a form: the printed caption on a tinted strip at the left,
    // the field's text rectangle in the free part, vertically centred.
    void Cell(const QRect &r, const QString &caption, int captionWidth, const QString &label, bool visible,
              int textHeight = 24)
    {
        const QRect cap(r.left(), r.top(), captionWidth, r.height());
        // The tint goes down before the frame, otherwise it would cover the frame's left, top and
        // bottom edges along the strip.
        FPainter.fillRect(cap, kTint);
        frame(r);
        FPainter.setPen(kInk);
        FPainter.drawLine(cap.topRight(), cap.bottomRight());
        FPainter.setFont(font(10));
        FPainter.drawText(cap.adjusted(4, 0, -2, 0), Qt::AlignCenter | Qt::TextWordWrap, caption);
        // QRect::right() is left + width - 1, so this width equals r.width() - captionWidth. For a
        // cell 176 wide and 44 high with a 48-pixel caption, the free part is 128 wide, and the
        // field gets 116 by 24, starting 10 pixels below the top. In a low cell the field shrinks
        // to keep at least 4 pixels above and below.
        const QRect free(cap.right() + 1, r.top(), r.right() - cap.right(), r.height());
        const int h = qMin(textHeight, free.height() - 8);
        Place(label, QRect(free.left() + 6, free.top() + (free.height() - h) / 2, free.width() - 12, h), visible);
    }

    // Postcode boxes: six squares whose pitch matches the digits' spacing.
    void PostcodeCell(const QRect &r, const QString &label, bool visible)
    {
        const int capWidth = 48;
        const QRect cap(r.left(), r.top(), capWidth, r.height());
        FPainter.fillRect(cap, kTint);
        frame(r);
        FPainter.setPen(kInk);
        FPainter.drawLine(cap.topRight(), cap.bottomRight());
        FPainter.setFont(font(10));
        FPainter.drawText(cap, Qt::AlignCenter, QStringLiteral("邮编"));
        // drawRect() with a one-pixel pen covers 21 columns for a size of 20, so a pitch of 22
        // leaves one blank column between boxes. The pitch is also digit advance plus spacing, 9 +
        // 13 = 22; change one and the spacing passed to Place() has to follow.
        const int pitch = 22, box = 20;
        const int left = cap.right() + 10;
        const int top = r.top() + (r.height() - box) / 2;
        for (int i = 0; i < 6; ++i)
            FPainter.drawRect(left + i * pitch, top, box, box);
        // Digits of a 12-point bold sans face advance about 9 pixels, so 13
        // extra pixels put one digit in each box.
        Place(label, QRect(left + 5, top - 1, 6 * pitch + 2, box + 2), visible, 13);
    }

    void Note(const QRect &r, const QString &text, Qt::Alignment align = Qt::AlignLeft)
    {
        FPainter.setPen(kInk);
        FPainter.setFont(font(8));
        FPainter.drawText(r, align | Qt::AlignTop | Qt::TextWordWrap, text);
    }

    // The field covers the printed square, so its text lands inside the box, while the caption
    // beside it is part of the background.
    void TickBox(const QPoint &at, const QString &caption, const QString &label, bool visible)
    {
        FPainter.setPen(kInk);
        FPainter.drawRect(at.x(), at.y(), 16, 16);
        FPainter.setFont(font(10));
        FPainter.drawText(QRect(at.x() + 22, at.y() - 2, 120, 20), Qt::AlignVCenter | Qt::AlignLeft, caption);
        Place(label, QRect(at.x(), at.y() - 2, 20, 20), visible);
    }

    void Caption(const QRect &r, const QString &text)
    {
        FPainter.setPen(kInk);
        FPainter.setFont(font(10));
        FPainter.drawText(r, Qt::AlignCenter, text);
    }

    // Only records the position and draws nothing, so a hidden field leaves no trace in the
    // background. A second call with the same label replaces the first.
    void Place(const QString &label, const QRect &text, bool visible, int charSpacing = 0)
    {
        FFields.insert(label, Placement{text, visible, charSpacing});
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
        FPainter.setPen(QPen(kInk, 1));
        FPainter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the
        // rectangle is shrunk to keep the border inside r. Adjoining cells therefore each draw
        // their own edge, side by side.
        FPainter.drawRect(r.adjusted(0, 0, -1, -1));
    }

    // The image must stay declared before the painter: members are destroyed in reverse order, and
    // a painter has to go before the device it paints on.
    QImage FImage;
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

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this must come
    // first. The offscreen plugin lets the tool run without a display; a value already set by the
    // caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString out, png;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--png") && i + 1 < args.size())
            png = args.at(++i);
        else if (out.isEmpty())
            out = args.at(i);
    }
    if (out.isEmpty()) {
        std::fprintf(stderr, "usage: MakeSeedTemplate <template-stream-file> [--png <background.png>]\n");
        return 2;
    }
    // Only a warning: the template is still written, with its field positions unaffected.
    if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        std::fprintf(stderr, "MakeSeedTemplate: warning: no Chinese font installed, captions will not show\n");

    // DrawSeed() must run before Fields() is read below, because the positions are recorded while
    // drawing.
    SeedForm form;
    const QImage background = DrawSeed(form);

    TTemplateData t;
    t.PageWidth = kPageWidth;
    t.PageHeight = kPageHeight;
    t.ShowBackPicture = true;
    // Has to agree with the format Jpeg() encodes.
    t.BackFileExt = QStringLiteral(".jpg");
    t.Background = Jpeg(background);
    // The label list decides which fields are written and in what order; a field placed on the
    // form but absent from the list is left out. A listed label without a place is still written,
    // hidden at a default spot, and reported below without stopping the run.
    for (const QString &name : DesignLabelOrder()) {
        const Placement p = form.Fields().value(name, Placement{QRect(20, 40, 100, 24), false});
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

    QFile f(out);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "MakeSeedTemplate: cannot write %s\n", qPrintable(out));
        return 1;
    }
    t.SaveToStream(f);
    f.close();
    // The PNG comes from the image as drawn, before JPEG compression. If saving it fails the exit
    // code is 1, although the template file has already been written.
    if (!png.isEmpty() && !background.save(png, "PNG")) {
        std::fprintf(stderr, "MakeSeedTemplate: cannot write %s\n", qPrintable(png));
        return 1;
    }
    return 0;
}
