#pragma once
// Saved queries: named WHERE conditions kept per screen in one A_Report row
// (RptType 21) and offered as sub-items of the screen's 查询 drop-down.

#include <QListWidget>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class TykIBConn;

// The comma form of a string list as older versions stored it: lines joined
// by ",", a line holding a blank, control character, comma or double quote
// is enclosed in double quotes with inner quotes doubled. Reading also
// splits unquoted text at blanks, so only text written this way reads back
// unchanged.
QString StringsToCommaText(const QStringList &lines);
QStringList CommaTextToStrings(const QString &text);

class TCustomQueryStrings {
public:
    static constexpr int kRptType = 21;

    // AListBox (may be null) mirrors the names; AKeyName is the RptName of
    // the row, the class name of the owning screen. Without a connection
    // the entity layer's default connection is used.
    TCustomQueryStrings(QListWidget *AListBox, const QString &AKeyName, TykIBConn *AConn = nullptr);

    // Replaces the list with the stored one; no row gives an empty list.
    // False (list empty, ErrMsg set) when the row cannot be read.
    bool Load();
    // Writes the list into the row, inserting the row when there is none.
    bool Save();
    // Appends "name=filter" and returns the name as stored: "=" becomes
    // "等于", and a name already in use gets "_1" (then "_2", …) so every
    // menu item stays distinguishable.
    QString AddItem(const QString &AName, const QString &AFilter);
    void Delete(int nIndex);
    void Clear();

    int Count() const { return FLines.size(); }
    QString Name(int nIndex) const;
    QString Filter(int nIndex) const;
    int IndexOfName(const QString &AName) const;
    const QStringList &Lines() const { return FLines; }
    QString CommaText() const { return StringsToCommaText(FLines); }
    void SetCommaText(const QString &text);

    QString KeyName() const { return FKeyName; }
    QString ErrMsg() const { return FErrMsg; }
    QListWidget *ListBox() const { return FListBox; }

private:
    void fillListBox();

    QPointer<QListWidget> FListBox;
    QString FKeyName;
    TykIBConn *FConn;
    QStringList FLines;
    QString FErrMsg;
};

// Keeps the saved queries as the trailing items of a drop-down menu.
class TQueryMenusObserver : public QObject {
    Q_OBJECT
public:
    using TQueryAction = std::function<void(QAction *)>;

    // Remembers how many items AMenu has now; those stay untouched. The
    // observer and the actions it makes for saved queries belong to AOwner.
    TQueryMenusObserver(QObject *AOwner, QMenu *AMenu, TQueryAction AOnQueryAction);
    ~TQueryMenusObserver() override;

    // Drops the items after the remembered ones and adds a separator (when
    // the menu had items of its own) and one action per saved query, whose
    // data is the query's index.
    void LoadQueryMenus();
    // The condition of saved query nIndex; empty when out of range.
    QString GetFilter(int nIndex) const;

    TCustomQueryStrings *CustomList() const { return FCustomList; }
    void SetCustomList(TCustomQueryStrings *list) { FCustomList = list; }
    QMenu *Menu() const { return FMenu; }
    int FixedCount() const { return FFixedCount; }

private:
    QPointer<QObject> FOwner;
    QPointer<QMenu> FMenu;
    TQueryAction FOnQueryAction;
    int FFixedCount;
    TCustomQueryStrings *FCustomList = nullptr;
};
