/*
 * Dialog that assigns a delivery company code and name to report rows of type 1. The grid picks
 * the row, Edit copies it into the form fields and Save writes them back through dstReport. Both
 * share FEditing, which switches the actions and locks the grid, and FEditingID, which ties the
 * form to its row by key. While a company is being picked, lookupChanged keeps the name field in
 * step with it.
 */
#include "addressbook/DeliveryCorpFrm.h"
#include "widgets/ykDBGrid.h"
#include "widgets/ykLookupEdit.h"
#include "data/Entities.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// For this code lookupChanged takes the template's name as the company name instead of the text in
// the lookup field.
const char *const kOtherCode = "OTHER";
}

// A database error does not keep the dialog from opening: the lookup and the list each show their
// own message and construction goes on. If the list did not open, Edit returns without doing
// anything.
TfrmDeliveryCorp::TfrmDeliveryCorp(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmDeliveryCorp"));
    setWindowTitle(QStringLiteral("物流公司"));
    // Changes are stored row by row with Save, so there is nothing for an OK button to confirm.
    btnOK()->hide();
    btnCancel()->setText(QStringLiteral("关闭"));
    resize(620, 360);

    dstReport = new TykDataSet(this);
    dstReport->SetName(QStringLiteral("dstReport"));
    grdReport = new TykDBGrid(this);
    grdReport->setObjectName(QStringLiteral("grdReport"));
    grdReport->SetParentFormName(objectName());
    grdReport->AddColumn(QStringLiteral("RptName"), QStringLiteral("快递单"), 90);
    grdReport->AddColumn(QStringLiteral("SenderName"), QStringLiteral("物流公司"), 90);
    grdReport->AddColumn(QStringLiteral("SenderCode"), QStringLiteral("公司代码"), 90);
    // Rows are changed through the form alone, which keeps the grid from competing with the values
    // held in the edit fields.
    for (int i = 0; i < grdReport->ColumnCount(); ++i)
        grdReport->Column(i)->ReadOnly = true;
    grdReport->SetKeyField(QStringLiteral("ReportID"));
    grdReport->SetDataSet(dstReport);
    grdReport->SetBrowseStyle(TxBrowseStyle::bsBrowse);

    auto *body = new QHBoxLayout;
    auto *left = new QVBoxLayout;
    left->addWidget(grdReport, 1);
    auto *note = new QLabel(QStringLiteral("- 将快递单对应物流公司，发货后才能在淘宝上查看物流跟踪信息"), this);
    note->setStyleSheet(QStringLiteral("color: #666;"));
    left->addWidget(note);
    body->addLayout(left, 3);

    auto *form = new QFormLayout;
    edtRptName = new QLineEdit(this);
    edtRptName->setReadOnly(true);
    form->addRow(QStringLiteral("快递单模板:"), edtRptName);
    edtSenderCode = new TykLookupEdit(this);
    edtSenderCode->setObjectName(QStringLiteral("edtSenderCode"));
    form->addRow(QStringLiteral("物流公司代码:"), edtSenderCode);
    edtSenderName = new QLineEdit(this);
    form->addRow(QStringLiteral("物流公司名称:"), edtSenderName);
    btnEdit = new QPushButton(QStringLiteral("修改(&E)"), this);
    btnSave = new QPushButton(QStringLiteral("保存(&S)"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnEdit);
    buttons->addWidget(btnSave);
    form->addRow(buttons);
    body->addLayout(form, 2);
    ClientLayout()->addLayout(body, 1);

    actEdit = new QAction(QStringLiteral("修改(&E)"), this);
    actSave = new QAction(QStringLiteral("保存(&S)"), this);
    // Buttons and double click go through the actions instead of calling the methods directly.
    // QAction::trigger does nothing on a disabled action, so the state set in updateActions holds
    // for each of these routes.
    connect(btnEdit, &QPushButton::clicked, actEdit, &QAction::trigger);
    connect(btnSave, &QPushButton::clicked, actSave, &QAction::trigger);
    connect(actEdit, &QAction::triggered, this, &TfrmDeliveryCorp::Edit);
    connect(actSave, &QAction::triggered, this, &TfrmDeliveryCorp::Save);
    connect(grdReport, &QAbstractItemView::doubleClicked, actEdit, &QAction::trigger);
    connect(edtSenderCode, &QLineEdit::textChanged, this, &TfrmDeliveryCorp::lookupChanged);

    edtSenderCode->SetAddEnable(false);
    TBusyCursor busy;
    try {
        edtSenderCode->Init(TykEntityFB::DefaultConnection(),
                            QStringLiteral("SELECT CompanyID, CompCode, CompName FROM A_DeliveryCompany  ORDER BY CompName"),
                            0, QStringLiteral("120,80"), QStringLiteral("快递公司,公司编号"),
                            QStringLiteral("CompName, CompCode"), QStringLiteral("CompCode"));
    } catch (const EDatabaseError &e) {
        ShowError(e.Message());
    }
    FReport = std::make_unique<TxA_Report>();
    FReport->SetGenField(*dstReport, QStringLiteral("Gen_ReportID"));
    // The 1 is bound to :RptType and limits the list to rows of that type.
    if (!FReport->OpenDataSet(*dstReport, QStringLiteral("ReportID, RptName, SenderName, SenderCode"), 0,
                              QStringLiteral("ASort"), {1}, QStringLiteral("RptType = :RptType")))
        ShowError(FReport->ErrMsg());
    if (dstReport->Active())
        dstReport->First();
    busy.Release();
    updateActions();
}

TfrmDeliveryCorp::~TfrmDeliveryCorp() = default;

void TfrmDeliveryCorp::updateActions()
{
    actEdit->setEnabled(!FEditing);
    actSave->setEnabled(FEditing);
    btnEdit->setEnabled(!FEditing);
    btnSave->setEnabled(FEditing);
    // The list stays on the row being edited until it is saved.
    grdReport->setEnabled(!FEditing);
}

// Needs an open list with a current row. A second call while editing is ignored, so it cannot
// overwrite what the user has typed.
void TfrmDeliveryCorp::Edit()
{
    if (FEditing || !dstReport->Active() || dstReport->RecordCount() == 0 || dstReport->RecNo() < 0)
        return;
    FEditing = true;
    FEditingID = dstReport->FieldValue(QStringLiteral("ReportID"));
    edtRptName->setText(dstReport->AsString(QStringLiteral("RptName")));
    // The order matters, because a change of the lookup's text runs lookupChanged, which reads
    // edtRptName and overwrites edtSenderName. The template name is set before it and the stored
    // company name after it; otherwise a name typed by hand earlier would be replaced on opening
    // the row.
    edtSenderCode->SetKeyValue(dstReport->FieldValue(QStringLiteral("SenderCode")));
    edtSenderName->setText(dstReport->AsString(QStringLiteral("SenderName")));
    updateActions();
}

// With template "Form A" and code OTHER the company name becomes "Form A"; with another code it is
// the lookup's text. The field stays editable, and a typed name lasts until the lookup's text
// changes again.
void TfrmDeliveryCorp::lookupChanged()
{
    if (edtSenderCode->KeyValue().toString() == QLatin1String(kOtherCode))
        edtSenderName->setText(edtRptName->text());
    else
        edtSenderName->setText(edtSenderCode->text());
}

void TfrmDeliveryCorp::Save()
{
    if (!FEditing)
        return;
    // Cleared ahead of the write and set back in the catch block, so after a failed save the form
    // is still in edit mode and can be saved again.
    FEditing = false;
    try {
        // Finds the row by the key remembered in Edit instead of relying on the current position.
        // A row that is no longer there is raised as a database error and takes the same path as a
        // failed post.
        if (!dstReport->Locate(QStringLiteral("ReportID"), FEditingID))
            throw EDatabaseError(QStringLiteral("快递单模板不存在或已被删除！"));
        dstReport->Edit();
        dstReport->SetFieldValue(QStringLiteral("RptName"), edtRptName->text());
        dstReport->SetFieldValue(QStringLiteral("SenderCode"), edtSenderCode->KeyValue().toString());
        dstReport->SetFieldValue(QStringLiteral("SenderName"), edtSenderName->text());
        dstReport->Post();
    } catch (const EDatabaseError &e) {
        // Drops the pending change in the data set only; the typed values stay in the form fields
        // for another try.
        dstReport->Cancel();
        FEditing = true;
        ShowError(e.Message());
        updateActions();
        return;
    }
    edtRptName->clear();
    // The key is cleared before the name, since lookupChanged may write into the name field in
    // response.
    edtSenderCode->SetKeyValue(QVariant());
    edtSenderName->clear();
    updateActions();
}
