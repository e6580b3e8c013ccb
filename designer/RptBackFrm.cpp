#include "designer/RptBackFrm.h"

TfrmRptBack::TfrmRptBack(QWidget *owner) : TfrmLocalizeDlg(owner)
{
}

TfrmRptBack::~TfrmRptBack() = default;

bool TfrmRptBack::EnterOption(QWidget *, QString &, bool &)
{
    return false;
}
