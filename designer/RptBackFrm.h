#pragma once
// "快递单背景图": chooses or clears the picture of the courier's form that
// the designer shows under the fields.
#include "ui/LocalizeFrm.h"

class TfrmRptBack : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmRptBack(QWidget *owner = nullptr);
    ~TfrmRptBack() override;

    // True on OK or on 清除. strPath is the chosen picture file, empty when
    // the user cleared the background; bAdjustSize is the check box, left
    // unchanged when clearing.
    static bool EnterOption(QWidget *owner, QString &strPath, bool &bAdjustSize);
};
