/*
 * Checks the blending of an overlay into a picture, the watermark on images, files and encoded
 * bytes, and the making of temporary files. Blended pixels are compared with values worked out by
 * hand. The watermark checks take their geometry from the text image itself, so they hold whatever
 * size the font gives it. Pictures too small for the overlay are compared with a copy taken before
 * the call.
 */
#include "templates/WaterMark.h"
#include "tests/templates/TemplateFixtures.h"
#include "util/ykErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QRgb At(const QImage &image, int x, int y)
{
    return image.pixel(x, y);
}

} // namespace

TEST(WaterMark, BlendSkipsTheKeyAndMixesNinetyFivePercent)
{
    // Overlay: pure white, near white (|255 - c| summed to 120, under the
    // threshold of 122), just far enough (123), purple, and a colour whose
    // blend lands on halves.
    QImage over(5, 1, QImage::Format_RGB888);
    over.setPixel(0, 0, qRgb(255, 255, 255));
    over.setPixel(1, 0, qRgb(215, 215, 215));
    over.setPixel(2, 0, qRgb(214, 214, 214));
    over.setPixel(3, 0, qRgb(128, 0, 128));
    over.setPixel(4, 0, qRgb(11, 5, 10));

    // Positions count down the columns: 3 is bottom left and 7 top right. With a 5 × 1 overlay on
    // a 10 × 4 picture the centre, 5, starts at ((10 - 5) / 2, (4 - 1) / 2) = (2, 1).
    struct Case {
        int position;
        QPoint topLeft;
    };
    // The same mix on 24-bit pictures and on the 32-bit ones that decoding gives.
    for (const QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32})
    for (const Case c : {Case{1, {0, 0}}, Case{5, {2, 1}}, Case{9, {5, 3}}, Case{3, {0, 3}}, Case{7, {5, 0}}}) {
        SCOPED_TRACE(c.position);
        SCOPED_TRACE(int(format));
        QImage pic(10, 4, format);
        pic.fill(qRgb(1, 255, 0));
        // 95 is the share of the picture that is kept; the overlay adds the other 5 %. The last
        // argument is the key colour, whose near neighbours are skipped too.
        ASSERT_TRUE(BlendPicture(pic, over, c.position, 95, qRgb(255, 255, 255)));
        const int x = c.topLeft.x(), y = c.topLeft.y();
        EXPECT_EQ(At(pic, x, y), qRgb(1, 255, 0));
        EXPECT_EQ(At(pic, x + 1, y), qRgb(1, 255, 0));
        // 0.95 × 1 + 0.05 × 214 = 11.65; 0.95 × 255 + 0.05 × 214 = 252.95; 0 + 10.7
        EXPECT_EQ(At(pic, x + 2, y), qRgb(12, 253, 11));
        // 0.95 + 6.4 = 7.35; 242.25; 6.4
        EXPECT_EQ(At(pic, x + 3, y), qRgb(7, 242, 6));
        // 0.95 + 0.55 = 1.5; 242.25 + 0.25 = 242.5; 0.5: halves go to the even neighbour
        EXPECT_EQ(At(pic, x + 4, y), qRgb(2, 242, 0));
        // Counts changes over the whole picture: five overlay pixels less the two skipped ones
        // leave three. A pixel written outside the overlay's place would raise the count.
        int touched = 0;
        for (int py = 0; py < pic.height(); ++py)
            for (int px = 0; px < pic.width(); ++px)
                touched += At(pic, px, py) != qRgb(1, 255, 0);
        EXPECT_EQ(touched, 3);
    }

    // Four pixels wide against an overlay of five: the call must refuse and leave the pixels
    // alone.
    QImage small(4, 4, QImage::Format_RGB888);
    small.fill(Qt::white);
    const QImage before = small;
    EXPECT_FALSE(BlendPicture(small, over, 5, 95, qRgb(255, 255, 255)));
    EXPECT_EQ(small, before);
}

TEST(WaterMark, MarksTheCentreOfALargePictureOnly)
{
    const QImage text = WaterMarkTextImage();
    // A text image with next to no size would make the geometry below meaningless, so the test
    // stops here.
    ASSERT_GT(text.width(), 100);
    ASSERT_GT(text.height(), 30);

    QImage large(text.width() + 200, text.height() + 100, QImage::Format_RGB888);
    large.fill(Qt::white);
    ASSERT_TRUE(DrawWaterMark(large));
    // The margins added above leave 100 px on the left and right and 50 px above and below the
    // mark.
    const QRect mark((large.width() - text.width()) / 2, (large.height() - text.height()) / 2, text.width(),
                     text.height());
    int inside = 0, outside = 0;
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x) {
            const QRgb p = At(large, x, y);
            if (p == qRgb(255, 255, 255))
                continue;
            (mark.contains(x, y) ? inside : outside)++;
            // Never stronger than 5 % of the purple.
            EXPECT_GE(qRed(p), 249);
            // White mixed with 5 % of (128, 0, 128) gives red 242.25 + 6.4 = 248.65, rounded to
            // 249, and green 242.25, rounded to 242.
            EXPECT_GE(qGreen(p), 242);
        }
    // Without a lower bound on the marked pixels, a watermark that drew nothing would pass.
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);

    // A picture smaller than the text is left as it is.
    QImage small(text.width() - 1, text.height() + 50, QImage::Format_RGB888);
    // One pixel too narrow but tall enough, so the width alone has to cause the refusal.
    small.fill(qRgb(200, 210, 220));
    const QImage before = small;
    EXPECT_FALSE(DrawWaterMark(small));
    EXPECT_EQ(small, before);
}

TEST(WaterMark, FileFormBecomesJpegWhateverItsName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("form.png"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(PictureBytes(400, 200, "PNG"));
    // Closing flushes the buffered bytes, so DrawWaterMark() finds a complete picture on disk.
    f.close();

    DrawWaterMark(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // These three bytes open a JPEG stream. The file keeps its .png name, which no longer tells
    // its format.
    EXPECT_TRUE(bytes.startsWith("\xFF\xD8\xFF"));
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes, "JPG"));
    EXPECT_EQ(image.size(), QSize(400, 200));
    EXPECT_EQ(WaterMarkedPicture(PictureBytes(400, 200, "PNG")).size(), QSize(400, 200));
    // Bytes that can't be decoded raise an exception instead of giving an empty image.
    EXPECT_THROW(WaterMarkedPicture("no picture"), EStreamError);
}

TEST(WaterMark, TempFileNameStaysInTheTempFolder)
{
    // The last case has path separators and a second dot; reduced to letters it is "eviljpg", so
    // it can't lead out of the folder.
    for (const QString &ext : {QStringLiteral(".jpg"), QStringLiteral("jpg"), QStringLiteral("/../../evil.jpg")}) {
        const QString name = MakeTempFileName(ext, QStringLiteral("~YKX"));
        const QFileInfo info(name);
        // The call creates the file as well as naming it, which is why each round removes it at
        // the end.
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("~YK"))) << name.toStdString();
        // The prefix is cut to three characters; six random ones follow (which may
        // themselves begin with "X"), then "." and the extension with everything
        // but letters and digits dropped.
        EXPECT_EQ(info.fileName().indexOf(QLatin1Char('.')), 3 + 6) << name.toStdString();
        EXPECT_TRUE(info.fileName().endsWith(QStringLiteral("jpg"))) << name.toStdString();
        QFile::remove(name);
    }
}
