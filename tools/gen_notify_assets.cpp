// Draws the hint logos and writes the notify chime into the given folder.
// Not part of the normal build: `ninja gen_notify_assets`, run it with the
// resources/notify folder as argument and commit what it writes.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

QImage blankIcon()
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Product logo: a blue tile with a white waybill whose corner is folded.
QImage productLogo()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, 16);
    tile.setColorAt(0, QColor(0x4a, 0x8c, 0xe8));
    tile.setColorAt(1, QColor(0x1f, 0x5b, 0xb5));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);

    QPainterPath sheet;
    sheet.moveTo(4, 3);
    sheet.lineTo(9.5, 3);
    sheet.lineTo(12, 5.5);
    sheet.lineTo(12, 13);
    sheet.lineTo(4, 13);
    sheet.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(0xb8, 0xd0, 0xf2));
    QPainterPath fold;
    fold.moveTo(9.5, 3);
    fold.lineTo(9.5, 5.5);
    fold.lineTo(12, 5.5);
    fold.closeSubpath();
    p.drawPath(fold);
    p.setPen(QPen(QColor(0x1f, 0x5b, 0xb5), 1));
    p.drawLine(QPointF(5.5, 7.5), QPointF(10.5, 7.5));
    p.drawLine(QPointF(5.5, 9.5), QPointF(10.5, 9.5));
    p.drawLine(QPointF(5.5, 11.5), QPointF(8.5, 11.5));
    return img;
}

// Online shop: an orange tile with a white shopping bag.
QImage shopLogo()
{
    QImage img = blankIcon();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient tile(0, 0, 0, 16);
    tile.setColorAt(0, QColor(0xff, 0x8a, 0x2b));
    tile.setColorAt(1, QColor(0xe8, 0x5a, 0x0c));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);

    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(3.5, 6, 9, 7.5), 1.2, 1.2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 1.2));
    p.drawArc(QRectF(5.5, 2.8, 5, 6), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe8, 0x5a, 0x0c));
    p.drawEllipse(QPointF(6, 8.2), 0.8, 0.8);
    p.drawEllipse(QPointF(10, 8.2), 0.8, 0.8);
    return img;
}

// Two struck bell tones, the second a fifth above the first.
QByteArray chime()
{
    constexpr int rate = 16000;
    constexpr double toneSeconds = 0.22;
    const double tones[] = {880.0, 1318.5};
    std::vector<qint16> samples;
    for (double freq : tones) {
        const int n = int(rate * toneSeconds);
        for (int i = 0; i < n; ++i) {
            const double t = double(i) / rate;
            const double attack = std::min(1.0, t / 0.004);
            const double env = attack * std::exp(-t * 9.0);
            const double s = std::sin(2 * M_PI * freq * t) + 0.25 * std::sin(4 * M_PI * freq * t);
            samples.push_back(qint16(std::lround(9000.0 * env * s)));
        }
    }
    // A short fade keeps the end free of a click.
    for (int i = 0; i < 160; ++i)
        samples[samples.size() - 1 - i] = qint16(samples[samples.size() - 1 - i] * i / 160);

    const quint32 dataBytes = quint32(samples.size() * 2);
    QByteArray wav;
    auto u32 = [&wav](quint32 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&wav](quint16 v) { v = qToLittleEndian(v); wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav.append("RIFF");
    u32(36 + dataBytes);
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    wav.append("data");
    u32(dataBytes);
    for (qint16 s : samples)
        u16(quint16(s));
    return wav;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_notify_assets <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    bool ok = productLogo().save(dir.filePath(QStringLiteral("IDB_Brivane.png")));
    ok = shopLogo().save(dir.filePath(QStringLiteral("IDB_Taobao.png"))) && ok;
    QFile wav(dir.filePath(QStringLiteral("IDW_Notify.wav")));
    ok = wav.open(QIODevice::WriteOnly) && wav.write(chime()) > 0 && ok;
    return ok ? 0 : 1;
}
