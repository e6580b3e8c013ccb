#include "options/ColorButton.h"

#include <QColorDialog>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

TColorButton::TColorButton(QWidget *parent)
    : QPushButton(parent), FColor(palette().color(QPalette::Button))
{
    setFlat(true);
    setMinimumSize(60, 22);
    connect(this, &QPushButton::clicked, this, &TColorButton::chooseColor);
}

void TColorButton::SetColor(const QColor &color)
{
    if (color == FColor)
        return;
    FColor = color;
    update();
    Q_EMIT colorChanged(color);
}

void TColorButton::chooseColor()
{
    // Qt's own dialog: the same on every desktop, and reachable from tests.
    const QColor chosen =
        QColorDialog::getColor(FColor, this, QString(), QColorDialog::DontUseNativeDialog);
    if (chosen.isValid())
        SetColor(chosen);
}

void TColorButton::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    p.drawControl(QStyle::CE_PushButton, opt);

    // A red frame marks the swatch; on a red swatch it would vanish, so that
    // one gets a white frame.
    const QRect frame = rect().adjusted(3, 3, -4, -4);
    const bool red = FColor.rgb() == QColor(Qt::red).rgb();
    p.setPen(QPen(red ? Qt::white : Qt::red, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(FColor);
    p.drawRect(frame.adjusted(2, 2, -2, -2));
}
