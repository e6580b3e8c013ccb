#pragma once
// "快递单背景图": chooses or clears the picture of the courier's form that
// the designer shows under the fields.
#include "ui/LocalizeFrm.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class TfrmRptBack : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmRptBack(QWidget *owner = nullptr);
    ~TfrmRptBack() override;

    // True on OK or on 清除. strPath is the chosen picture file, empty when
    // the user cleared the background; bAdjustSize is the check box, left
    // unchanged when clearing.
    static bool EnterOption(QWidget *owner, QString &strPath, bool &bAdjustSize);

    // Closes with OK only when the path names an existing file.
    void accept() override;

    QString Path() const;
    bool AdjustSize() const;
    // Whether the dialog was closed with 清除.
    bool Cleared() const { return FCleared; }

private:
    void Browse();

    QLineEdit *edtPath;
    QPushButton *btnBrowse;
    QCheckBox *chkAdjustSize;
    QPushButton *btnClear;
    bool FCleared = false;
};
