#pragma once
// Code 128 symbols for printed fields.

#include <QString>
#include <QVector>

class QFont;
class QPaintDevice;
class QPainter;
class QRectF;

// The symbol's bars as (start, width) pairs in modules, quiet zones
// included in `modules`. Empty when the text cannot be encoded (empty, or
// characters Code 128 has no place for).
struct TCode128 {
    QVector<QPair<double, double>> Bars;
    double Modules = 0;
};
TCode128 EncodeCode128(const QString &text);

// Paints `text` as a Code 128 symbol filling `box` (painter coordinates),
// with the text in `font` centred below the bars, laid out for
// `layoutDevice` as the other printed texts are. False, painting nothing,
// when the text cannot be encoded.
bool PaintCode128(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
                  const QPaintDevice *layoutDevice);
