#pragma once
// "快递单管理": the user's waybill templates in menu order; creates, renames,
// copies, deletes, imports, exports and reorders them, and returns the one
// to open.
#include "ui/LocalizeFrm.h"

#include <functional>
#include <memory>

class QAction;
class QDateTime;
class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TxA_Report;

class TfrmRptManager : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmRptManager(QWidget *owner = nullptr);
    ~TfrmRptManager() override;

    // Shows the manager modally; true with the chosen template's ReportID
    // when it is closed with 打开.
    static bool EnterManager(QWidget *owner, int &nReportID);

    // The selected entry's ReportID, 0 when none is selected.
    int SelectedReportID() const;

    // How the template request page is opened; the desktop's opener unless
    // replaced (tests). Returns the previous opener.
    using UrlOpener = std::function<void(const QString &url)>;
    static UrlOpener SetUrlOpener(UrlOpener opener);

    // Closes with OK only when an entry is selected.
    void accept() override;

    QTreeWidget *lvReport;
    QPushButton *btnNew;
    QPushButton *btnRename;
    QPushButton *btnDelete;
    QPushButton *btnCopy;
    QPushButton *btnImport;
    QPushButton *btnExport;
    QAction *actUp;
    QAction *actDown;
    QLabel *lbRequest;

private:
    void LoadList();
    QTreeWidgetItem *AddEntry(int reportID, const QString &name, const QDateTime &ctime);
    QTreeWidgetItem *SelectedEntry() const;
    // Stores FReport as a new user template sorting last; false after
    // telling the user why.
    bool InsertAsNew(const QString &name);
    void DoNew();
    void DoRename();
    void DoDelete();
    void DoCopy();
    void DoImport();
    void DoExport();
    void DoMove(int step);
    void RequestTemplate();
    void UpdateActions();

    std::unique_ptr<TxA_Report> FReport;
};
