#pragma once
// The query dialog "查询": turns the user's choice of field, operator and
// value into a WHERE condition for the owner's address list. Simple mode
// takes one field and one value; advanced mode collects conditions joined by
// AND and OR, which can also be kept as saved queries.
//
// Values the user types reach the condition only as quoted literals made by
// QuotedStr or as numbers and dates formatted here; field names come only
// from the column list the owner hands to Init.

#include "ui/LocalizeFrm.h"

#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QString>
#include <QStringList>

#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class TAppParam;
class TCustomQueryStrings;
class TQueryMenusObserver;
class TykComboBoxTag;
class TykEntityFB;

// One column of the owner's grid as the dialog offers it.
struct TQueryColumn {
    QString Caption;
    QString FieldName;
};

// The four editors of one value position; exactly one is shown, chosen by
// the field: the typed list, text, number or date.
class TQueryValueEdit : public QStackedWidget {
    Q_OBJECT
public:
    explicit TQueryValueEdit(QWidget *parent = nullptr);

    // kind: the field's type letter ("1" … "5"); typedPairs: its value
    // list when the field is typed, else empty.
    void ShowFor(const QString &kind, const QString &typedPairs);
    QWidget *Editor() const { return currentWidget(); }

    TykComboBoxTag *cbxTyped;
    QLineEdit *edtText;
    QLineEdit *edtNumber;
    QDateEdit *edtDate;
};

class TfrmQuery : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmQuery(QWidget *owner = nullptr);
    ~TfrmQuery() override;

    // columns: the grid's columns in their order, hidden ones included;
    // gridGlobalName names the recent-field setting; with an observer the
    // saved queries are loaded (keyed by the owner's class name) and its
    // menu is built.
    void Init(TykEntityFB *AEntity, const QList<TQueryColumn> &columns, const QString &gridGlobalName,
              TQueryMenusObserver *AMenusObserver);
    // Offers the grid's columns anew (after the user moved them), keeping
    // the chosen fields.
    void SetColumns(const QList<TQueryColumn> &columns);
    void SetDefaultField(const QString &AFieldName);
    // ACommaText: "number=caption" pairs separated by commas.
    void SetTypedField(const QString &AFieldName, const QString &ACommaText);
    void AddField(const QString &AFieldName, const QString &ADesc);
    void DelField(const QString &AFieldName);
    // Modal; true with the condition in AFilter when the user ran the query.
    bool ShowQuery(QString &AFilter);

    // The recent-field setting lives here; AppParam() unless set.
    void SetAppParam(TAppParam *param) { FAppParam = param; }

    bool IsComplex() const { return FIsComplex; }
    void SetComplex(bool value);
    QString RetFilter() const { return FRetFilter; }
    const QStringList &FilterList() const { return FFilterList; }
    // The condition of the query last run, as the seller reads it: "收件人
    // 包含 张", or the list's conditions joined ("… 并且 …").
    QString ConditionText() const { return FRetText; }
    TCustomQueryStrings *CustomList() const { return FCustomList.get(); }
    bool CanCustom() const { return FCanCustom; }

    // Single quotes doubled, the whole enclosed in single quotes.
    static QString QuotedStr(const QString &text);
    // The AND lines first, then all OR lines as one bracketed group.
    static QString ComposeFilter(const QStringList &filterList);

    // Widgets, for the owner's fine-tuning and for tests.
    TykComboBoxTag *cbxFields;
    TQueryValueEdit *edtValue;
    QPushButton *btnMode;
    QPushButton *btnQuery;
    QPushButton *btnClose;
    QWidget *pnlAdvanced;
    QTreeWidget *lvQuery;
    QListWidget *lbxFields;
    QRadioButton *rbAnd;
    QRadioButton *rbOr;
    QComboBox *cbxOp1;
    QComboBox *cbxOp2;
    TQueryValueEdit *edtValue1;
    TQueryValueEdit *edtValue2;
    QPushButton *btnAdd;
    QPushButton *btnDel;
    QPushButton *btnClear;
    QWidget *pnlCustom;
    QListWidget *lbxCustom;
    QPushButton *btnSaveCustom;
    QPushButton *btnDelCustom;

    static const QString kContains;
    static const QString kIgnore;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void doQuery();
    void doAdd();
    void doDelete();
    void doClear();
    void doSaveCustom();
    void doDeleteCustom();
    void afterClose();
    void applyMode();
    void placeDialog();
    void simpleFieldChanged();
    void advancedFieldChanged();
    bool buildSimple(QString &filter);
    QString fieldKind(const QString &fieldName) const;
    QString typedPairs(const QString &fieldName) const;
    QString fieldAt(int index) const;
    QString recentKey() const;
    TAppParam *appParam() const;

    TykEntityFB *FEntity = nullptr;
    QString FGridName;
    bool FIsComplex = false;
    QString FRetFilter;
    QString FRetText;
    QStringList FTypedFields;
    QStringList FFilterList;
    bool FCanCustom = false;
    bool FCustomReadOnly = false;
    std::unique_ptr<TCustomQueryStrings> FCustomList;
    bool FCustomModified = false;
    QPointer<TQueryMenusObserver> FMenusObserver;
    TAppParam *FAppParam = nullptr;
    QLabel *lblNote = nullptr;
};
