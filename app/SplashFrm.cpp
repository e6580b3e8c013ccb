/*
 * Paints the start-up window by hand and lays three text labels over the picture. The constructor
 * sets size, font, label colours and position, and paintEvent draws in the same fixed pixel
 * coordinates, so a new size or a moved band has to be changed in both. FadeClose takes the window
 * off the screen but leaves deleting it to its owner.
 */
#include "app/SplashFrm.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>

TfrmSplash::TfrmSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Showing the splash leaves the keyboard focus with the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(480, 360);
    // Without this face the application font stays; with it the point size is still the inherited
    // one.
    if (QFontDatabase::families().contains(QStringLiteral("微软雅黑")))
        setFont(QFont(QStringLiteral("微软雅黑"), font().pointSize()));

    auto makeLabel = [this](int x, int y, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setAttribute(Qt::WA_TranslucentBackground);
        l->move(x, y);
        l->resize(400, 20);
        return l;
    };
    lbProgress = makeLabel(56, 184, QStringLiteral("正在启动系统..."));
    lbVersion = makeLabel(56, 302, QStringLiteral("版本: %1").arg(FileVersionText(QApplication::applicationFilePath())));
    lbNotice = makeLabel(56, 324, QStringLiteral("请妥善保管您的客户资料，定期备份 UserData.fdb。"));
    const QColor highlighted = palette().color(QPalette::HighlightedText);
    // These two sit at y 302 and 324, inside the dark band that starts at 280, and need light
    // text. The progress label at 184 lies on the light area and gets a dark colour instead.
    for (QLabel *l : {lbVersion, lbNotice}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, highlighted);
        l->setPalette(p);
    }
    QPalette p = lbProgress->palette();
    p.setColor(QPalette::WindowText, QColor(0x1d, 0x3a, 0x5f));
    lbProgress->setPalette(p);

    // The work area leaves out task bars. One of 1920 × 1040 at the origin has its centre at (959,
    // 519); less the window's own (239, 179), the corner lands at (720, 340).
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TfrmSplash::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Light upper area for the title, a darker band below for version and notice.
    QLinearGradient top(0, 0, 0, 280);
    top.setColorAt(0, QColor(0xf7, 0xfa, 0xfd));
    top.setColorAt(1, QColor(0xdc, 0xe8, 0xf5));
    p.fillRect(0, 0, 480, 280, top);
    QLinearGradient band(0, 280, 0, 360);
    band.setColorAt(0, QColor(0x2b, 0x5c, 0x93));
    band.setColorAt(1, QColor(0x1d, 0x3a, 0x5f));
    p.fillRect(0, 280, 480, 80, band);

    // A parcel with a waybill, our mark.
    p.save();
    // Until the restore, coordinates count from the parcel's corner; the mark spans about (56, 48)
    // to (170, 148) in the window.
    p.translate(56, 48);
    p.setPen(QPen(QColor(0x8a, 0x5a, 0x2b), 2));
    p.setBrush(QColor(0xd9, 0xa4, 0x65));
    p.drawRoundedRect(0, 20, 96, 80, 6, 6);
    p.setBrush(QColor(0xe8, 0xbf, 0x8a));
    // The lower edge matches the box's top at y 20, and the upper edge is shifted 18 to the right,
    // which gives the slanted look.
    QPainterPath lid;
    lid.moveTo(0, 20);
    lid.lineTo(18, 0);
    lid.lineTo(114, 0);
    lid.lineTo(96, 20);
    lid.closeSubpath();
    p.drawPath(lid);
    p.setPen(QPen(QColor(0x2b, 0x5c, 0x93), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(22, 44, 52, 36);
    // Three lines of writing at y 54, 63 and 72, inside the label that reaches from 44 to 80.
    for (int i = 0; i < 3; ++i)
        p.drawLine(28, 54 + i * 9, 68, 54 + i * 9);
    p.restore();

    // A copy, so the larger size does not reach the labels, which inherit the window's font.
    QFont title = font();
    title.setPointSize(28);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(0x1d, 0x3a, 0x5f));
    p.drawText(QRect(190, 60, 280, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("博万单务"));
    QFont sub = font();
    sub.setPointSize(11);
    p.setFont(sub);
    p.setPen(QColor(0x4a, 0x6a, 0x8f));
    p.drawText(QRect(192, 110, 280, 24), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("快递单打印 · 地址簿 · 订单发货"));
}

void TfrmSplash::FadeClose()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        hide(); // no window opacity there
        return;
    }
    // The call returns at once and the fade runs in the event loop. The animation deletes itself
    // when done, or goes with the window as its child if that is destroyed first.
    auto *anim = new QPropertyAnimation(this, "windowOpacity", this);
    anim->setDuration(400);
    anim->setStartValue(1.0);
    anim->setEndValue(0.0);
    connect(anim, &QPropertyAnimation::finished, this, &QWidget::hide);
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}
