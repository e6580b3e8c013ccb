#pragma once
// Code 128 symbols for printed fields.

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <memory>

class QFont;
class QPaintDevice;
class QPainter;
class QTextLayout;

// The symbol's bars as (start, width) pairs in modules, quiet zones
// included in `modules`. Empty when the text cannot be encoded (empty, or
// characters Code 128 has no place for).
struct TCode128 {
    QVector<QPair<double, double>> Bars;
    double Modules = 0;
};
TCode128 EncodeCode128(const QString &text);

// A symbol placed in its box: the bars, and the text laid out to go below
// them at `TextAt`.
struct TCode128Drawing {
    QVector<QRectF> Bars;
    std::unique_ptr<QTextLayout> Text;
    QPointF TextAt;
    TCode128Drawing();
    ~TCode128Drawing();
};
// Places `text` as PaintCode128 paints it. False when it cannot be encoded.
bool LayCode128(TCode128Drawing &out, const QRectF &box, const QString &text, const QFont &font,
                const QPaintDevice *layoutDevice);

// Paints `text` as a Code 128 symbol filling `box` (painter coordinates),
// with the text in `font` centred below the bars, laid out for
// `layoutDevice` as the other printed texts are. False, painting nothing,
// when the text cannot be encoded.
bool PaintCode128(QPainter &painter, const QRectF &box, const QString &text, const QFont &font,
                  const QPaintDevice *layoutDevice);
