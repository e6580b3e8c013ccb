/*
 * Shows groups of duplicate addresses as a two-level tree and merges the group the cursor is in.
 * FindGroups fills FGroups and fillTree draws it, storing the group's position in FGroups on its
 * top item; currentGroup reads that position back for MergeCurrent. The positions hold only as
 * long as FGroups is unchanged, so a change to it has to be followed by fillTree. After a merge
 * the group is dropped from FGroups without searching the address book again.
 */
#include "addressbook/DupAddrFrm.h"
#include "widgets/BackupGuard.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The order is shared with the header labels and the widths array in the constructor; a new column
// needs an entry in both, at the same place.
enum Column { colRole, colId, colName, colMobile, colTel, colAddr, colCode, colItems, colTime, colCount };

// Group items carry their group's position; address items carry -1.
constexpr int kGroupRole = Qt::UserRole;

} // namespace

TfrmDupAddr::TfrmDupAddr(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmDupAddr"));
    setWindowTitle(QStringLiteral("查找重复"));
    SetButtonRowPlace(ButtonRowPlace::Bottom);
    btnOK()->hide();
    btnCancel()->setText(QStringLiteral("关闭"));
    resize(920, 480);

    lblSummary = new QLabel(this);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    lblSummary->setWordWrap(true);
    ClientLayout()->addWidget(lblSummary);

    tvGroups = new QTreeWidget(this);
    tvGroups->setObjectName(QStringLiteral("tvGroups"));
    tvGroups->setColumnCount(colCount);
    tvGroups->setHeaderLabels({QString(), QStringLiteral("数据ID"), QStringLiteral("收件人"), QStringLiteral("手机"),
                               QStringLiteral("电话"), QStringLiteral("地址"), QStringLiteral("快递单号"),
                               QStringLiteral("订单明细"), QStringLiteral("创建时间")});
    tvGroups->setRootIsDecorated(true);
    tvGroups->setUniformRowHeights(true);
    tvGroups->setAlternatingRowColors(true);
    tvGroups->setSelectionMode(QAbstractItemView::SingleSelection);
    const int widths[colCount] = {76, 56, 60, 112, 104, 236, 100, 60, 84};
    for (int c = 0; c < colCount; ++c)
        tvGroups->setColumnWidth(c, widths[c]);
    ClientLayout()->addWidget(tvGroups, 1);

    lblResult = new QLabel(this);
    lblResult->setObjectName(QStringLiteral("lblResult"));
    lblResult->setWordWrap(true);
    ClientLayout()->addWidget(lblResult);

    btnMerge = new QPushButton(QStringLiteral("合并"), this);
    btnMerge->setObjectName(QStringLiteral("btnMerge"));
    btnMerge->setToolTip(QStringLiteral("把所选的一组合并为数据ID最小的一条"));
    ButtonRow()->insertWidget(0, btnMerge);
    connect(btnMerge, &QPushButton::clicked, this, [this] { MergeCurrent(); });
    connect(tvGroups, &QTreeWidget::currentItemChanged, this,
            [this] { btnMerge->setEnabled(currentGroup() >= 0); });

    // Comes last because fillTree and showSummary use the widgets made above. The search thus runs
    // during construction, and its error message can appear before the dialog does.
    FindGroups();
}

bool TfrmDupAddr::FindGroups()
{
    TBusyCursor busy;
    QString error;
    const bool ok = FindDuplicateAddresses(nullptr, FGroups, error);
    // Runs after a failure as well, so that the tree matches FGroups. Its showSummary may then
    // report that nothing was found, which is why the failure text is set afterwards.
    fillTree();
    // The busy cursor goes before a message box can open.
    busy.Release();
    if (!ok) {
        lblSummary->setText(QStringLiteral("无法查找重复地址。"));
        ShowError(QStringLiteral("查找重复地址失败：\r\n") + error);
    }
    return ok;
}

void TfrmDupAddr::showSummary()
{
    int rows = 0;
    for (const TDupGroup &g : FGroups)
        rows += g.size();
    lblSummary->setText(
        FGroups.isEmpty()
            ? QStringLiteral("没有找到重复的地址。")
            : QStringLiteral("找到 %1 组重复地址，共 %2 条。收件人相同，且手机相同或地址相同，即视为重复。\n"
                             "合并时保留数据ID最小的一条，空白的内容由同组其他地址补上，订单明细都移到保留的一条，"
                             "其余的删除。")
                  .arg(FGroups.size())
                  .arg(rows));
}

void TfrmDupAddr::fillTree()
{
    tvGroups->clear();
    QList<QTreeWidgetItem *> tops;
    tops.reserve(FGroups.size());
    for (int g = 0; g < FGroups.size(); ++g) {
        const TDupGroup &group = FGroups[g];
        auto *top = new QTreeWidgetItem;
        top->setText(colRole, QStringLiteral("第 %1 组").arg(g + 1));
        top->setText(colName, group.first().Name);
        // currentGroup returns this number, and MergeCurrent uses it as an index into FGroups.
        top->setData(colRole, kGroupRole, g);
        QFont bold = top->font(colRole);
        bold.setBold(true);
        top->setFont(colRole, bold);
        for (int i = 0; i < group.size(); ++i) {
            const TDupAddress &a = group[i];
            auto *row = new QTreeWidgetItem(top);
            row->setData(colRole, kGroupRole, -1);
            // The first address of a group is shown as the one that stays; MergeCurrent names the
            // same one in its question, so both rely on the order within the group.
            row->setText(colRole, i == 0 ? QStringLiteral("保留") : QStringLiteral("并入"));
            row->setText(colId, QString::number(a.Id));
            row->setTextAlignment(colId, Qt::AlignRight | Qt::AlignVCenter);
            row->setText(colName, a.Name);
            row->setText(colMobile, a.Mobile);
            row->setText(colTel, a.Tel);
            row->setText(colAddr, a.Province + a.City + a.District + a.Street);
            row->setText(colCode, a.DeliveryCode);
            row->setText(colItems, a.Items > 0 ? QString::number(a.Items) : QString());
            row->setTextAlignment(colItems, Qt::AlignRight | Qt::AlignVCenter);
            row->setText(colTime, a.CTime.isValid() ? a.CTime.toString(QStringLiteral("yyyy-MM-dd")) : QString());
            if (i == 0)
                for (int c = 0; c < colCount; ++c)
                    row->setFont(c, bold);
        }
        tops << top;
    }
    tvGroups->addTopLevelItems(tops);
    tvGroups->expandAll();
    if (!tops.isEmpty())
        tvGroups->setCurrentItem(tops.first());
    // With no groups the tree may not report a change of the current item, and the button would
    // keep its enabled state.
    btnMerge->setEnabled(currentGroup() >= 0);
    showSummary();
}

// The tree is two levels deep, so one step up from an address reaches its group. -1 means there is
// no current item.
int TfrmDupAddr::currentGroup() const
{
    QTreeWidgetItem *item = tvGroups->currentItem();
    if (!item)
        return -1;
    if (item->parent())
        item = item->parent();
    return item->data(colRole, kGroupRole).toInt();
}

bool TfrmDupAddr::MergeCurrent()
{
    const int g = currentGroup();
    if (g < 0 || g >= FGroups.size())
        return false;
    // A copy, so that the ids sent to the merge are the ones the question was about. For three
    // addresses starting with ID 12 it asks to merge 3 into 12 and delete the other 2.
    const TDupGroup group = FGroups[g];
    QList<int> ids;
    for (const TDupAddress &a : group)
        ids << a.Id;
    if (!Confirm(QStringLiteral("要把这 %1 条地址合并为数据ID %2 这一条吗？\r\n其余 %3 条将被删除，它们的订单明细移到这一条。")
                     .arg(group.size())
                     .arg(group.first().Id)
                     .arg(group.size() - 1)))
        return false;
    // One backup covers the merges of this window: they come one group
    // after another, and a backup before each would only bury the first.
    if (!FBackedUp) {
        if (!BackupBeforeOperation(QStringLiteral("merging duplicates")))
            return false;
        // Set once the backup has succeeded; after a refused or failed one the next merge tries
        // again.
        FBackedUp = true;
    }
    TBusyCursor busy;
    const TMergeResult r = MergeAddresses(ids);
    busy.Release();
    // On failure FGroups and the tree stay as they are, so the group can be tried again.
    if (!r.Ok) {
        ShowError(QStringLiteral("合并失败，地址没有改动：\r\n") + r.Error);
        return false;
    }
    ++FMerged;
    QStringList gone;
    for (int id : r.Deleted)
        gone << QString::number(id);
    lblResult->setText(QStringLiteral("已合并：保留数据ID %1，删除数据ID %2，移动订单明细 %3 条。")
                           .arg(r.KeptId)
                           .arg(gone.join(QStringLiteral("、")))
                           .arg(r.ItemsMoved));
    FGroups.removeAt(g);
    // The rebuild renumbers the groups and puts the cursor on the first one; it is then moved to
    // the group that took the merged one's place. With five groups and g = 4, four remain and
    // min(4, 3) picks the new last one. With none left the index is -1, topLevelItem returns null
    // and the cursor is left alone.
    fillTree();
    // Stay where the user was working down the list.
    if (QTreeWidgetItem *next = tvGroups->topLevelItem(std::min(g, int(FGroups.size()) - 1)))
        tvGroups->setCurrentItem(next);
    return true;
}
