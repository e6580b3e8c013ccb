#pragma once
// "物流公司": binds each waybill template to a courier company of the
// platform's list, so printed addresses carry the company's code and name.

#include "ui/LocalizeFrm.h"

#include <QVariant>

#include <memory>

class QLineEdit;
class TxA_Report;
class TykDataSet;
class TykDBGrid;
class TykLookupEdit;

class TfrmDeliveryCorp : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmDeliveryCorp(QWidget *owner = nullptr);
    ~TfrmDeliveryCorp() override;

    TykDataSet *dstReport;
    TykDBGrid *grdReport;
    QLineEdit *edtRptName;
    TykLookupEdit *edtSenderCode;
    QLineEdit *edtSenderName;
    QAction *actEdit;
    QAction *actSave;
    QPushButton *btnEdit;
    QPushButton *btnSave;

    bool Editing() const { return FEditing; }
    void Edit();
    void Save();

private:
    void lookupChanged();
    void updateActions();
    std::unique_ptr<TxA_Report> FReport;
    bool FEditing = false;
    // The template row 修改 loaded: 保存 writes there, wherever the
    // cursor stands.
    QVariant FEditingID;
};
