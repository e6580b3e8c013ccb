#pragma once
#include <QtGlobal>

// Templates measure in design pixels of 1/96 inch. Every conversion rounds
// to the nearest integer, halves to the even neighbour, so that a value
// taken to the other unit and back stays where the stored files expect it.

// n / d rounded half to even; d must be positive.
qint64 RoundHalfEven(qint64 n, qint64 d);

int PixelsToTenthMM(int pixels);
int TenthMMToPixels(int tenthMM);
// Millimetres with one decimal: PixelsToTenthMM / 10.
double PixelsToMM(int pixels);

// The page margins of a printed waybill (5 mm left/right, 8 mm top/bottom)
// in design pixels; the designer's printable-area frame shows the same.
inline constexpr int kMarginTenthMMH = 50;
inline constexpr int kMarginTenthMMV = 80;
int MarginPixelsH(); // 19
int MarginPixelsV(); // 30
