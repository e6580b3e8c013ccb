/*
 * Paints the tool bar's pictures with QPainter and hands them out as a QIcon. MakeToolbarIcon has
 * render make one transparent pixmap per size, and render picks the drawing routine for the icon
 * asked for. The routines work in a 24 × 24 square of coordinates that render scales to the
 * pixmap, so they need not know the real size. Within a picture, later shapes cover earlier ones.
 */
#include "app/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace {

void drawAddressBook(QPainter &p)
{
    // A card-index book with a person on the cover.
    p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1.2));
    p.setBrush(QColor(0x4a, 0x86, 0xd0));
    p.drawRoundedRect(QRectF(4.5, 2.5, 16, 19), 2, 2);
    p.setBrush(QColor(0xf4, 0xf7, 0xfb));
    p.drawRect(QRectF(7.5, 4.5, 11, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2b, 0x5c, 0x93));
    p.drawEllipse(QRectF(10.5, 6.5, 5, 5));
    QPainterPath body;
    body.moveTo(9, 17);
    body.cubicTo(9, 12.5, 17, 12.5, 17, 17);
    body.closeSubpath();
    p.drawPath(body);
    p.setBrush(QColor(0xe0, 0x6c, 0x2c));
    // Index tabs astride the book's left edge at x = 4.5, their tops at y = 5, 10.5 and 16; drawn
    // last so that they lie over the edge.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(2.5, 5 + i * 5.5, 3, 2));
}

void drawDesigner(QPainter &p)
{
    // A waybill form with a pencil.
    p.setPen(QPen(QColor(0x5a, 0x5a, 0x5a), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 3.5, 15, 18));
    p.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 1));
    p.drawLine(QPointF(4, 7), QPointF(16, 7));
    p.setPen(QPen(QColor(0x7f, 0x8c, 0x9d), 1));
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(4.5, 10.5 + i * 3), QPointF(15, 10.5 + i * 3));
    // The pencil is drawn upright about its own origin, then turned 35° clockwise and moved: its
    // tip (0, 9) lands near (11.8, 19.4), on the form. restore() takes the turn off the painter
    // again.
    p.save();
    p.translate(17, 12);
    p.rotate(35);
    p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 0.8));
    p.setBrush(QColor(0xf3, 0xb6, 0x2b));
    p.drawRect(QRectF(-2, -9, 4, 14));
    p.setBrush(QColor(0xf4, 0xd6, 0xa8));
    QPainterPath tip;
    tip.moveTo(-2, 5);
    tip.lineTo(2, 5);
    tip.lineTo(0, 9);
    tip.closeSubpath();
    p.drawPath(tip);
    p.restore();
}

void drawSettings(QPainter &p)
{
    // A gear.
    p.setPen(QPen(QColor(0x3d, 0x4a, 0x5c), 1));
    p.setBrush(QColor(0x8a, 0x9b, 0xb0));
    QPainterPath gear;
    const QPointF c(12, 12);
    const int teeth = 8;
    // Sixteen steps of 22.5°: even ones are teeth at radius 10, odd ones gaps at 7.5. Each adds a
    // flat 18° wide (π/20 to either side), and the 4.5° left between two flats become a tooth's
    // sloping flank.
    for (int i = 0; i < teeth * 2; ++i) {
        const double a = i * M_PI / teeth;
        const double r = (i % 2 == 0) ? 10.0 : 7.5;
        const double a1 = a - M_PI / (teeth * 2.5), a2 = a + M_PI / (teeth * 2.5);
        const QPointF p1 = c + QPointF(std::cos(a1) * r, std::sin(a1) * r);
        const QPointF p2 = c + QPointF(std::cos(a2) * r, std::sin(a2) * r);
        if (i == 0)
            gear.moveTo(p1);
        else
            gear.lineTo(p1);
        gear.lineTo(p2);
    }
    gear.closeSubpath();
    p.drawPath(gear);
    p.setBrush(QColor(0xf4, 0xf7, 0xfb));
    p.drawEllipse(c, 3.2, 3.2);
}

void drawExit(QPainter &p)
{
    // A door with an arrow leaving it.
    p.setPen(QPen(QColor(0x6b, 0x3e, 0x1e), 1));
    p.setBrush(QColor(0xb7, 0x79, 0x4a));
    p.drawRect(QRectF(3.5, 2.5, 11, 19));
    p.setBrush(QColor(0xf3, 0xd0, 0x3b));
    p.drawEllipse(QPointF(12, 12), 1, 1);
    p.setPen(QPen(QColor(0xc0, 0x39, 0x2b), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(13, 12), QPointF(21, 12));
    p.drawLine(QPointF(18, 9), QPointF(21, 12));
    p.drawLine(QPointF(18, 15), QPointF(21, 12));
}

QPixmap render(ToolbarIcon which, int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter before drawing, not the finished picture, keeps the larger size sharp;
    // 48 pixels give a factor of 2.
    p.scale(size / 24.0, size / 24.0);
    switch (which) {
    case ToolbarIcon::AddressBook: drawAddressBook(p); break;
    case ToolbarIcon::Designer: drawDesigner(p); break;
    case ToolbarIcon::Settings: drawSettings(p); break;
    case ToolbarIcon::Exit: drawExit(p); break;
    }
    return pm;
}

} // namespace

QIcon MakeToolbarIcon(ToolbarIcon which)
{
    QIcon icon;
    icon.addPixmap(render(which, 24));
    // For screens with twice the pixel density, where enlarging the 24-pixel picture would blur
    // it.
    icon.addPixmap(render(which, 48));
    return icon;
}
