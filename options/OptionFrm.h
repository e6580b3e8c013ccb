#pragma once
// The settings screen "系统设置": sender data printed on every waybill, the
// names and colours of the eight address labels, and the Taobao options. It
// edits the user-interface thread's settings object and stores nothing of
// its own; nothing is written until 保存.
#include "ui/LocalizeFrm.h"

#include <QStringList>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TColorButton;
class TykComboBoxTag;

class TfrmOption : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit TfrmOption(QWidget *parent = nullptr);
    ~TfrmOption() override;

    // Writes every value, flushes the settings and tells the main window
    // (code 5). False, after telling the user why, when the settings could
    // not be written; the edits stay on the screen for another try.
    bool Save();
    // The screen differs from what was loaded or last saved.
    bool IsModified() const;
    // Unsaved edits: asks whether to save them first.
    bool QueryClose() override;
    void ActionEnable(bool enabled) override;

    QAction *actSave;
    QAction *actCalibration;
    QTabWidget *pgcOption;

    QLineEdit *edtSendCorp;
    QLineEdit *edtSendName;
    QLineEdit *edtSign;
    QLineEdit *edtSendAddr;
    QLineEdit *edtSendZip;
    QLineEdit *edtSendMobile;
    QLineEdit *edtSendTel;
    QLineEdit *edtItemType;
    QLineEdit *edtCustomInfo;

    QCheckBox *chkDataLabelColor;

    QCheckBox *chkTaobaoActive;
    QGroupBox *gbxTbAuth;
    QPushButton *btnTbAuth;
    QLabel *lbTbAuth;
    class TAuthLinkPanel *pnlAuthLink; // the address, for a browser that did not open
    QGroupBox *gbxTbDataLabel;
    QCheckBox *chkLabelAfterCreate;
    TykComboBoxTag *cbxLabelCreateIndex;
    QCheckBox *chkLabelAfterPrint;
    TykComboBoxTag *cbxLabelPrintIndex;
    QCheckBox *chkLabelAfterCode;
    TykComboBoxTag *cbxLabelCodeIndex;
    QCheckBox *chkLabelAfterDelivery;
    TykComboBoxTag *cbxLabelDeliveryIndex;

    // The row widgets of label n (1 … 8), found by their composed names.
    QLineEdit *LabelNameEdit(int n) const;
    TColorButton *LabelColorButton(int n) const;

private:
    QWidget *createSenderPage();
    QWidget *createLabelPage();
    QWidget *createTaobaoPage();
    void LoadValues();
    void UpdateTaobaoEnabled();
    void RefreshAuthStatus();
    // 淘宝授权: opens the platform's page and waits for the plugin's word.
    void StartTbAuth();
    // Every value the screen shows, in a fixed order, for telling whether
    // anything was changed.
    QStringList Snapshot() const;

    QStringList FLoaded;
    // A save that failed left its values in the settings object's cache.
    bool FCacheDirty = false;
    // This screen's handler is the plugin's OnAuthSuccess.
    bool FAuthWaiting = false;
};
