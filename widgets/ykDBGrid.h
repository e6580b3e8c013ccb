#pragma once
// The program's data grid: a table view over a row set (TykDataSet) through a
// sorting proxy, with a saved column layout per screen and grid in Grid.ini,
// the column dialog, export to a workbook, alternating row colours and batch
// processing of the selected rows with a cancellable progress window.

#include "data/ykDataSet.h"

#include <QColor>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

class TykGridProxy;

enum class TxBrowseStyle { bsBrowse, bsEdit };

// One column of the grid, bound to a field of the row set by name. The name
// of the field is also the column's name in the layout file.
struct TykGridColumn {
    QString FieldName;
    QString Caption;
    int Width = 64;
    bool Visible = true;
    bool ReadOnly = false;
    // Dates and times: a QDateTime format ("MM-dd HH:mm"); numbers: a
    // Delphi-style float format ("￥,0.##;-￥,0.##").
    QString DisplayFormat;
    // Display text of a value (lookups such as a label number shown by name).
    std::function<QString(const QVariant &)> OnGetText;
    // 0 not sorted, 1 ascending, 2 descending.
    int Sorted = 0;
    // The screen alone decides whether the column shows (a rule of its own,
    // such as a setting): the layout file neither stores nor changes it, and
    // the column dialog neither offers nor hides it.
    bool FixedVisibility = false;
};

// A procedure run once per selected row; the row set stands on that row.
using TForEachRowProc = std::function<void(const QVariantList &params)>;

// Text of a cell value under a column's display format.
QString FormatDisplayValue(const QVariant &value, const QString &displayFormat);

class TykDBGrid : public QTableView {
    Q_OBJECT
public:
    explicit TykDBGrid(QWidget *parent = nullptr);
    ~TykDBGrid() override;

    // --- data
    void SetDataSet(TykDataSet *ds);
    TykDataSet *DataSet() const { return FDataSet; }
    // The row set's key column; ForEachSelect finds its rows by it.
    QString KeyField() const { return FKeyField; }
    void SetKeyField(const QString &field) { FKeyField = field; }

    // --- columns (the screen defines them; without any, every field is one)
    TykGridColumn *AddColumn(const QString &field, const QString &caption, int width = 64, bool visible = true);
    int ColumnCount() const { return int(FColumns.size()); }
    // In display order, hidden ones included.
    TykGridColumn *Column(int index) const;
    TykGridColumn *ColumnByField(const QString &field) const;
    int ColumnIndexOf(const TykGridColumn *col) const;
    // Changes made to columns directly reach the view through ApplyColumns.
    void ApplyColumns();
    // Moves a column to another display position.
    void MoveColumn(int from, int to);
    // Exchanges the display positions of two columns.
    void SwapColumns(int a, int b);
    void SetColumnVisible(TykGridColumn *col, bool visible);
    // The grid column shown in a view column, or null.
    TykGridColumn *ColumnAtSection(int logicalIndex) const;
    // The source row (row set row) shown in a view row, -1 when none.
    int SourceRow(int viewRow) const;
    int ViewRow(int sourceRow) const;

    // --- styles and options
    TxBrowseStyle BrowseStyle() const { return FBrowseStyle; }
    void SetBrowseStyle(TxBrowseStyle style);
    bool MultiSelect() const;
    void SetMultiSelect(bool on);
    bool RowSelect() const;
    void SetRowSelect(bool on);
    bool Editing() const { return FEditing; }
    void SetEditing(bool on);
    void SetShowIndicator(bool on);
    bool AutoWidth() const { return FAutoWidth; }
    void SetAutoWidth(bool on);
    bool AlternateRow() const { return FAlternateRow; }
    void SetAlternateRow(bool on);
    bool ShowProgress() const { return FShowProgress; }
    void SetShowProgress(bool on) { FShowProgress = on; }

    // Program-wide colours: header, odd rows and even rows of alternating grids.
    static void SetFaceColor(const QColor &title, const QColor &alternate1, const QColor &alternate2);
    static QColor TitleColor();
    static QColor AlternateColor1();
    static QColor AlternateColor2();

    // Per-cell drawing hook: the screen may change the option's colours and
    // font; option.state tells whether the cell is drawn selected.
    std::function<void(int sourceRow, const TykGridColumn *col, QStyleOptionViewItem &option)> OnCustomDrawCell;

    // --- layout
    // Grid.ini in the writable program folder unless set otherwise.
    QString IniFileName() const { return FIniFileName; }
    // The layout file of every grid made from now on; empty restores the
    // program folder's Grid.ini.
    static void SetDefaultIniFileName(const QString &fileName);
    void SetIniFileName(const QString &fileName) { FIniFileName = fileName; }
    // The screen's name in the layout sections; the nearest window's object
    // name unless set.
    QString ParentFormName() const;
    void SetParentFormName(const QString &name) { FParentFormName = name; }
    int LayoutID() const { return FLayoutID; }
    void SetLayoutID(int id);
    QString UserSection() const;
    QString DefaultSection() const;
    // The user section without its leading backslash (a settings key of the
    // query dialog).
    QString GlobalName() const;
    // Call once the screen is built (runs by itself on the first showing):
    // header look, then the user layout.
    void Loaded();
    bool IsLoaded() const { return FLoaded; }
    void SaveLayout(const QString &section);
    // False when the file holds nothing for the section.
    bool LoadLayout(const QString &section);
    void SaveDefaultLayout();
    void ResetLayout();

    // --- selection and batches
    int SelectedCount() const;
    void SelectAll();
    void ClearSelection();
    // View rows of the selection, top to bottom.
    QList<int> SelectedViewRows() const;
    void ForEachSelect(const TForEachRowProc &hProc, const QVariantList &params, bool ARequery, bool AClearSelection);
    void ForEachSelect(const TForEachRowProc &hProc, bool AClearSelection)
    {
        ForEachSelect(hProc, QVariantList(), false, AClearSelection);
    }

    // Nested: while any suspension is open AfterScroll is held back; when
    // the last one ends and the current row moved meanwhile it fires once.
    void SuspendScroll();
    void ResumeScroll();
    // Nested: the view stops following the row set (no repaint, no re-sort,
    // no cursor sync) until the last one ends.
    void DisableControls();
    void EnableControls();

    // --- in-place editing
    // The cell editor open on the grid, or null.
    QWidget *OpenEditor() const { return FEditor; }
    // Writes what the open cell editor holds into its row (only when the
    // user changed it) and closes the editor.
    void CommitEditor();
    // Closes the open cell editor, dropping what was typed into it.
    void CancelEditor();
    // Commits the open cell editor and posts the row being edited. False,
    // with the engine's error, when the post failed: the row stays in edit
    // state holding everything typed.
    bool FinishEditing(QString *errorText = nullptr);

    // --- dialogs
    // The column dialog; true when it was closed with 关闭.
    bool GridCustom();
    // The export dialog; true when a file was written.
    bool ExportXLS(const QString &fileName);
    // Writes the visible columns of all or the selected rows, in display
    // order; ".csv" gives a CSV file, anything else a workbook. False with
    // the reason in errorText on failure.
    bool ExportToFile(const QString &fileName, bool selectedOnly, QString *errorText = nullptr);

    // The folder the export dialog proposes.
    static QString ExportFolder();

Q_SIGNALS:
    // The row set's current row changed (the screen's row-change work).
    void AfterScroll(int row);
    void selectionCountChanged(int count);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *obj, QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private Q_SLOTS:
    void onEditorEdited();

private:
    friend class TykGridProxy;
    friend class TykGridDelegate;

    void onDataSetCurrentChanged(int row);
    void onModelReset();
    void syncViewToDataSet();
    void columnsFromFields();
    void rebuildFieldMap();
    void fitColumns();
    void takeWidthsFromHeader();
    void orderFromHeader();
    void applyHeaderLook();
    void applySort();
    void setEditTriggersFor();
    void editorCreated(QWidget *editor, const QModelIndex &index);

    QPointer<TykDataSet> FDataSet;
    TykDataSetModel *FModel = nullptr;
    TykGridProxy *FProxy = nullptr;
    std::vector<std::unique_ptr<TykGridColumn>> FColumns;
    bool FAutoColumns = false;      // columns made from the fields
    QVector<TykGridColumn *> FFieldColumn; // by field index
    QStringList FAppliedFields;

    QString FKeyField;
    TxBrowseStyle FBrowseStyle = TxBrowseStyle::bsBrowse;
    bool FEditing = false;
    bool FAutoWidth = false;
    bool FAlternateRow = false;
    bool FShowProgress = true;
    QString FIniFileName;
    QString FParentFormName;
    int FLayoutID = 0;
    bool FLoaded = false;

    int FScrollSuspend = 0;
    int FScrollRowAtSuspend = -1;
    bool FScrollPending = false;
    int FControlsDisabled = 0;
    bool FSyncing = false;
    bool FApplying = false;
    bool FHeaderDragging = false;

    QPointer<QWidget> FEditor;
    QPersistentModelIndex FEditorIndex;
    bool FEditorModified = false;
    bool FCancellingEditor = false;
    bool FLoadingEditor = false;
};
