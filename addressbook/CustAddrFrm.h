#pragma once
// The address book "客户地址": the screen a seller lives in. Lists recipient
// addresses, edits them in the grid, labels them, filters them with the
// query dialog and hands the selected rows to the print preview.

#include "addressbook/DeliveryJournal.h"
#include "ui/LocalizeFrm.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QSet>

#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QToolButton;
class TfrmQuery;
class TQueryMenusObserver;
class TCustAddrCreater;
class TxA_CustAddr;
class TxA_Report;
class TxA_TransItem;
class TykDataSet;
class TykDBGrid;

class TfrmCustAddr : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit TfrmCustAddr(QWidget *parent = nullptr);
    ~TfrmCustAddr() override;

    // A delete of more addresses than this is preceded by a backup.
    static constexpr int kDeleteBackupRows = 20;

    // Reopens the list: the first 1000 matching rows by CustAddrID. A
    // condition the database rejects leaves the list empty and says so.
    bool OpenAddresses(const QString &filter = QString());
    QString LastOpenError() const { return FLastOpenError; }
    // Hands the selected rows to the preview with the template.
    void PrintSelected(int reportId);
    // Label n (0 … 8): name and colour; n 0 has an empty name.
    QString LabelName(int n) const;
    QColor LabelColor(int n) const;
    void LoadLabels();
    void ApplyTaobaoVisibility();
    // Sets the label of the selected rows after asking; tag 0 clears it.
    void ChangeLabel(int tag, const QString &caption);
    // The typed-field list of the query dialog: "0=<无>,1=已付款,…".
    QString LabelTypedList() const;
    // The book opened read-only (browse, search, print and export what is
    // there; nothing added, changed or imported), with the reason in the
    // status bar; an empty reason makes it writable again.
    void SetReadOnlyBook(const QString &reason);
    bool ReadOnlyBook() const { return !FReadOnlyReason.isEmpty(); }

    TykDataSet *dstCustAddr;
    TykDataSet *dstItems;
    TykDBGrid *grdCustAddr;
    TykDBGrid *grdItems;
    QSplitter *splItems;
    QWidget *pnlItems;
    QStatusBar *sbStatus;
    QLabel *lbRowCount;
    QLabel *lbSelCount;
    QLabel *lbHelp;

    QToolButton *btnPrint;
    QMenu *mnuPrint;
    QLabel *lbQuery; // the query in effect
    QLabel *lbReadOnly;
    QMenu *pmCustAddr;
    QMenu *mnuSetLabel;
    QToolButton *btnQuery;
    QMenu *mnuQuery;
    QToolButton *btnTaobao;
    QAction *actTaobaoButton;
    QMenu *mnuTaobao;
    QToolButton *btnAdvanced;
    QMenu *mnuAdvanced;
    QMenu *mnuMoreTemplatesTool = nullptr;
    QMenu *mnuMoreTemplatesCtx = nullptr;
    QList<QAction *> TemplateActions;

    QAction *actAppend;
    QAction *actDel;
    QAction *DataSetEdit1;
    QAction *DataSetPost1;
    QAction *DataSetCancel1;
    QAction *actSmartPaste;
    QAction *actQuery;
    QAction *actRefresh;
    QAction *actTaobaoApi;
    QAction *actTaobaoClip;
    QAction *actTbDeliveryCode;
    QAction *actTbDelivery;
    QAction *actDeliveryCorp;
    QAction *actImp;
    QAction *actExp;
    QAction *actGridCustom;
    QAction *actFindDup;
    QAction *actLabelNone;

    TfrmQuery *QueryForm() const { return FQueryForm; }
    TQueryMenusObserver *QueryObserver() const { return FQueryObserver; }

    void UpdateActions() override;
    void Notify(int code, quint32 value) override;
    // Posts the row being edited, with what its cell editor still holds;
    // refuses (the error shown) when the post fails.
    bool QueryClose() override;

protected:
    void AfterFirstShow() override;

private:
    void createActions();
    void createGrid();
    void createItemsPanel();
    void BuildTemplateMenu();
    // The guide's test print with no address to print: a sample receiver.
    void PrintSample(int reportId);
    void RowChanged();
    void LoadTradeItems();
    void FindLabelColumn();
    // After the user moved or showed columns: the label column and the
    // query dialog's field list follow the grid.
    void ColumnsChanged();
    // Commits the open cell editor and posts the row being edited; false,
    // with the engine's error shown, when the post failed. Every path that
    // leaves or drops the row goes through it first.
    bool FinishEdit();
    void StateChanged();
    void OpenEditor();
    // Runs a batch of row changes as one transaction; false (the user was
    // told why) when a row or the commit failed.
    // `committed`, when given, says whether what the batch wrote was stored
    // (false when the batch could not begin or its commit failed).
    bool RunBatch(const std::function<void()> &batch, bool *committed = nullptr);
    // Posts the row being edited in `ds`. A row another seat changed since
    // it was read is left as stored and counted in `changedElsewhere`, so a
    // batch goes on with the others; any other failure is thrown.
    static bool PostUnlessChangedElsewhere(TykDataSet *ds, int &changedElsewhere);
    void AddPrintRow(int reportId);
    void DoAppend();
    // 智能识别: a new address filled from a recipient pasted as free text.
    void DoSmartPaste();
    void DoDelete();
    void DoPost();
    void DoQuery();
    void DoQueryAction(QAction *action);
    void DoDeliveryCode();
    void DoDeliveryCorp();
    void DoGridCustom();
    void DoExport();
    // 从 Excel 导入: the wizard, then the list afresh when it ended with 完成.
    void DoImport();
    // 查找重复: the groups of the same receiver, merged on request.
    void DoFindDuplicates();
    // Before 智能识别 adds a receiver the book has: skip (go to that row)
    // or add anyway. True when the new row is to be added.
    bool AddDespiteDuplicate(const QString &name, const QString &mobile, const QString &street);
    void DoTaobaoApi();
    void DoTaobaoClip();
    void DoTbDelivery();
    // Reports the current row's trades as shipped with its waybill number.
    void DeliverRow();
    // Stores the marks of shipments an earlier batch could not record.
    // quiet: success goes to the notice area, not a box.
    void StorePendingDeliveries(bool quiet);
    // The reload a finished download asked for, once no edit, batch or
    // dialog of this screen holds the rows.
    void ReloadWhenIdle();
    // While one lives, a reload asked for by a download waits.
    class THoldReload {
    public:
        explicit THoldReload(TfrmCustAddr *screen) : FScreen(screen) { ++FScreen->FHoldReload; }
        ~THoldReload();
        THoldReload(const THoldReload &) = delete;
        THoldReload &operator=(const THoldReload &) = delete;

    private:
        TfrmCustAddr *FScreen;
    };

    std::unique_ptr<TxA_CustAddr> FCustAddr;
    std::unique_ptr<TxA_TransItem> FTransItem;
    std::unique_ptr<TxA_Report> FReport;
    std::unique_ptr<TCustAddrCreater> FAddrCreater;
    TfrmQuery *FQueryForm = nullptr;
    TQueryMenusObserver *FQueryObserver = nullptr;
    QList<QPair<QString, QColor>> FLabels;
    int FColLabel = -1;
    bool FCustoming = false;
    int FOpSuccess = 0, FOpFail = 0, FOpValid = 0, FOpChangedElsewhere = 0;
    // Trades reported in the running batch: a trade is reported once, even
    // when it sits under more than one address; each of those addresses is
    // shipped when it went out.
    QSet<qint64> FTradeList;
    QSet<qint64> FTradeSent;
    // The running batch's shipments the platform accepted, each also in the
    // delivery journal until its marks are stored.
    enum class TMarkState { Pending, Posted, ChangedElsewhere };
    QList<QPair<TDeliveryMark, TMarkState>> FBatchMarks;
    TDeliveryJournal *FJournal = nullptr;
    QString FJournalError;
    int FHoldReload = 0;
    bool FReloadPending = false;
    QString FLastOpenError;
    QString FFilter; // the condition the list was last opened with
    QString FFilterText; // the same as the seller reads it
    QString FReadOnlyReason;
    // True, after saying why, when the book is read-only.
    bool RefusedReadOnly();
};
