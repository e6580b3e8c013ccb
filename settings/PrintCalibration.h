#pragma once
// How far a printer misses: a mark meant for position p (millimetres from
// the paper's top-left corner) lands at Scale × p + Offset, each axis on its
// own. The values are measured once per printer from a calibration page and
// kept on this computer only: another seat has other printers, so they never
// go into the shared database.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

struct TPrintCalibration {
    double OffsetX = 0, OffsetY = 0; // millimetres
    double ScaleX = 1, ScaleY = 1;

    bool IsIdentity() const;
    // Where the printer puts a mark drawn at p.
    QPointF Landed(const QPointF &p) const;
    // Where to draw so that the mark lands at p.
    QPointF Corrected(const QPointF &p) const;
};

// The calibration page: its paper (A4, portrait) and its numbered
// cross-hairs (1 … kCalibrationCrossCount). Every two crosses differ in both
// directions by far more than a measuring error, so any pair gives both
// scales.
inline constexpr int kCalibrationCrossCount = 3;
QSizeF CalibrationPaperMM();
// A null point for a number that is not a cross.
QPointF CalibrationCross(int number);

// Where the user found one cross on the printed page.
struct TCrossMeasure {
    int Number = 0;
    QPointF Measured; // millimetres from the paper's top-left corner
};

// Scales beyond these are a wrong cross or a typo, not a printer.
inline constexpr double kMinCalibrationScale = 0.9;
inline constexpr double kMaxCalibrationScale = 1.1;

// Computes the calibration from two measured crosses into `out`. Returns an
// empty text, or why the measurements cannot be used (out unchanged then).
QString ComputeCalibration(const TCrossMeasure &a, const TCrossMeasure &b, TPrintCalibration &out);

// The calibrations of this computer's printers, one value per printer name
// in a section of the local INI file.
class TPrintCalibrationStore {
public:
    // The local settings file (Config.ini in the documents folder) unless told.
    explicit TPrintCalibrationStore(const QString &iniFile = QString());

    // No calibration (identity) for an empty name or a printer without one.
    TPrintCalibration Get(const QString &printer) const;
    bool Has(const QString &printer) const;
    // EInOutError when the file cannot be written.
    void Set(const QString &printer, const TPrintCalibration &calibration);
    void Clear(const QString &printer);

    // The key a printer's value is stored under: the name with the
    // characters an INI key cannot hold written as %XX.
    static QString KeyFor(const QString &printer);

private:
    QString FFileName;
};
