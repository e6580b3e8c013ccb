#pragma once
// "查找重复": the groups of addresses that are the same receiver, each with
// a 合并 that folds the group into its oldest row.

#include "data/AddrMerge.h"
#include "ui/LocalizeFrm.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TfrmDupAddr : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmDupAddr(QWidget *owner = nullptr);

    // Looks through the whole address book again; false (the reason shown)
    // when it cannot be read.
    bool FindGroups();
    // Merges the group of the current row after asking; false when nothing
    // was merged (refused, cancelled, failed: the user was told why).
    bool MergeCurrent();

    int GroupCount() const { return FGroups.size(); }
    const QVector<TDupGroup> &Groups() const { return FGroups; }
    // Groups merged while the dialog was open: the caller reloads its list.
    int MergedCount() const { return FMerged; }

    QLabel *lblSummary;
    QTreeWidget *tvGroups;
    QPushButton *btnMerge;
    QLabel *lblResult;

private:
    void fillTree();
    void showSummary();
    int currentGroup() const;

    QVector<TDupGroup> FGroups;
    int FMerged = 0;
    bool FBackedUp = false;
};
