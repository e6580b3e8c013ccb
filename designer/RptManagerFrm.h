#pragma once
// "快递单管理": the user's waybill templates in menu order; creates, renames,
// copies, deletes, imports, exports and reorders them, and returns the one
// to open.
#include "ui/LocalizeFrm.h"

class TfrmRptManager : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmRptManager(QWidget *owner = nullptr);
    ~TfrmRptManager() override;

    // Shows the manager modally; true with the chosen template's ReportID
    // when it is closed with 打开.
    static bool EnterManager(QWidget *owner, int &nReportID);
};
