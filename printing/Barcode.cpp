#include "printing/Barcode.h"

#include <QFont>
#include <QPainter>
#include <QTextLayout>

#include <zint.h>

#include <algorithm>
#include <memory>

namespace {
// A scanner needs ten modules of white on either side, and the form's own
// print may come close to the field's box: the box holds them.
constexpr double kQuietModules = 10;
} // namespace

TCode128 EncodeCode128(const QString &text)
{
    TCode128 out;
    const QByteArray data = text.toLatin1();
    if (text.isEmpty() || QString::fromLatin1(data) != text)
        return out;
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> symbol(ZBarcode_Create(), &ZBarcode_Delete);
    if (!symbol)
        return out;
    symbol->symbology = BARCODE_CODE128;
    symbol->show_hrt = 0;
    if (ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.constData()), data.size()) >=
            ZINT_ERROR ||
        ZBarcode_Buffer_Vector(symbol.get(), 0) >= ZINT_ERROR || !symbol->vector || symbol->vector->width <= 0)
        return out;
    // The vector output works in its own unit; modules are what we need. A
    // Code 128 symbol begins and ends with a bar, so the bars span exactly
    // the symbol's width.
    double first = 1e30, last = -1e30;
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour <= 0) {
            first = std::min<double>(first, r->x);
            last = std::max<double>(last, r->x + r->width);
        }
    if (last <= first || symbol->width <= 0)
        return out;
    const double unit = (last - first) / symbol->width;
    for (const zint_vector_rect *r = symbol->vector->rectangles; r; r = r->next)
        if (r->colour <= 0)
            out.Bars.append({kQuietModules + (r->x - first) / unit, r->width / unit});
    out.Modules = symbol->width + 2 * kQuietModules;
    return out;
}

TCode128Drawing::TCode128Drawing() = default;
TCode128Drawing::~TCode128Drawing() = default;

bool LayCode128(TCode128Drawing &out, const QRectF &box, const QString &text, const QFont &font,
                const QPaintDevice *layoutDevice)
{
    const TCode128 code = EncodeCode128(text);
    if (code.Bars.isEmpty() || box.width() <= 0 || box.height() <= 0)
        return false;

    out.Text = std::make_unique<QTextLayout>(text, font, const_cast<QPaintDevice *>(layoutDevice));
    out.Text->beginLayout();
    QTextLine line = out.Text->createLine();
    line.setLineWidth(1e6);
    line.setPosition(QPointF(0, 0));
    out.Text->endLayout();
    // The bars keep at least half the box, whatever the font.
    const double barHeight = std::max(box.height() - line.height(), box.height() / 2);

    const double module = box.width() / code.Modules;
    out.Bars.clear();
    for (const auto &bar : code.Bars)
        out.Bars.append(QRectF(box.left() + bar.first * module, box.top(), bar.second * module, barHeight));
    out.TextAt = QPointF(box.left() + (box.width() - line.naturalTextWidth()) / 2, box.top() + barHeight);
    return true;
}

bool PaintCode128(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
                  const QPaintDevice *layoutDevice)
{
    TCode128Drawing drawing;
    if (!LayCode128(drawing, box, text, font, layoutDevice))
        return false;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const QRectF &bar : drawing.Bars)
        painter.drawRect(bar);
    painter.restore();
    drawing.Text->draw(&painter, drawing.TextAt);
    return true;
}
