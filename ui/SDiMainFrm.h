#pragma once
// The host window: working screens are docked into its client area, one tab
// per open screen on a bar at the bottom, a header line above naming the
// current screen.

#include "ui/LocalizeFrm.h"

#include <QAction>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

#include <functional>

class TfrmSDiMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmSDiMain(QWidget *parent = nullptr);
    ~TfrmSDiMain() override;

    // Shows the screen of class T (or derived from it), creating it when
    // none is open; a newly created screen is also stored in *form.
    template <class T>
    T *ShowSDIForm(T **form = nullptr)
    {
        TfrmLocalizeSDI *s = ShowSDIForm(T::staticMetaObject, [](QWidget *parent) { return new T(parent); });
        T *t = static_cast<T *>(s);
        if (form && FLastCreated == s)
            *form = t;
        return t;
    }
    TfrmLocalizeSDI *ShowSDIForm(const QMetaObject &cls, const std::function<TfrmLocalizeSDI *(QWidget *)> &create);
    int IndexOfScreenClass(const QMetaObject &cls) const;

    // The close and switch commands (Ctrl+W, Ctrl+Tab).
    void CloseWindow();
    // Asks every open screen whether it may close, the shown one first;
    // false at the first refusal, which leaves the refusing screen shown.
    bool QueryCloseScreens();
    void SwitchForm();

    const QList<TfrmLocalizeSDI *> &FormList() const { return FFormList; }
    int CurrForm() const { return FCurrForm; }
    int OldForm() const { return FOldForm; }
    TfrmLocalizeSDI *CurrentScreen() const { return FCurrForm >= 0 ? FFormList.value(FCurrForm) : nullptr; }

    QToolBar *atbPrinter;
    QWidget *pnlHeader;
    QLabel *lbTitle;
    QLabel *lbDesc;
    QToolButton *btnClose;
    QWidget *pnlSDI;
    QWidget *pnlTask;
    QTabBar *tabTaskBar;
    QWidget *pnlNotify;
    QAction *actCloseWindow;
    QAction *actSwitchForm;

protected:
    void SwitchToCurrent();
    void ActivateScreen(TfrmLocalizeSDI *screen, bool enabled);
    void SetHeader(TfrmLocalizeSDI *screen);
    // Passes a notification unchanged to every open screen.
    void BroadcastNotify(int code, quint32 value);
    // Keeps actCloseWindow enabled exactly while a screen is shown.
    virtual void UpdateHostActions();
    void closeEvent(QCloseEvent *event) override;

    QList<TfrmLocalizeSDI *> FFormList;
    int FCurrForm = -1;
    int FOldForm = -1;
    bool FTaskUpdating = false;

private:
    void onTabChanged(int index);
    void CloseScreen(TfrmLocalizeSDI *screen);
    TfrmLocalizeSDI *FLastCreated = nullptr;
};
