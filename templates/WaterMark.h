#pragma once
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

// The background a user sees in the designer and the preview carries a
// faint mark; the picture stored in the template never does.

// The text of the mark as a 24-bit picture exactly as large as its extent,
// drawn on white.
QImage WaterMarkTextImage();

// Blends overlay into picture (both converted to 24 bits). position 1 … 9
// picks the place: column (position − 1) / 3 (left, centred, right), row
// position % 3 (1 top, 2 middle, 0 bottom). Overlay pixels within
// round(strength × 128) of key (summed over the channels) are skipped;
// the others give round(strength × picture + (1 − strength) × overlay).
// strengthPercent is the strength in percent. Nothing happens when the
// overlay does not fit inside the picture. Returns whether it was blended.
bool BlendPicture(QImage &picture, const QImage &overlay, int position, int strengthPercent, QRgb key);

// Marks picture in place: the text centred at 95 % strength, white as key.
bool DrawWaterMark(QImage &picture);

// The picture file's bytes, marked and encoded as JPEG at quality 85.
// EStreamError when the bytes are not a picture.
QByteArray WaterMarkedJpeg(const QByteArray &pictureFile);
// What the screen shows for a stored background: the picture, marked.
QImage WaterMarkedPicture(const QByteArray &pictureFile);
// The same on a file: afterwards it holds JPEG data whatever its extension.
// EInOutError when it cannot be read or written, EStreamError when it is
// not a picture.
void DrawWaterMark(const QString &fileName);

// A new empty file in the temporary folder, named with the first three
// characters of prefix and the given extension (dot added when missing),
// created exclusively with owner-only access. Characters of the extension
// other than ASCII letters and digits are dropped, since it comes from the
// stored template. EInOutError when no file can be created.
QString MakeTempFileName(const QString &extension, const QString &prefix);
