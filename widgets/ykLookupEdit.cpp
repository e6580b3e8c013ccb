/*
 * Implements an edit whose value is a key picked by its text from a searchable drop-down list.
 * Init or InitList fills a row set, and BuildList copies its rows as text into the list's model,
 * so searching never goes back to the row set. A key typed into the edit opens the pop-up and is
 * passed on to its search box or grid; the search text then filters the model after a short pause.
 * Accept stores the chosen key and text in the list, and CloseUp(true) carries them into the edit.
 * The edit's FListVisible flag tells both sides whether the pop-up is open.
 */
#include "widgets/ykLookupEdit.h"

#include "data/ykDataSet.h"
#include "data/ykEntityFB.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMaxListRows = 8;
constexpr int kOptionPanelHeight = 25;
constexpr int kInputDelayMs = 50;
constexpr int kPyCodeSize = 100;
// Limits only widths worked out from a field's size; a width given by the caller is used as it is.
constexpr int kDefaultMaxWidth = 100;

// Keys come from the database as numbers or text while the owner may hold
// either form, so text on either side compares as text.
bool sameKey(const QVariant &a, const QVariant &b)
{
    // A null key equals nothing, not even another null, so an unset edit never lands on a row
    // whose key is null. Callers that treat two nulls as equal must test for that themselves.
    if (!a.isValid() || !b.isValid() || a.isNull() || b.isNull())
        return false;
    // The number 12 matches the text "12", but not "012".
    if (a.typeId() == QMetaType::QString || b.typeId() == QMetaType::QString)
        return a.toString() == b.toString();
    return a == b;
}

QString displayText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDateTime: return FormatDateTime(v.toDateTime());
    case QMetaType::QDate: return FormatDate(v.toDate());
    case QMetaType::Double: return QString::number(v.toDouble(), 'g', 15);
    default: return v.toString();
    }
}

// Empty parts are dropped and hold no place: "a,,b" gives two entries, with b as the second. In a
// list of titles or widths a blank entry therefore shifts the later ones forward by one column.
QStringList splitList(const QString &text)
{
    static const QRegularExpression sep(QStringLiteral("[,;]"));
    QStringList out;
    for (const QString &part : text.split(sep)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

// Tells whether a key press should start or extend a search. Shift is allowed, so capitals count,
// while shortcuts such as Ctrl+C stay with the widget that has the focus.
bool isSearchChar(const QKeyEvent *e, bool withBlank)
{
    if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString t = e->text();
    if (t.size() != 1)
        return false;
    const QChar c = t.at(0);
    return c.isLetterOrNumber() || (withBlank && c == QLatin1Char(' '));
}

bool isAltDown(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Down && (e->modifiers() & Qt::AltModifier);
}

bool isEnter(const QKeyEvent *e)
{
    return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

// Sends a copy of the key press to another widget. sendEvent returns after the target has handled
// it, so the copy can live on the stack.
void sendKey(QWidget *target, const QKeyEvent *e)
{
    QKeyEvent copy(e->type(), e->key(), e->modifiers(), e->text(), e->isAutoRepeat(), ushort(e->count()));
    QCoreApplication::sendEvent(target, &copy);
}

// The search box: a right click puts the clipboard text in, since the list
// is a pop-up where a context menu would close it.
class TykLookupInput : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::RightButton) {
            QLineEdit::mousePressEvent(event);
            return;
        }
        // A copied cell or line usually ends in a line break; a search box
        // has one line.
        QString text = QGuiApplication::clipboard()->text();
        static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
        // A run of breaks and tabs becomes one blank, so "A\tB\r\n" ends up as "A B" after
        // trimming. setText replaces what was in the box and starts the filter delay through
        // textChanged.
        text.replace(breaks, QStringLiteral(" "));
        setText(text.trimmed());
        event->accept();
    }
    void contextMenuEvent(QContextMenuEvent *event) override { event->accept(); }
};

} // namespace

// Places the list under the edit, aligned left; if it would cross the right edge it is aligned
// with the edit's right side, and if it would cross the bottom it goes above. With a screen 1040
// high, an edit at y 1000 of height 20 and a list of height 200, 1020 + 200 is too low, so y
// becomes 800.
QPoint PlaceDropDown(const QRect &edit, const QSize &list, const QRect &screen)
{
    // Edges are computed as position plus size, because QRect::right() and bottom() lie one pixel
    // short of that.
    const int screenRight = screen.x() + screen.width();
    const int screenBottom = screen.y() + screen.height();

    int x = edit.x();
    if (x + list.width() > screenRight)
        x = edit.x() + edit.width() - list.width();
    x = std::min(x, screenRight - list.width());
    // The lower bound is applied last, so a list wider than the screen keeps its left side
    // visible. The same order below keeps the top of a list that is too high.
    x = std::max(x, screen.x());

    int y = edit.y() + edit.height();
    if (y + list.height() > screenBottom)
        y = edit.y() - list.height();
    y = std::min(y, screenBottom - list.height());
    y = std::max(y, screen.y());
    return QPoint(x, y);
}

// ---------------------------------------------------------------------------

TykCustomPopupList::TykCustomPopupList(TykCustomComboEdit *owner)
    : QFrame(owner, Qt::Popup | Qt::FramelessWindowHint), FOwner(owner)
{
    setFrameShape(QFrame::Box);
    setLineWidth(1);
}

void TykCustomPopupList::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // Closed by Qt itself (a click outside, Esc): the edit keeps its value.
    if (FOwner->ListVisible())
        FOwner->CloseUp(false);
}

void TykCustomPopupList::mousePressEvent(QMouseEvent *event)
{
    if (!rect().contains(event->position().toPoint())) {
        // A click on the drop-down button only closes the list; replayed, it
        // would open it again at once.
        const QToolButton *button = FOwner->DropDownButton();
        const QRect buttonRect(button->mapToGlobal(QPoint(0, 0)), button->size());
        if (buttonRect.contains(event->globalPosition().toPoint()))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    QFrame::mousePressEvent(event);
}

// ---------------------------------------------------------------------------

TykCustomComboEdit::TykCustomComboEdit(QWidget *parent) : QLineEdit(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    FButton = new QToolButton(this);
    // The button takes no focus itself; the click handler moves it to the edit, so closing and key
    // handling work from there.
    FButton->setArrowType(Qt::DownArrow);
    FButton->setAutoRaise(true);
    FButton->setFocusPolicy(Qt::NoFocus);
    FButton->setCursor(Qt::ArrowCursor);
    connect(FButton, &QToolButton::clicked, this, [this] {
        if (FListVisible) {
            CloseUp(false);
            return;
        }
        setFocus(Qt::MouseFocusReason);
        DropDown();
    });
    connect(this, &QLineEdit::textChanged, this, &TykCustomComboEdit::Changed);
    layoutButton();
}

TykCustomComboEdit::~TykCustomComboEdit()
{
    // Gone before the subclass's data is, and without reporting a cancel.
    FListVisible = false;
    delete FComboList;
}

// Until a list is set here DropDown does nothing. The destructor deletes the list.
void TykCustomComboEdit::SetComboList(TykCustomPopupList *list)
{
    FComboList = list;
}

// Stores the key alone: the text stays as it is and Changed is not emitted.
void TykCustomComboEdit::SetKeyValue(const QVariant &value)
{
    FKeyValue = value;
}

// Sets key and text together and reports a change once. The key is stored before setText, so a
// handler of Changed already reads the new one. If two rows share a text, moving from key 3 to key
// 7 leaves the text equal and textChanged silent, so Changed is emitted by hand.
void TykCustomComboEdit::SetValue(const QVariant &key, const QString &value)
{
    const QVariant old = FKeyValue;
    FKeyValue = key;
    if (value != text())
        setText(value); // reports through textChanged
    else if (!(sameKey(old, key) || (old.isNull() && key.isNull())))
        Q_EMIT Changed();
}

void TykCustomComboEdit::DropDown()
{
    if (isReadOnly() || !FComboList || FListVisible)
        return;
    // PrepareList comes before the placement, since it may resize the list and the position
    // depends on that size.
    PrepareList();
    const QRect editRect(mapToGlobal(QPoint(0, 0)), size());
    QScreen *scr = QGuiApplication::screenAt(editRect.center());
    // No screen is found when the middle of the edit lies outside all of them, as with a window
    // dragged half away; the widget's own screen serves then.
    if (!scr)
        scr = screen();
    FComboList->move(PlaceDropDown(editRect, FComboList->size(), scr->availableGeometry()));
    FListVisible = true;
    FComboList->show();
    FComboList->raise();
}

// Closes the list and, with accept, takes over the key and text the list holds at that moment, so
// the list must have stored its choice before calling. A call while the list is closed does
// nothing.
void TykCustomComboEdit::CloseUp(bool accept)
{
    if (!FListVisible)
        return;
    // Cleared before hide(), because hide() runs the list's hideEvent, which would call
    // CloseUp(false) again while the flag is set.
    FListVisible = false;
    FComboList->hide();
    if (window()->isActiveWindow())
        setFocus(Qt::PopupFocusReason);
    if (accept) {
        SetValue(FComboList->KeyValue(), FComboList->Text());
        if (hasFocus())
            selectAll();
    }
}

void TykCustomComboEdit::keyPressEvent(QKeyEvent *event)
{
    if (isAltDown(event)) {
        if (FListVisible)
            CloseUp(true);
        else
            DropDown();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// An edit emptied by hand keeps its key until the focus really leaves; then the key is dropped to
// match the empty text. This emits no Changed.
void TykCustomComboEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // Opening the list or switching windows is not leaving the edit.
    const Qt::FocusReason r = event->reason();
    if (r != Qt::PopupFocusReason && r != Qt::ActiveWindowFocusReason && !FListVisible && text().isEmpty())
        FKeyValue = QVariant();
}

void TykCustomComboEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    layoutButton();
}

// Keeps the button square within limits: an edit 22 high gives 18 by 18, one 40 high gives a
// height of 36 but a width of 20. The right text margin equals the button's width, so typed text
// does not run under it.
void TykCustomComboEdit::layoutButton()
{
    const int h = std::max(height() - 4, 12);
    const int w = std::clamp(h, 14, 20);
    FButton->setGeometry(width() - w - 2, 2, w, h);
    setTextMargins(0, 0, w, 0);
}

// ---------------------------------------------------------------------------

TykLookupModel::TykLookupModel(QObject *parent) : QAbstractTableModel(parent) {}

// Copies every row into the model, with the display text, a case-folded copy for searching and, if
// a column is chosen for it, a pinyin key. The row set is not kept, so later changes to it need
// another Load. Row numbers in FRows equal those of the row set at this moment, and any earlier
// filter is gone.
void TykLookupModel::Load(const TykDataSet *ds, const QVector<Column> &columns, int lookupField, int pyColumn)
{
    beginResetModel();
    FColumns = columns;
    FPyColumn = pyColumn;
    FRows.clear();
    FVisible.clear();
    FFilter.clear();
    const int n = ds ? ds->RecordCount() : 0;
    FRows.reserve(size_t(n));
    for (int r = 0; r < n; ++r) {
        Row row;
        row.Key = lookupField >= 0 ? ds->Value(r, lookupField) : QVariant();
        for (const Column &c : FColumns) {
            const QString t = displayText(ds->Value(r, c.Field));
            row.Texts << t;
            row.Folded << t.toCaseFolded();
        }
        if (FPyColumn >= 0)
            row.Py = TPinyinKey(row.Texts.at(FPyColumn), kPyCodeSize);
        FRows.push_back(std::move(row));
        FVisible.push_back(r);
    }
    endResetModel();
}

int TykLookupModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(FVisible.size());
}

int TykLookupModel::columnCount(const QModelIndex &parent) const
{
    // The pinyin code forms one extra column after the listed ones; data() and headerData() answer
    // for it when the column index passes the end of FColumns.
    return parent.isValid() ? 0 : int(FColumns.size()) + (FPyColumn >= 0 ? 1 : 0);
}

QVariant TykLookupModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= int(FVisible.size()))
        return QVariant();
    const Row &row = FRows[size_t(FVisible[size_t(index.row())])];
    if (index.column() < int(FColumns.size()))
        return row.Texts.at(index.column());
    return row.Py.Code();
}

QVariant TykLookupModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section < int(FColumns.size()))
        return FColumns.at(section).Title;
    return QStringLiteral("PYCode");
}

// The column texts are compared in folded form, but the pinyin key gets FFilter as typed.
// SetFilter must therefore store FFilter before it calls this.
bool TykLookupModel::passes(const Row &row, const QString &folded) const
{
    for (const QString &t : row.Folded)
        if (t.contains(folded))
            return true;
    return FPyColumn >= 0 && row.Py.Matches(FFilter);
}

// Rebuilds FVisible by walking the rows upwards, so it stays in ascending order, which VisibleRow
// relies on. The model reset drops the view's current row, and the caller has to restore it.
void TykLookupModel::SetFilter(const QString &filter)
{
    beginResetModel();
    FFilter = filter;
    FVisible.clear();
    const QString folded = filter.toCaseFolded();
    for (size_t r = 0; r < FRows.size(); ++r)
        if (folded.isEmpty() || passes(FRows[r], folded))
            FVisible.push_back(int(r));
    endResetModel();
}

// Gives -1 for any row out of range, including the -1 of an invalid index, so callers can pass
// currentIndex().row() unchecked.
int TykLookupModel::SourceRow(int visibleRow) const
{
    return visibleRow >= 0 && visibleRow < int(FVisible.size()) ? FVisible[size_t(visibleRow)] : -1;
}

int TykLookupModel::VisibleRow(int sourceRow) const
{
    // The binary search needs FVisible sorted. With rows 2, 5 and 9 visible, source row 5 gives 1,
    // while 6 stops at 9, differs from it and gives -1.
    const auto it = std::lower_bound(FVisible.begin(), FVisible.end(), sourceRow);
    return it != FVisible.end() && *it == sourceRow ? int(it - FVisible.begin()) : -1;
}

// Looks among the filtered rows and returns a view row, whereas FindKeyInAll ignores the filter
// and returns a source row. The two results must not be mixed.
int TykLookupModel::FindKey(const QVariant &key) const
{
    for (size_t i = 0; i < FVisible.size(); ++i)
        if (sameKey(FRows[size_t(FVisible[i])].Key, key))
            return int(i);
    return -1;
}

int TykLookupModel::FindKeyInAll(const QVariant &key) const
{
    for (size_t r = 0; r < FRows.size(); ++r)
        if (sameKey(FRows[r].Key, key))
            return int(r);
    return -1;
}

QVariant TykLookupModel::KeyAt(int visibleRow) const
{
    const int r = SourceRow(visibleRow);
    return r >= 0 ? FRows[size_t(r)].Key : QVariant();
}

QString TykLookupModel::TextAt(int visibleRow, int column) const
{
    return TextInAll(SourceRow(visibleRow), column);
}

QString TykLookupModel::TextInAll(int row, int column) const
{
    if (row < 0 || row >= int(FRows.size()) || column < 0 || column >= int(FColumns.size()))
        return QString();
    return FRows[size_t(row)].Texts.at(column);
}

// ---------------------------------------------------------------------------

TykLookupList::TykLookupList(TykLookupEdit *owner) : TykCustomPopupList(owner), FEdit(owner)
{
    FModel = new TykLookupModel(this);

    FGrid = new QTableView(this);
    FGrid->setModel(FModel);
    FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FGrid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FGrid->setTabKeyNavigation(false);
    FGrid->setWordWrap(false);
    // The entered signal, which lets the current row follow the mouse, is sent without a pressed
    // button only when tracking is on.
    FGrid->setMouseTracking(true);
    FGrid->setFrameShape(QFrame::NoFrame);
    FGrid->verticalHeader()->hide();
    FGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    FGrid->verticalHeader()->setDefaultSectionSize(FGrid->fontMetrics().height() + 6);
    FGrid->horizontalHeader()->setHighlightSections(false);
    FGrid->horizontalHeader()->setSectionsClickable(false);
    FGrid->horizontalHeader()->setStretchLastSection(false);

    FOptionPanel = new QWidget(this);
    FOptionPanel->setFixedHeight(kOptionPanelHeight);
    auto *panelLayout = new QHBoxLayout(FOptionPanel);
    panelLayout->setContentsMargins(3, 1, 2, 1);
    panelLayout->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("检索:"), FOptionPanel);
    FInputEdit = new TykLookupInput(FOptionPanel);
    FInputEdit->setToolTip(QStringLiteral("1.可直接输入拼音码或关键字进行查询\n2.鼠标右键进行粘贴"));
    label->setBuddy(FInputEdit);
    FAddButton = new QPushButton(QStringLiteral("新增"), FOptionPanel);
    FAddButton->setFocusPolicy(Qt::NoFocus);
    panelLayout->addWidget(label);
    panelLayout->addWidget(FInputEdit, 1);
    panelLayout->addWidget(FAddButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FGrid);
    layout->addWidget(FOptionPanel);

    FInputTimer = new QTimer(this);
    FInputTimer->setSingleShot(true);
    FInputTimer->setInterval(kInputDelayMs);

    // Typing pauses a moment before the rows are filtered, so a quickly
    // typed code filters once.
    connect(FInputEdit, &QLineEdit::textChanged, FInputTimer, qOverload<>(&QTimer::start));
    connect(FInputTimer, &QTimer::timeout, this, &TykLookupList::ApplyInput);
    connect(FGrid, &QAbstractItemView::entered, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() != FGrid->currentIndex().row())
            FGrid->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    });
    connect(FGrid, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            Accept();
    });
    // The list closes first, so a window opened by a handler of AddClicked does not appear beneath
    // an open pop-up.
    connect(FAddButton, &QPushButton::clicked, this, [this] {
        FEdit->CloseUp(false);
        Q_EMIT FEdit->AddClicked();
    });

    FInputEdit->installEventFilter(this);
    FGrid->installEventFilter(this);
}

// Filters by the search text and keeps the current row if it still passes; otherwise the first
// match becomes current. The source row is read before SetFilter, since the reset loses it: with
// source rows 0 to 2 and row 1 current, a filter leaving 1 and 2 makes view row 0 current.
void TykLookupList::ApplyInput()
{
    FInputTimer->stop();
    const int current = FModel->SourceRow(FGrid->currentIndex().row());
    FGrid->setUpdatesEnabled(false);
    FModel->SetFilter(FInputEdit->text());
    int row = current >= 0 ? FModel->VisibleRow(current) : -1;
    if (row < 0 && FModel->rowCount() > 0)
        row = 0;
    if (row >= 0) {
        FGrid->selectionModel()->setCurrentIndex(FModel->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FGrid->scrollTo(FModel->index(row, 0));
    }
    FGrid->setUpdatesEnabled(true);
}

void TykLookupList::ClearFilter()
{
    FInputTimer->stop();
    {
        // The signal is blocked because textChanged would start the timer again and filter a
        // second time later.
        const QSignalBlocker block(FInputEdit);
        FInputEdit->clear();
    }
    if (!FModel->Filter().isEmpty())
        FModel->SetFilter(QString());
}

// Makes the key's row current. An unknown key leaves the current row, or selects the first if
// there is none, and returns false. Hidden rows are not searched, so the filter has to be cleared
// first to reach every key.
bool TykLookupList::GotoKey(const QVariant &key)
{
    int row = FModel->FindKey(key);
    const bool found = row >= 0;
    if (!found)
        row = FGrid->currentIndex().isValid() ? FGrid->currentIndex().row() : 0;
    if (row < FModel->rowCount()) {
        FGrid->selectionModel()->setCurrentIndex(FModel->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        FGrid->scrollTo(FModel->index(row, 0), QAbstractItemView::PositionAtCenter);
    }
    return found;
}

// Stores the current row's key and first column, then closes with acceptance. When no row matches
// the search, an empty key and text are stored, so accepting then clears the edit.
void TykLookupList::Accept()
{
    if (!FEdit->ListVisible())
        return;
    // Enter right after typing must not pick from the rows of before.
    if (FInputTimer->isActive())
        ApplyInput();
    const int row = FGrid->currentIndex().isValid() ? FGrid->currentIndex().row() : -1;
    if (row >= 0 && row < FModel->rowCount()) {
        FKeyValue = FModel->KeyAt(row);
        FText = FModel->TextAt(row, 0);
    } else {
        FKeyValue = QVariant();
        FText.clear();
    }
    FEdit->CloseUp(true);
}

// Sizes the pop-up by the total number of rows, not the filtered ones, so it does not shrink while
// the user types. With 20 rows of 20 pixels, no header and a frame of 1, the grid shows 8 rows or
// 160 pixels, and the height is 160 + 25 + 2 = 187. An empty list keeps the height of one row.
void TykLookupList::AdjustSize(int minWidth)
{
    int columnsWidth = 0;
    for (int c = 0; c < FModel->columnCount(); ++c)
        if (!FGrid->isColumnHidden(c))
            columnsWidth += FGrid->columnWidth(c);
    const int total = FModel->TotalRows();
    const int rows = std::clamp(total, 1, kMaxListRows);
    // isHidden() gives the header's own setting, while isVisible() would be false as long as the
    // pop-up is closed.
    const int header = FGrid->horizontalHeader()->isHidden() ? 0 : FGrid->horizontalHeader()->sizeHint().height();
    const int gridHeight = rows * FGrid->verticalHeader()->defaultSectionSize() + header;
    const int scroll = total > kMaxListRows ? FGrid->verticalScrollBar()->sizeHint().width() : 0;
    const int frame = 2 * frameWidth();
    FGrid->setFixedHeight(gridHeight);
    resize(std::max(minWidth, columnsWidth + scroll + frame), gridHeight + kOptionPanelHeight + frame);
    // Applies the layout at once and not at the next event, so that a following scrollTo works
    // with the new sizes.
    layout()->activate();
}

void TykLookupList::showEvent(QShowEvent *event)
{
    TykCustomPopupList::showEvent(event);
    FInputEdit->setFocus(Qt::PopupFocusReason);
    // The view scrolls right only once it has its final size.
    if (FGrid->currentIndex().isValid())
        FGrid->scrollTo(FGrid->currentIndex(), QAbstractItemView::PositionAtCenter);
}

void TykLookupList::forwardKey(QWidget *target, QKeyEvent *event)
{
    target->setFocus(Qt::OtherFocusReason);
    sendKey(target, event);
}

// Lets the search box and the grid act as one control: arrows typed in the box move the grid's
// row, and letters, digits or Backspace pressed in the grid go to the box. A forwarded key passes
// this filter again for its new target, but none of the branches sends it back, so it reaches that
// widget.
bool TykLookupList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || (watched != FInputEdit && watched != FGrid))
        return TykCustomPopupList::eventFilter(watched, event);
    auto *ke = static_cast<QKeyEvent *>(event);
    if (isEnter(ke) || isAltDown(ke)) {
        Accept();
        return true;
    }
    if (ke->key() == Qt::Key_Escape) {
        FEdit->CloseUp(false);
        return true;
    }
    if (watched == FInputEdit) {
        if (ke->key() == Qt::Key_Up || ke->key() == Qt::Key_Down) {
            forwardKey(FGrid, ke);
            return true;
        }
    } else if (ke->key() == Qt::Key_Backspace || isSearchChar(ke, false)) {
        forwardKey(FInputEdit, ke);
        return true;
    }
    return TykCustomPopupList::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

TykLookupEdit::TykLookupEdit(QWidget *parent) : TykCustomComboEdit(parent)
{
    SetComboList(new TykLookupList(this));
}

TykLookupEdit::~TykLookupEdit() = default;

void TykLookupEdit::SetAddEnable(bool enable)
{
    FAddEnable = enable;
    LookupList()->AddButton()->setEnabled(enable);
}

void TykLookupEdit::setProps(int pyCalcFieldIndex, const QString &listWidths, const QString &listTitles,
                             const QString &listFields, const QString &lookupField)
{
    FPyCalcFieldIndex = pyCalcFieldIndex;
    FListWidths = listWidths;
    FListTitles = listTitles;
    FListFields = listFields;
    FLookupField = lookupField;
}

void TykLookupEdit::Init(TykIBConn *conn, const QString &sql, int pyCalcFieldIndex, const QString &listWidths,
                         const QString &listTitles, const QString &listFields, const QString &lookupField,
                         const QVariantList &params)
{
    setProps(pyCalcFieldIndex, listWidths, listTitles, listFields, lookupField);
    FDBConn = conn;
    FSQL = sql;
    // Without a connection the settings are kept, but the rows already loaded stay in use.
    if (!conn)
        return;
    auto query = std::make_unique<TykQuery>();
    query->SetName(objectName().isEmpty() ? QStringLiteral("LookupQuery") : objectName());
    query->SetDatabase(conn);
    query->SelectSQL = sql;
    query->Params = params;
    query->Open(); // a failing query leaves the list as it was
    FDataSet = std::move(query);
    BuildList();
}

void TykLookupEdit::InitList(const QStringList &fieldNames, const QList<QVariantList> &rows, int pyCalcFieldIndex,
                             const QString &listWidths, const QString &listTitles, const QString &listFields,
                             const QString &lookupField)
{
    setProps(pyCalcFieldIndex, listWidths, listTitles, listFields, lookupField);
    FDBConn = nullptr;
    FSQL.clear();
    auto table = std::make_unique<TykDataSet>();
    for (const QString &name : fieldNames)
        table->AddFieldDef(name, FieldType::Unknown);
    table->CreateDataSet();
    for (const QVariantList &row : rows) {
        table->Append();
        // A row shorter than the field list leaves its last fields unset, and surplus values are
        // ignored.
        for (int f = 0; f < fieldNames.size() && f < row.size(); ++f)
            table->SetFieldValue(f, row.at(f));
        table->Post();
    }
    FDataSet = std::move(table);
    BuildList();
}

// Turns the stored settings into model columns and grid widths, filling in what the caller left
// empty. The lookup field supplies the keys and defaults to the second field, or the first if
// there is one field. Column 0 of the list is the text that ends up in the edit.
void TykLookupEdit::BuildList()
{
    TykDataSet *ds = FDataSet.get();
    if (!ds || ds->FieldCount() == 0)
        return;
    const QVector<TykFieldDef> &fields = ds->Fields();
    if (FKeyField.isEmpty())
        FKeyField = fields.at(0).Name;
    if (FLookupField.isEmpty())
        FLookupField = fields.at(fields.size() > 1 ? 1 : 0).Name;

    QStringList names = splitList(FListFields);
    if (names.isEmpty())
        names << FLookupField;
    const QStringList titles = splitList(FListTitles);
    const QStringList widths = splitList(FListWidths);
    const int avgChar = std::max(1, fontMetrics().averageCharWidth());

    QVector<TykLookupModel::Column> columns;
    for (int i = 0; i < names.size(); ++i) {
        TykLookupModel::Column c;
        c.Field = ds->FieldIndex(names.at(i));
        const TykFieldDef &f = fields.at(c.Field);
        c.Title = i < titles.size() ? titles.at(i) : (f.DisplayLabel.isEmpty() ? f.Name : f.DisplayLabel);
        bool ok = false;
        c.Width = i < widths.size() ? widths.at(i).toInt(&ok) : 0;
        // A missing, unreadable or non-positive width is estimated from the field: with 6 pixels
        // per character a text field of size 10 gets 10 * 6 + 8 = 68, while size 20 would need 128
        // and is held at 100.
        if (!ok || c.Width <= 0) {
            const int chars = f.Type == FieldType::String && f.Size > 0 ? f.Size : 10;
            c.Width = std::min(chars * avgChar + 8, kDefaultMaxWidth);
        }
        columns << c;
    }

    int pyColumn = -1;
    FPyCalcFieldName.clear();
    // The index counts the listed columns, not the fields of the row set. Out of range it switches
    // the pinyin search off.
    if (FQueryByPinYin && FPyCalcFieldIndex >= 0 && FPyCalcFieldIndex < columns.size()) {
        pyColumn = FPyCalcFieldIndex;
        FPyCalcFieldName = fields.at(columns.at(pyColumn).Field).Name;
    }

    TykLookupList *list = LookupList();
    TykLookupModel *model = list->Model();
    model->Load(ds, columns, ds->FieldIndex(FLookupField), pyColumn);

    QTableView *grid = list->Grid();
    grid->horizontalHeader()->setVisible(!titles.isEmpty());
    for (int c = 0; c < columns.size(); ++c) {
        // Shown again explicitly, because this position may have been the hidden code column of an
        // earlier, shorter list.
        grid->setColumnHidden(c, false);
        grid->setColumnWidth(c, columns.at(c).Width);
    }
    if (pyColumn >= 0)
        grid->setColumnHidden(model->PyCodeColumn(), true);
    list->AdjustSize(width());
}

// Sets the key from code and looks up its text among all rows. A key that is not in the list is
// kept, with an empty text.
void TykLookupEdit::SetKeyValue(const QVariant &value)
{
    const TBusyCursor busy;
    TykLookupList *list = LookupList();
    list->ClearFilter();
    const int row = list->Model()->FindKeyInAll(value);
    SetValue(value, row >= 0 ? list->Model()->TextInAll(row, 0) : QString());
}

void TykLookupEdit::PrepareList()
{
    TykLookupList *list = LookupList();
    // The filter is cleared before GotoKey, which searches visible rows only; otherwise a row
    // hidden by the last search would not be found.
    list->ClearFilter();
    list->AddButton()->setEnabled(FAddEnable);
    // Sized first, so that the key's row is scrolled into the final view.
    list->AdjustSize(width());
    list->GotoKey(KeyValue());
}

// Opens the list on an arrow or a search character and hands the same key on, so the first press
// already moves the row or enters the first letter. The event is accepted even if the list did not
// open, so such a character is not typed into the edit. Alt+Down is left to the base class, which
// toggles the list.
void TykLookupEdit::keyPressEvent(QKeyEvent *event)
{
    if (!isReadOnly() && !isAltDown(event)) {
        TykLookupList *list = LookupList();
        if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)
            && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            DropDown();
            if (ListVisible()) {
                list->Grid()->setFocus(Qt::OtherFocusReason);
                sendKey(list->Grid(), event);
            }
            event->accept();
            return;
        }
        if (isSearchChar(event, true)) {
            DropDown();
            if (ListVisible()) {
                list->InputEdit()->setFocus(Qt::OtherFocusReason);
                sendKey(list->InputEdit(), event);
            }
            event->accept();
            return;
        }
    }
    TykCustomComboEdit::keyPressEvent(event);
}

void TykLookupEdit::inputMethodEvent(QInputMethodEvent *event)
{
    // A composed Chinese word typed into the edit starts a search with it.
    if (!isReadOnly() && !event->commitString().isEmpty() && event->preeditString().isEmpty()) {
        DropDown();
        if (ListVisible()) {
            QLineEdit *input = LookupList()->InputEdit();
            input->setFocus(Qt::OtherFocusReason);
            // Inserting emits textChanged, so the word is filtered after the same delay as typed
            // keys.
            input->insert(event->commitString());
            event->accept();
            return;
        }
    }
    TykCustomComboEdit::inputMethodEvent(event);
}
