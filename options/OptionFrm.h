#pragma once
// The settings screen "系统设置": sender data printed on every waybill, the
// names and colours of the eight address labels, the Taobao options, and
// the backups with the way back from one. It
// edits the user-interface thread's settings object and stores nothing of
// its own; nothing is written until 保存.
#include "ui/LocalizeFrm.h"

#include <QStringList>

#include <memory>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class TBackupRunner;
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

    // 备份与恢复
    QTreeWidget *grdBackups; // newest first; each row's file in its first column's UserRole
    QPushButton *btnBackupNow;
    QPushButton *btnOpenBackupFolder;
    QPushButton *btnRestore;
    QLabel *lbBackupResult;
    QLineEdit *edtBackupFolder; // empty is the default folder
    QPushButton *btnBrowseBackupFolder;
    QCheckBox *chkAutoBackup;
    QLabel *lbBackupNote;
    TBackupRunner *BackupRunner() const { return FBackupRunner.get(); }
    // The folder the page lists and backs up into: the edit's, else the default.
    QString ShownBackupFolder() const;
    void RefreshBackupList();
    // 恢复: asks, then leaves the selected backup for the next start.
    void RequestRestoreOfSelected();

    // The row widgets of label n (1 … 8), found by their composed names.
    QLineEdit *LabelNameEdit(int n) const;
    TColorButton *LabelColorButton(int n) const;

private:
    QWidget *createSenderPage();
    QWidget *createLabelPage();
    QWidget *createTaobaoPage();
    QWidget *createBackupPage();
    void StartBackupNow();
    void BackupFinished(bool ok, const QString &file, const QString &error);
    void BrowseBackupFolder();
    void UpdateBackupEnabled();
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
    // Waits, when the screen closes, for a backup under way.
    std::unique_ptr<TBackupRunner> FBackupRunner;
    // Empty in server mode: the server keeps that database's backups.
    QString FDbFile;
};
