/*
 * Converts between design pixels and tenths of a millimetre through one exact integer rounding, so
 * 254 tenths are 96 pixels.
 */
#include "templates/TemplateUnits.h"

qint64 RoundHalfEven(qint64 n, qint64 d)
{
    Q_ASSERT(d > 0);
    qint64 q = n / d;
    qint64 r = n % d;
    // Make the remainder non-negative so that q is the floor.
    if (r < 0) {
        r += d;
        --q;
    }
    // With d = 2, n = 5 gives 2, n = 7 gives 4 and n = -5 gives -2.
    if (2 * r > d || (2 * r == d && (q & 1) != 0))
        ++q;
    return q;
}

int PixelsToTenthMM(int pixels)
{
    return int(RoundHalfEven(qint64(pixels) * 254, 96));
}

int TenthMMToPixels(int tenthMM)
{
    return int(RoundHalfEven(qint64(tenthMM) * 96, 254));
}

double PixelsToMM(int pixels)
{
    return PixelsToTenthMM(pixels) / 10.0;
}

int MarginPixelsH()
{
    return TenthMMToPixels(kMarginTenthMMH);
}

int MarginPixelsV()
{
    return TenthMMToPixels(kMarginTenthMMV);
}
