#pragma once
// "快递单页面设置": which fields print, the postcode character spacing, the
// paper size, the print offsets, the feed direction and whether the preview
// shows the background.
#include "ui/LocalizeFrm.h"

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

private:
    TReportDesign &FDesign;
};
