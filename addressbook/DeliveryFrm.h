#pragma once
// "淘宝发货": waybill numbers for printed addresses, built for a scanner
// loop — data ID + Enter finds the row, waybill number + Enter saves it.

#include "data/ykDataSet.h"
#include "ui/LocalizeFrm.h"

#include <QPointer>

class QLabel;
class QLineEdit;

class TfrmDelivery : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmDelivery(QWidget *owner = nullptr);

    QLineEdit *edtDataID;
    QLineEdit *edtRecvName;
    QLineEdit *edtSenderName;
    QLineEdit *edtDeliveryCode;
    QLabel *lbError;
    QAction *actLocate;
    QAction *actSave;
    QPushButton *btnLocate;
    QPushButton *btnSave;
    QPushButton *btnClose;

    // The address book's loaded rows (given as the Enter parameter).
    void SetDataSet(TykDataSet *ds) { FDataSet = ds; }
    void Locate();
    void Save();
    // "*" + message in red; an empty message hides the line.
    void ShowErrorLine(const QString &message);

protected:
    void ParamChanged() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateSave();
    QPointer<TykDataSet> FDataSet;
    // The located address by its key: the address book may reload its
    // list, in another order, while the dialog is open.
    QVariant FLocatedID;
};
