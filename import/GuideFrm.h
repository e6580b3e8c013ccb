#pragma once
// "使用向导": leads a new user through the first setup (what kind of seller,
// the older product's data, the platform authorisation or an Excel import,
// the sender data, a template for a test print). It neither prints nor
// downloads itself: it leaves GuideTaobaoDown and GuideReportID for the
// address book, which acts on them right after it is first shown.
// Opened with TfrmLocalizeDlg::Enter<TfrmGuide>(owner).

#include "ui/LocalizeFrm.h"

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class TTarnwellImp;
class TykComboBoxTag;
class TykWizard;

class TfrmGuide : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    enum TPage { pgUserType, pgTarnwell, pgTaobao, pgExcel, pgSender, pgPrint };

    explicit TfrmGuide(QWidget *owner = nullptr);
    ~TfrmGuide() override;

    QTabWidget *pcGuide;
    TykWizard *wizGuide;
    // Page 0.
    QCheckBox *chkTaobao;
    QCheckBox *chkTarnwell;
    // Page 1.
    QLineEdit *edtExpDBFile;
    QPushButton *btnBrowseDB;
    QPushButton *btnImpDB;
    QLabel *lblImpResult;
    QCheckBox *chkSkipDB;
    // Page 2.
    QPushButton *btnTbAuth;
    QLabel *lbTbStatus;
    class TAuthLinkPanel *pnlAuthLink; // the address, for a browser that did not open
    QCheckBox *chkSkipTaobao;
    QCheckBox *chkTbDownOrders;
    // Page 3.
    QPushButton *btnImpExcel;
    QCheckBox *chkSkipExcel;
    // Page 4.
    QLineEdit *edtSendCorp;
    QLineEdit *edtSendName;
    QLineEdit *edtSendAddr;
    QLineEdit *edtSendZip;
    QLineEdit *edtSendMobile;
    QLineEdit *edtSendTel;
    QLineEdit *edtItemType;
    // Page 5.
    QCheckBox *chkPrintDemo;
    QLabel *lblTemplate;
    TykComboBoxTag *cbxTemplateSelect;
    QLabel *lblPrintHint;
    QLabel *lblNoTemplate; // in place of the list when there is no template
    QLabel *lnkHomePage;

    bool DBImported() const { return FDBImported; }
    bool TbAuthorized() const { return FTbAuthorized; }
    bool ExcelDone() const { return FExcelDone; }
    TTarnwellImp &Importer() { return *FImp; }

    // Runs the Excel import wizard; true when it ended with 完成. Replaceable
    // so that a test can stand in for the modal wizard.
    std::function<bool(QWidget *owner)> ExcelImportRunner;

    // The steps behind the page's buttons.
    void ImportDB();
    void Authorize();
    void ImportExcel();
    void FillTemplates();

public Q_SLOTS:
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *createUserTypePage();
    QWidget *createTarnwellPage();
    QWidget *createTaobaoPage();
    QWidget *createExcelPage();
    QWidget *createSenderPage();
    QWidget *createPrintPage();
    void ApplyVisibility();
    // Enables the next button as far as the page allows; loads the sender
    // page when it is the current one.
    void UpdatePageState();
    void NextClick(bool &allowChange);
    void CancelQuery(bool &allowCancel);
    // False, after saying why, when 完成 cannot do what the page asks.
    bool FinishQuery();
    void FinishClick();
    void BrowseDB();
    void AuthSucceeded();
    void LoadSender();
    bool SaveSender();
    void ShowTbStatus();
    // The template list with its hint while the test print is ticked, or
    // the line saying there is no template yet.
    void ShowTemplateChoice();
    void DropAuthHandler();

    std::unique_ptr<TTarnwellImp> FImp;
    bool FDBImported = false;
    bool FTbAuthorized = false;
    bool FSenderLoaded = false; // what the seller typed survives going back and forth
    bool FExcelDone = false;
    bool FAuthWaiting = false;
    // The program is ending: the dialog goes without asking.
    bool FQuitting = false;
};
