#include "designer/RptManagerFrm.h"

TfrmRptManager::TfrmRptManager(QWidget *owner) : TfrmLocalizeDlg(owner)
{
}

TfrmRptManager::~TfrmRptManager() = default;

bool TfrmRptManager::EnterManager(QWidget *, int &)
{
    return false;
}
