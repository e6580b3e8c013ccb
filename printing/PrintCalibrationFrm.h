#pragma once
// "打印校准": prints the calibration page on a chosen printer and turns two
// measured cross-hairs into that printer's calibration, which every later
// print on it gets (see TPrintCalibration).
#include "settings/PrintCalibration.h"
#include "ui/LocalizeFrm.h"

#include <QStringList>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPainter;
class QPrinter;
class QPushButton;
class QRectF;

// Paints the calibration page so that its paper (CalibrationPaperMM) fills
// `paper` (device coordinates): rulers in millimetres along the top and
// left edges and the numbered cross-hairs with their places. Nothing on it
// is corrected: it shows where the printer puts marks of its own accord.
void PaintCalibrationPage(QPainter &painter, const QRectF &paper, const QString &printerName);
// Prints the page, full page, on the printer as it is set up.
bool PrintCalibrationPage(QPrinter &printer);

class TfrmPrintCalibration : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    // The printers offered and the settings file, left out: this computer's
    // printers and its local settings.
    explicit TfrmPrintCalibration(QWidget *owner = nullptr, const QStringList &printers = QStringList(),
                                  const QString &iniFile = QString());

    static void Execute(QWidget *owner);

    // Computes and stores the calibration of the chosen printer; tells the
    // user and stays open when the measurements cannot be used.
    void accept() override;
    // Removes the chosen printer's calibration.
    void ClearCalibration();
    QString CurrentText() const;

    QComboBox *cbPrinter;
    QLabel *lbCurrent;
    QPushButton *btnPrintPage;
    QPushButton *btnClear;
    QComboBox *cbCross[2];
    QDoubleSpinBox *edtX[2];
    QDoubleSpinBox *edtY[2];

private:
    void PrintPage();
    void UpdateCurrent();

    TPrintCalibrationStore FStore;
};
