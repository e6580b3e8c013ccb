#pragma once
// The column dialog "自定义数据列": every change reaches the grid at once;
// 关闭 writes the user layout, 取消 leaves the file alone, 重置 goes back to
// the layout the screen was designed with.

#include "ui/LocalizeFrm.h"

class QCheckBox;
class QListWidget;
class QPushButton;
class TykDBGrid;

class TfrmGridCustom : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    explicit TfrmGridCustom(TykDBGrid *grid, QWidget *owner = nullptr);

    QListWidget *lstCurrent() const { return FlstCurrent; }
    QListWidget *lstAvailable() const { return FlstAvailable; }
    QPushButton *btnAdd() const { return FbtnAdd; }
    QPushButton *btnRemove() const { return FbtnRemove; }
    QPushButton *btnUp() const { return FbtnUp; }
    QPushButton *btnDown() const { return FbtnDown; }
    QPushButton *btnReset() const { return FbtnReset; }
    QCheckBox *chkAlternate() const { return FchkAlternate; }
    QCheckBox *chkAutoWidth() const { return FchkAutoWidth; }

    void accept() override;

private:
    void fillLists(const QStringList &selectFields = QStringList());
    void addSelected();
    void removeSelected();
    void moveCurrent(int delta);
    void reset();

    TykDBGrid *FGrid;
    QListWidget *FlstCurrent;
    QListWidget *FlstAvailable;
    QPushButton *FbtnAdd;
    QPushButton *FbtnRemove;
    QPushButton *FbtnUp;
    QPushButton *FbtnDown;
    QPushButton *FbtnReset;
    QCheckBox *FchkAlternate;
    QCheckBox *FchkAutoWidth;
};
