/*
 * Drives the customer address screen: a grid of addresses over a panel of the current address's
 * order lines, with actions for editing, querying, labelling, printing and Taobao shipping.
 * dstCustAddr holds the rows of the grid and dstItems the order lines, which RowChanged reloads as
 * the cursor moves. Commands that write typically check RefusedReadOnly, settle the open row
 * through FinishEdit, then walk the selection, which moves the cursor of dstCustAddr. Multi-row
 * writes share one commit, and printing passes rows through a shared buffer to the preview form.
 * Reloads that come from outside wait until no edit and no THoldReload is in the way.
 */
#include "addressbook/CustAddrFrm.h"
#include "addressbook/CustomQuery.h"
#include "addressbook/DeliveryCorpFrm.h"
#include "addressbook/DeliveryFrm.h"
#include "addressbook/DupAddrFrm.h"
#include "addressbook/QueryFrm.h"
#include "import/ImpExcelFrm.h"
#include "widgets/BackupGuard.h"
#include "widgets/ykDBGrid.h"
#include "ui/SDiMainFrm.h"
#include "data/AddrMerge.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "printing/PrintRequest.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "taobao/OrderImport.h"
#include "taobao/Tasker.h"
#include "taobao/TbPlugin.h"
#include "ui/DupQuestion.h"
#include "util/AddressParser.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/EventNotify.h"
#include "util/ykLogging.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Defaults of one address column. createGrid turns editable into the grid's ReadOnly and passes
// visible as the starting state. The field name is read as Latin-1 and the caption as UTF-8, so a
// new field name has to stay plain ASCII to match the row set.
struct ColumnDef {
    const char *field;
    const char *caption;
    int width;
    bool visible;
    bool editable;
};

// The default layout of the address grid.
const ColumnDef kColumns[] = {
    {"CustAddrID", "数据ID", 42, true, false},
    {"ALabel", "标签", 45, true, false},
    {"CustCode", "客户代码", 76, true, true},
    {"CorpName", "公司名称", 90, true, true},
    {"RecvName", "收件人", 45, true, true},
    {"RecvMobile", "手机", 74, true, true},
    {"RecvTel", "电话", 82, true, true},
    {"RecvCountry", "国家", 47, false, true},
    {"RecvProv", "省份", 42, true, true},
    {"RecvCity", "城市", 55, true, true},
    {"RecvDistrict", "区域", 43, true, true},
    {"RecvAddr", "地址", 187, true, true},
    {"RecvZip", "邮编", 44, true, true},
    {"SenderName", "物流公司", 55, false, false},
    {"DeliveryCode", "快递单号", 90, false, true},
    {"F1", "自定义1", 55, true, true},
    {"F2", "自定义2", 55, true, true},
    {"F3", "自定义3", 55, false, true},
    {"F4", "自定义4", 55, false, true},
    {"F5", "自定义5", 55, false, true},
    {"F6", "自定义6", 55, false, true},
    {"CTime", "创建时间", 60, true, true},
};

// An empty hint sets no tooltip, and Qt then shows the caption instead. The action belongs to
// owner, but that alone does not make its key work: the caller must also add it to a widget.
QAction *makeAction(QObject *owner, const char *name, const QString &caption, const QString &hint,
                    const QKeySequence &key = QKeySequence())
{
    auto *a = new QAction(caption, owner);
    a->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty())
        a->setToolTip(hint);
    if (!key.isEmpty()) {
        a->setShortcut(key);
        // With this context the key works while focus is in a widget the action was added to or in
        // that widget's children. That is why createActions calls addAction on the form for the
        // actions with keys; without that call the key would depend on where else the action was
        // placed.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    }
    return a;
}

// The mode decides what a click does: InstantPopup opens the menu at once, MenuButtonPopup leaves
// the click to the default action and opens the menu from a separate arrow. setMenu does not take
// ownership, so the menu needs a parent of its own; the callers make it a child of the form.
QToolButton *dropButton(QWidget *parent, const QString &text, QMenu *menu, QToolButton::ToolButtonPopupMode mode)
{
    auto *b = new QToolButton(parent);
    b->setText(text);
    b->setMenu(menu);
    b->setPopupMode(mode);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

} // namespace

// The order of construction matters. The row sets exist before the grids that show them, the
// address grid before the splitter that takes it in, and the status labels and entity objects
// before OpenAddresses, which writes to them.
TfrmCustAddr::TfrmCustAddr(QWidget *parent) : TfrmLocalizeSDI(parent)
{
    setObjectName(QStringLiteral("frmCustAddr"));
    setWindowTitle(QStringLiteral("客户地址"));
    SetFormDesc(QStringLiteral("管理客户地址，批量打印各种快递单、标签等"));

    dstCustAddr = new TykDataSet(this);
    dstCustAddr->SetName(QStringLiteral("dstCustAddr"));
    dstItems = new TykDataSet(this);
    dstItems->SetName(QStringLiteral("dstItems"));

    createActions();
    createGrid();
    createItemsPanel();

    sbStatus = new QStatusBar(this);
    sbStatus->setSizeGripEnabled(false);
    lbRowCount = new QLabel(QStringLiteral("0/0"), sbStatus);
    lbRowCount->setAlignment(Qt::AlignCenter);
    lbRowCount->setFixedWidth(92);
    lbSelCount = new QLabel(QStringLiteral("选择: 0"), sbStatus);
    lbSelCount->setFixedWidth(100);
    lbHelp = new QLabel(QStringLiteral("如何打印：1、选择多个客户（Ctrl+A 全选，Ctrl、Shift 配合鼠标多选）；"
                                       "2、点击打印按钮选择所需打印模板即可。"),
                        sbStatus);
    // The query in effect, until 撤销查询: a list that is shorter than the
    // seller expects must say why.
    lbQuery = new QLabel(sbStatus);
    lbQuery->setObjectName(QStringLiteral("lbQuery"));
    lbQuery->setStyleSheet(QStringLiteral("color: #b45309;"));
    lbQuery->hide();
    lbReadOnly = new QLabel(sbStatus);
    lbReadOnly->setObjectName(QStringLiteral("lbReadOnly"));
    lbReadOnly->setStyleSheet(QStringLiteral("color: #b91c1c; font-weight: bold;"));
    lbReadOnly->hide();
    sbStatus->addWidget(lbRowCount);
    sbStatus->addWidget(lbSelCount);
    sbStatus->addWidget(lbReadOnly);
    sbStatus->addWidget(lbQuery);
    sbStatus->addWidget(lbHelp, 1);
    ClientLayout()->addWidget(sbStatus);

    // Needs the Taobao toolbar action, the grid columns and the items panel, all built above. It
    // runs before the grid's Loaded below, so the two platform columns are already in their right
    // state when the user's layout is applied.
    ApplyTaobaoVisibility();
    RefreshAfterDownload = false;
    LoadLabels();
    FindLabelColumn();

    FCustAddr = std::make_unique<TxA_CustAddr>();
    FCustAddr->SetGenField(*dstCustAddr, QStringLiteral("Gen_CustAddrID"));
    grdCustAddr->SetKeyField(QStringLiteral("CustAddrID"));
    FTransItem = std::make_unique<TxA_TransItem>();
    FReport = std::make_unique<TxA_Report>();
    TdmMain *dm = TdmMain::Instance();
    // Without a data module the creater is still made, with a null connection, so DoTaobaoClip can
    // rely on FAddrCreater being there.
    FAddrCreater = std::make_unique<TCustAddrCreater>(dm ? dm->IBConn() : nullptr, AppParam());

    // The user's layout now, not at the first showing: the query dialog
    // lists the fields in the order the user gave the columns.
    grdCustAddr->Loaded();
    FQueryForm = new TfrmQuery(this);
    FQueryObserver = new TQueryMenusObserver(this, mnuQuery, [this](QAction *a) { DoQueryAction(a); });
    QList<TQueryColumn> cols;
    for (int i = 0; i < grdCustAddr->ColumnCount(); ++i)
        cols.append({grdCustAddr->Column(i)->Caption, grdCustAddr->Column(i)->FieldName});
    // The columns go in as caption and field pairs in display order. ColumnsChanged sends the same
    // list again after a change of layout, so the two places have to build it alike.
    FQueryForm->Init(FCustAddr.get(), cols, grdCustAddr->GlobalName(), FQueryObserver);
    FQueryForm->SetDefaultField(QStringLiteral("RecvName"));
    // The dialog offers label names instead of bare numbers for this field. LabelTypedList reads
    // FLabels, so LoadLabels must have run before.
    FQueryForm->SetTypedField(QStringLiteral("ALabel"), LabelTypedList());

    BuildTemplateMenu();
    // aboutToShow comes before the menu is displayed, so what BuildTemplateMenu adds is in place
    // when the user sees it. The toolbar menu and the context menu share the same template actions
    // and therefore use the same rebuild.
    connect(mnuPrint, &QMenu::aboutToShow, this, &TfrmCustAddr::BuildTemplateMenu);
    connect(pmCustAddr, &QMenu::aboutToShow, this, &TfrmCustAddr::BuildTemplateMenu);
    OpenAddresses();
    UpdateActions();
}

TfrmCustAddr::~TfrmCustAddr()
{
    // The grids go before the row sets they show: a row set going away
    // makes its grid report a new selection, which must not reach this
    // half-destroyed screen.
    disconnect(grdCustAddr, nullptr, this, nullptr);
    disconnect(dstCustAddr, nullptr, this, nullptr);
    // addWidget made the splitter the parent of grdCustAddr, and grdItems sits in pnlItems inside
    // it, so this one delete takes both grids. The row sets are children of the form and live
    // until the base destructor removes them.
    delete splItems;
}

// ---------------------------------------------------------------- building

void TfrmCustAddr::createActions()
{
    // Menus and actions are children of the form. An action can sit in the toolbar, a menu and the
    // context menu at once, so enabling it in UpdateActions changes it everywhere together.
    mnuPrint = new QMenu(this);
    btnPrint = dropButton(this, QStringLiteral("打印"), mnuPrint, QToolButton::InstantPopup);
    btnPrint->setObjectName(QStringLiteral("btnPrint"));
    tbOperate()->addWidget(btnPrint);
    tbOperate()->addSeparator();

    actAppend = makeAction(this, "actAppend", QStringLiteral("新建"), QStringLiteral("新建客户"), QKeySequence(Qt::CTRL | Qt::Key_I));
    actDel = makeAction(this, "actDel", QStringLiteral("删除"), QStringLiteral("删除客户"), QKeySequence(Qt::CTRL | Qt::Key_D));
    DataSetEdit1 = makeAction(this, "DataSetEdit1", QStringLiteral("修改"), QStringLiteral("修改客户资料"), QKeySequence(Qt::CTRL | Qt::Key_E));
    DataSetPost1 = makeAction(this, "DataSetPost1", QStringLiteral("保存"), QString(), QKeySequence(Qt::CTRL | Qt::Key_S));
    DataSetCancel1 = makeAction(this, "DataSetCancel1", QStringLiteral("取消"), QStringLiteral("取消修改"), QKeySequence(Qt::Key_Escape));
    // The toolbar gets the button; adding the action to the form as well makes the shortcut work
    // wherever the focus is inside this screen.
    for (QAction *a : {actAppend, actDel, DataSetEdit1, DataSetPost1, DataSetCancel1}) {
        tbOperate()->addAction(a);
        addAction(a);
    }
    actSmartPaste = makeAction(this, "actSmartPaste", QStringLiteral("智能识别"),
                               QStringLiteral("从复制的文字识别收件人、电话和地址，新建客户"),
                               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    tbOperate()->addAction(actSmartPaste);
    addAction(actSmartPaste);
    tbOperate()->addSeparator();

    actQuery = makeAction(this, "actQuery", QStringLiteral("查询"), QString(), QKeySequence(Qt::Key_F3));
    addAction(actQuery);
    mnuQuery = new QMenu(this);
    mnuQuery->addAction(actQuery);
    btnQuery = dropButton(this, QStringLiteral("查询"), mnuQuery, QToolButton::MenuButtonPopup);
    btnQuery->setObjectName(QStringLiteral("btnQuery"));
    // The default action gives the button its caption, hint and enabled state and is what a click
    // runs. The arrow beside it opens mnuQuery, where the query observer adds its own entries.
    btnQuery->setDefaultAction(actQuery);
    tbOperate()->addWidget(btnQuery);
    actRefresh = makeAction(this, "actRefresh", QStringLiteral("撤销查询"), QStringLiteral("重新加载数据"), QKeySequence(Qt::Key_F5));
    tbOperate()->addAction(actRefresh);
    addAction(actRefresh);
    tbOperate()->addSeparator();

    actTaobaoApi = makeAction(this, "actTaobaoApi", QStringLiteral("下载订单"), QStringLiteral("下载淘宝发货地址"), QKeySequence(Qt::CTRL | Qt::Key_B));
    actTaobaoClip = makeAction(this, "actTaobaoClip", QStringLiteral("手工粘贴地址"), QStringLiteral("从剪贴板创建发货地址"), QKeySequence(Qt::CTRL | Qt::Key_T));
    actTbDeliveryCode = makeAction(this, "actTbDeliveryCode", QStringLiteral("批量填单"), QString(), QKeySequence(Qt::CTRL | Qt::Key_U));
    actTbDelivery = makeAction(this, "actTbDelivery", QStringLiteral("批量发货"), QString(), QKeySequence(Qt::CTRL | Qt::Key_L));
    actDeliveryCorp = makeAction(this, "actDeliveryCorp", QStringLiteral("物流公司"), QString());
    mnuTaobao = new QMenu(this);
    for (QAction *a : {actTaobaoApi, actTaobaoClip, actTbDeliveryCode, actTbDelivery, actDeliveryCorp}) {
        mnuTaobao->addAction(a);
        addAction(a);
    }
    btnTaobao = dropButton(this, QStringLiteral("淘宝"), mnuTaobao, QToolButton::InstantPopup);
    btnTaobao->setObjectName(QStringLiteral("btnTaobao"));
    // QToolBar manages the widgets placed in it, so the button is shown or hidden through the
    // action returned here and not through the button itself. ApplyTaobaoVisibility relies on it.
    actTaobaoButton = tbOperate()->addWidget(btnTaobao);

    actImp = makeAction(this, "actImp", QStringLiteral("从 Excel 导入"), QString());
    tbOperate()->addAction(actImp);

    actExp = makeAction(this, "actExp", QStringLiteral("导出为 Excel"), QString());
    actGridCustom = makeAction(this, "actGridCustom", QStringLiteral("字段设置"), QString());
    mnuAdvanced = new QMenu(this);
    mnuAdvanced->addAction(actExp);
    mnuAdvanced->addAction(actGridCustom);
    actFindDup = makeAction(this, "actFindDup", QStringLiteral("查找重复"), QStringLiteral("查找并合并重复的客户地址"));
    mnuAdvanced->addAction(actFindDup);
    connect(actFindDup, &QAction::triggered, this, &TfrmCustAddr::DoFindDuplicates);
    btnAdvanced = dropButton(this, QStringLiteral("高级"), mnuAdvanced, QToolButton::InstantPopup);
    btnAdvanced->setObjectName(QStringLiteral("btnAdvanced"));
    tbOperate()->addWidget(btnAdvanced);

    pmCustAddr = new QMenu(this);
    pmCustAddr->setObjectName(QStringLiteral("pmCustAddr"));
    pmCustAddr->addAction(actAppend);
    pmCustAddr->addAction(DataSetEdit1);
    pmCustAddr->addAction(actDel);
    // The label menu starts with two fixed entries, the one that takes a label off and a
    // separator. LoadLabels rebuilds what follows from index 2 on, so an entry inserted before
    // that point needs the index changed there too.
    mnuSetLabel = pmCustAddr->addMenu(QStringLiteral("设置标签"));
    actLabelNone = mnuSetLabel->addAction(QStringLiteral("<无>"));
    actLabelNone->setData(0);
    connect(actLabelNone, &QAction::triggered, this, [this] { ChangeLabel(0, actLabelNone->text()); });
    mnuSetLabel->addSeparator();
    pmCustAddr->addSeparator();

    connect(actAppend, &QAction::triggered, this, &TfrmCustAddr::DoAppend);
    connect(actDel, &QAction::triggered, this, &TfrmCustAddr::DoDelete);
    connect(actSmartPaste, &QAction::triggered, this, &TfrmCustAddr::DoSmartPaste);
    // Edit comes before OpenEditor: the change to edit state makes StateChanged switch off
    // whole-row selection, and the editor then opens in a single cell. An empty list has no row to
    // edit and is ignored.
    connect(DataSetEdit1, &QAction::triggered, this, [this] {
        if (RefusedReadOnly())
            return;
        if (dstCustAddr->RecordCount() > 0) {
            dstCustAddr->Edit();
            OpenEditor();
        }
    });
    connect(DataSetPost1, &QAction::triggered, this, &TfrmCustAddr::DoPost);
    // The cell editor is closed before the row is cancelled. The other way round, an editor could
    // still stand open with typed text over a row that has already gone back to its stored values.
    connect(DataSetCancel1, &QAction::triggered, this, [this] {
        grdCustAddr->CancelEditor();
        dstCustAddr->Cancel();
    });
    connect(actQuery, &QAction::triggered, this, &TfrmCustAddr::DoQuery);
    // The empty default filter is what ends a query: OpenAddresses clears the condition text and
    // hides lbQuery along with the reload.
    connect(actRefresh, &QAction::triggered, this, [this] { OpenAddresses(); });
    connect(actTbDeliveryCode, &QAction::triggered, this, &TfrmCustAddr::DoDeliveryCode);
    connect(actDeliveryCorp, &QAction::triggered, this, &TfrmCustAddr::DoDeliveryCorp);
    connect(actTaobaoApi, &QAction::triggered, this, &TfrmCustAddr::DoTaobaoApi);
    connect(actTaobaoClip, &QAction::triggered, this, &TfrmCustAddr::DoTaobaoClip);
    connect(actTbDelivery, &QAction::triggered, this, &TfrmCustAddr::DoTbDelivery);
    connect(actExp, &QAction::triggered, this, &TfrmCustAddr::DoExport);
    connect(actImp, &QAction::triggered, this, &TfrmCustAddr::DoImport);
    connect(actGridCustom, &QAction::triggered, this, &TfrmCustAddr::DoGridCustom);
}

void TfrmCustAddr::createGrid()
{
    grdCustAddr = new TykDBGrid(this);
    grdCustAddr->setObjectName(QStringLiteral("grdCustAddr"));
    grdCustAddr->SetParentFormName(objectName());
    // Columns are added in the order of kColumns, which is the display order until the user's
    // layout is applied by Loaded.
    for (const ColumnDef &c : kColumns) {
        TykGridColumn *col = grdCustAddr->AddColumn(QString::fromLatin1(c.field), QString::fromUtf8(c.caption), c.width, c.visible);
        col->ReadOnly = !c.editable;
    }
    // Shown exactly while the platform is on, whatever a saved layout says.
    grdCustAddr->ColumnByField(QStringLiteral("SenderName"))->FixedVisibility = true;
    grdCustAddr->ColumnByField(QStringLiteral("DeliveryCode"))->FixedVisibility = true;
    TykGridColumn *label = grdCustAddr->ColumnByField(QStringLiteral("ALabel"));
    // The row stores a label number; the name is looked up at display time. Renaming a label
    // therefore changes no address, but the grid has to be repainted, which LoadLabels does at its
    // end.
    label->OnGetText = [this](const QVariant &v) { return LabelName(v.toInt()); };
    grdCustAddr->ColumnByField(QStringLiteral("CTime"))->DisplayFormat = QStringLiteral("MM-dd HH:mm");
    grdCustAddr->SetDataSet(dstCustAddr);
    // The edit style first: it sets single selection, which multi-select
    // then overrides.
    grdCustAddr->SetBrowseStyle(TxBrowseStyle::bsEdit);
    grdCustAddr->SetMultiSelect(true);
    grdCustAddr->SetRowSelect(true);
    grdCustAddr->SetShowIndicator(true);
    grdCustAddr->SetAutoWidth(true);
    grdCustAddr->SetAlternateRow(true);
    grdCustAddr->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdCustAddr, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { pmCustAddr->popup(grdCustAddr->viewport()->mapToGlobal(p)); });
    connect(grdCustAddr, &QAbstractItemView::doubleClicked, this, [this] {
        if (dstCustAddr->RecordCount() > 0) {
            dstCustAddr->Edit();
            OpenEditor();
        }
    });
    grdCustAddr->OnCustomDrawCell = [this](int row, const TykGridColumn *, QStyleOptionViewItem &option) {
        // A labelled row is written in its label's colour.
        if (option.state & QStyle::State_Selected || FCustoming)
            return;
        // Without a settings object the colours stay on; a present one can switch them off. Label
        // 0 and numbers outside FLabels keep the normal text colour, and a label without a name
        // still colours its rows.
        TAppParam *param = AppParam();
        if (param && !param->DataLabelColor())
            return;
        const int f = dstCustAddr->FindField(QStringLiteral("ALabel"));
        const int label = dstCustAddr->Value(row, f).toInt();
        if (label > 0 && label < FLabels.size())
            option.palette.setColor(QPalette::Text, FLabels[label].second);
    };
    // These connections keep the rest of the screen in step with the grid: a cursor move refreshes
    // the counter and order lines, a change of selection the commands that need selected rows, and
    // a moved column the query dialog.
    connect(grdCustAddr, &TykDBGrid::AfterScroll, this, [this](int) { RowChanged(); });
    connect(grdCustAddr, &TykDBGrid::selectionCountChanged, this, [this](int n) {
        lbSelCount->setText(QStringLiteral("选择: %1").arg(n));
        UpdateActions();
    });
    connect(grdCustAddr->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { ColumnsChanged(); });
    connect(dstCustAddr, &TykDataSet::stateChanged, this, &TfrmCustAddr::StateChanged);
}

void TfrmCustAddr::createItemsPanel()
{
    // The splitter takes over the grid made by createGrid, so createGrid must have run first.
    splItems = new QSplitter(Qt::Vertical, this);
    splItems->setObjectName(QStringLiteral("splItems"));
    splItems->addWidget(grdCustAddr);
    pnlItems = new QWidget(splItems);
    pnlItems->setObjectName(QStringLiteral("pnlItems"));
    auto *l = new QVBoxLayout(pnlItems);
    l->setContentsMargins(0, 0, 0, 0);
    grdItems = new TykDBGrid(pnlItems);
    grdItems->setObjectName(QStringLiteral("grdItems"));
    grdItems->SetParentFormName(objectName());
    grdItems->AddColumn(QStringLiteral("TransItemID"), QStringLiteral("ID"), 40, false);
    grdItems->AddColumn(QStringLiteral("TransCode"), QStringLiteral("订单编号"), 110);
    grdItems->AddColumn(QStringLiteral("OuterID"), QStringLiteral("商品编号"), 80);
    grdItems->AddColumn(QStringLiteral("Title"), QStringLiteral("商品名称"), 240);
    grdItems->AddColumn(QStringLiteral("Price"), QStringLiteral("单价"), 60)->DisplayFormat = QStringLiteral("￥,0.##;-￥,0.##");
    grdItems->AddColumn(QStringLiteral("Quantity"), QStringLiteral("数量"), 40);
    grdItems->AddColumn(QStringLiteral("DeliveryTime"), QStringLiteral("发货时间"), 80)->DisplayFormat = QStringLiteral("MM-dd HH:mm");
    // This keeps the user out of the order lines. The program still writes to them: DeliverRow
    // stores the shipping time through dstItems directly, past the grid.
    for (int i = 0; i < grdItems->ColumnCount(); ++i)
        grdItems->Column(i)->ReadOnly = true;
    grdItems->SetKeyField(QStringLiteral("TransItemID"));
    grdItems->SetDataSet(dstItems);
    grdItems->SetBrowseStyle(TxBrowseStyle::bsBrowse);
    l->addWidget(grdItems);
    splItems->addWidget(pnlItems);
    // Extra height goes to the address list and the order lines in the ratio 4 to 1: a window made
    // 100 pixels taller gives about 80 to the list and 20 to the panel.
    splItems->setStretchFactor(0, 4);
    splItems->setStretchFactor(1, 1);
    // On the handle only: over the whole list it would follow the pointer
    // everywhere.
    if (QSplitterHandle *handle = splItems->handle(1))
        handle->setToolTip(QStringLiteral("显示/隐藏订单明细"));
    ClientLayout()->addWidget(splItems, 1);
}

void TfrmCustAddr::BuildTemplateMenu()
{
    // Made anew each time a menu opens: templates are added, renamed,
    // reordered and removed in the designer, the manager, an import or on
    // another seat, and the menu must show them as they are now.
    qDeleteAll(TemplateActions);
    // Deleting an action also takes it out of the menus that held it, so just the list of pointers
    // is left to empty. Kept, they would be deleted a second time when a menu next opens.
    TemplateActions.clear();
    // The submenus exist only when there are more than ten templates. They must be null again
    // before the loop, because the loop tests these pointers to decide whether an action goes to
    // the main menu or to the submenu.
    delete mnuMoreTemplatesCtx;
    mnuMoreTemplatesCtx = nullptr;
    delete mnuMoreTemplatesTool;
    mnuMoreTemplatesTool = nullptr;
    // The hint is found by its object name, since no member points to it. When the last build did
    // not add one, findChild gives null and the delete does nothing.
    delete mnuPrint->findChild<QAction *>(QStringLiteral("actNoTemplate"));
    TykQuery q;
    if (!FReport->OpenQuery(q, QStringLiteral("ReportID, RptName"), QStringLiteral("ASort"), {}, QStringLiteral("RptType=1")))
        return;
    for (int i = 0; i < q.RecordCount(); ++i) {
        // The first ten templates go directly into the menus; the eleventh opens the submenus, and
        // those after it follow. With 13 templates, rows 0 to 9 are in the main menu and rows 10
        // to 12 in the submenu; with exactly 10 no submenu appears.
        if (i == 10) {
            mnuMoreTemplatesCtx = pmCustAddr->addMenu(QStringLiteral("更多打印模板..."));
            mnuMoreTemplatesTool = mnuPrint->addMenu(QStringLiteral("更多打印模板..."));
        }
        const int id = q.Value(i, 0).toInt();
        // One action serves both menus, so it is deleted once, through TemplateActions. The
        // handler captures the template's ID by value, because the query that supplied it is gone
        // by the time the user clicks.
        auto *a = new QAction(q.Value(i, 1).toString(), this);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] {
            if (grdCustAddr->SelectedCount() > 0)
                PrintSelected(id);
        });
        TemplateActions << a;
        (mnuMoreTemplatesCtx ? mnuMoreTemplatesCtx : pmCustAddr)->addAction(a);
        (mnuMoreTemplatesTool ? mnuMoreTemplatesTool : mnuPrint)->addAction(a);
    }
    // An empty menu looks broken; say where templates come from.
    if (q.RecordCount() == 0) {
        auto *none = mnuPrint->addAction(QStringLiteral("还没有快递单模板，请先打开设计器"));
        none->setObjectName(QStringLiteral("actNoTemplate"));
        none->setEnabled(false);
    }
}

// ---------------------------------------------------------------- labels

void TfrmCustAddr::LoadLabels()
{
    // actions() returns a copy of the list, so entries can be removed and deleted while walking
    // it. Index 2 is the first entry behind the fixed ones made in createActions.
    const QList<QAction *> items = mnuSetLabel->actions();
    for (int i = 2; i < items.size(); ++i) {
        mnuSetLabel->removeAction(items[i]);
        delete items[i];
    }
    FLabels.clear();
    // A placeholder for label 0, so that a label's number is also its index in FLabels. After the
    // loop the list holds nine entries, 0 to 8.
    FLabels.append({QString(), QColor()});
    TAppParam *param = AppParam();
    for (int n = 1; n <= 8; ++n) {
        const TAppParam::TDataLabel l = param ? param->GetDataLabel(n) : TAppParam::DefaultDataLabel(n);
        FLabels.append({l.Name, l.Color});
        // A label without a name keeps its place in FLabels but gets no menu entry. With label 3
        // unnamed, the menu goes from 2 to 4 and label 4 is still FLabels[4]; skipping the append
        // as well would shift the names and colours of the later labels.
        if (l.Name.isEmpty())
            continue;
        QAction *a = mnuSetLabel->addAction(l.Name);
        a->setData(n);
        connect(a, &QAction::triggered, this, [this, n, a] { ChangeLabel(n, a->text()); });
    }
    // The cells draw names and colours from FLabels, and no row has changed that would make them
    // redraw by themselves.
    grdCustAddr->viewport()->update();
}

// Label 0 gives the empty name of the placeholder, and a number outside the list also gives an
// empty string, so a row with an unknown label shows a blank cell.
QString TfrmCustAddr::LabelName(int n) const
{
    return n >= 0 && n < FLabels.size() ? FLabels[n].first : QString();
}

// An invalid QColor means that the label has no colour of its own. Unlike LabelName this leaves
// out 0 explicitly.
QColor TfrmCustAddr::LabelColor(int n) const
{
    return n > 0 && n < FLabels.size() ? FLabels[n].second : QColor();
}

// Builds the number=name list for the query dialog, joined with commas. With labels 1 and 3 named
// A and C and label 2 unnamed, the result is "0=<无>,1=A,3=C"; the numbers stay those stored in the
// rows.
QString TfrmCustAddr::LabelTypedList() const
{
    QString text = QStringLiteral("0=<无>");
    for (int n = 1; n < FLabels.size(); ++n)
        if (!FLabels[n].first.isEmpty())
            text += QStringLiteral(",%1=%2").arg(n).arg(FLabels[n].first);
    return text;
}

// FColLabel caches a position and not a column, so it is stale after any move until this runs
// again.
void TfrmCustAddr::FindLabelColumn()
{
    FColLabel = grdCustAddr->ColumnIndexOf(grdCustAddr->ColumnByField(QStringLiteral("ALabel")));
}

// Run after a header drag and after the layout dialog, the two ways in which the user reorders
// columns here.
void TfrmCustAddr::ColumnsChanged()
{
    FindLabelColumn();
    // The grid can report moves before the constructor has made the query form. The constructor
    // hands over the columns itself once the form exists.
    if (!FQueryForm)
        return;
    QList<TQueryColumn> cols;
    for (int i = 0; i < grdCustAddr->ColumnCount(); ++i)
        cols.append({grdCustAddr->Column(i)->Caption, grdCustAddr->Column(i)->FieldName});
    FQueryForm->SetColumns(cols);
}

// Stores a label number in the selected rows; tag 0 takes the label off. The open row is settled
// before the question is asked, so a row that cannot be saved stops the command before the user
// has confirmed anything.
void TfrmCustAddr::ChangeLabel(int tag, const QString &caption)
{
    if (RefusedReadOnly())
        return;
    const int n = grdCustAddr->SelectedCount();
    if (n == 0)
        return;
    if (!FinishEdit())
        return;
    if (!Confirm(QStringLiteral("您要把所选 %1 条记录的标签改变为 [%2] 吗？").arg(n).arg(caption)))
        return;
    int changedElsewhere = 0;
    const bool stored = RunBatch([&] {
        grdCustAddr->ForEachSelect(
            [this, tag, &changedElsewhere](const QVariantList &) {
                dstCustAddr->Edit();
                dstCustAddr->SetFieldValue(QStringLiteral("ALabel"), tag);
                PostUnlessChangedElsewhere(dstCustAddr, changedElsewhere);
            },
            false);
    });
    // Shown only when the batch was stored: after a failure RunBatch has already reported, and a
    // second message about some of the rows would confuse.
    if (stored && changedElsewhere > 0)
        ShowError(QStringLiteral("%1 个地址的标签没有改变：%2").arg(changedElsewhere).arg(FCustAddr->ConflictText()));
}

// Lets a batch go on past a row that another seat has changed. The row returns to its stored
// values in either case; a conflict adds one to the counter and gives false, while another
// database error is thrown on and ends the caller's batch. The counter is added to and not reset,
// so one variable can collect the conflicts of a whole batch.
bool TfrmCustAddr::PostUnlessChangedElsewhere(TykDataSet *ds, int &changedElsewhere)
{
    try {
        ds->Post();
        return true;
    } catch (const EDatabaseError &e) {
        ds->Cancel();
        if (e.GdsCode() != TykDataSet::kRowConflictCode)
            throw;
        ++changedElsewhere;
        return false;
    }
}

// ---------------------------------------------------------------- list

bool TfrmCustAddr::OpenAddresses(const QString &filter)
{
    // Reloading drops the rows in memory: the row being edited is stored
    // first, or the list stays as it is.
    if (!FinishEdit())
        return false;
    TBusyCursor busy;
    // The selection refers to rows that are about to be replaced, and the grid is held still while
    // the row set is reopened, so it does not draw or report half-loaded rows.
    grdCustAddr->ClearSelection();
    grdCustAddr->DisableControls();
    FFilter = filter;
    // Callers with a filter set FFilterText before the call. An empty filter has no condition to
    // describe, so an old text is dropped here and does not reappear with a later reload.
    if (filter.isEmpty())
        FFilterText.clear();
    lbQuery->setText(FFilterText.isEmpty() ? QString() : QStringLiteral("查询：%1").arg(FFilterText));
    lbQuery->setToolTip(lbQuery->text());
    lbQuery->setVisible(!filter.isEmpty());
    const bool ok = FCustAddr->OpenDataSet(*dstCustAddr, QString(), 1000, QStringLiteral("CustAddrID"), {}, filter);
    // The error text is kept now, before Close and the refresh below, and shown at the end when
    // the screen is consistent again.
    FLastOpenError = ok ? QString() : FCustAddr->ErrMsg();
    if (!ok) {
        // Keep the screen usable: an empty list with the known columns.
        dstCustAddr->Close();
    }
    if (dstCustAddr->Active())
        dstCustAddr->First();
    grdCustAddr->EnableControls();
    // The counter, the order lines and the actions still describe the old rows, so they are
    // brought up to date by hand once the grid is live again.
    RowChanged();
    // The wait cursor is given back before the message box, which would otherwise wait for the
    // user under an hourglass.
    busy.Release();
    if (!ok)
        ShowError(QStringLiteral("查询条件有误，无法打开客户地址，列表为空。\r\n") + FLastOpenError);
    return ok;
}

void TfrmCustAddr::RowChanged()
{
    // RecNo counts from zero and the label from one: the third of 120 rows has RecNo 2 and shows
    // "3/120". A closed or empty row set shows "0/0".
    const int count = dstCustAddr->Active() ? dstCustAddr->RecordCount() : 0;
    const int row = count > 0 ? dstCustAddr->RecNo() + 1 : 0;
    lbRowCount->setText(QStringLiteral("%1/%2").arg(row).arg(count));
    TAppParam *param = AppParam();
    // The order lines are visible only with the platform on. Without this test each move of the
    // cursor would run a query for a hidden panel.
    if (param && param->TaobaoActive())
        LoadTradeItems();
    UpdateActions();
}

// Loads the order lines of the current address into dstItems. DeliverRow calls it too, because
// during a batch it needs the lines of the row it is about to ship at that very moment. With no
// current address the parameter is 0 and not null.
void TfrmCustAddr::LoadTradeItems()
{
    const QVariant id = dstCustAddr->Active() ? dstCustAddr->FieldValue(QStringLiteral("CustAddrID")) : QVariant();
    FTransItem->OpenDataSet(*dstItems, QString(), 0, QStringLiteral("TransItemID"), {id.isValid() ? id : QVariant(0)},
                            QStringLiteral("CustAddrID = :CustAddrID"));
}

// Whole-row selection is switched off during an edit so that a single cell can be current, and
// comes back when the row is saved or cancelled. Leaving the edit is also one of the two moments
// at which a postponed reload is started; the other is the end of the last THoldReload.
void TfrmCustAddr::StateChanged()
{
    const bool editing =
        dstCustAddr->State() == TykDataSetState::Edit || dstCustAddr->State() == TykDataSetState::Insert;
    grdCustAddr->SetRowSelect(!editing);
    UpdateActions();
    if (!editing && FReloadPending)
        ReloadWhenIdle();
}

void TfrmCustAddr::OpenEditor()
{
    if (RefusedReadOnly())
        return;
    // The user asked to edit: the in-place editor opens in the current
    // cell, or in the first editable visible one of the row.
    QModelIndex idx = grdCustAddr->currentIndex();
    // A read-only current cell, such as the ID or the label, counts as unusable, and the search
    // below picks another one.
    const TykGridColumn *col = idx.isValid() ? grdCustAddr->ColumnAtSection(idx.column()) : nullptr;
    if (!idx.isValid() || !col || col->ReadOnly) {
        for (int i = 0; i < grdCustAddr->ColumnCount(); ++i) {
            TykGridColumn *c = grdCustAddr->Column(i);
            if (c->Visible && !c->ReadOnly) {
                // Column(i) counts in display order, while the model has its own column order, so
                // i is translated through logicalIndex. The row is translated too: RecNo is a
                // position in the row set and ViewRow gives its place in the sorted grid.
                idx = grdCustAddr->model()->index(grdCustAddr->ViewRow(dstCustAddr->RecNo()),
                                                  grdCustAddr->horizontalHeader()->logicalIndex(i));
                break;
            }
        }
    }
    if (idx.isValid()) {
        grdCustAddr->setCurrentIndex(idx);
        grdCustAddr->setFocus();
        grdCustAddr->edit(idx);
    }
}

// Runs a batch of row writes in one commit. The result is true only when the batch ran to its end
// and was stored; committed says just that what was written is stored. If the 40th of 100 rows
// fails, the 39 before it are kept, committed is true and the result is false. PrintSelected
// depends on the difference. Errors have been shown when it returns.
bool TfrmCustAddr::RunBatch(const std::function<void()> &batch, bool *committed)
{
    if (committed)
        *committed = false;
    // Declared before the batch scope and so destroyed after it: a reload that came in meanwhile
    // cannot start before the batch has been closed.
    THoldReload hold(this);
    // One commit for the whole batch instead of one per row: a thousand
    // rows would otherwise wait for a thousand disk flushes.
    TykBatchScope scope(FCustAddr->Connection());
    if (!scope.Active()) {
        ShowError(scope.ErrMsg());
        return false;
    }
    QString failure;
    try {
        batch();
    } catch (const EDatabaseError &e) {
        // The text is kept and shown after the commit, so that the transaction does not stay open
        // behind a message box waiting for the user.
        failure = e.Message();
        // The row that failed goes back to what is stored.
        if (dstCustAddr->State() == TykDataSetState::Edit || dstCustAddr->State() == TykDataSetState::Insert)
            dstCustAddr->Cancel();
    }
    // The rows written before a failure are kept: the list already shows them.
    if (!scope.Commit()) {
        ShowError(QStringLiteral("批量保存失败，所选记录没有改变：\r\n") + scope.ErrMsg());
        // The list shows values that were not stored; show what is.
        OpenAddresses(FFilter);
        return false;
    }
    if (committed)
        *committed = true;
    if (!failure.isEmpty()) {
        ShowError(failure);
        return false;
    }
    return true;
}

// The reload drops a query in effect, so imported rows that the filter would have hidden can be
// seen.
void TfrmCustAddr::DoImport()
{
    if (RefusedReadOnly())
        return;
    THoldReload hold(this);
    if (TfrmLocalizeDlg::Enter<TfrmImpExcel>(this))
        OpenAddresses();
}

// Merging works on the stored addresses, so the open row is saved first. The reload keeps the
// current filter and is left out when nothing was merged.
void TfrmCustAddr::DoFindDuplicates()
{
    if (RefusedReadOnly())
        return;
    if (!FinishEdit())
        return;
    TfrmDupAddr dlg(this);
    dlg.exec();
    if (dlg.MergedCount() > 0)
        OpenAddresses(FFilter);
}

// Answers whether the pasted address should become a new row. It asks the user only when name,
// mobile and street match a stored address; on a skip it moves to the existing row instead.
bool TfrmCustAddr::AddDespiteDuplicate(const QString &name, const QString &mobile, const QString &street)
{
    TAddrDupIndex book;
    QString error;
    // A book that cannot be read is no reason to refuse the paste.
    if (!LoadAddressIndex(nullptr, book, error))
        return true;
    // The pasted address has no row yet and goes in with ID 0. The result is the ID of the
    // matching address, or 0 when there is none.
    const int same = book.Find(TAddrKey{0, name, mobile, street});
    if (same == 0)
        return true;
    const TDupChoice choice = AskDuplicates(
        this,
        QStringLiteral("地址簿中已有这个收件人（数据ID %1）。\r\n跳过重复：不新建，转到已有的地址；全部导入：仍然新建一条。")
            .arg(same),
        false);
    // Anything other than the explicit wish to add counts as a skip, so closing the question in
    // another way creates no duplicate.
    if (choice == TDupChoice::ImportAll)
        return true;
    // The row is shown when the list holds it; a filter may leave it out.
    if (dstCustAddr->Locate(QStringLiteral("CustAddrID"), same)) {
        grdCustAddr->ClearSelection();
        grdCustAddr->selectRow(grdCustAddr->ViewRow(dstCustAddr->RecNo()));
    }
    return false;
}

// Works out afresh which commands can be used, from the edit state, the rows, the selection and
// the read-only state. It keeps no state of its own, so it can be called after any change; cursor
// moves, selection changes and state changes all end here.
void TfrmCustAddr::UpdateActions()
{
    const bool editing =
        dstCustAddr->State() == TykDataSetState::Edit || dstCustAddr->State() == TykDataSetState::Insert;
    const bool hasRows = dstCustAddr->Active() && dstCustAddr->RecordCount() > 0;
    actDel->setEnabled(grdCustAddr->SelectedCount() > 0 && !editing);
    DataSetEdit1->setEnabled(hasRows && !editing);
    DataSetPost1->setEnabled(editing);
    DataSetCancel1->setEnabled(editing);
    actAppend->setEnabled(dstCustAddr->Active() && !editing);
    actSmartPaste->setEnabled(dstCustAddr->Active() && !editing);
    // Only a hint: never a command, whatever switching screens turned on.
    if (QAction *none = mnuPrint->findChild<QAction *>(QStringLiteral("actNoTemplate")))
        none->setEnabled(false);
    actImp->setEnabled(!editing);
    actFindDup->setEnabled(dstCustAddr->Active() && !editing);
    // This comes last so that it overrides what was enabled above. Save and cancel are left out of
    // the list on purpose of the open row: one that could not be stored when the book became
    // read-only can still be saved or given up.
    if (ReadOnlyBook()) {
        for (QAction *a : {actAppend, actDel, DataSetEdit1, actSmartPaste, actImp, actFindDup, actTaobaoApi,
                           actTaobaoClip, actTbDeliveryCode, actTbDelivery})
            a->setEnabled(false);
    } else {
        for (QAction *a : {actTaobaoApi, actTaobaoClip, actTbDeliveryCode, actTbDelivery})
            a->setEnabled(true);
    }
    mnuSetLabel->setEnabled(!ReadOnlyBook());
}

void TfrmCustAddr::SetReadOnlyBook(const QString &reason)
{
    if (!reason.isEmpty() && !ReadOnlyBook()) {
        // A row being typed is kept, not thrown away: it is the seller's
        // last chance to store it.
        FinishEdit();
    }
    // Set only after the open row was settled. A failed save does not hold the switch back: the
    // book becomes read-only, and the row stays in edit state with what was typed.
    FReadOnlyReason = reason;
    grdCustAddr->SetEditing(!ReadOnlyBook());
    lbReadOnly->setText(ReadOnlyBook() ? QStringLiteral("只读") : QString());
    lbReadOnly->setToolTip(reason);
    lbReadOnly->setVisible(ReadOnlyBook());
    UpdateActions();
}

// Guard for commands that write: true means that the user has been told why and the caller must
// return at once. Disabled actions alone are not enough, since methods are also reached by other
// ways, such as a double click.
bool TfrmCustAddr::RefusedReadOnly()
{
    if (!ReadOnlyBook())
        return false;
    ShowWarning(QStringLiteral("地址簿现在是只读的，只能查看、查询和打印已有的地址。\r\n") + FReadOnlyReason);
    return true;
}

// Run at start and again from Notify, so switching the platform on or off takes effect without
// reopening the screen. No settings object counts as off. Hiding the actions as well as the button
// matters because they were added to the form with shortcuts of their own.
void TfrmCustAddr::ApplyTaobaoVisibility()
{
    TAppParam *param = AppParam();
    const bool on = param && param->TaobaoActive();
    actTaobaoButton->setVisible(on);
    if (TykGridColumn *c = grdCustAddr->ColumnByField(QStringLiteral("DeliveryCode")))
        grdCustAddr->SetColumnVisible(c, on);
    if (TykGridColumn *c = grdCustAddr->ColumnByField(QStringLiteral("SenderName")))
        grdCustAddr->SetColumnVisible(c, on);
    pnlItems->setVisible(on);
    for (QAction *a : {actTaobaoApi, actTaobaoClip, actTbDeliveryCode, actTbDelivery})
        a->setVisible(on);
}

// ---------------------------------------------------------------- editing

void TfrmCustAddr::DoAppend()
{
    if (RefusedReadOnly())
        return;
    if (!dstCustAddr->Active())
        return;
    dstCustAddr->Append();
    // The creation time is given as a starting value, and the user can change it, as the column is
    // editable.
    dstCustAddr->SetFieldValue(QStringLiteral("CTime"), QDateTime::currentDateTime());
    // The third visible column (客户代码 by default) takes the typing.
    int visible = 0;
    for (int i = 0; i < grdCustAddr->ColumnCount(); ++i) {
        if (!grdCustAddr->Column(i)->Visible)
            continue;
        // In the default layout the first two visible columns are the ID and the label, both
        // read-only, so the third is the first that accepts typing. With fewer than three visible
        // columns the new row is there, but no editor opens.
        if (++visible == 3) {
            const int section = grdCustAddr->horizontalHeader()->logicalIndex(i);
            const QModelIndex idx = grdCustAddr->model()->index(grdCustAddr->ViewRow(dstCustAddr->RecNo()), section);
            grdCustAddr->setCurrentIndex(idx);
            grdCustAddr->setFocus();
            grdCustAddr->edit(idx);
            break;
        }
    }
}

void TfrmCustAddr::DoSmartPaste()
{
    if (RefusedReadOnly())
        return;
    if (!dstCustAddr->Active() || !FinishEdit())
        return;
    // Text on the clipboard goes straight to the parser without a question. The input box appears
    // only when the clipboard holds no text or just blanks.
    QString text = QGuiApplication::clipboard()->text();
    if (text.trimmed().isEmpty()) {
        // Nothing copied: a box to paste or type the recipient into.
        QDialog box(this);
        box.setObjectName(QStringLiteral("dlgSmartPaste"));
        box.setWindowTitle(QStringLiteral("智能识别"));
        auto *l = new QVBoxLayout(&box);
        auto *hint = new QLabel(QStringLiteral("粘贴收件人信息（姓名、电话、地址、邮编），例如：\n"
                                               "张三 13800001111 浙江省杭州市西湖区文三路100号 310000"),
                                &box);
        auto *edit = new QPlainTextEdit(&box);
        edit->setObjectName(QStringLiteral("memAddress"));
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
        buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("识别"));
        buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
        connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
        l->addWidget(hint);
        l->addWidget(edit, 1);
        l->addWidget(buttons);
        box.resize(460, 200);
        if (box.exec() != QDialog::Accepted)
            return;
        // Copied out while the dialog still exists: the edit box is its child and goes with it at
        // the end of this block.
        text = edit->toPlainText();
        if (text.trimmed().isEmpty())
            return;
    }
    const TParsedAddress a = TAddressParser::Parse(text);
    // Asked before Append, so that a skip leaves no half-made row to cancel and the cursor can
    // move to the existing address.
    if (!AddDespiteDuplicate(a.Name, a.Mobile, a.Street))
        return;
    // A new row as 新建 makes it, with what was recognised filled in; the
    // user checks it and saves, or cancels.
    dstCustAddr->Append();
    dstCustAddr->SetFieldValue(QStringLiteral("CTime"), QDateTime::currentDateTime());
    const std::pair<const char *, const QString *> fields[] = {
        {"RecvName", &a.Name},     {"RecvMobile", &a.Mobile}, {"RecvTel", &a.Phone},
        {"RecvZip", &a.Postcode},  {"RecvProv", &a.Province}, {"RecvCity", &a.City},
        {"RecvDistrict", &a.District}, {"RecvAddr", &a.Street},
    };
    // Parts that were not recognised are left alone, so their fields keep the state of a new row
    // and are not filled with empty strings.
    for (const auto &[field, value] : fields)
        if (!value->isEmpty())
            dstCustAddr->SetFieldValue(QString::fromLatin1(field), *value);
    const QModelIndex idx = grdCustAddr->model()->index(grdCustAddr->ViewRow(dstCustAddr->RecNo()),
                                                        dstCustAddr->FindField(QStringLiteral("RecvName")));
    if (idx.isValid())
        grdCustAddr->setCurrentIndex(idx);
    grdCustAddr->setFocus();
}

void TfrmCustAddr::DoPost()
{
    FinishEdit();
}

// The gate before anything that moves, reloads or rewrites the rows. True means that no edit
// stands in the way; false means that the user has seen the reason, and the caller must stop,
// because going on would lose what was typed.
bool TfrmCustAddr::FinishEdit()
{
    QString error;
    if (grdCustAddr->FinishEditing(&error))
        return true;
    // The row stays in edit state with everything typed. Another seat's
    // change, or its hold on the row, is no failure of ours: its text says
    // what to do.
    if (error == FCustAddr->ConflictText() || error == LockConflictText())
        ShowError(error);
    else
        ShowError(QStringLiteral("保存失败：\r\n") + error);
    return false;
}

// The base form is asked first; if it refuses, the row is not touched. A row that cannot be saved
// keeps the screen open.
bool TfrmCustAddr::QueryClose()
{
    return TfrmLocalizeSDI::QueryClose() && FinishEdit();
}

void TfrmCustAddr::DoDelete()
{
    if (RefusedReadOnly())
        return;
    const int n = grdCustAddr->SelectedCount();
    if (n == 0)
        return;
    if (!FinishEdit())
        return;
    if (!Confirm(QStringLiteral("要删除您选择的 %1 条记录吗？").arg(n)))
        return;
    // A slip of the selection costs a few rows at most below this; above it
    // the rows are worth the second the backup takes.
    if (n > kDeleteBackupRows && !BackupBeforeOperation(QStringLiteral("deleting %1 addresses").arg(n)))
        return;
    // Keeps a reload reported during the walk from replacing the rows that ForEachSelect is still
    // going through; it follows when the hold ends.
    THoldReload hold(this);
    grdCustAddr->ForEachSelect(
        [this](const QVariantList &) {
            // The ID is read while the address is still current, as the order lines are found
            // through it. If they cannot be deleted, the exception leaves the walk before the
            // address itself is removed.
            const QVariant id = dstCustAddr->FieldValue(QStringLiteral("CustAddrID"));
            // The items go first: the database does not cascade.
            if (!FTransItem->Delete(QStringLiteral("CustAddrID = :ID"), {id}))
                throw EDatabaseError(FTransItem->ErrMsg());
            dstCustAddr->Delete();
        },
        false);
    RowChanged();
}

// ---------------------------------------------------------------- printing

void TfrmCustAddr::PrintSelected(int reportId)
{
    // Marks the selected addresses with the template, copies them to the shared print buffer and
    // opens the preview, which finds the template's ID in the buffer's tag. The buffer is emptied
    // before anything can fail, so rows of an earlier print do not turn up in this one.
    TdmMain *dm = TdmMain::Instance();
    if (!dm || !FinishEdit())
        return;
    TykDataSet *buffer = dm->cdsCustAddr();
    buffer->EmptyDataSet();
    buffer->SetTag(reportId);
    // Reads the template once for the whole batch: its fields stay in FReport, where AddPrintRow
    // picks them up for each row.
    if (!FReport->GetObject(QStringLiteral("ReportID, RptName, SenderName, SenderCode"), QStringLiteral("ReportID = :ID"), {reportId})) {
        ShowError(QStringLiteral("快递单模板不存在或已被删除，无法打印！"));
        return;
    }
    dm->G_TickPreview = TickCount();
    int changedElsewhere = 0;
    bool committed = false;
    RunBatch([&] {
        grdCustAddr->ForEachSelect(
            [this, reportId, &changedElsewhere](const QVariantList &) {
                // A conflict is handled inside the walk so that the next rows still get their
                // turn. With 50 rows selected and 2 changed elsewhere, 48 reach the buffer and the
                // message speaks of 2. Another error ends the walk, and the rows marked before it
                // are still printed if the commit succeeds.
                try {
                    AddPrintRow(reportId);
                } catch (const EDatabaseError &e) {
                    if (e.GdsCode() != TykDataSet::kRowConflictCode)
                        throw;
                    // Printed from what another seat has just changed, the
                    // waybill could carry an old address: it is left out,
                    // the others are printed.
                    dstCustAddr->Cancel();
                    ++changedElsewhere;
                }
            },
            false);
    }, &committed);
    if (changedElsewhere > 0)
        ShowError(QStringLiteral("%1 个地址没有打印：%2").arg(changedElsewhere).arg(FCustAddr->ConflictText()));
    // Waybills go out only for rows that recorded their template: with the
    // marks not stored, 批量填单 would later find them never printed.
    if (!committed)
        buffer->EmptyDataSet();
    if (buffer->RecordCount() == 0)
        return;
    if (TfrmSDiMain *host = Host())
        host->ShowSDIForm<TfrmRptPreview>();
}

void TfrmCustAddr::PrintSample(int reportId)
{
    // A new seller with an empty book still gets the test waybill the guide
    // promised: a sample receiver, in the print buffer only (nothing is
    // stored, no address is marked).
    TdmMain *dm = TdmMain::Instance();
    if (!dm || !FReport->GetObject(QStringLiteral("ReportID = :ID"), {reportId}))
        return;
    TykDataSet *buffer = dm->cdsCustAddr();
    buffer->EmptyDataSet();
    buffer->SetTag(reportId);
    const QHash<QString, QVariant> sample{
        {QStringLiteral("CustAddrID"), 0},
        {QStringLiteral("RecvName"), QStringLiteral("测试收件人")},
        {QStringLiteral("RecvMobile"), QStringLiteral("13800000000")},
        {QStringLiteral("RecvZip"), QStringLiteral("310000")},
        {QStringLiteral("RecvProv"), QStringLiteral("浙江省")},
        {QStringLiteral("RecvCity"), QStringLiteral("杭州市")},
        {QStringLiteral("RecvDistrict"), QStringLiteral("西湖区")},
        {QStringLiteral("RecvAddr"), QStringLiteral("文三路 100 号（这是一张测试快递单）")},
    };
    ::AddPrintRow(*buffer, [&sample](const QString &f) { return sample.value(f); });
    dm->G_TickPreview = TickCount();
    if (TfrmSDiMain *host = Host())
        host->ShowSDIForm<TfrmRptPreview>();
}

void TfrmCustAddr::AddPrintRow(int)
{
    TdmMain *dm = TdmMain::Instance();
    TAppParam *param = AppParam();
    // PrintMarkFor decides what the row records: the template, the carrier, and a label if
    // labelling after printing is on. The fields come from FReport as PrintSelected loaded it,
    // which is why the parameter is unnamed and this must not be called before that load.
    const TAddressPrintMark mark =
        PrintMarkFor({FReport->ReportID(), FReport->RptName(), FReport->SenderName(), FReport->SenderCode()},
                     param && param->TbLabelPrintEnabled(), param ? param->TbLabelPrintIndex() : 2);
    dstCustAddr->Edit();
    dstCustAddr->SetFieldValue(QStringLiteral("ReportID"), mark.ReportID);
    dstCustAddr->SetFieldValue(QStringLiteral("SenderName"), mark.SenderName);
    // A template without a carrier code leaves the code already in the row alone, while the
    // carrier's name is written in any case.
    if (!mark.SenderCode.isEmpty())
        dstCustAddr->SetFieldValue(QStringLiteral("SenderCode"), mark.SenderCode);
    if (mark.SetLabel)
        dstCustAddr->SetFieldValue(QStringLiteral("ALabel"), mark.Label);
    // The mark first: a row that another seat has changed meanwhile fails
    // here and never reaches the print buffer.
    dstCustAddr->Post();
    ::AddPrintRow(*dm->cdsCustAddr(), [this](const QString &f) { return dstCustAddr->FieldValue(f); });
}

// ---------------------------------------------------------------- other actions

void TfrmCustAddr::DoQuery()
{
    // Settled before the dialog opens: OpenAddresses would refuse to reload over an unsaved row,
    // and the user would have built the query for nothing.
    if (!FinishEdit())
        return;
    QString filter;
    if (FQueryForm->ShowQuery(filter)) {
        // Set before the call because OpenAddresses puts this text in the status bar next to the
        // filter's result.
        FFilterText = FQueryForm->ConditionText();
        OpenAddresses(filter);
    }
}

void TfrmCustAddr::DoQueryAction(QAction *action)
{
    // A saved query's menu entry carries its index in the list as data; the name becomes the
    // status text and the filter is run without the dialog.
    if (TCustomQueryStrings *list = FQueryObserver->CustomList()) {
        FFilterText = list->Name(action->data().toInt());
        OpenAddresses(list->Filter(action->data().toInt()));
    }
}

void TfrmCustAddr::DoDeliveryCode()
{
    if (RefusedReadOnly())
        return;
    // The dialog moves the cursor of the same rows.
    if (!FinishEdit())
        return;
    // Holds back reloads from outside while the dialog works on the shared rows. The direct call
    // to OpenAddresses below is not affected by it, as the hold only delays ReloadWhenIdle.
    THoldReload hold(this);
    TfrmLocalizeDlg::Enter<TfrmDelivery>(this, QVariant::fromValue(static_cast<QObject *>(dstCustAddr)));
    OpenAddresses();
}

void TfrmCustAddr::DoDeliveryCorp()
{
    TfrmLocalizeDlg::Enter<TfrmDeliveryCorp>(this);
}

void TfrmCustAddr::DoGridCustom()
{
    // The flag switches off the label colours in the draw handler while the layout dialog is open.
    // ColumnsChanged runs whatever the user chose there, as a repeat does no harm.
    FCustoming = true;
    grdCustAddr->GridCustom();
    FCustoming = false;
    ColumnsChanged();
}

void TfrmCustAddr::DoExport()
{
    grdCustAddr->ExportXLS(windowTitle());
}

void TfrmCustAddr::DoTaobaoApi()
{
    if (RefusedReadOnly())
        return;
    TAppParam *param = AppParam();
    if (!param || param->TbAccessToken().isEmpty()) {
        ShowError(QStringLiteral("还未进行淘宝授权。请在【系统设置】中进行授权！"));
        return;
    }
    TTaskController *tasks = TTaskController::Instance();
    TTaskChecker *checker = tasks ? tasks->Checker() : nullptr;
    if (!checker) {
        ShowError(QStringLiteral("订单下载任务没有运行，无法下载订单。"));
        return;
    }
    // The wait is rounded down to whole minutes: 450 seconds give 7. A time already past gives 0,
    // as does a task without a next time.
    qint64 minutes = 0;
    if (const TTaskRunner *runner = tasks->TbOrderRunner()) {
        const QDateTime next = runner->NextTime();
        if (next.isValid())
            minutes = qMax<qint64>(0, QDateTime::currentDateTime().secsTo(next) / 60);
    }
    if (!Confirm(QStringLiteral("系统将每隔 %1 分钟自动下载一次淘宝最新订单。\r\n现在离下次执行还有 %2 分钟。\r\n"
                                "您需要提前立即下载最新订单吗？")
                     .arg(10)
                     .arg(minutes)))
        return;
    // Set before the task is started, so that a download which finishes quickly still finds the
    // flag. The download runs in the task controller, and its end comes back through Notify.
    RefreshAfterDownload = true;
    checker->ExecAtOnce(TTaskID::tiTbOrder);
}

void TfrmCustAddr::DoTaobaoClip()
{
    if (RefusedReadOnly())
        return;
    // The new row goes through the same rows the user may be editing.
    if (!FinishEdit())
        return;
    THoldReload hold(this);
    TBusyCursor busy;
    TTbPlugin *plugin = TTbPlugin::Instance();
    // Without the plugin a default item goes through the same test as text that could not be read,
    // so the user gets the same instructions.
    const TTradeItem item = plugin ? plugin->ParseClip() : TTradeItem();
    if (item.TradeID <= 0) {
        busy.Release();
        ShowWarning(QStringLiteral("无法分析剪贴板内容！\r\n操作指南：\r\n1、打开 [我的淘宝]->[已卖出宝贝]；\r\n"
                                   "2、点击 [交易状态] 中的 [详情]，打开交易详情页；\r\n"
                                   "3、点击网页的空白区，按 Ctrl+A 全选，按 Ctrl+C 复制交易详情到剪贴板中；\r\n"
                                   "4、在本软件中按 Ctrl+T 建立地址。"));
        return;
    }
    QString failure;
    try {
        // With the list open the new address goes in through its rows and appears at once;
        // otherwise null is passed and the creater works without them.
        if (!FAddrCreater->Exec(item, dstCustAddr->Active() ? dstCustAddr : nullptr))
            failure = FAddrCreater->ErrorMsg();
    } catch (const EDatabaseError &e) {
        failure = e.Message();
    }
    // Whatever the outcome, the row set must not stay in edit state: the user did not start this
    // edit and would find an unfinished row.
    if (dstCustAddr->State() == TykDataSetState::Edit || dstCustAddr->State() == TykDataSetState::Insert)
        dstCustAddr->Cancel();
    RowChanged();
    busy.Release();
    if (!failure.isEmpty())
        ShowError(QStringLiteral("无法建立地址：\r\n") + failure);
}

void TfrmCustAddr::DoTbDelivery()
{
    if (RefusedReadOnly())
        return;
    const int n = grdCustAddr->SelectedCount();
    if (n == 0) {
        ShowError(QStringLiteral("您没有选择任何记录！"));
        return;
    }
    if (!FinishEdit())
        return;
    if (!Confirm(QStringLiteral("确认要对选择的 %1 条记录进行发货操作吗？").arg(n)))
        return;
    if (!TTbPlugin::Instance()) {
        ShowError(QStringLiteral("淘宝接口没有启动，无法发货。"));
        return;
    }
    // What an earlier batch could not record goes first: its rows would
    // otherwise look unshipped and go out again.
    StorePendingDeliveries(true);
    // The journal notes a shipment as soon as the platform has accepted it. It outlives a failed
    // commit of the batch, so trades already sent can be marked later instead of being sent twice.
    TDeliveryJournal journal(*FCustAddr->Connection());
    FOpSuccess = FOpFail = FOpValid = FOpChangedElsewhere = 0;
    FTradeList.clear();
    FTradeSent.clear();
    FBatchMarks.clear();
    FJournalError.clear();
    // FJournal points to a local object for the time of the batch so that DeliverRow can reach it;
    // it is reset below, before the object goes.
    FJournal = &journal;
    QString stopped;   // why the batch ended before the last row
    QString notStored; // why its marks could not be committed
    bool committed = false;
    {
        THoldReload hold(this);
        // DeliverRow reloads the order lines for each address, which would make the lower grid
        // flicker through the whole batch.
        grdItems->DisableControls();
        // One commit for the batch; rows already reported keep their marks
        // even when a later row fails: the platform has them as shipped.
        TykBatchScope scope(FCustAddr->Connection());
        if (scope.Active()) {
            try {
                grdCustAddr->ForEachSelect([this](const QVariantList &) { DeliverRow(); }, false);
            } catch (const EDatabaseError &e) {
                stopped = e.Message();
                if (dstCustAddr->State() == TykDataSetState::Edit || dstCustAddr->State() == TykDataSetState::Insert)
                    dstCustAddr->Cancel();
                if (dstItems->State() == TykDataSetState::Edit)
                    dstItems->Cancel();
            }
            // Committed even when the walk stopped early, because the marks made so far belong to
            // trades that the platform has as shipped.
            committed = scope.Commit();
            if (!committed)
                notStored = scope.ErrMsg();
        } else {
            stopped = scope.ErrMsg();
        }
        grdItems->EnableControls();
    }
    FJournal = nullptr;

    // The marks that the batch's commit holds, and those to write again.
    QList<TDeliveryMark> stored, retry, dropped;
    // Sorts the marks by what became of them. Of ten marks in a committed batch, seven Posted are
    // stored, one ChangedElsewhere is dropped and two still Pending are tried again. Without a
    // commit the Posted ones are tried again as well, since their writes were lost with the
    // transaction.
    for (const auto &[mark, state] : std::as_const(FBatchMarks)) {
        if (state == TMarkState::ChangedElsewhere)
            dropped << mark; // counted and named below; another seat has the row
        else if (committed && state == TMarkState::Posted)
            stored << mark;
        else
            retry << mark;
    }
    QList<TDeliveryMark> lost;
    if (!retry.isEmpty()) {
        // A second try in a transaction of its own: the platform has these
        // trades as shipped whatever happens here.
        if (journal.Store(*FCustAddr->Connection(), retry))
            stored += retry;
        else {
            lost = retry;
            if (notStored.isEmpty())
                notStored = journal.ErrorMsg();
        }
    }
    // Marks that are settled leave the journal. The lost ones stay in it, and
    // StorePendingDeliveries takes them up before the next batch or when the screen is next
    // opened.
    journal.Remove(stored + dropped);
    if (!committed || !retry.isEmpty())
        OpenAddresses(FFilter); // show what is stored, not what was typed
    RowChanged();

    // Counts what went out on the platform and needs no more work here, so marks that another
    // seat's change kept out are included. Seven stored, two stored at the second try and one
    // dropped give 10; lost marks are named separately.
    FOpSuccess = int(stored.size() + dropped.size());
    QString summary = QStringLiteral("成功发货 %1 条记录，失败 %2 条记录。\r\n跳过 %3 条无订单编号或快递单号的记录。")
                          .arg(FOpSuccess)
                          .arg(FOpFail)
                          .arg(FOpValid);
    if (FOpChangedElsewhere > 0)
        summary += QStringLiteral("\r\n%1 条记录已被其他电脑修改，发货标记没有写入，请刷新后查看。").arg(FOpChangedElsewhere);
    if (!stopped.isEmpty())
        summary += QStringLiteral("\r\n发货没有做完，其余记录没有发货：%1").arg(stopped);
    if (!lost.isEmpty()) {
        summary += QStringLiteral("\r\n%1 已在淘宝发货，但本机没能记下（%2）。这些记录会在下次打开地址簿时补记，请不要再次发货。")
                       .arg(TDeliveryJournal::TradesText(lost), notStored);
        if (!FJournalError.isEmpty())
            summary += QStringLiteral("\r\n") + FJournalError;
        ShowError(summary);
        return;
    }
    ShowInfo(summary);
}

// Ships the trades of the current address and marks them. A refusal by the platform is counted and
// the loop goes on, while a database error other than a conflict leaves the method and ends the
// batch in DoTbDelivery.
void TfrmCustAddr::DeliverRow()
{
    const QString code = dstCustAddr->AsString(QStringLiteral("DeliveryCode")).trimmed();
    if (code.isEmpty()) {
        ++FOpValid;
        return;
    }
    // The carrier's code is preferred; when it is missing or OTHER, which names no particular
    // carrier, the carrier's name is sent instead.
    QString company = dstCustAddr->AsString(QStringLiteral("SenderCode")).trimmed();
    if (company.isEmpty() || company == QLatin1String("OTHER"))
        company = dstCustAddr->AsString(QStringLiteral("SenderName")).trimmed();

    LoadTradeItems();
    TAppParam *param = AppParam();
    const bool labelAfter = !param || param->TbLabelAfterDelivery();
    // The value -1 in the mark says that the address gets no label. Without settings, labelling is
    // on and label 4 is used.
    const int label = labelAfter ? (param ? param->TbLabelDeliveryIndex() : 4) : -1;
    const int custAddrId = dstCustAddr->AsInteger(QStringLiteral("CustAddrID"));
    const int transCode = dstItems->FindField(QStringLiteral("TransCode"));
    const int transItemId = dstItems->FindField(QStringLiteral("TransItemID"));
    // Remembers where this row's marks begin. If a write throws, the loop at the end is not
    // reached and they stay Pending, which sends them to the second try.
    const qsizetype firstMark = FBatchMarks.size();
    QSet<qint64> inRow;
    bool shipped = false;
    for (int r = 0; r < dstItems->RecordCount(); ++r) {
        const QString text = dstItems->Value(r, transCode).toString().trimmed();
        if (text.isEmpty()) {
            ++FOpValid;
            continue;
        }
        const qint64 tradeId = text.toLongLong();
        // The row's other lines of the same trade are the same shipment.
        if (inRow.contains(tradeId))
            continue;
        inRow.insert(tradeId);
        if (FTradeList.contains(tradeId)) {
            // Listed under an earlier address of this batch: sent once, and
            // this address is shipped with it when it went out.
            if (!FTradeSent.contains(tradeId))
                continue;
        } else {
            // Entered before the call, so a trade is tried once per batch whatever the answer. If
            // a trade under address A is accepted, address B with the same trade makes no call but
            // is marked too; if it was refused, B skips it.
            FTradeList.insert(tradeId);
            if (!TTbPlugin::Instance()->Delivery(tradeId, code, company)) {
                ++FOpFail;
                continue;
            }
            FTradeSent.insert(tradeId);
        }
        TDeliveryMark mark{tradeId, dstItems->Value(r, transItemId).toInt(), custAddrId, QDateTime::currentDateTime(),
                           label};
        // Journalled straight after the platform's answer and before the row is written, so a
        // failure in between leaves a trace. A journal error does not stop the batch, and just the
        // first one is kept for the summary.
        if (FJournal && !FJournal->Add(mark) && FJournalError.isEmpty())
            FJournalError = FJournal->ErrorMsg();
        FBatchMarks.append({mark, TMarkState::Pending});
        shipped = true;
        dstItems->SetRecNo(r);
        dstItems->Edit();
        dstItems->SetFieldValue(QStringLiteral("DeliveryTime"), mark.Time);
        // A mark another seat's change keeps out is counted, not a stop.
        int conflicts = 0;
        if (!PostUnlessChangedElsewhere(dstItems, conflicts)) {
            FBatchMarks.last().second = TMarkState::ChangedElsewhere;
            FOpChangedElsewhere += conflicts;
        }
    }
    // The label goes on once per address, after its trades, and only if at least one went out. A
    // conflict here adds to the same count as those of the order lines.
    if (shipped && labelAfter) {
        dstCustAddr->Edit();
        dstCustAddr->SetFieldValue(QStringLiteral("ALabel"), label);
        PostUnlessChangedElsewhere(dstCustAddr, FOpChangedElsewhere);
    }
    // Posted only once every write of the row went through: a row that
    // stops half-way is written again after the batch.
    for (qsizetype i = firstMark; i < FBatchMarks.size(); ++i)
        if (FBatchMarks[i].second == TMarkState::Pending)
            FBatchMarks[i].second = TMarkState::Posted;
}

// Writes marks that an earlier batch could not store. Success is told by a passing notice when
// quiet and by a message box otherwise; a failure is shown in a box in both cases, because the
// user must not ship these trades again.
void TfrmCustAddr::StorePendingDeliveries(bool quiet)
{
    if (!FCustAddr || !FCustAddr->Connection())
        return;
    TDeliveryJournal journal(*FCustAddr->Connection());
    const QList<TDeliveryMark> pending = journal.Pending();
    if (pending.isEmpty())
        return;
    if (!journal.Store(*FCustAddr->Connection(), pending)) {
        ShowError(QStringLiteral("%1 已在淘宝发货，发货标记仍没能写入：%2\r\n请不要再次发货；下次打开地址簿时会再试。")
                      .arg(TDeliveryJournal::TradesText(pending), journal.ErrorMsg()));
        return;
    }
    Logger().Info(QStringLiteral("补记了 %1 条发货标记：%2").arg(pending.size()).arg(TDeliveryJournal::TradesText(pending)));
    const QString text = QStringLiteral("上次发货没有记下的 %1 已补记。").arg(TDeliveryJournal::TradesText(pending));
    if (quiet)
        EventNotify().PostText(text);
    else
        ShowInfo(text);
    OpenAddresses(FFilter);
}

// Holds are counted, so they can be nested: the reload starts when the outermost one ends, and
// only if one was asked for in the meantime.
TfrmCustAddr::THoldReload::~THoldReload()
{
    if (--FScreen->FHoldReload == 0 && FScreen->FReloadPending)
        FScreen->ReloadWhenIdle();
}

// Asks for a reload at the next moment when nothing is in the way. If an edit or a hold is found
// when the timer fires, the request stays in FReloadPending and is repeated by StateChanged or by
// the last hold. Several requests lead to one reload, as the first to run clears the flag. The
// list is loaded without a filter.
void TfrmCustAddr::ReloadWhenIdle()
{
    FReloadPending = true;
    // Queued: the post or batch that ended may still be on the stack.
    QTimer::singleShot(0, this, [this] {
        const bool editing =
            dstCustAddr->State() == TykDataSetState::Edit || dstCustAddr->State() == TykDataSetState::Insert;
        if (!FReloadPending || editing || FHoldReload > 0)
            return;
        FReloadPending = false;
        OpenAddresses();
    });
}

// ---------------------------------------------------------------- host events

void TfrmCustAddr::AfterFirstShow()
{
    // Left-over marks come first, so that the list shows those trades as shipped before the user
    // can start a new batch.
    StorePendingDeliveries(true);
    TAppParam *param = AppParam();
    if (!param)
        return;
    // The guide leaves its wishes in the settings. Each is carried out and then reset, so it does
    // not return at the next start.
    if (param->GuideTaobaoDown()) {
        actTaobaoApi->trigger();
        param->SetGuideTaobaoDown(false);
    }
    const int guideReport = param->GuideReportID();
    if (guideReport > 0) {
        grdCustAddr->ClearSelection();
        if (dstCustAddr->Active() && dstCustAddr->RecordCount() > 0) {
            // The top row as the user sees it, after the layout's sorting.
            dstCustAddr->SetRecNo(grdCustAddr->SourceRow(0));
            // PrintSelected works on the selection and not on the cursor, so the row has to be
            // selected as well. The selection was cleared before, which leaves this one row.
            grdCustAddr->selectRow(0);
            PrintSelected(guideReport);
        } else {
            PrintSample(guideReport);
        }
        param->SetGuideReportID(0);
    }
}

// Code 4 reloads the list only if DoTaobaoApi asked for it, so a download that ran on its schedule
// does not disturb the user. Code 5 reads the labels and the platform switch again. Other codes
// are ignored.
void TfrmCustAddr::Notify(int code, quint32)
{
    if (code == 4) {
        if (RefreshAfterDownload) {
            RefreshAfterDownload = false;
            // An edit in progress or a running batch keeps the rows; the
            // reload follows once the user saved or cancelled.
            ReloadWhenIdle();
        }
    } else if (code == 5) {
        LoadLabels();
        ApplyTaobaoVisibility();
    }
}
