/*
 * Shows a TykDataSet in a table whose columns carry their own caption, format, width and sort
 * mark. Rows reach the view through a sorting proxy, so view rows and dataset rows differ;
 * SourceRow and ViewRow convert them. FColumns holds the layout: ApplyColumns pushes it to the
 * header, and header signals write the user's changes back unless FApplying is set. The current
 * row is kept equal on both sides, with FSyncing stopping the echo. The calls that suspend
 * scrolling or disable controls are counted and must be paired. Layouts live in ini sections named
 * after screen, grid and layout number.
 */
#include "widgets/ykDBGrid.h"
#include "widgets/ExportXLSFrm.h"
#include "widgets/GridCustomFrm.h"
#include "widgets/ProgressFrm.h"
#include "widgets/ykGridExport.h"
#include "data/ykDataSet.h"
#include "settings/ykIniFile.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QApplication>
#include <QCollator>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

// Read once in the constructor, so a change reaches only grids made afterwards.
QString gDefaultIniFileName;
QColor gTitleColor(0xDF, 0xE3, 0xE8);
QColor gAlternate1(0xEF, 0xF3, 0xFB);
QColor gAlternate2(Qt::white);

// The batch's clean-up runs on every way out of a scope.
template <class F>
struct ScopeExit {
    F f;
    // Setting this to false before the scope ends skips the call.
    bool active = true;
    ~ScopeExit()
    {
        if (active)
            f();
    }
};
// C++17 does not deduce F for an aggregate by itself; the guide lets a ScopeExit be written with
// just a lambda in braces.
template <class F>
ScopeExit(F) -> ScopeExit<F>;


QString boolText(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Empty or unreadable text gives defaultValue, and a number is true when it is not 0: "1" and
// "TRUE" give true, "0" gives false, "yes" gives the default.
bool textBool(const QString &s, bool defaultValue)
{
    const QString t = s.trimmed();
    if (t.isEmpty())
        return defaultValue;
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const int n = t.toInt(&ok);
    return ok ? n != 0 : defaultValue;
}

// The first match wins, with keys compared without regard to case. Both a missing key and an empty
// value return an empty string; found tells them apart.
QString pairValue(const TykIniPairs &pairs, const QString &key, bool *found = nullptr)
{
    for (const auto &p : pairs)
        if (p.first.compare(key, Qt::CaseInsensitive) == 0) {
            if (found)
                *found = true;
            return p.second;
        }
    if (found)
        *found = false;
    return QString();
}

// ------------------------------------------------------------ float formats

QStringList splitSections(const QString &format)
{
    // The quotes stay in the sections, because formatFloat still needs them to tell literal text
    // from digit places. "0.00;-0.00;" gives three sections, the last one empty.
    QStringList out;
    QString cur;
    QChar quote;
    for (const QChar ch : format) {
        // Only the quote character that opened a stretch closes it, so double quotes may enclose
        // an apostrophe and a quoted ";" does not split.
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
        } else if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote = ch;
        } else if (ch == QLatin1Char(';')) {
            out << cur;
            cur.clear();
            continue;
        }
        cur += ch;
    }
    out << cur;
    return out;
}

// Drops the quote marks and keeps what they enclose; a quote that is never closed runs to the end
// of the text.
QString unquote(const QString &s)
{
    QString out;
    QChar quote;
    for (const QChar ch : s) {
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
            else
                out += ch;
        } else if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote = ch;
        } else {
            out += ch;
        }
    }
    return out;
}

bool isPlaceholder(QChar ch)
{
    return ch == QLatin1Char('0') || ch == QLatin1Char('#') || ch == QLatin1Char('.') || ch == QLatin1Char(',');
}

// Delphi-style number formats: up to three sections (positive; negative;
// zero), literal text around the digits, '0' and '#' digit places, ','
// for thousands, '.' for the decimal point.
QString formatFloat(const QString &format, double value)
{
    const QStringList sections = splitSections(format);
    QString sec = sections.value(0);
    bool minus = false;
    // An empty section counts as absent: with "0.00;;" both zero and negative values use the first
    // one. A negative section receives the absolute value and has to bring its own sign; without
    // such a section, minus remembers to put "-" in front.
    if (value == 0 && sections.size() >= 3 && !sections[2].isEmpty()) {
        sec = sections[2];
    } else if (value < 0 && sections.size() >= 2 && !sections[1].isEmpty()) {
        sec = sections[1];
        value = -value;
    } else if (value < 0) {
        minus = true;
        value = -value;
    }

    // Finds the span from the first to the last digit place outside quotes. What lies before it
    // becomes the prefix and what follows the suffix: "¥#,##0.00元" splits into "¥", "#,##0.00" and
    // "元".
    int first = -1, last = -1;
    QChar quote;
    for (int i = 0; i < sec.size(); ++i) {
        const QChar ch = sec[i];
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
            continue;
        }
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote = ch;
            continue;
        }
        if (isPlaceholder(ch)) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    // A section without digit places is pure text and replaces the number, so a third section of
    // "-" shows zero as "-".
    if (first < 0)
        return unquote(sec);
    const QString prefix = unquote(sec.left(first));
    const QString suffix = unquote(sec.mid(last + 1));
    const QString pattern = sec.mid(first, last - first + 1);
    const int dot = pattern.indexOf(QLatin1Char('.'));
    const QString intPat = dot < 0 ? pattern : pattern.left(dot);
    const QString fracPat = dot < 0 ? QString() : pattern.mid(dot + 1);
    // '0' forces a digit and '#' allows one. "#,##0.00" needs one integer digit and exactly two
    // decimals; "0.##" allows none to two decimals.
    const int minInt = int(intPat.count(QLatin1Char('0')));
    const int minFrac = int(fracPat.count(QLatin1Char('0')));
    const int maxFrac = minFrac + int(fracPat.count(QLatin1Char('#')));
    const bool thousands = intPat.contains(QLatin1Char(','));

    // Rounds to the most decimals allowed, then trailing zeros are cut down to minFrac. With
    // "0.##", 2.5 becomes "2.50" and then "2.5", while 2 loses its whole fraction and with it the
    // point.
    const QString digits = QString::number(value, 'f', maxFrac);
    QString ip = digits.section(QLatin1Char('.'), 0, 0);
    QString fp = digits.section(QLatin1Char('.'), 1, 1);
    while (fp.size() > minFrac && fp.endsWith(QLatin1Char('0')))
        fp.chop(1);
    // Without a '0' before the point the leading zero is dropped: 0.5 in "#.##" shows as ".5".
    if (ip == QLatin1String("0") && minInt == 0)
        ip.clear();
    while (ip.size() < minInt)
        ip.prepend(QLatin1Char('0'));
    // Going from right to left keeps the places still to come valid: "1234567" gets a comma at 4,
    // then at 1, giving "1,234,567".
    if (thousands)
        for (int i = int(ip.size()) - 3; i > 0; i -= 3)
            ip.insert(i, QLatin1Char(','));
    // A negative value that rounds to nothing loses its sign: -0.001 in "0.00" shows "0.00".
    // Commas are counted as well, because padding with zeros can produce "0,000".
    const bool zero = ip.count(QLatin1Char('0')) + ip.count(QLatin1Char(',')) == ip.size() &&
                      fp.count(QLatin1Char('0')) == fp.size();
    QString out = (minus && !zero) ? QStringLiteral("-") : QString();
    out += prefix + ip;
    if (!fp.isEmpty())
        out += QLatin1Char('.') + fp;
    return out + suffix;
}

} // namespace

// Null and invalid values show as empty text. For dates and times fmt is a Qt pattern, for numbers
// a formatFloat pattern, and other types ignore it. A double without a format gets 15 significant
// digits, so 0.1 + 0.2 shows as 0.3 and not with its binary tail.
QString FormatDisplayValue(const QVariant &v, const QString &fmt)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return fmt.isEmpty() ? FormatDateTime(v.toDateTime()) : v.toDateTime().toString(fmt);
    case QMetaType::QDate:
        return fmt.isEmpty() ? FormatDate(v.toDate()) : v.toDate().toString(fmt);
    case QMetaType::QTime:
        return v.toTime().toString(fmt.isEmpty() ? QStringLiteral("HH:mm:ss") : fmt);
    case QMetaType::Double:
    case QMetaType::Float:
        return fmt.isEmpty() ? QString::number(v.toDouble(), 'g', 15) : formatFloat(fmt, v.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return fmt.isEmpty() ? v.toString() : formatFloat(fmt, v.toDouble());
    default:
        return v.toString();
    }
}

// ---------------------------------------------------------------- proxy

class TykGridProxy : public QSortFilterProxyModel {
public:
    explicit TykGridProxy(TykDBGrid *grid) : QSortFilterProxyModel(grid), FGrid(grid)
    {
        // Rows are ordered by the raw values and not by the text data() makes for display, so
        // formatted numbers still sort as numbers.
        setSortRole(Qt::EditRole);
        // Text sorts the way a Chinese user reads a list: by pinyin.
        FCollator.setLocale(QLocale(QLocale::Chinese, QLocale::China));
    }

    // Display text is made here from the edit value: a column's OnGetText comes first, its
    // DisplayFormat second. The proxy changes the order of rows only, so index.column() is also
    // the header section that ColumnAtSection expects.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return QVariant();
        if (role == Qt::DisplayRole) {
            const QVariant v = QSortFilterProxyModel::data(index, Qt::EditRole);
            const TykGridColumn *c = FGrid->ColumnAtSection(index.column());
            if (c && c->OnGetText)
                return c->OnGetText(v);
            return FormatDisplayValue(v, c ? c->DisplayFormat : QString());
        }
        if (role == Qt::TextAlignmentRole) {
            const TykGridColumn *c = FGrid->ColumnAtSection(index.column());
            // OnGetText may turn a number into words, so such a column keeps the default alignment
            // even over a numeric field.
            if (c && c->OnGetText)
                return QVariant();
            const QVariant v = QSortFilterProxyModel::data(index, Qt::EditRole);
            switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::Double:
                return QVariant(Qt::AlignRight | Qt::AlignVCenter);
            default:
                return QVariant();
            }
        }
        return QSortFilterProxyModel::data(index, role);
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        // An editor closed without a change leaves the row as it was: it
        // must not put the row into edit state.
        if (role == Qt::EditRole && sameValue(QSortFilterProxyModel::data(index, Qt::EditRole), value))
            return true;
        // A failed post must not unwind through the view's editor code.
        try {
            return QSortFilterProxyModel::setData(index, value, role);
        } catch (const std::exception &e) {
            const QString msg = QString::fromUtf8(e.what());
            // The message waits for the event loop, when the view is done with its editor. The
            // timer is bound to the grid, so it never fires for one destroyed meanwhile.
            QTimer::singleShot(0, FGrid, [msg] { ShowError(msg); });
            return false;
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            if (const TykGridColumn *c = FGrid->ColumnAtSection(section))
                return c->Caption;
        }
        if (orientation == Qt::Vertical) {
            // The mark stands on the view's current row; currentChanged repaints this header so
            // that it moves along.
            if (role == Qt::DisplayRole)
                return FGrid->currentIndex().row() == section ? QStringLiteral("▸") : QString();
            if (role == Qt::TextAlignmentRole)
                return QVariant(Qt::AlignCenter);
        }
        return QSortFilterProxyModel::headerData(section, orientation, role);
    }

    // Editing can only be taken away here: the cell needs the source model's permission, a grid in
    // editing mode and a column that is not ReadOnly.
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        Qt::ItemFlags fl = QSortFilterProxyModel::flags(index);
        const TykGridColumn *c = FGrid->ColumnAtSection(index.column());
        if (!FGrid->Editing() || (c && c->ReadOnly))
            fl &= ~Qt::ItemIsEditable;
        return fl;
    }

protected:
    // Null, invalid and empty text count as the same, so opening and leaving the empty cell of a
    // null field is no change. Otherwise the editor's "" would differ from the stored null and
    // setData would write it.
    static bool sameValue(const QVariant &stored, const QVariant &edited)
    {
        const auto empty = [](const QVariant &v) {
            return !v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty());
        };
        if (empty(stored) || empty(edited))
            return empty(stored) && empty(edited);
        return stored == edited;
    }

    // Two empty cells are neither less than the other, which keeps the ordering strict as sorting
    // requires. Two texts go to the collator, other pairs to QVariant::compare, and pairs that it
    // cannot order are compared by their texts.
    bool lessThan(const QModelIndex &l, const QModelIndex &r) const override
    {
        const QVariant a = l.data(Qt::EditRole);
        const QVariant b = r.data(Qt::EditRole);
        const bool an = !a.isValid() || a.isNull();
        const bool bn = !b.isValid() || b.isNull();
        if (an || bn)
            return an && !bn; // empty cells first
        if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
            return FCollator.compare(a.toString(), b.toString()) < 0;
        const QPartialOrdering o = QVariant::compare(a, b);
        if (o == QPartialOrdering::Less)
            return true;
        if (o == QPartialOrdering::Greater || o == QPartialOrdering::Equivalent)
            return false;
        return FCollator.compare(a.toString(), b.toString()) < 0;
    }

private:
    TykDBGrid *FGrid;
    QCollator FCollator;
};

// ---------------------------------------------------------------- delegate

class TykGridDelegate : public QStyledItemDelegate {
public:
    explicit TykGridDelegate(TykDBGrid *grid) : QStyledItemDelegate(grid), FGrid(grid) {}

    // Hands each new editor to the grid, which then follows its changes and can commit or close it
    // from outside through CommitEditor and CancelEditor.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor)
            FGrid->editorCreated(editor, index);
        return editor;
    }

    // Storing the value fires the same notify signal as a keystroke. Without the flag, just
    // opening an editor would put the row into edit state.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // Loading the cell's value into the editor is not the user typing.
        FGrid->FLoadingEditor = true;
        QStyledItemDelegate::setEditorData(editor, index);
        FGrid->FLoadingEditor = false;
    }

protected:
    // The hook runs after the base has filled the option, so it can override text, font and
    // colours. It receives the dataset row, not the view row, and a null column for a field that
    // no column shows.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (FGrid->OnCustomDrawCell)
            FGrid->OnCustomDrawCell(FGrid->SourceRow(index.row()), FGrid->ColumnAtSection(index.column()), *option);
    }

private:
    TykDBGrid *FGrid;
};

// ---------------------------------------------------------------- grid

TykDBGrid::TykDBGrid(QWidget *parent) : QTableView(parent)
{
    FIniFileName = gDefaultIniFileName.isEmpty() ? WritableExeDir() + QStringLiteral("Grid.ini") : gDefaultIniFileName;
    FProxy = new TykGridProxy(this);
    FProxy->setDynamicSortFilter(true);
    // Has to come before the connect to selectionModel() below, because setModel creates that
    // object. The proxy stays the view's model from here on; SetDataSet exchanges only its source.
    setModel(FProxy);
    setItemDelegate(new TykGridDelegate(this));

    QHeaderView *h = horizontalHeader();
    h->setSectionsMovable(true);
    h->setHighlightSections(false);
    h->setMinimumSectionSize(16);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A further click after ascending and descending clears the sort, which brings back the
    // dataset's own row order.
    h->setSortIndicatorClearable(true);
    // Without this, switching sorting on would sort by the first column.
    h->setSortIndicator(-1, Qt::AscendingOrder);
    // eventFilter needs the header's mouse release to know when a column drag has ended.
    h->viewport()->installEventFilter(this);
    setSortingEnabled(true);

    QHeaderView *v = verticalHeader();
    v->setSectionResizeMode(QHeaderView::Fixed);
    v->setDefaultSectionSize(fontMetrics().height() + 6);
    v->setFixedWidth(14);
    v->setVisible(false);

    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);

    connect(FProxy, &QAbstractItemModel::modelReset, this, &TykDBGrid::onModelReset);
    // Only a move by the user rewrites the column order; those ApplyColumns makes itself come with
    // FApplying set.
    connect(h, &QHeaderView::sectionMoved, this, [this](int, int, int) {
        if (!FApplying)
            orderFromHeader();
    });
    connect(h, &QHeaderView::sectionResized, this, [this](int logical, int, int newSize) {
        if (FApplying)
            return;
        // In a fitted grid the sizes seen during a drag are not stored one by one. The flag makes
        // eventFilter take them all when the mouse button is released.
        if (FAutoWidth) {
            FHeaderDragging = true;
            return;
        }
        if (TykGridColumn *c = ColumnAtSection(logical))
            c->Width = newSize;
    });
    // At most one column keeps a mark after a click: all go to 0 before the clicked one gets 1 for
    // ascending or 2 for descending. A cleared indicator reports section -1, which matches no
    // column and leaves them all at 0.
    connect(h, &QHeaderView::sortIndicatorChanged, this, [this](int logical, Qt::SortOrder order) {
        if (FApplying)
            return;
        for (auto &c : FColumns)
            c->Sorted = 0;
        if (TykGridColumn *c = ColumnAtSection(logical))
            c->Sorted = order == Qt::AscendingOrder ? 1 : 2;
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Q_EMIT selectionCountChanged(SelectedCount()); });

    SetBrowseStyle(TxBrowseStyle::bsBrowse);
    applyHeaderLook();
}

TykDBGrid::~TykDBGrid()
{
    // The proxy lets go of the model before either goes; nothing of the
    // half-destroyed grid may react to that.
    disconnect(FProxy, nullptr, this, nullptr);
    if (FDataSet)
        disconnect(FDataSet, nullptr, this, nullptr);
    FProxy->setSourceModel(nullptr);
}

// ---------------------------------------------------------------- data

void TykDBGrid::SetDataSet(TykDataSet *ds)
{
    // Setting null again is skipped only when no model is left, so a call with null still clears a
    // leftover one.
    if (FDataSet == ds && (ds || !FModel))
        return;
    if (FDataSet)
        disconnect(FDataSet, nullptr, this, nullptr);
    FProxy->setSourceModel(nullptr);
    delete FModel;
    FModel = nullptr;
    FDataSet = ds;
    // With this list empty, the next reset finds other field names and onModelReset binds the
    // columns again, even if the new dataset has the same fields as the old.
    FAppliedFields.clear();
    if (!ds) {
        rebuildFieldMap();
        return;
    }
    FModel = new TykDataSetModel(ds, this);
    connect(ds, &TykDataSet::currentChanged, this, &TykDBGrid::onDataSetCurrentChanged);
    // When the dataset goes first, the proxy is detached before the model is deleted, so the view
    // never asks a dead model for rows.
    connect(ds, &QObject::destroyed, this, [this] {
        FProxy->setSourceModel(nullptr);
        delete FModel;
        FModel = nullptr;
        rebuildFieldMap();
    });
    // Comes last because attaching the model resets the view at once, and onModelReset already
    // works with FDataSet and FModel.
    FProxy->setSourceModel(FModel);
}

// The first column added by hand discards those generated from the fields. The returned pointer
// survives reordering, since FColumns moves owning pointers and not the columns themselves; it
// ends when the list is cleared.
TykGridColumn *TykDBGrid::AddColumn(const QString &field, const QString &caption, int width, bool visible)
{
    if (FAutoColumns) {
        FColumns.clear();
        FAutoColumns = false;
    }
    auto c = std::make_unique<TykGridColumn>();
    c->FieldName = field;
    c->Caption = caption;
    c->Width = width;
    c->Visible = visible;
    TykGridColumn *p = c.get();
    FColumns.push_back(std::move(c));
    ApplyColumns();
    return p;
}

TykGridColumn *TykDBGrid::Column(int index) const
{
    return index >= 0 && index < int(FColumns.size()) ? FColumns[size_t(index)].get() : nullptr;
}

TykGridColumn *TykDBGrid::ColumnByField(const QString &field) const
{
    for (const auto &c : FColumns)
        if (c->FieldName.compare(field, Qt::CaseInsensitive) == 0)
            return c.get();
    return nullptr;
}

int TykDBGrid::ColumnIndexOf(const TykGridColumn *col) const
{
    for (size_t i = 0; i < FColumns.size(); ++i)
        if (FColumns[i].get() == col)
            return int(i);
    return -1;
}

// A section's logical index is the dataset's field index, however the columns are arranged on
// screen. The result is null for a field without a column and for an index out of range, so
// callers must check it.
TykGridColumn *TykDBGrid::ColumnAtSection(int logicalIndex) const
{
    return logicalIndex >= 0 && logicalIndex < FFieldColumn.size() ? FFieldColumn[logicalIndex] : nullptr;
}

// Gives -1 for a row out of range and while the proxy is detached from FModel, as during a change
// of dataset. Otherwise the sort order is undone: the top row of the view may be any row of the
// dataset.
int TykDBGrid::SourceRow(int viewRow) const
{
    if (!FModel || FProxy->sourceModel() != FModel || viewRow < 0 || viewRow >= FProxy->rowCount())
        return -1;
    return FProxy->mapToSource(FProxy->index(viewRow, 0)).row();
}

int TykDBGrid::ViewRow(int sourceRow) const
{
    if (!FModel || FProxy->sourceModel() != FModel || sourceRow < 0 || sourceRow >= FModel->rowCount())
        return -1;
    return FProxy->mapFromSource(FModel->index(sourceRow, 0)).row();
}

// One column for each field, in field order. FAutoColumns marks the list as derived, so
// ApplyColumns builds it afresh until AddColumn or LoadLayout clears the mark.
void TykDBGrid::columnsFromFields()
{
    FColumns.clear();
    FAutoColumns = true;
    if (!FDataSet)
        return;
    for (const TykFieldDef &f : FDataSet->Fields()) {
        auto c = std::make_unique<TykGridColumn>();
        c->FieldName = f.Name;
        c->Caption = f.DisplayLabel.isEmpty() ? f.Name : f.DisplayLabel;
        c->Width = 80;
        FColumns.push_back(std::move(c));
    }
}

// FFieldColumn holds plain pointers into FColumns, so it must be rebuilt after columns are added
// or dropped and before anything is painted. Fields without a column stay null.
void TykDBGrid::rebuildFieldMap()
{
    FFieldColumn.clear();
    if (!FDataSet)
        return;
    FFieldColumn.resize(FDataSet->FieldCount());
    for (const auto &c : FColumns) {
        const int f = FDataSet->FindField(c->FieldName);
        if (f >= 0)
            FFieldColumn[f] = c.get();
    }
}

// Brings the header into line with FColumns: order, visibility, widths and sort, in that sequence.
// Without a dataset or before the header has sections, only the field map is renewed; the reset
// that follows a new model calls this again.
void TykDBGrid::ApplyColumns()
{
    if (FDataSet && (FAutoColumns || FColumns.empty()))
        columnsFromFields();
    rebuildFieldMap();
    QHeaderView *h = horizontalHeader();
    const int n = h->count();
    if (!FDataSet || n == 0)
        return;
    // The header now signals moves, resizes and a new sort indicator that come from this code; the
    // flag keeps the constructor's handlers from taking them for the user's.
    FApplying = true;
    QVector<bool> bound(n, false);
    // Everything left of visual is already in place, and pulling a section there from further
    // right does not disturb it, so one pass is enough. With fields A, B, C and columns C, A, the
    // first step gives C, A, B and the second finds A at place 1 already.
    int visual = 0;
    for (const auto &c : FColumns) {
        const int l = FDataSet->FindField(c->FieldName);
        // A column whose field the dataset lacks, or whose field an earlier column has taken, gets
        // no section and does not advance visual.
        if (l < 0 || l >= n || bound[l])
            continue;
        bound[l] = true;
        const int from = h->visualIndex(l);
        if (from != visual)
            h->moveSection(from, visual);
        h->setSectionHidden(l, !c->Visible);
        // In a fitted grid Width is a proportion and not a size; fitColumns turns it into pixels
        // at the end.
        if (!FAutoWidth)
            h->resizeSection(l, c->Width);
        ++visual;
    }
    for (int l = 0; l < n; ++l)
        if (!bound[l])
            h->setSectionHidden(l, true);
    // Remembered so that onModelReset can tell a plain refresh from a dataset with other fields.
    FAppliedFields.clear();
    for (const TykFieldDef &f : FDataSet->Fields())
        FAppliedFields << f.Name;
    // Still under FApplying, so the indicator's signal does not rewrite the very marks it is set
    // from.
    applySort();
    FApplying = false;
    // fitColumns sets and clears FApplying itself, so it runs only after this method has let go of
    // the flag.
    if (FAutoWidth)
        fitColumns();
    h->viewport()->update();
    viewport()->update();
}

// The first marked column that has a section wins. Setting the indicator is enough to sort,
// because sorting is enabled on the view; -1 goes back to the dataset's order.
void TykDBGrid::applySort()
{
    QHeaderView *h = horizontalHeader();
    for (const auto &c : FColumns) {
        if (c->Sorted == 0)
            continue;
        const int l = FDataSet ? FDataSet->FindField(c->FieldName) : -1;
        if (l >= 0 && l < h->count()) {
            h->setSortIndicator(l, c->Sorted == 2 ? Qt::DescendingOrder : Qt::AscendingOrder);
            return;
        }
    }
    h->setSortIndicator(-1, Qt::AscendingOrder);
}

// Both numbers index FColumns, hidden columns included, and to is the place in the finished list:
// moving 0 to 2 in A, B, C, D gives B, C, A, D. Numbers out of range change nothing.
void TykDBGrid::MoveColumn(int from, int to)
{
    const int n = int(FColumns.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    auto c = std::move(FColumns[size_t(from)]);
    FColumns.erase(FColumns.begin() + from);
    FColumns.insert(FColumns.begin() + to, std::move(c));
    ApplyColumns();
}

void TykDBGrid::SwapColumns(int a, int b)
{
    const int n = int(FColumns.size());
    if (a < 0 || a >= n || b < 0 || b >= n || a == b)
        return;
    std::swap(FColumns[size_t(a)], FColumns[size_t(b)]);
    ApplyColumns();
}

void TykDBGrid::SetColumnVisible(TykGridColumn *col, bool visible)
{
    if (!col || col->Visible == visible)
        return;
    col->Visible = visible;
    ApplyColumns();
}

// After a drag, FColumns takes over the header's visual order. Columns without a section get
// INT_MAX and so go to the end, where the stable sort keeps them in their previous order.
void TykDBGrid::orderFromHeader()
{
    QHeaderView *h = horizontalHeader();
    std::vector<std::pair<int, TykGridColumn *>> keyed;
    for (const auto &c : FColumns) {
        const int l = FDataSet ? FDataSet->FindField(c->FieldName) : -1;
        keyed.emplace_back(l >= 0 && l < h->count() ? h->visualIndex(l) : INT_MAX, c.get());
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::unique_ptr<TykGridColumn>> ordered;
    // Ownership moves over one column at a time. An entry already moved is null and cannot match a
    // later key, so each column arrives exactly once.
    for (const auto &k : keyed)
        for (auto &c : FColumns)
            if (c.get() == k.second)
                ordered.push_back(std::move(c));
    FColumns = std::move(ordered);
}

// A hidden section reports size 0, so hidden columns are passed over and keep the width they will
// need when shown again.
void TykDBGrid::takeWidthsFromHeader()
{
    QHeaderView *h = horizontalHeader();
    for (const auto &c : FColumns) {
        const int l = FDataSet ? FDataSet->FindField(c->FieldName) : -1;
        if (l >= 0 && l < h->count() && !h->isSectionHidden(l))
            c->Width = h->sectionSize(l);
    }
}

// The columns keep their widths as proportions and share the view's width.
void TykDBGrid::fitColumns()
{
    if (!FAutoWidth || !FDataSet)
        return;
    QHeaderView *h = horizontalHeader();
    QVector<QPair<int, int>> shown; // logical, width
    int total = 0;
    for (int vi = 0; vi < h->count(); ++vi) {
        const int l = h->logicalIndex(vi);
        if (h->isSectionHidden(l))
            continue;
        const TykGridColumn *c = ColumnAtSection(l);
        // At least 1, so that a zero width still takes part and cannot bring the total to 0.
        const int w = qMax(c ? c->Width : h->sectionSize(l), 1);
        shown.append({l, w});
        total += w;
    }
    const int avail = viewport()->width();
    if (shown.isEmpty() || total <= 0 || avail <= 0)
        return;
    // The sizes set below are computed shares; without the flag sectionResized would take them for
    // the start of a user's drag.
    FApplying = true;
    int used = 0;
    for (int i = 0; i < shown.size(); ++i) {
        // Shares are rounded down and the last column takes what is left, so no gap remains at the
        // right. Widths 100, 50, 50 in 301 pixels become 150, 75 and 76. The product is formed in
        // 64 bits so that it cannot overflow.
        int w = i == shown.size() - 1 ? avail - used : int(qint64(shown[i].second) * avail / total);
        w = qMax(w, h->minimumSectionSize());
        h->resizeSection(shown[i].first, w);
        used += w;
    }
    FApplying = false;
}

// ---------------------------------------------------------------- options

void TykDBGrid::SetBrowseStyle(TxBrowseStyle style)
{
    FBrowseStyle = style;
    if (style == TxBrowseStyle::bsBrowse) {
        SetMultiSelect(true);
        SetRowSelect(true);
        SetEditing(false);
    } else {
        SetMultiSelect(false);
        SetRowSelect(false);
        SetEditing(true);
    }
    // Either style turns fitted widths on, so a caller that wants fixed ones has to call
    // SetAutoWidth(false) afterwards.
    SetAutoWidth(true);
}

bool TykDBGrid::MultiSelect() const
{
    return selectionMode() == QAbstractItemView::ExtendedSelection;
}

void TykDBGrid::SetMultiSelect(bool on)
{
    setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

bool TykDBGrid::RowSelect() const
{
    return selectionBehavior() == QAbstractItemView::SelectRows;
}

void TykDBGrid::SetRowSelect(bool on)
{
    setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
}

// The triggers govern how the user opens an editor, while FEditing is also asked by the proxy's
// flags(), which makes the cells themselves read-only when it is off.
void TykDBGrid::SetEditing(bool on)
{
    FEditing = on;
    setEditTriggers(on ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed |
                             QAbstractItemView::SelectedClicked | QAbstractItemView::DoubleClicked
                       : QAbstractItemView::NoEditTriggers);
}

void TykDBGrid::SetShowIndicator(bool on)
{
    verticalHeader()->setVisible(on);
}

void TykDBGrid::SetAutoWidth(bool on)
{
    if (FAutoWidth == on)
        return;
    // Taken before the flag changes: the sizes now on screen become the proportions that
    // fitColumns shares out.
    if (on)
        takeWidthsFromHeader();
    FAutoWidth = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    ApplyColumns();
}

void TykDBGrid::SetAlternateRow(bool on)
{
    FAlternateRow = on;
    setAlternatingRowColors(on);
    viewport()->update();
}

// The colours are shared by the whole program. Grids made later read them in their constructor;
// the existing ones are found among all widgets and restyled here.
void TykDBGrid::SetFaceColor(const QColor &title, const QColor &alternate1, const QColor &alternate2)
{
    gTitleColor = title;
    gAlternate1 = alternate1;
    gAlternate2 = alternate2;
    const QWidgetList all = QApplication::allWidgets();
    for (QWidget *w : all)
        if (auto *g = qobject_cast<TykDBGrid *>(w))
            g->applyHeaderLook();
}

void TykDBGrid::SetDefaultIniFileName(const QString &fileName)
{
    gDefaultIniFileName = fileName;
}

QColor TykDBGrid::TitleColor()
{
    return gTitleColor;
}

QColor TykDBGrid::AlternateColor1()
{
    return gAlternate1;
}

QColor TykDBGrid::AlternateColor2()
{
    return gAlternate2;
}

void TykDBGrid::applyHeaderLook()
{
    QPalette p = palette();
    // With alternating rows on, Base paints the first row and every second one after it, and
    // AlternateBase the rows between.
    p.setColor(QPalette::Base, gAlternate2);
    p.setColor(QPalette::AlternateBase, gAlternate1);
    setPalette(p);
    // Flat sections in the header colour.
    const QString line = gTitleColor.darker(118).name();
    const QString sheet = QStringLiteral("QHeaderView::section { background-color: %1; border: 0px; "
                                         "border-right: 1px solid %2; border-bottom: 1px solid %2; "
                                         "padding: 2px 4px; }")
                              .arg(gTitleColor.name(), line);
    horizontalHeader()->setStyleSheet(sheet);
    verticalHeader()->setStyleSheet(sheet);
}

// ---------------------------------------------------------------- cursor sync

void TykDBGrid::onDataSetCurrentChanged(int row)
{
    // FSyncing means the move started in this view, which already stands on the row. While
    // controls are disabled the view is left behind on purpose, and EnableControls catches up.
    if (!FSyncing && FControlsDisabled == 0)
        syncViewToDataSet();
    // Independent of the check above: listeners hear of each move at once, or during a suspension
    // of just one, when ResumeScroll reaches zero.
    if (FScrollSuspend > 0)
        FScrollPending = true;
    else
        Q_EMIT AfterScroll(row);
}

void TykDBGrid::onModelReset()
{
    if (FDataSet) {
        QStringList names;
        for (const TykFieldDef &f : FDataSet->Fields())
            names << f.Name;
        // The columns are applied again only when the fields have changed or the field map no
        // longer matches the header. A plain refresh keeps widths and order untouched.
        if (names != FAppliedFields || horizontalHeader()->count() != FFieldColumn.size())
            ApplyColumns();
    }
    if (FControlsDisabled == 0)
        syncViewToDataSet();
    // A reset drops the selection without a selectionChanged signal, so the new count is announced
    // here.
    Q_EMIT selectionCountChanged(SelectedCount());
}

// Moves the view to the dataset's record, staying in the current column; with no current cell it
// takes the first visible column. Nothing happens when the row already matches, so the view does
// not scroll needlessly.
void TykDBGrid::syncViewToDataSet()
{
    if (!FDataSet || !FModel || !selectionModel())
        return;
    const int vr = ViewRow(FDataSet->RecNo());
    if (vr < 0)
        return;
    const QModelIndex cur = currentIndex();
    if (cur.isValid() && cur.row() == vr)
        return;
    int col = cur.isValid() ? cur.column() : -1;
    if (col < 0) {
        QHeaderView *h = horizontalHeader();
        for (int vi = 0; vi < h->count() && col < 0; ++vi)
            if (!h->isSectionHidden(h->logicalIndex(vi)))
                col = h->logicalIndex(vi);
    }
    if (col < 0)
        return;
    const QModelIndex idx = FProxy->index(vr, col);
    // Keeps currentChanged from sending the same row back to the dataset.
    FSyncing = true;
    // NoUpdate moves the current cell alone, so a selection of several rows survives a move of the
    // dataset.
    selectionModel()->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    FSyncing = false;
    scrollTo(idx);
}

// The opposite direction to syncViewToDataSet: a move by the user sets the dataset's record. It is
// left out while controls are disabled, when the dataset may be running through rows by itself.
void TykDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTableView::currentChanged(current, previous);
    verticalHeader()->viewport()->update();
    if (FSyncing || !FDataSet || FControlsDisabled > 0 || !current.isValid())
        return;
    const int src = SourceRow(current.row());
    // Moving sideways stays on the same record, so the dataset is not touched and a row in edit is
    // not posted.
    if (src < 0 || src == FDataSet->RecNo())
        return;
    FSyncing = true;
    try {
        FDataSet->SetRecNo(src);
    } catch (const std::exception &e) {
        // The row being left could not be posted: stay on it.
        FSyncing = false;
        const QString msg = QString::fromUtf8(e.what());
        // Put off until the view has finished its own change of the current cell. The cursor goes
        // back first and the message follows, so the box appears over the row that is still open.
        QTimer::singleShot(0, this, [this, msg] {
            syncViewToDataSet();
            ShowError(msg);
        });
        return;
    }
    FSyncing = false;
}

void TykDBGrid::editorCreated(QWidget *editor, const QModelIndex &index)
{
    FEditor = editor;
    FEditorIndex = index;
    FEditorModified = false;
    // Every editor announces a change of its value through the notify
    // signal of its user property (text, value, date and time).
    const QMetaProperty user = editor->metaObject()->userProperty();
    const int slot = metaObject()->indexOfSlot("onEditorEdited()");
    // The editor's type is known only at run time, so signal and slot are joined through the
    // meta-object. An editor without a notify signal is never marked as modified, and CommitEditor
    // closes it without storing.
    if (user.hasNotifySignal() && slot >= 0)
        connect(editor, user.notifySignal(), this, metaObject()->method(slot));
}

void TykDBGrid::onEditorEdited()
{
    // Ignores the loading of the initial value, and signals from an editor that is no longer the
    // grid's current one.
    if (FLoadingEditor || sender() != FEditor)
        return;
    FEditorModified = true;
    // The first keystroke puts the row into edit state, not the closing of
    // the editor: the screen's 保存 and 取消 follow the typing at once.
    if (!FDataSet || FDataSet->State() != TykDataSetState::Browse || FDataSet->ReadOnly)
        return;
    const int src = SourceRow(FEditorIndex.row());
    if (src < 0)
        return;
    try {
        // Edit() works on the dataset's current record, so the dataset must first stand on the row
        // being typed in. FSyncing keeps that move from coming back to the view while the editor
        // is open.
        if (src != FDataSet->RecNo()) {
            FSyncing = true;
            FDataSet->SetRecNo(src);
            FSyncing = false;
        }
        FDataSet->Edit();
    } catch (const std::exception &e) {
        // Either call above may have thrown; if SetRecNo did, the flag is still set and would
        // block every later synchronisation.
        FSyncing = false;
        const QString msg = QString::fromUtf8(e.what());
        QTimer::singleShot(0, this, [msg] { ShowError(msg); });
    }
}

void TykDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Forgotten before the base runs: moving on with Tab opens the next
    // cell's editor inside it.
    const bool mine = editor == FEditor;
    if (mine) {
        FEditor = nullptr;
        FEditorIndex = QPersistentModelIndex();
        FEditorModified = false;
    }
    QTableView::closeEditor(editor, hint);
    // Esc in a cell: the editor takes the key, so the screen's own Esc
    // never comes, and the row would stay in edit with nothing to show for
    // it. One Esc takes back the whole row, as the seller expects.
    if (mine && hint == QAbstractItemDelegate::RevertModelCache && !FCancellingEditor && FDataSet) {
        const TykDataSetState st = FDataSet->State();
        if (st == TykDataSetState::Edit || st == TykDataSetState::Insert)
            FDataSet->Cancel();
    }
}

// Ends the cell's editor from code. An unmodified one is closed without commitData, so the row
// does not enter edit state. The pointer is copied first, because closeEditor clears FEditor.
void TykDBGrid::CommitEditor()
{
    QWidget *editor = FEditor;
    if (!editor)
        return;
    if (FEditorModified)
        commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TykDBGrid::CancelEditor()
{
    // Only the editor: the caller decides what becomes of the row.
    if (QWidget *editor = FEditor) {
        // Tells closeEditor that this revert is not the user's Esc; otherwise it would cancel the
        // whole row.
        FCancellingEditor = true;
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
        FCancellingEditor = false;
    }
}

// The cell comes first and the row second, because Post can only store what the editor has already
// handed to the dataset. No dataset, or a row not being edited, counts as success; false means
// Post threw, with the reason in errorText.
bool TykDBGrid::FinishEditing(QString *errorText)
{
    CommitEditor();
    if (!FDataSet)
        return true;
    const TykDataSetState st = FDataSet->State();
    if (st != TykDataSetState::Edit && st != TykDataSetState::Insert)
        return true;
    try {
        FDataSet->Post();
    } catch (const std::exception &e) {
        if (errorText)
            *errorText = QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

// Calls nest. However many rows are passed between the outermost pair, AfterScroll comes once at
// the end, or not at all if the dataset never moved.
void TykDBGrid::SuspendScroll()
{
    if (FScrollSuspend++ == 0)
        FScrollPending = false;
}

void TykDBGrid::ResumeScroll()
{
    // A surplus call is ignored, so the count never goes below zero and a later SuspendScroll
    // still takes effect.
    if (FScrollSuspend == 0)
        return;
    if (--FScrollSuspend == 0 && FScrollPending) {
        FScrollPending = false;
        // Reports where the dataset stands now, not the first row passed; -1 without a dataset.
        Q_EMIT AfterScroll(FDataSet ? FDataSet->RecNo() : -1);
    }
}

// The outermost call stops painting and the automatic re-sorting, so rows keep their places in the
// view while a batch changes their values.
void TykDBGrid::DisableControls()
{
    if (FControlsDisabled++ == 0) {
        setUpdatesEnabled(false);
        FProxy->setDynamicSortFilter(false);
    }
}

void TykDBGrid::EnableControls()
{
    if (FControlsDisabled == 0)
        return;
    if (--FControlsDisabled == 0) {
        // Sorting comes back first: the rows take their final order before they are painted and
        // before syncViewToDataSet looks up the current row among them.
        FProxy->setDynamicSortFilter(true);
        setUpdatesEnabled(true);
        syncViewToDataSet();
        viewport()->update();
    }
}

// ---------------------------------------------------------------- events

void TykDBGrid::keyPressEvent(QKeyEvent *event)
{
    // Takes the key from the base class, so that SelectAll can hold back painting and AfterScroll.
    // In a grid with single selection the key is consumed and does nothing.
    if (event->matches(QKeySequence::SelectAll)) {
        if (MultiSelect())
            SelectAll();
        event->accept();
        return;
    }
    // Extending a range with Shift moves the current row. Holding AfterScroll around the base call
    // means listeners load their details once, for the row where it ends.
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (shift)
        SuspendScroll();
    QTableView::keyPressEvent(event);
    if (shift)
        ResumeScroll();
}

void TykDBGrid::mousePressEvent(QMouseEvent *event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (shift)
        SuspendScroll();
    QTableView::mousePressEvent(event);
    if (shift)
        ResumeScroll();
}

// The saved layout is read at the first show, when the grid has its parents and names; the section
// name is built from them. Fitting follows the base call.
void TykDBGrid::showEvent(QShowEvent *event)
{
    if (!FLoaded)
        Loaded();
    QTableView::showEvent(event);
    fitColumns();
}

void TykDBGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    fitColumns();
}

bool TykDBGrid::eventFilter(QObject *obj, QEvent *event)
{
    // A column dragged wider in a fitted grid: its new share counts once the
    // mouse lets go.
    if (obj == horizontalHeader()->viewport() && event->type() == QEvent::MouseButtonRelease && FHeaderDragging) {
        FHeaderDragging = false;
        takeWidthsFromHeader();
        // This filter runs before the header handles the release itself, so the fitting waits
        // until that is over.
        QTimer::singleShot(0, this, [this] { fitColumns(); });
    }
    return QTableView::eventFilter(obj, event);
}

// ---------------------------------------------------------------- layout

QString TykDBGrid::ParentFormName() const
{
    // A name set explicitly wins. Otherwise the nearest ancestor that is a form, a dialog or a
    // window gives its object name, or its class name when it has none.
    if (!FParentFormName.isEmpty())
        return FParentFormName;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        if (w->inherits("TfrmLocalizeSDI") || w->inherits("QDialog") || w->isWindow())
            return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
    }
    return QString();
}

// Before the first show only the number is stored, and Loaded reads that layout. Later the switch
// happens at once, without saving the present layout; a caller that wants to keep it saves it
// before.
void TykDBGrid::SetLayoutID(int id)
{
    if (id == FLayoutID)
        return;
    FLayoutID = id;
    if (FLoaded && !FIniFileName.isEmpty()) {
        SuspendScroll();
        LoadLayout(UserSection());
        ResumeScroll();
    }
}

// For a screen frmMain, a grid named grid and layout 2 this gives "\frmMain_grid_2". Renaming the
// screen or the grid therefore loses the user's saved layouts.
QString TykDBGrid::UserSection() const
{
    return QLatin1Char('\\') + ParentFormName() + QLatin1Char('_') + objectName() + QLatin1Char('_') +
           QString::number(FLayoutID);
}

// Carries "_A" in place of the number, so all layouts of one grid share the same default.
QString TykDBGrid::DefaultSection() const
{
    return QLatin1Char('\\') + ParentFormName() + QLatin1Char('_') + objectName() + QStringLiteral("_A");
}

QString TykDBGrid::GlobalName() const
{
    return UserSection().mid(1);
}

void TykDBGrid::Loaded()
{
    if (FLoaded)
        return;
    FLoaded = true;
    // The sections are named after the screen as it was built.
    if (FParentFormName.isEmpty())
        FParentFormName = ParentFormName();
    applyHeaderLook();
    if (FIniFileName.isEmpty())
        return;
    SuspendScroll();
    // Releases the scroll hold even when reading the layout throws.
    ScopeExit resume{[this] { ResumeScroll(); }};
    LoadLayout(UserSection());
}

void TykDBGrid::SaveLayout(const QString &section)
{
    if (FIniFileName.isEmpty())
        return;
    // In a fitted grid the header shows shares of the present view, so the stored widths are
    // written as they are and the layout does not depend on the window's size.
    if (!FAutoWidth)
        takeWidthsFromHeader();
    // One write for the grid and all its columns: a program that ends
    // half-way must not leave a layout that is partly the old one.
    TykIniSections sections;
    sections.append(qMakePair(section, TykIniPairs{
                                           {QStringLiteral("ShowGrid"), boolText(showGrid())},
                                           {QStringLiteral("DefaultRowHeight"),
                                            QString::number(verticalHeader()->defaultSectionSize())},
                                           {QStringLiteral("Alternate"), boolText(FAlternateRow)},
                                           {QStringLiteral("AutoWidth"), boolText(FAutoWidth)},
                                       }));
    for (size_t i = 0; i < FColumns.size(); ++i) {
        const TykGridColumn &c = *FColumns[i];
        TykIniPairs values;
        // Whether such a column shows is not the user's to decide: it is not written here, and
        // LoadLayout ignores a value it finds.
        if (!c.FixedVisibility)
            values.append({QStringLiteral("Visible"), boolText(c.Visible)});
        values.append({QStringLiteral("Index"), QString::number(i)});
        values.append({QStringLiteral("Width"), QString::number(c.Width)});
        values.append({QStringLiteral("Sorted"), QString::number(c.Sorted)});
        values.append({QStringLiteral("SortedOrder"), QString::number(c.Sorted ? 0 : -1)});
        sections.append(qMakePair(section + QStringLiteral("\\Columns\\") + c.FieldName, values));
    }
    TykIniFile(FIniFileName).WriteSections(sections);
}

// Reads the grid's settings and those of each column, then applies them all together. When neither
// the grid's section nor any column's section exists it returns false and applies nothing.
bool TykDBGrid::LoadLayout(const QString &section)
{
    if (FIniFileName.isEmpty())
        return false;
    if (FColumns.empty() && FDataSet)
        columnsFromFields();
    TykIniFile ini(FIniFileName);
    bool any = false;
    const TykIniPairs grid = ini.ReadSectionValues(section);
    const bool haveGrid = ini.SectionExists(section);

    struct Entry {
        int key;
        TykGridColumn *col;
    };
    std::vector<Entry> order;
    for (size_t i = 0; i < FColumns.size(); ++i) {
        TykGridColumn *c = FColumns[i].get();
        // The present place serves as key until a saved Index replaces it, and equal keys keep
        // their order. If only A of A, B, C has an Index, and it is 2, the keys are 2, 1, 2 and
        // the result is B, A, C.
        Entry e{int(i), c};
        const TykIniPairs vals = ini.ReadSectionValues(section + QStringLiteral("\\Columns\\") + c->FieldName);
        if (!vals.isEmpty()) {
            any = true;
            bool found = false;
            const QString vis = pairValue(vals, QStringLiteral("Visible"), &found);
            if (found && !c->FixedVisibility)
                c->Visible = textBool(vis, c->Visible);
            bool ok = false;
            const int idx = pairValue(vals, QStringLiteral("Index")).toInt(&ok);
            if (ok)
                e.key = idx;
            const int w = pairValue(vals, QStringLiteral("Width")).toInt(&ok);
            // A missing, unreadable or non-positive width leaves the column as it was.
            if (ok && w > 0)
                c->Width = w;
            const int s = pairValue(vals, QStringLiteral("Sorted")).toInt(&ok);
            if (ok)
                c->Sorted = qBound(0, s, 2);
        }
        order.push_back(e);
    }
    if (!haveGrid && !any)
        return false;
    std::stable_sort(order.begin(), order.end(), [](const Entry &a, const Entry &b) { return a.key < b.key; });
    std::vector<std::unique_ptr<TykGridColumn>> ordered;
    for (const Entry &e : order)
        for (auto &c : FColumns)
            if (c.get() == e.col)
                ordered.push_back(std::move(c));
    FColumns = std::move(ordered);
    // From now on the list is the loaded layout. If it still counted as generated, ApplyColumns
    // below would rebuild it from the fields and lose what was just read.
    FAutoColumns = false;

    if (haveGrid) {
        SetAlternateRow(textBool(pairValue(grid, QStringLiteral("Alternate")), true));
        // ApplyColumns below brings the widths to the view either way.
        const bool autoWidth = textBool(pairValue(grid, QStringLiteral("AutoWidth")), true);
        // Sets the field directly, because SetAutoWidth would first take the widths from the
        // header and overwrite those just loaded.
        if (autoWidth != FAutoWidth) {
            FAutoWidth = autoWidth;
            setHorizontalScrollBarPolicy(autoWidth ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        }
    }
    ApplyColumns();
    return true;
}

// Once a user section exists the grid may already show the user's changes, and these must not be
// recorded as the default.
void TykDBGrid::SaveDefaultLayout()
{
    if (FIniFileName.isEmpty())
        return;
    if (!TykIniFile(FIniFileName).SectionExists(UserSection()))
        SaveLayout(DefaultSection());
}

void TykDBGrid::ResetLayout()
{
    TBusyCursor busy;
    if (FIniFileName.isEmpty())
        return;
    TykIniFile ini(FIniFileName);
    // The user section and its sub-sections only: layout 1 must not take
    // layout 10 with it.
    const QString user = UserSection();
    const QString sub = user + QLatin1Char('\\');
    for (const QString &s : ini.ReadSections())
        if (s.compare(user, Qt::CaseInsensitive) == 0 || s.startsWith(sub, Qt::CaseInsensitive))
            ini.EraseSection(s);
    // If no default was ever saved this returns false and the grid keeps its present look,
    // although the user's sections are gone.
    LoadLayout(DefaultSection());
}

// ---------------------------------------------------------------- selection

QList<int> TykDBGrid::SelectedViewRows() const
{
    // Cell selection can give several ranges on the same row; the set counts it once and returns
    // the rows from top to bottom, an order ForEachSelect relies on.
    std::set<int> rows;
    if (selectionModel()) {
        const QItemSelection sel = selectionModel()->selection();
        for (const QItemSelectionRange &r : sel)
            for (int row = r.top(); row <= r.bottom(); ++row)
                rows.insert(row);
    }
    return QList<int>(rows.begin(), rows.end());
}

int TykDBGrid::SelectedCount() const
{
    return int(SelectedViewRows().size());
}

void TykDBGrid::SelectAll()
{
    if (!MultiSelect())
        return;
    SuspendScroll();
    DisableControls();
    // Released in reverse order, so whatever EnableControls sets off still falls under the scroll
    // hold.
    ScopeExit resume{[this] {
        EnableControls();
        ResumeScroll();
    }};
    selectAll();
}

void TykDBGrid::ClearSelection()
{
    clearSelection();
}

// Calls hProc once for each selected row with the dataset standing on it; params is the same each
// time, so the procedure takes the row from the dataset. It needs KeyField to find rows again, and
// ends with one row selected if any are left.
void TykDBGrid::ForEachSelect(const TForEachRowProc &hProc, const QVariantList &params, bool ARequery,
                              bool AClearSelection)
{
    const QList<int> viewRows = SelectedViewRows(); // top to bottom
    // Nothing to visit: leave cursor and selection as they are.
    if (viewRows.isEmpty())
        return;
    // Called even when no window is wanted, because it also clears the cancelled flag that the
    // loop tests.
    TfrmProgress::Start(FShowProgress, int(viewRows.size()));
    SuspendScroll();
    DisableControls();
    bool controlsHeld = true;
    // Runs on every exit, including the exceptions just below. controlsHeld keeps it from enabling
    // the controls a second time after the normal path has done so.
    ScopeExit cleanup{[this, &controlsHeld] {
        if (controlsHeld)
            EnableControls();
        ResumeScroll();
        if (FShowProgress)
            TfrmProgress::CloseMe();
    }};
    if (FKeyField.isEmpty())
        throw EAssertionFailed(QStringLiteral("%1: KeyField is empty").arg(objectName()));
    TykDataSet *ds = FDataSet;
    if (!ds)
        throw EAssertionFailed(QStringLiteral("%1: no DataSet").arg(objectName()));
    const int keyField = ds->FindField(FKeyField);
    if (keyField < 0)
        throw EAssertionFailed(QStringLiteral("%1: KeyField %2 is not a field").arg(objectName(), FKeyField));

    const int topRow = verticalScrollBar()->value();
    // Keys rather than row numbers: the procedure may delete rows.
    QVariantList keys;
    keys.reserve(viewRows.size());
    for (int vr : viewRows)
        keys << ds->Value(SourceRow(vr), keyField);
    // Two places to return to: the first selected row, or the one above it if the procedure
    // deleted that. priorKey stays invalid when the selection starts at the top.
    QVariant firstKey, priorKey;
    if (!viewRows.isEmpty()) {
        firstKey = keys.first();
        if (viewRows.first() > 0)
            priorKey = ds->Value(SourceRow(viewRows.first() - 1), keyField);
    }

    for (const QVariant &key : std::as_const(keys)) {
        // Locate also moves the dataset onto the row, which is what hProc works on.
        if (!key.isValid() || !ds->Locate(FKeyField, key))
            continue; // gone meanwhile
        hProc(params);
        // Lets the progress window repaint and its cancel button act; without it a click would
        // wait until the batch was over.
        QCoreApplication::processEvents();
        if (FShowProgress)
            TfrmProgress::StepIt();
        // Tested after the row is finished, so a cancel never leaves one half done. Rows already
        // handled stay as they are.
        if (TfrmProgress::Terminated())
            break;
    }

    if (AClearSelection)
        clearSelection();
    if (ARequery) {
        ds->Close();
        ds->Open();
    }
    bool found = firstKey.isValid() && ds->Locate(FKeyField, firstKey);
    if (!found)
        found = priorKey.isValid() && ds->Locate(FKeyField, priorKey);

    // The controls come back before the selection is set: EnableControls puts the view on the row
    // Locate found, and currentIndex() below depends on that. The flag is cleared first so that
    // cleanup does not repeat the call.
    controlsHeld = false;
    EnableControls();
    if (found) {
        // The old scroll position is restored first; scrollTo then moves only as far as the
        // current row needs to be visible.
        verticalScrollBar()->setValue(topRow);
        scrollTo(currentIndex());
        selectionModel()->select(currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    } else if (FProxy->rowCount() > 0) {
        // Neither remembered row is left, so the cursor goes to the top of the view. Under a sort
        // that need not be the dataset's first row, hence the conversion.
        const int src = SourceRow(0);
        if (src >= 0 && ds->RecNo() != src)
            ds->SetRecNo(src);
        syncViewToDataSet();
        selectionModel()->select(currentIndex(), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        scrollToTop();
    }
}

// ---------------------------------------------------------------- dialogs

bool TykDBGrid::GridCustom()
{
    std::unique_ptr<TfrmGridCustom> dlg;
    {
        // The block ends the busy cursor before exec(), so it covers only the building of the
        // dialog.
        TBusyCursor busy;
        dlg = std::make_unique<TfrmGridCustom>(this);
    }
    const bool ok = dlg->exec() == QDialog::Accepted;
    dlg.reset();
    viewport()->update();
    horizontalHeader()->viewport()->update();
    return ok;
}

QString TykDBGrid::ExportFolder()
{
    const QString docs = DocumentsDir();
    return docs.isEmpty() ? WritableExeDir() : docs;
}

bool TykDBGrid::ExportXLS(const QString &fileName)
{
    QString name = fileName;
    // A screen caption may hold characters a file name cannot.
    for (QChar &ch : name)
        if (QStringLiteral("/\\:*?\"<>|").contains(ch))
            ch = QLatin1Char('_');
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".xlsx");

    TfrmExportXLS dlg(this);
    dlg.SetFileName(ExportFolder() + name);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    QString err;
    bool ok;
    {
        // The busy cursor ends with this block, before an error box can appear.
        TBusyCursor busy;
        ok = ExportToFile(dlg.FileName(), dlg.SelectedOnly(), &err);
    }
    if (!ok)
        ShowError(QStringLiteral("导出文件失败：%1").arg(err));
    return ok;
}

// Writes what the grid shows: visible columns in their order, rows in view order. Values go out
// unformatted, so numbers stay numbers; only OnGetText replaces a value by its text.
bool TykDBGrid::ExportToFile(const QString &fileName, bool selectedOnly, QString *errorText)
{
    TGridExportTable t;
    QVector<const TykGridColumn *> cols;
    QVector<int> fields;
    for (const auto &c : FColumns) {
        const int f = FDataSet ? FDataSet->FindField(c->FieldName) : -1;
        // Without a dataset f is -1 for each column, so the table gets no columns.
        if (!c->Visible || f < 0)
            continue;
        cols << c.get();
        fields << f;
        t.Captions << c->Caption;
        const int l = f;
        t.Widths << (l < horizontalHeader()->count() ? horizontalHeader()->sectionSize(l) : c->Width);
    }
    QList<int> rows;
    if (selectedOnly) {
        rows = SelectedViewRows();
    } else {
        const int n = FProxy->rowCount();
        rows.reserve(n);
        for (int i = 0; i < n; ++i)
            rows << i;
    }
    t.Rows.reserve(rows.size());
    for (int vr : std::as_const(rows)) {
        const int src = SourceRow(vr);
        QVector<QVariant> line;
        line.reserve(cols.size());
        for (int i = 0; i < cols.size(); ++i) {
            const QVariant v = FDataSet->Value(src, fields[i]);
            line << (cols[i]->OnGetText ? QVariant(cols[i]->OnGetText(v)) : v);
        }
        t.Rows << line;
    }
    QString err;
    // The extension alone picks the writer: csv in any case gives CSV, everything else a workbook.
    const bool csv = QFileInfo(fileName).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
    const bool ok = csv ? WriteGridCsv(fileName, t, &err) : WriteGridXlsx(fileName, t, &err);
    if (!ok && errorText)
        *errorText = err;
    return ok;
}
