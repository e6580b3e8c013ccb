#pragma once
// An edit box with a drop-down list of rows to pick one from. The edit keeps
// the chosen row's key and shows its name; the list's search box narrows the
// rows by any column or by the pinyin initials of the name, so 顺丰速运 is
// found by typing "sf".

#include "widgets/ykPinyin.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QVariant>

#include <memory>
#include <vector>

class QPushButton;
class QTableView;
class QTimer;
class QToolButton;
class TykCustomComboEdit;
class TykDataSet;
class TykIBConn;
class TykLookupEdit;

// Where a drop-down of size `list` goes for an edit at `edit` (global
// coordinates) on a screen whose free area is `screen`: below the edit, or
// above it when it would pass the bottom; left-aligned, or right-aligned when
// it would pass the right edge; never outside the screen.
QPoint PlaceDropDown(const QRect &edit, const QSize &list, const QRect &screen);

// Base of the drop-down lists: a frameless pop-up that closes on a click
// outside and remembers the value chosen in it.
class TykCustomPopupList : public QFrame {
    Q_OBJECT
public:
    explicit TykCustomPopupList(TykCustomComboEdit *owner);

    TykCustomComboEdit *Owner() const { return FOwner; }
    QVariant KeyValue() const { return FKeyValue; }
    QString Text() const { return FText; }

protected:
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

    QVariant FKeyValue;
    QString FText;

private:
    TykCustomComboEdit *FOwner;
};

// Base of the drop-down edits: the drop-down button, the key value and the
// opening and closing of the list.
class TykCustomComboEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TykCustomComboEdit(QWidget *parent = nullptr);
    ~TykCustomComboEdit() override;

    QVariant KeyValue() const { return FKeyValue; }
    virtual void SetKeyValue(const QVariant &value);

    bool ListVisible() const { return FListVisible; }
    TykCustomPopupList *ComboList() const { return FComboList; }
    QToolButton *DropDownButton() const { return FButton; }

    // Opens the list under (or over) the edit; refused while read-only.
    void DropDown();
    // Closes the list; on accept the edit takes the list's value.
    void CloseUp(bool accept);

Q_SIGNALS:
    // The owner's way to learn of a choice: the text changed, or a choice
    // changed the key while the text stayed the same.
    void Changed();

protected:
    // Made once by the subclass; the edit owns it.
    void SetComboList(TykCustomPopupList *list);
    // Readies the list before it shows (clears the search, finds the row).
    virtual void PrepareList() {}
    // Takes a key and its text as the edit's value.
    void SetValue(const QVariant &key, const QString &text);

    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutButton();

    QVariant FKeyValue;
    bool FListVisible = false;
    TykCustomPopupList *FComboList = nullptr;
    QToolButton *FButton;
};

// The rows of a lookup list, each one's texts and pinyin key made once when
// the rows load, and the subset passing the current search. The last column
// is the hidden pinyin code "PYCode".
class TykLookupModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        int Field = -1;
        QString Title;
        int Width = 0;
    };

    explicit TykLookupModel(QObject *parent = nullptr);

    // Reads every row of ds; pyColumn is the column whose text gives the
    // pinyin code (-1: none).
    void Load(const TykDataSet *ds, const QVector<Column> &columns, int lookupField, int pyColumn);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    int PyCodeColumn() const { return int(FColumns.size()); }
    QString Filter() const { return FFilter; }
    void SetFilter(const QString &filter);
    // The visible row holding key, or -1.
    int FindKey(const QVariant &key) const;
    // The row of the whole list (filter aside) holding key, or -1.
    int FindKeyInAll(const QVariant &key) const;
    // Row of the whole list shown at a visible row, and back (-1: hidden).
    int SourceRow(int visibleRow) const;
    int VisibleRow(int sourceRow) const;
    QVariant KeyAt(int visibleRow) const;
    QString TextAt(int visibleRow, int column) const;
    QString TextInAll(int row, int column) const;
    int TotalRows() const { return int(FRows.size()); }

private:
    struct Row {
        QVariant Key;
        QStringList Texts;
        QStringList Folded; // case-folded, for the search
        TPinyinKey Py;
    };
    bool passes(const Row &row, const QString &folded) const;

    QVector<Column> FColumns;
    int FPyColumn = -1;
    std::vector<Row> FRows;
    std::vector<int> FVisible;
    QString FFilter;
};

class TykLookupList : public TykCustomPopupList {
    Q_OBJECT
public:
    explicit TykLookupList(TykLookupEdit *owner);

    QTableView *Grid() const { return FGrid; }
    QWidget *OptionPanel() const { return FOptionPanel; }
    QPushButton *AddButton() const { return FAddButton; }
    QLineEdit *InputEdit() const { return FInputEdit; }
    TykLookupModel *Model() const { return FModel; }

    // The search text now applied to the rows.
    QString Filter() const { return FModel->Filter(); }
    // Applies the search box's text at once instead of after the pause.
    void ApplyInput();
    // Empties the search box and shows every row.
    void ClearFilter();
    // Makes the row holding key the current one; false when none does.
    bool GotoKey(const QVariant &key);
    // Takes the current row as the list's value and closes the list.
    void Accept();

    // Row height, header and option panel of at most eight rows.
    void AdjustSize(int minWidth);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void forwardKey(QWidget *target, QKeyEvent *event);

    TykLookupEdit *FEdit;
    TykLookupModel *FModel;
    QTableView *FGrid;
    QWidget *FOptionPanel;
    QPushButton *FAddButton;
    QLineEdit *FInputEdit;
    QTimer *FInputTimer;
};

class TykLookupEdit : public TykCustomComboEdit {
    Q_OBJECT
public:
    explicit TykLookupEdit(QWidget *parent = nullptr);
    ~TykLookupEdit() override;

    // Sets the properties and, when conn is given, opens the query with the
    // parameter values and builds the list. Throws EDatabaseError when the
    // query fails.
    void Init(TykIBConn *conn, const QString &sql, int pyCalcFieldIndex, const QString &listWidths,
              const QString &listTitles, const QString &listFields, const QString &lookupField,
              const QVariantList &params = {});
    // The same over rows held in memory: fieldNames name the columns of rows.
    void InitList(const QStringList &fieldNames, const QList<QVariantList> &rows, int pyCalcFieldIndex,
                  const QString &listWidths, const QString &listTitles, const QString &listFields,
                  const QString &lookupField);

    TykIBConn *DBConn() const { return FDBConn; }
    QString SQL() const { return FSQL; }
    bool AddEnable() const { return FAddEnable; }
    void SetAddEnable(bool enable);
    QString ListFields() const { return FListFields; }
    void SetListFields(const QString &v) { FListFields = v; }
    QString ListTitles() const { return FListTitles; }
    void SetListTitles(const QString &v) { FListTitles = v; }
    QString ListWidths() const { return FListWidths; }
    void SetListWidths(const QString &v) { FListWidths = v; }
    QString KeyField() const { return FKeyField; }
    QString LookupField() const { return FLookupField; }
    void SetLookupField(const QString &v) { FLookupField = v; }
    bool QueryByPinYin() const { return FQueryByPinYin; }
    void SetQueryByPinYin(bool v) { FQueryByPinYin = v; }
    QString PyCalcFieldName() const { return FPyCalcFieldName; }
    TykDataSet *DataSet() const { return FDataSet.get(); }
    QString Filter() const { return LookupList()->Filter(); }
    TykLookupList *LookupList() const { return static_cast<TykLookupList *>(ComboList()); }

    // Shows the text of the row whose lookup value is value (empty when none).
    void SetKeyValue(const QVariant &value) override;

    // Builds the list again from the rows of DataSet().
    void BuildList();

Q_SIGNALS:
    // The 新增 button of the list.
    void AddClicked();

protected:
    void PrepareList() override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    friend class TykLookupList;
    void setProps(int pyCalcFieldIndex, const QString &listWidths, const QString &listTitles,
                  const QString &listFields, const QString &lookupField);

    TykIBConn *FDBConn = nullptr;
    QString FSQL;
    bool FAddEnable = true;
    QString FListFields, FListTitles, FListWidths;
    QString FKeyField, FLookupField;
    bool FQueryByPinYin = true;
    int FPyCalcFieldIndex = 0;
    QString FPyCalcFieldName;
    std::unique_ptr<TykDataSet> FDataSet;
};
