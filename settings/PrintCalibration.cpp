/*
 * Models a printer's error as a separate linear function on each axis, works it out from two
 * measured crosses, and keeps one result per printer name in an INI section. ComputeCalibration
 * solves for scale and offset. The store writes them as four numbers joined by semicolons and
 * reads them back, falling back to identity when the text does not pass its checks. Landed applies
 * the error, and Corrected inverts it for drawing.
 */
#include "settings/PrintCalibration.h"
#include "settings/U_Param.h"
#include "settings/ykIniFile.h"

#include <QLocale>

#include <cmath>

namespace {

const QString kSection = QStringLiteral("PrintCalibration");

// Far enough from the edges that an offset of a few millimetres still
// leaves every cross on the paper.
const QPointF kCrosses[kCalibrationCrossCount] = {{20, 20}, {190, 110}, {105, 277}};

// Ten significant digits with a point as decimal sign whatever the user's locale, which is what
// Get parses with the C locale.
QString number(double v)
{
    return QString::number(v, 'g', 10);
}

} // namespace

bool TPrintCalibration::IsIdentity() const
{
    return OffsetX == 0 && OffsetY == 0 && ScaleX == 1 && ScaleY == 1;
}

QPointF TPrintCalibration::Landed(const QPointF &p) const
{
    return {ScaleX * p.x() + OffsetX, ScaleY * p.y() + OffsetY};
}

// Solves Landed for its argument, so neither scale may be 0.
QPointF TPrintCalibration::Corrected(const QPointF &p) const
{
    return {(p.x() - OffsetX) / ScaleX, (p.y() - OffsetY) / ScaleY};
}

QSizeF CalibrationPaperMM()
{
    return {210, 297};
}

QPointF CalibrationCross(int number)
{
    return number >= 1 && number <= kCalibrationCrossCount ? kCrosses[number - 1] : QPointF();
}

QString ComputeCalibration(const TCrossMeasure &a, const TCrossMeasure &b, TPrintCalibration &out)
{
    const QPointF pa = CalibrationCross(a.Number), pb = CalibrationCross(b.Number);
    // A null point can stand for a bad number only because no cross lies at (0, 0).
    if (pa.isNull() || pb.isNull())
        return QStringLiteral("十字线的编号只能是 1 到 %1。").arg(kCalibrationCrossCount);
    // The same cross twice would make both divisors below zero.
    if (a.Number == b.Number)
        return QStringLiteral("请输入两个不同编号的十字线的位置。");
    TPrintCalibration c;
    // Crosses 1 and 2 are meant for x = 20 and 190; found at 21 and 192.7 they give 171.7 / 170 =
    // 1.01, and the offset below becomes 21 - 1.01 × 20 = 0.8.
    c.ScaleX = (b.Measured.x() - a.Measured.x()) / (pb.x() - pa.x());
    c.ScaleY = (b.Measured.y() - a.Measured.y()) / (pb.y() - pa.y());
    // NaN fails both comparisons and is refused too.
    auto plausible = [](double s) { return s >= kMinCalibrationScale && s <= kMaxCalibrationScale; };
    if (!plausible(c.ScaleX) || !plausible(c.ScaleY))
        return QStringLiteral("按输入的位置算出的缩放比例（横向 %1，纵向 %2）不在 %3～%4 之间，"
                              "请检查十字线的编号和量得的毫米数是否有误。")
            .arg(c.ScaleX, 0, 'f', 3)
            .arg(c.ScaleY, 0, 'f', 3)
            .arg(kMinCalibrationScale, 0, 'f', 1)
            .arg(kMaxCalibrationScale, 0, 'f', 1);
    c.OffsetX = a.Measured.x() - c.ScaleX * pa.x();
    c.OffsetY = a.Measured.y() - c.ScaleY * pa.y();
    out = c;
    return QString();
}

TPrintCalibrationStore::TPrintCalibrationStore(const QString &iniFile)
    : FFileName(iniFile.isEmpty() ? TAppParam::IniFileName() : iniFile)
{
}

QString TPrintCalibrationStore::KeyFor(const QString &printer)
{
    // Keys compare without regard to case and lose blanks at their ends;
    // printer names differing only so are taken as one printer.
    QString key;
    // The percent sign is escaped as well, so an escape cannot be confused with the same
    // characters in a name: "HP #1" becomes "HP%20%231".
    for (const QChar c : printer) {
        if (QStringLiteral("%=[];#\r\n").contains(c) || c == QLatin1Char(' '))
            key += QStringLiteral("%%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0')).toUpper();
        else
            key += c;
    }
    return key;
}

bool TPrintCalibrationStore::Has(const QString &printer) const
{
    return !printer.isEmpty() && TykIniFile(FFileName).ValueExists(kSection, KeyFor(printer));
}

TPrintCalibration TPrintCalibrationStore::Get(const QString &printer) const
{
    TPrintCalibration c;
    if (printer.isEmpty())
        return c;
    const QStringList parts = TykIniFile(FFileName).ReadString(kSection, KeyFor(printer)).split(QLatin1Char(';'));
    if (parts.size() != 4)
        return c;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = QLocale::c().toDouble(parts.at(i).trimmed(), &ok);
        // NaN must stop here, because the range comparisons below would all be false for it.
        if (!ok || !std::isfinite(v[i]))
            return c;
    }
    // A hand-edited value no measurement could give prints uncorrected.
    if (v[2] < kMinCalibrationScale || v[2] > kMaxCalibrationScale || v[3] < kMinCalibrationScale ||
        v[3] > kMaxCalibrationScale)
        return c;
    c.OffsetX = v[0];
    c.OffsetY = v[1];
    c.ScaleX = v[2];
    c.ScaleY = v[3];
    return c;
}

void TPrintCalibrationStore::Set(const QString &printer, const TPrintCalibration &c)
{
    if (printer.isEmpty())
        return;
    // The order must match the indexes in Get: the example above is stored with 0.8 first and 1.01
    // third.
    TykIniFile(FFileName).WriteString(kSection, KeyFor(printer),
                                      QStringList{number(c.OffsetX), number(c.OffsetY), number(c.ScaleX),
                                                  number(c.ScaleY)}
                                          .join(QLatin1Char(';')));
}

void TPrintCalibrationStore::Clear(const QString &printer)
{
    if (!printer.isEmpty())
        TykIniFile(FFileName).DeleteKey(kSection, KeyFor(printer));
}
