/*
 * Drives a two-step loop over the rows of a data set that ParamChanged takes in. Locate finds an
 * address by its number, keeps its key in FLocatedID and shows the receiver, the courier and the
 * present waybill number. Save looks the row up again by that key, writes the number and empties
 * the form for the next scan. Keys caught in eventFilter and button clicks end in the same two
 * actions, and the receiver box doubles as the switch that enables saving.
 */
#include "addressbook/DeliveryFrm.h"
#include "data/ykDataSet.h"
#include "settings/U_Param.h"
#include "util/MsgBox.h"

#include <QAction>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The base dialog's cancel button serves as btnClose and its OK button stays hidden. btnLocate and
// btnSave trigger actions instead of calling the methods, so a click and a scanned Enter take the
// same path.
TfrmDelivery::TfrmDelivery(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmDelivery"));
    setWindowTitle(QStringLiteral("淘宝发货"));
    btnOK()->hide();
    btnCancel()->setText(QStringLiteral("关闭"));
    btnClose = btnCancel();
    resize(380, 260);

    auto *form = new QFormLayout;
    edtDataID = new QLineEdit(this);
    edtDataID->setObjectName(QStringLiteral("edtDataID"));
    btnLocate = new QPushButton(QStringLiteral("查找"), this);
    auto *idRow = new QHBoxLayout;
    idRow->addWidget(edtDataID, 1);
    idRow->addWidget(btnLocate);
    form->addRow(QStringLiteral("数据ID:"), idRow);
    auto *hint = new QLabel(QStringLiteral("- 输入数据ID后，点击查找"), this);
    hint->setStyleSheet(QStringLiteral("color: #666;"));
    form->addRow(QString(), hint);
    lbError = new QLabel(this);
    lbError->setObjectName(QStringLiteral("lbError"));
    lbError->setStyleSheet(QStringLiteral("color: red;"));
    lbError->hide();
    form->addRow(QString(), lbError);
    edtRecvName = new QLineEdit(this);
    edtRecvName->setReadOnly(true);
    form->addRow(QStringLiteral("收件人姓名:"), edtRecvName);
    edtSenderName = new QLineEdit(this);
    edtSenderName->setReadOnly(true);
    form->addRow(QStringLiteral("快递公司:"), edtSenderName);
    edtDeliveryCode = new QLineEdit(this);
    edtDeliveryCode->setObjectName(QStringLiteral("edtDeliveryCode"));
    btnSave = new QPushButton(QStringLiteral("保存(&S)"), this);
    auto *codeRow = new QHBoxLayout;
    codeRow->addWidget(edtDeliveryCode, 1);
    codeRow->addWidget(btnSave);
    form->addRow(QStringLiteral("快递单号:"), codeRow);
    ClientLayout()->addLayout(form);

    actLocate = new QAction(QStringLiteral("查找"), this);
    actSave = new QAction(QStringLiteral("保存(&S)"), this);
    connect(btnLocate, &QPushButton::clicked, actLocate, &QAction::trigger);
    connect(btnSave, &QPushButton::clicked, actSave, &QAction::trigger);
    connect(actLocate, &QAction::triggered, this, &TfrmDelivery::Locate);
    connect(actSave, &QAction::triggered, this, &TfrmDelivery::Save);
    // Locate fills this box and Save empties it, so its text tells whether there is a row to save
    // to.
    connect(edtRecvName, &QLineEdit::textChanged, this, &TfrmDelivery::updateSave);
    // Enter belongs to the scanner loop, not to the dialog's buttons.
    edtDataID->installEventFilter(this);
    edtDeliveryCode->installEventFilter(this);
    btnClose->setAutoDefault(false);
    btnClose->setDefault(false);
    btnOK()->setDefault(false);
    btnOK()->setAutoDefault(false);
    btnLocate->setAutoDefault(false);
    btnSave->setAutoDefault(false);
    updateSave();
    edtDataID->setFocus();
}

// A parameter that holds no TykDataSet leaves FDataSet null, and Locate then answers as for an
// unknown ID.
void TfrmDelivery::ParamChanged()
{
    SetDataSet(qobject_cast<TykDataSet *>(FParam.value<QObject *>()));
}

bool TfrmDelivery::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(event);
        // Scanners end a code with Enter or, set up for forms, with Tab;
        // either completes the scan rather than moving the focus on.
        const bool tab = k->key() == Qt::Key_Tab && k->modifiers() == Qt::NoModifier;
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || tab) {
            if (watched == edtDataID)
                actLocate->trigger();
            else if (watched == edtDeliveryCode && actSave->isEnabled())
                actSave->trigger();
            // The key is swallowed even while saving is disabled, so a stray Enter cannot reach a
            // button and a stray Tab cannot move the focus.
            return true;
        }
    }
    return TfrmLocalizeDlg::eventFilter(watched, event);
}

void TfrmDelivery::updateSave()
{
    actSave->setEnabled(!edtRecvName->text().isEmpty());
    // The button is not bound to the action, so its state has to be copied by hand.
    btnSave->setEnabled(actSave->isEnabled());
}

void TfrmDelivery::ShowErrorLine(const QString &message)
{
    if (message.isEmpty()) {
        lbError->hide();
        return;
    }
    lbError->setText(QStringLiteral("*") + message);
    lbError->show();
}

void TfrmDelivery::Locate()
{
    const QString text = edtDataID->text().trimmed();
    if (text.isEmpty()) {
        ShowErrorLine(QStringLiteral("请输入数据ID！"));
        edtDataID->setFocus();
        edtDataID->selectAll();
        return;
    }
    bool isNumber = false;
    const int id = text.toInt(&isNumber);
    // The tests run in this order so that a missing or closed data set is never searched. "12a"
    // and 3000000000 both fail toInt, the second because it exceeds an int, and end in the same
    // message as an ID that is not there.
    bool found = isNumber && FDataSet && FDataSet->Active() && FDataSet->Locate(QStringLiteral("CustAddrID"), id);
    if (!found) {
        ShowErrorLine(QStringLiteral("无此数据ID！"));
    } else if (FDataSet->FieldValue(QStringLiteral("ReportID")).toInt() == 0) {
        // The row exists but has no waybill template yet. Resetting found sends it through the
        // same refocusing as a failed search, with the ID selected so that the next scan replaces
        // it.
        ShowErrorLine(QStringLiteral("此记录还没有打印快递单！"));
        found = false;
    }
    if (!found) {
        edtDataID->setFocus();
        edtDataID->selectAll();
        return;
    }
    FLocatedID = FDataSet->FieldValue(QStringLiteral("CustAddrID"));
    ShowErrorLine(QString());
    edtRecvName->setText(FDataSet->AsString(QStringLiteral("RecvName")));
    edtSenderName->setText(FDataSet->AsString(QStringLiteral("SenderName")));
    edtDeliveryCode->setText(FDataSet->AsString(QStringLiteral("DeliveryCode")));
    edtDeliveryCode->setFocus();
    edtDeliveryCode->selectAll();
}

void TfrmDelivery::Save()
{
    if (edtDeliveryCode->text().trimmed().isEmpty()) {
        ShowErrorLine(QStringLiteral("请输入快递单号！"));
        edtDeliveryCode->setFocus();
        return;
    }
    // FLocatedID is invalid before the first hit and after a completed save, so there is no row to
    // write to.
    if (!FDataSet || !FLocatedID.isValid())
        return;
    ShowErrorLine(QString());
    try {
        // Gone from the list since it was located (a filtered reload).
        if (!FDataSet->Active() || !FDataSet->Locate(QStringLiteral("CustAddrID"), FLocatedID)) {
            ShowErrorLine(QStringLiteral("无此数据ID！"));
            FLocatedID = QVariant();
            edtRecvName->clear();
            edtSenderName->clear();
            edtDataID->setFocus();
            edtDataID->selectAll();
            return;
        }
        FDataSet->Edit();
        FDataSet->SetFieldValue(QStringLiteral("DeliveryCode"), edtDeliveryCode->text().trimmed());
        // The label goes into the same Post as the number, so both are stored or neither is.
        // Without application parameters it is set to 3; with them, it is written only if
        // TbLabelAfterCode says so.
        TAppParam *param = AppParam();
        if (!param || param->TbLabelAfterCode())
            FDataSet->SetFieldValue(QStringLiteral("ALabel"), param ? param->TbLabelCodeIndex() : 3);
        FDataSet->Post();
    } catch (const EDatabaseError &e) {
        // Leaves edit mode without storing. The typed number and FLocatedID stay, so the user can
        // try again.
        FDataSet->Cancel();
        ShowErrorLine(e.Message());
        return;
    }
    // Dropping the key first ends this address's turn; clearing the receiver box below then
    // disables saving until the next hit.
    FLocatedID = QVariant();
    edtDataID->clear();
    edtRecvName->clear();
    edtSenderName->clear();
    edtDeliveryCode->clear();
    edtDataID->setFocus();
}
