#include "designer/RptManagerFrm.h"
#include "designer/ReportRows.h"

#include "data/Entities.h"
#include "data/ykDataSet.h"
#include "data/ykEntityFB.h"
#include "designer/AskFileName.h"
#include "templates/TemplateData.h"
#include "ui/InputQuery.h"
#include "web/WebHost.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QString kNamePrompt = QStringLiteral("请输入快递单名称");
const QString kFileFilter = QStringLiteral("快递单 (*.prp)");
const QString kFileSuffix = QStringLiteral(".prp");

TfrmRptManager::UrlOpener &urlOpener()
{
    // Empty until SetUrlOpener fills it, and RequestTemplate takes empty as "use the desktop".
    // Being a function-local static, it is built on first use, whatever order other statics are
    // initialised in.
    static TfrmRptManager::UrlOpener opener;
    return opener;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a QDialog are auto-default, so the one with the focus would take Enter as a
    // click. With this off, Enter does not set off a delete just because that button was used
    // last.
    b->setAutoDefault(false);
    return b;
}

// The list operations talk to the database; whatever goes wrong there is
// told to the user, and the list stays as it is until the next opening.
template <class F>
void guarded(F &&work)
{
    // An exception must not leave a Qt slot, so the button and move handlers run in here, and so
    // does the first load in the constructor.
    try {
        work();
    } catch (const std::exception &e) {
        ShowError(QString::fromUtf8(e.what()));
    }
}

} // namespace

TfrmRptManager::UrlOpener TfrmRptManager::SetUrlOpener(UrlOpener opener)
{
    // The caller gets the old opener back and can reinstall it later. Passing an empty function
    // restores the desktop opener.
    UrlOpener old = std::move(urlOpener());
    urlOpener() = std::move(opener);
    return old;
}

TfrmRptManager::TfrmRptManager(QWidget *owner)
    : TfrmLocalizeDlg(owner), FReport(std::make_unique<TxA_Report>())
{
    setObjectName(QStringLiteral("frmRptManager"));
    setWindowTitle(QStringLiteral("快递单管理"));
    SetButtonRowPlace(ButtonRowPlace::None);
    btnOK()->setText(QStringLiteral("打开(&O)"));

    lvReport = new QTreeWidget(this);
    lvReport->setObjectName(QStringLiteral("lvReport"));
    lvReport->setColumnCount(2);
    lvReport->setHeaderLabels({QStringLiteral("报表名称"), QStringLiteral("修改日期")});
    lvReport->setColumnWidth(0, 180);
    lvReport->setColumnWidth(1, 80);
    lvReport->setRootIsDecorated(false);
    lvReport->setItemsExpandable(false);
    lvReport->setUniformRowHeights(true);
    lvReport->setAllColumnsShowFocus(true);
    // SelectedEntry and the handlers behind it work on a single entry; allowing several would make
    // them act on the first one and ignore the rest.
    lvReport->setSelectionMode(QAbstractItemView::SingleSelection);
    lvReport->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvReport->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvReport->header()->setSectionsMovable(false);
    lvReport->header()->setStretchLastSection(true);
    // The inactive palette would grey the selection out while a button has
    // the focus, and the seller loses track of which template is meant.
    QPalette pal = lvReport->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
                 pal.color(QPalette::Active, QPalette::HighlightedText));
    lvReport->setPalette(pal);

    btnNew = makeButton(this, "btnNew", QStringLiteral("新建(&N)"));
    btnRename = makeButton(this, "btnRename", QStringLiteral("重命名(&R)"));
    btnDelete = makeButton(this, "btnDelete", QStringLiteral("删除(&D)"));
    btnCopy = makeButton(this, "btnCopy", QStringLiteral("复制(&C)"));
    btnImport = makeButton(this, "btnImport", QStringLiteral("导入(&I)"));
    btnExport = makeButton(this, "btnExport", QStringLiteral("导出(&E)"));

    actUp = new QAction(QStringLiteral("上移"), this);
    actUp->setObjectName(QStringLiteral("actUp"));
    actUp->setToolTip(QStringLiteral("在打印菜单中顺序上移"));
    actUp->setStatusTip(actUp->toolTip());
    actDown = new QAction(QStringLiteral("下移"), this);
    actDown->setObjectName(QStringLiteral("actDown"));
    actDown->setToolTip(QStringLiteral("在打印菜单中顺序下移"));
    actDown->setStatusTip(actDown->toolTip());
    // A tool button takes its text, tooltip and enabled state from its action, so UpdateActions
    // switches the actions and never the buttons. The height is borrowed from btnNew, which
    // therefore has to exist before this runs.
    auto actionButton = [this](QAction *action, const char *name) {
        auto *b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(action);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setMinimumHeight(btnNew->sizeHint().height());
        return b;
    };

    auto *buttons = new QVBoxLayout;
    buttons->addWidget(btnOK());
    buttons->addWidget(btnCancel());
    buttons->addSpacing(12);
    for (QPushButton *b : {btnNew, btnRename, btnDelete, btnCopy})
        buttons->addWidget(b);
    buttons->addSpacing(12);
    buttons->addWidget(btnImport);
    buttons->addWidget(btnExport);
    buttons->addSpacing(12);
    buttons->addWidget(actionButton(actUp, "btnUp"));
    buttons->addWidget(actionButton(actDown, "btnDown"));
    buttons->addStretch(1);

    auto *top = new QHBoxLayout;
    top->addWidget(lvReport, 1);
    top->addLayout(buttons);
    ClientLayout()->addLayout(top, 1);

    auto *note = new QLabel(
        QStringLiteral("- 新建、删除快递单，或调整菜单顺序后，需关闭“客户地址”窗口，并重新打开，才能看到最新效果。"), this);
    note->setObjectName(QStringLiteral("lbNote"));
    note->setWordWrap(true);
    ClientLayout()->addWidget(note);

    lbRequest = new QLabel(this);
    lbRequest->setObjectName(QStringLiteral("lbRequest"));
    // The href is a mere token: the label does not open links itself but emits linkActivated, and
    // RequestTemplate looks up the real address then. The caption is escaped because it contains
    // ">>", which is markup inside rich text.
    lbRequest->setText(QStringLiteral("<a href=\"request\">%1</a>")
                           .arg(QStringLiteral("没有我使用的快递单，申请协助制作 新模板 >>").toHtmlEscaped()));
    lbRequest->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    lbRequest->setCursor(Qt::PointingHandCursor);
    ClientLayout()->addWidget(lbRequest);

    // This goes through the accept override below, so a double click meets the same selection
    // check as the open button.
    connect(lvReport, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });
    connect(lvReport, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(btnNew, &QPushButton::clicked, this, [this] { guarded([this] { DoNew(); }); });
    connect(btnRename, &QPushButton::clicked, this, [this] { guarded([this] { DoRename(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { guarded([this] { DoDelete(); }); });
    connect(btnCopy, &QPushButton::clicked, this, [this] { guarded([this] { DoCopy(); }); });
    connect(btnImport, &QPushButton::clicked, this, [this] { guarded([this] { DoImport(); }); });
    connect(btnExport, &QPushButton::clicked, this, [this] { guarded([this] { DoExport(); }); });
    // Rows count from the top, so -1 moves an entry up and +1 moves it down.
    connect(actUp, &QAction::triggered, this, [this] { guarded([this] { DoMove(-1); }); });
    connect(actDown, &QAction::triggered, this, [this] { guarded([this] { DoMove(+1); }); });
    connect(lbRequest, &QLabel::linkActivated, this, [this] { RequestTemplate(); });

    resize(460, 380);
    // Comes after the widgets and connections are in place, since it fills lvReport. If the load
    // throws, the dialog still opens, and the UpdateActions that follows turns off the buttons
    // that need a selection.
    guarded([this] { LoadList(); });
    UpdateActions();
}

// Defined here and not in the header, because the unique_ptr has to see the complete TxA_Report to
// destroy it, and the header only forward-declares it.
TfrmRptManager::~TfrmRptManager() = default;

bool TfrmRptManager::EnterManager(QWidget *owner, int &nReportID)
{
    // The busy cursor covers the constructor, which queries the database. It is released before
    // exec, or it would stay on for as long as the user works in the dialog.
    TBusyCursor busy;
    TfrmRptManager dlg(owner);
    busy.Release();
    if (dlg.exec() != QDialog::Accepted)
        return false;
    // Reached only after accept found a selection, so this is a real entry's ID. On cancel
    // nReportID keeps the value the caller gave it.
    nReportID = dlg.SelectedReportID();
    return true;
}

void TfrmRptManager::accept()
{
    // Returning without calling the base class keeps the dialog open, so the user can pick an
    // entry and try again.
    if (!SelectedEntry()) {
        ShowError(QStringLiteral("请选择一个快递单！"));
        return;
    }
    TfrmLocalizeDlg::accept();
}

QTreeWidgetItem *TfrmRptManager::SelectedEntry() const
{
    // Asks for the selection and not the current item, because a tree can have a current item that
    // is not selected.
    const QList<QTreeWidgetItem *> items = lvReport->selectedItems();
    return items.isEmpty() ? nullptr : items.constFirst();
}

int TfrmRptManager::SelectedReportID() const
{
    QTreeWidgetItem *item = SelectedEntry();
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

QTreeWidgetItem *TfrmRptManager::AddEntry(int reportID, const QString &name, const QDateTime &ctime)
{
    // Giving the tree as parent appends the entry at the end and makes the tree its owner. A row
    // without a valid time shows an empty date.
    auto *item = new QTreeWidgetItem(lvReport, {name, ctime.isValid() ? FormatDate(ctime.date()) : QString()});
    item->setData(0, Qt::UserRole, reportID);
    return item;
}

void TfrmRptManager::LoadList()
{
    // Cleared before the query, so a failed query leaves an empty list and not entries that may be
    // out of date.
    lvReport->clear();
    TykQuery q;
    // Sorting by ASort makes the row order the menu order, which DoMove relies on when it swaps
    // neighbours. The RptType filter keeps the seed template used by DoNew out of the list. Values
    // are then read by position, so the column list and the indexes 0, 1 and 2 must change
    // together.
    if (!FReport->OpenQuery(q, QStringLiteral("ReportID, RptName, CTime"), QStringLiteral("ASort"),
                            {kUserTemplate}, QStringLiteral("RptType = :RptType"))) {
        ShowError(FReport->ErrMsg());
        return;
    }
    for (int i = 0; i < q.RecordCount(); ++i)
        AddEntry(q.Value(i, 0).toInt(), q.Value(i, 1).toString(), q.Value(i, 2).toDateTime());
}

void TfrmRptManager::UpdateActions()
{
    QTreeWidgetItem *item = SelectedEntry();
    const int row = item ? lvReport->indexOfTopLevelItem(item) : -1;
    // Buttons that work on a template say so by being off while none is
    // chosen, rather than doing nothing when clicked.
    for (QPushButton *b : {btnRename, btnDelete, btnCopy, btnExport})
        b->setEnabled(item != nullptr);
    // With three entries, row 0 gives up off and down on (0 < 2), while row 2 gives up on and down
    // off (2 < 2 fails). Without a selection both are off.
    actUp->setEnabled(item && row > 0);
    actDown->setEnabled(item && row < lvReport->topLevelItemCount() - 1);
}

bool TfrmRptManager::InsertAsNew(const QString &name)
{
    // FReport must already hold the content to store; the three callers fill it just before. The
    // ID and the time are read from it after the insert, so the entry shows what belongs to the
    // new row and not to the one it was copied from.
    if (!InsertUserTemplate(*FReport, name)) {
        ShowError(FReport->ErrMsg());
        return false;
    }
    QTreeWidgetItem *item = AddEntry(FReport->ReportID(), name, FReport->CTime());
    lvReport->setCurrentItem(item);
    lvReport->scrollToItem(item);
    UpdateActions();
    return true;
}

void TfrmRptManager::DoNew()
{
    FReport->Clear();
    if (!FReport->GetObject(QStringLiteral("RptType = :RptType"), {kSeedTemplate})) {
        ShowError(FReport->ErrMsg().isEmpty() ? QStringLiteral("找不到模板快递单，您的系统可能已经损坏！")
                                              : FReport->ErrMsg());
        return;
    }
    QString name;
    if (!InputQuery(this, QStringLiteral("新建快递单"), kNamePrompt, name))
        return;
    InsertAsNew(name);
}

void TfrmRptManager::DoRename()
{
    QTreeWidgetItem *item = SelectedEntry();
    if (!item)
        return;
    QString name = item->text(0);
    if (!InputQuery(this, QStringLiteral("重命名快递单"), kNamePrompt, name))
        return;
    if (!FReport->ExecSQL(QStringLiteral("UPDATE A_Report SET RptName = :Name WHERE ReportID = :ID"),
                          {name, item->data(0, Qt::UserRole)})) {
        ShowError(FReport->ErrMsg());
        return;
    }
    item->setText(0, name);
}

void TfrmRptManager::DoDelete()
{
    QTreeWidgetItem *item = SelectedEntry();
    // The selection is tested first, so the question is not asked when there is nothing to delete.
    if (!item || !Confirm(QStringLiteral("要删除您选择的记录吗？")))
        return;
    if (!FReport->Delete(item->data(0, Qt::UserRole).toInt())) {
        ShowError(FReport->ErrMsg());
        return;
    }
    // Deleting a QTreeWidgetItem also takes it out of its tree. A neighbour may now be the first
    // or last row, so the move actions are worked out again.
    delete item;
    UpdateActions();
}

void TfrmRptManager::DoCopy()
{
    QTreeWidgetItem *item = SelectedEntry();
    if (!item)
        return;
    FReport->Clear();
    if (!FReport->GetObject(item->data(0, Qt::UserRole).toInt())) {
        ShowError(FReport->ErrMsg().isEmpty() ? QStringLiteral("找不到该快递单，它可能已被删除。") : FReport->ErrMsg());
        return;
    }
    QString name = FReport->RptName();
    if (!InputQuery(this, QStringLiteral("复制快递单"), kNamePrompt, name))
        return;
    InsertAsNew(name);
}

void TfrmRptManager::DoImport()
{
    const QString path =
        AskFileName(this, {.Save = false,
                           .Caption = QStringLiteral("导入快递单"),
                           .Filter = kFileFilter,
                           .DefaultSuffix = QString(),
                           .PresetName = QString()});
    if (path.isEmpty())
        return;
    const QString fileName = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowError(QStringLiteral("无法读取文件“%1”：%2").arg(fileName, file.errorString()));
        return;
    }
    // Read whole, because the same bytes are first checked and then stored unchanged.
    const QByteArray content = file.readAll();
    // A file that is no template would be stored and then break the
    // designer and the printing the moment it is opened.
    try {
        (void)TTemplateData::Load(content);
    } catch (const EykError &e) {
        ShowError(QStringLiteral("文件“%1”不是有效的快递单模板，未导入。\n%2").arg(fileName, e.message()));
        return;
    }
    // The name comes from the file without asking: "Form1.PRP" becomes "Form1", as case is
    // ignored. A file with another suffix keeps its full name.
    QString name = fileName;
    if (name.endsWith(kFileSuffix, Qt::CaseInsensitive))
        name.chop(kFileSuffix.size());
    // Clearing first keeps fields of an earlier template from being stored along with the imported
    // content.
    FReport->Clear();
    FReport->SetContent(content);
    InsertAsNew(name);
}

void TfrmRptManager::DoExport()
{
    QTreeWidgetItem *item = SelectedEntry();
    if (!item)
        return;
    QString preset = item->text(0);
    // A name is free text; a slash in it would point into a folder.
    preset.replace(QLatin1Char('/'), QLatin1Char('_'));
    // DefaultSuffix is given without the dot, while the preset carries the dotted form: the name
    // "A/B" is offered as "A_B.prp".
    const QString path = AskFileName(this, {.Save = true,
                                            .Caption = QStringLiteral("导出快递单"),
                                            .Filter = kFileFilter,
                                            .DefaultSuffix = QStringLiteral("prp"),
                                            .PresetName = preset + kFileSuffix});
    if (path.isEmpty())
        return;
    // Setting the ID is enough here: the blob is written straight from the named column of that
    // row, so the template is not loaded first.
    FReport->Clear();
    FReport->SetReportID(item->data(0, Qt::UserRole).toInt());
    // Written beside the target and renamed over it, so that a failed
    // write never leaves half a template where a good file was.
    if (!FReport->BlobSaveToFile(QStringLiteral("Content"), path))
        ShowError(FReport->ErrMsg());
}

void TfrmRptManager::DoMove(int step)
{
    QTreeWidgetItem *item = SelectedEntry();
    if (!item)
        return;
    const int row = lvReport->indexOfTopLevelItem(item);
    // topLevelItem gives null outside the list, for example for row 0 and step -1, which makes a
    // move past either end do nothing.
    QTreeWidgetItem *other = lvReport->topLevelItem(row + step);
    if (!other)
        return;
    const QVariant id = item->data(0, Qt::UserRole);
    const QVariant otherId = other->data(0, Qt::UserRole);
    const QString sortSQL = QStringLiteral("SELECT ASort FROM A_Report WHERE ReportID = :ID");
    const QString setSQL = QStringLiteral("UPDATE A_Report SET ASort = :ASort WHERE ReportID = :ID");
    // Both places are read before either is written; read after the first update, one of them
    // would already be the swapped value. If ID 7 has place 3 and ID 9 has place 4, then 7 is
    // given 4 and 9 is given 3.
    const QVariant sort = FReport->ExecFetch(sortSQL, {id});
    const QVariant otherSort = FReport->ExecFetch(sortSQL, {otherId});
    {
        // Both rows or neither: one update alone would leave two templates
        // with the same place in the menu.
        TykBatchScope batch(FReport->Connection());
        if (!batch.Active()) {
            ShowError(batch.ErrMsg());
            return;
        }
        // A failure returns before Commit, so the first update does not stay on its own. The list
        // is still untouched at that point and matches the database.
        if (!FReport->ExecSQL(setSQL, {otherSort, id}) || !FReport->ExecSQL(setSQL, {sort, otherId})) {
            ShowError(FReport->ErrMsg());
            return;
        }
        if (!batch.Commit()) {
            ShowError(batch.ErrMsg());
            return;
        }
    }
    // The two items stay where they are and exchange their contents. The loop covers the two
    // columns set in the constructor; a further column would have to be added here, and the ID is
    // swapped separately below.
    for (int col = 0; col < 2; ++col) {
        const QString text = item->text(col);
        item->setText(col, other->text(col));
        other->setText(col, text);
    }
    item->setData(0, Qt::UserRole, otherId);
    other->setData(0, Qt::UserRole, id);
    // The moved template now sits in the other item, so the selection follows it and repeated
    // clicks keep moving the same template.
    lvReport->setCurrentItem(other);
    lvReport->setFocus();
    UpdateActions();
}

void TfrmRptManager::RequestTemplate()
{
    const QString url = TemplateRequestUrl();
    if (url.isEmpty()) {
        ShowWarning(QStringLiteral("本机没有设置申请新模板的网址，请联系软件的提供者。"));
        return;
    }
    // An installed opener replaces the desktop's completely; the address is not opened twice.
    if (urlOpener())
        urlOpener()(url);
    else
        OpenDocument(url);
}
