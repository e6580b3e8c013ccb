#include "designer/RptPageSetupFrm.h"

TfrmRptPageSetup::TfrmRptPageSetup(QWidget *owner, TReportDesign &design) : TfrmLocalizeDlg(owner), FDesign(design)
{
}

TfrmRptPageSetup::~TfrmRptPageSetup() = default;

bool TfrmRptPageSetup::Enter(QWidget *, TReportDesign &)
{
    return false;
}
