/*
 * Puts a faint text mark on pictures and names temporary files. WaterMarkedPicture and
 * WaterMarkedJpeg decode the bytes and hand the picture to DrawWaterMark, which draws the text
 * anew and lets BlendPicture mix it in at the centre. They differ in what comes out: a 32-bit
 * picture for the screen, or JPEG bytes by way of 24 bits. The overload for a file name builds on
 * the JPEG and replaces the file with it.
 */
#include "templates/WaterMark.h"
#include "templates/TemplateUnits.h"
#include "util/ykErrors.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstdlib>

namespace {

constexpr int kWaterMarkStrength = 95; // percent
constexpr int kWaterMarkQuality = 85;
constexpr int kWaterMarkPointSize = 36;

QImage decodePicture(const QByteArray &bytes)
{
    QImage image;
    if (bytes.isEmpty() || !image.loadFromData(bytes))
        throw EStreamError(QStringLiteral("背景图无法识别，不是有效的图像文件"));
    return image;
}

QByteArray encodeJpeg(const QImage &image)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    if (!image.save(&buf, "JPG", kWaterMarkQuality))
        throw EStreamError(QStringLiteral("背景图无法保存为 JPEG"));
    return out;
}

} // namespace

QImage WaterMarkTextImage()
{
    const QString text = QStringLiteral("『博万单务』");
    QFont font(QStringLiteral("微软雅黑"));
    // Points at the design resolution of 96 per inch, so the mark has the
    // same size in pixels on every screen.
    font.setPixelSize(int(RoundHalfEven(qint64(kWaterMarkPointSize) * 96, 72)));
    font.setBold(true);
    font.setItalic(true);

    // Measured against a picture of the same format as the one painted below, so that the extent
    // fits the drawn text.
    QImage probe(1, 1, QImage::Format_RGB888);
    const QFontMetrics fm(font, &probe);
    const QSize extent(fm.horizontalAdvance(text), fm.height());
    QImage image(extent.expandedTo(QSize(1, 1)), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setFont(font);
    p.setPen(QColor(128, 0, 128));
    // The y coordinate is the baseline; the ascent puts the top of the line at row 0.
    p.drawText(0, fm.ascent(), text);
    p.end();
    return image;
}

bool BlendPicture(QImage &picture, const QImage &overlay, int position, int strengthPercent, QRgb key)
{
    // 32-bit pictures are blended as they are: a decoded JPEG arrives so,
    // and converting a scanned form there and back costs more than the mark.
    const bool rgb32 = picture.format() == QImage::Format_RGB32;
    if (!rgb32 && picture.format() != QImage::Format_RGB888)
        picture = picture.convertToFormat(QImage::Format_RGB888);
    const QImage over = overlay.convertToFormat(QImage::Format_RGB888);
    const int pw = picture.width(), ph = picture.height();
    const int ow = over.width(), oh = over.height();
    if (ow > pw || oh > ph || position < 1 || position > 9)
        return false;

    // Places count down the columns: 1, 2, 3 are the left one from top to bottom. Place 5 gives
    // column 1 and row 2, the centre; 6 gives row 0, the bottom.
    const int column = (position - 1) / 3;
    const int row = position % 3;
    const int x0 = column == 0 ? 0 : column == 1 ? (pw - ow) / 2 : pw - ow;
    const int y0 = row == 1 ? 0 : row == 2 ? (ph - oh) / 2 : ph - oh;

    const int s = qBound(0, strengthPercent, 100);
    // At 95 percent this is 121.6, rounded to 122. With a white key, overlay grey 215 differs by
    // 120 and is skipped, while 214 differs by 123 and is blended.
    const int threshold = int(RoundHalfEven(qint64(s) * 128, 100));
    const int kr = qRed(key), kg = qGreen(key), kb = qBlue(key);
    if (rgb32) {
        for (int y = 0; y < oh; ++y) {
            const uchar *src = over.constScanLine(y);
            QRgb *dst = reinterpret_cast<QRgb *>(picture.scanLine(y0 + y)) + x0;
            for (int x = 0; x < ow; ++x, src += 3, ++dst) {
                if (std::abs(kr - src[0]) + std::abs(kg - src[1]) + std::abs(kb - src[2]) < threshold)
                    continue;
                // At 95 percent, 255 under an overlay value of 128 becomes 248.65, so 249, and
                // under 0 it becomes 242.
                const auto mix = [&](int d, int o) { return int(RoundHalfEven(qint64(s) * d + qint64(100 - s) * o, 100)); };
                *dst = qRgb(mix(qRed(*dst), src[0]), mix(qGreen(*dst), src[1]), mix(qBlue(*dst), src[2]));
            }
        }
        return true;
    }
    for (int y = 0; y < oh; ++y) {
        const uchar *src = over.constScanLine(y);
        uchar *dst = picture.scanLine(y0 + y) + 3 * x0;
        for (int x = 0; x < ow; ++x, src += 3, dst += 3) {
            if (std::abs(kr - src[0]) + std::abs(kg - src[1]) + std::abs(kb - src[2]) < threshold)
                continue;
            for (int c = 0; c < 3; ++c)
                dst[c] = uchar(RoundHalfEven(qint64(s) * dst[c] + qint64(100 - s) * src[c], 100));
        }
    }
    return true;
}

bool DrawWaterMark(QImage &picture)
{
    return BlendPicture(picture, WaterMarkTextImage(), 5, kWaterMarkStrength, qRgb(255, 255, 255));
}

QByteArray WaterMarkedJpeg(const QByteArray &pictureFile)
{
    // A picture smaller than the text is left unmarked and still encoded.
    QImage image = decodePicture(pictureFile).convertToFormat(QImage::Format_RGB888);
    DrawWaterMark(image);
    return encodeJpeg(image);
}

QImage WaterMarkedPicture(const QByteArray &pictureFile)
{
    // Only for showing: the mark goes straight into the decoded picture,
    // without the JPEG round trip that a marked file needs.
    QImage image = decodePicture(pictureFile).convertToFormat(QImage::Format_RGB32);
    DrawWaterMark(image);
    return image;
}

void DrawWaterMark(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("无法读取文件 %1：%2").arg(fileName, f.errorString()));
    // The JPEG is complete before the file is opened for writing, so bytes that are no picture
    // raise the error with the file untouched.
    const QByteArray jpeg = WaterMarkedJpeg(f.readAll());
    f.close();
    // A failed write must leave the picture as it was, not half a JPEG.
    QSaveFile out(fileName);
    if (!out.open(QIODevice::WriteOnly) || out.write(jpeg) != jpeg.size() || !out.flush() || !out.commit())
        throw EInOutError(QStringLiteral("无法写入文件 %1：%2").arg(fileName, out.errorString()));
}

QString MakeTempFileName(const QString &extension, const QString &prefix)
{
    // An extension given as ".jpg" loses its dot here and gets it back from the name pattern
    // below.
    QString ext;
    for (QChar c : extension)
        if (c.unicode() < 128 && c.isLetterOrNumber())
            ext += c;
    if (ext.isEmpty())
        ext = QStringLiteral("tmp");
    // The cut to three comes before the filter, so "a-bc" gives "ab"; the c does not move up.
    QString head;
    for (QChar c : prefix.left(3))
        if (c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('~') || c == QLatin1Char('_')))
            head += c;

    QTemporaryFile file(QDir::temp().filePath(head + QStringLiteral("XXXXXX.") + ext.left(16)));
    // The file has to outlive this object, so removing it is left to the caller.
    file.setAutoRemove(false);
    if (!file.open())
        throw EInOutError(QStringLiteral("无法创建临时文件：%1").arg(file.errorString()));
    return file.fileName();
}
