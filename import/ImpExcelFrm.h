#pragma once
// "从Excel导入客户地址": the wizard that brings a worksheet of addresses into
// the address book. Opened with TfrmLocalizeDlg::Enter; true when it ended
// with 完成, and the caller then reloads its list.

#include "import/ImpExcel.h"
#include "ui/LocalizeFrm.h"

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TykWizard;

class TfrmImpExcel : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmImpExcel(QWidget *owner = nullptr);
    ~TfrmImpExcel() override;

    // The browse dialog's file types.
    static QString FileFilter();

    QTabWidget *pcImp;
    TykWizard *wizImp;
    QLineEdit *edtExcelFile;
    QPushButton *btnBrowse;
    QLabel *lblNote;
    QListWidget *lstSheets;
    QVector<QComboBox *> cbxFields; // in the order of ImpFields()
    QProgressBar *pbImp;
    QLabel *lblPos;
    QLabel *lblSummary;
    QPlainTextEdit *memSkipped;

    // What the last import did (for the caller and tests).
    const TImportResult &LastResult() const { return FResult; }
    // True while rows are going in.
    bool Importing() const { return FImporting; }

public Q_SLOTS:
    void reject() override;

private:
    void NextClick(bool &allowChange);
    void BrowseClick();
    bool OpenFile();
    bool OpenSheet();
    bool RunImport();

    std::unique_ptr<TWorkbook> FBook;
    std::unique_ptr<TSheetReader> FSheet;
    QStringList FColumns;
    TImportResult FResult;
    bool FImporting = false;
    bool FCancelled = false;
};
