#pragma once
// "快递单页面设置": which fields print, the postcode character spacing, the
// paper size, the print offsets, the feed direction and whether the preview
// shows the background.
#include "ui/LocalizeFrm.h"

#include <QList>
#include <QPair>

class IDesignLabel;
class QCheckBox;
class QRadioButton;
class QSpinBox;
class TReportDesign;

class TfrmRptPageSetup : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    // Reads and, on OK, changes the design's labels, paper panel and page
    // parameters (the designer's, through the template model's surface).
    TfrmRptPageSetup(QWidget *owner, TReportDesign &design);
    ~TfrmRptPageSetup() override;

    // Shows the dialog modally; true on OK.
    static bool Enter(QWidget *owner, TReportDesign &design);

    // Writes the dialog into the design, then closes.
    void accept() override;

private:
    QWidget *CreateFieldsPage();
    QWidget *CreatePaperPage();
    void LoadValues();
    void ApplyValues();
    IDesignLabel *FindLabel(const QString &name) const;

    TReportDesign &FDesign;
    // Each design label with its check box, in the designer's order.
    QList<QPair<IDesignLabel *, QCheckBox *>> FChecks;
    QSpinBox *edtSPChSpace = nullptr;
    QSpinBox *edtRPChSpace = nullptr;
    QSpinBox *edtWidth = nullptr;
    QSpinBox *edtHeight = nullptr;
    QSpinBox *edtYOffset = nullptr;
    QSpinBox *edtXOffset = nullptr;
    QRadioButton *rbPortrait = nullptr;
    QRadioButton *rbLandscape = nullptr;
    QCheckBox *chkShowBackPicture = nullptr;
    QCheckBox *chkDataIDBarcode = nullptr;
    // Set while the fields are filled, so that the spacing fields do not
    // act on the labels.
    bool FUpdating = false;
};
