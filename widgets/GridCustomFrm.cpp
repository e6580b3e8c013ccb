/*
 * Lets the user choose, order and reset the columns of one grid. The grid holds the state: each
 * button changes it through SetColumnVisible(), SwapColumns() or ResetLayout(), and after a change
 * of columns fillLists() rebuilds both lists from it. List items carry the field name, which is
 * how a selection finds its column again after the old items are gone. Only accept() writes the
 * user section of the layout file.
 */
#include "widgets/GridCustomFrm.h"
#include "widgets/ykDBGrid.h"
#include "util/MsgBox.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TfrmGridCustom::TfrmGridCustom(TykDBGrid *grid, QWidget *owner)
    : TfrmLocalizeDlg(owner ? owner : grid), FGrid(grid)
{
    setObjectName(QStringLiteral("frmGridCustom"));
    setWindowTitle(QStringLiteral("自定义数据列"));
    // 重置 can only return to the designed layout if it is on file before
    // the user first changes anything.
    FGrid->SaveDefaultLayout();

    // The base puts its buttons first; here they close the dialog at the bottom.
    SetButtonRowPlace(ButtonRowPlace::Bottom);
    btnOK()->setText(QStringLiteral("关闭(&C)"));
    btnOK()->setObjectName(QStringLiteral("btnClose"));
    FbtnReset = new QPushButton(QStringLiteral("重置(&E)"), this);
    FbtnReset->setObjectName(QStringLiteral("btnReset"));
    ButtonRow()->insertWidget(0, FbtnReset);

    auto *grid2 = new QGridLayout;
    auto *lblAvail = new QLabel(QStringLiteral("可用列"), this);
    auto *lblCur = new QLabel(QStringLiteral("当前列"), this);
    FlstAvailable = new QListWidget(this);
    FlstAvailable->setObjectName(QStringLiteral("lstAvailable"));
    FlstCurrent = new QListWidget(this);
    FlstCurrent->setObjectName(QStringLiteral("lstCurrent"));
    for (QListWidget *l : {FlstAvailable, FlstCurrent})
        l->setSelectionMode(QAbstractItemView::ExtendedSelection);

    FbtnAdd = new QPushButton(QStringLiteral("添加(&A) ->"), this);
    FbtnRemove = new QPushButton(QStringLiteral("<- 移除(&R)"), this);
    FbtnUp = new QPushButton(QStringLiteral("上移(&U)"), this);
    FbtnDown = new QPushButton(QStringLiteral("下移(&D)"), this);
    auto *mid = new QVBoxLayout;
    mid->addStretch(1);
    mid->addWidget(FbtnAdd);
    mid->addWidget(FbtnRemove);
    mid->addStretch(1);
    auto *side = new QVBoxLayout;
    side->addStretch(1);
    side->addWidget(FbtnUp);
    side->addWidget(FbtnDown);
    side->addStretch(1);

    grid2->addWidget(lblAvail, 0, 0);
    grid2->addWidget(lblCur, 0, 2);
    grid2->addWidget(FlstAvailable, 1, 0);
    grid2->addLayout(mid, 1, 1);
    grid2->addWidget(FlstCurrent, 1, 2);
    grid2->addLayout(side, 1, 3);
    ClientLayout()->addLayout(grid2, 1);

    auto *checks = new QHBoxLayout;
    FchkAlternate = new QCheckBox(QStringLiteral("交替颜色"), this);
    FchkAutoWidth = new QCheckBox(QStringLiteral("自动适应宽度"), this);
    checks->addWidget(FchkAlternate);
    checks->addWidget(FchkAutoWidth);
    checks->addStretch(1);
    ClientLayout()->addLayout(checks);
    auto *note = new QLabel(QStringLiteral("- 要保存表格各列自定的宽度，只需先在表格中调整好列的宽度，再调出此对话框，"
                                           "点击 “关闭” 即可。"),
                            this);
    note->setWordWrap(true);
    ClientLayout()->addWidget(note);

    // Check boxes and lists are filled before the signals are connected, so showing the present
    // state does not call the grid's setters.
    FchkAlternate->setChecked(FGrid->AlternateRow());
    FchkAutoWidth->setChecked(FGrid->AutoWidth());
    fillLists();

    connect(FbtnAdd, &QPushButton::clicked, this, &TfrmGridCustom::addSelected);
    connect(FbtnRemove, &QPushButton::clicked, this, &TfrmGridCustom::removeSelected);
    // A double click acts on the whole selection, just as the button does, because both lead to
    // the same method.
    connect(FlstAvailable, &QListWidget::itemDoubleClicked, this, &TfrmGridCustom::addSelected);
    connect(FlstCurrent, &QListWidget::itemDoubleClicked, this, &TfrmGridCustom::removeSelected);
    connect(FbtnUp, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(FbtnDown, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(FchkAlternate, &QCheckBox::toggled, FGrid, &TykDBGrid::SetAlternateRow);
    connect(FchkAutoWidth, &QCheckBox::toggled, FGrid, &TykDBGrid::SetAutoWidth);
    connect(FbtnReset, &QPushButton::clicked, this, &TfrmGridCustom::reset);
    resize(460, 380);
}

// Rebuilds both lists in the grid's column order and selects the columns named in selectFields
// again, in whichever list they now stand.
void TfrmGridCustom::fillLists(const QStringList &selectFields)
{
    FlstCurrent->clear();
    FlstAvailable->clear();
    for (int i = 0; i < FGrid->ColumnCount(); ++i) {
        const TykGridColumn *c = FGrid->Column(i);
        // A column the screen shows by a rule of its own can be moved while
        // shown, but is not the user's to show or hide.
        if (c->FixedVisibility && !c->Visible)
            continue;
        QListWidget *l = c->Visible ? FlstCurrent : FlstAvailable;
        auto *item = new QListWidgetItem(c->Caption, l);
        // The field name identifies the column; captions are display text and need not be unique.
        item->setData(Qt::UserRole, c->FieldName);
        if (selectFields.contains(c->FieldName)) {
            item->setSelected(true);
            // The Select flag adds to the selection, where the plain call would replace it. The
            // last match becomes the current item, and moveCurrent() needs an item that is both
            // current and selected.
            l->setCurrentItem(item, QItemSelectionModel::Select);
        }
    }
}

void TfrmGridCustom::addSelected()
{
    QStringList fields;
    // The names are copied out first, since fillLists() deletes the items they come from.
    for (QListWidgetItem *item : FlstAvailable->selectedItems())
        fields << item->data(Qt::UserRole).toString();
    for (const QString &f : std::as_const(fields))
        FGrid->SetColumnVisible(FGrid->ColumnByField(f), true);
    fillLists(fields);
}

void TfrmGridCustom::removeSelected()
{
    QStringList fields;
    for (QListWidgetItem *item : FlstCurrent->selectedItems())
        fields << item->data(Qt::UserRole).toString();
    for (const QString &f : std::as_const(fields)) {
        TykGridColumn *c = FGrid->ColumnByField(f);
        // A column of fixed visibility may be selected in this list, but it stays shown; the other
        // selected columns are still removed.
        if (c && !c->FixedVisibility)
            FGrid->SetColumnVisible(c, false);
    }
    fillLists(fields);
}

// Moves the current column one place within the list, -1 up and 1 down. At either end, or without
// a selected current item, nothing happens.
void TfrmGridCustom::moveCurrent(int delta)
{
    QListWidgetItem *item = FlstCurrent->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = FlstCurrent->row(item);
    const int other = row + delta;
    if (other < 0 || other >= FlstCurrent->count())
        return;
    const QString field = item->data(Qt::UserRole).toString();
    const QString otherField = FlstCurrent->item(other)->data(Qt::UserRole).toString();
    // List rows are not grid indexes, because hidden columns are missing from this list. With A,
    // hidden B and C, moving C up swaps grid indexes 2 and 0 and gives C, B, A; swapping direct
    // grid neighbours would only trade places with the hidden B and show no change.
    FGrid->SwapColumns(FGrid->ColumnIndexOf(FGrid->ColumnByField(field)),
                       FGrid->ColumnIndexOf(FGrid->ColumnByField(otherField)));
    fillLists({field});
}

void TfrmGridCustom::accept()
{
    try {
        // When the file cannot be written, the dialog stays open with the grid's changes in place,
        // so the user can try again or cancel.
        FGrid->SaveLayout(FGrid->UserSection());
    } catch (const std::exception &e) {
        ShowError(QStringLiteral("保存表格布局失败：%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    TfrmLocalizeDlg::accept();
}

void TfrmGridCustom::reset()
{
    FGrid->ResetLayout();
    // Closing through accept() would save the layout and so write back the user section that
    // ResetLayout() has just erased.
    reject();
}
