#pragma once
// Bases of the program's windows: hosted screens (TfrmLocalizeSDI), modal
// dialogs (TfrmLocalizeDlg), and the shared key handlers of input fields.

#include "util/SysUtils.h"

#include <QDialog>
#include <QPointer>
#include <QToolBar>
#include <QVariant>
#include <QWidget>

#include <memory>


class QPushButton;
class QHBoxLayout;
class QVBoxLayout;
class TfrmSDiMain;

class TfrmLocalizeSDI : public QWidget {
    Q_OBJECT
public:
    explicit TfrmLocalizeSDI(QWidget *parent = nullptr);
    ~TfrmLocalizeSDI() override;

    QString FormDesc() const { return FFormDesc; }
    void SetFormDesc(const QString &desc);
    bool CanClose() const { return FCanClose; }
    void SetCanClose(bool v) { FCanClose = v; }
    // Asked by the host before it closes this screen or the program. The
    // screen finishes what it holds (posts a row being edited, say) and
    // answers true, or refuses and answers false after telling the user
    // why; a refusal keeps the screen, and the program, open. The base
    // answers CanClose.
    virtual bool QueryClose() { return FCanClose; }

    // The screen tool bar "子窗口工具栏".
    QToolBar *tbOperate() const { return FtbOperate; }
    // The area below the tool bar for the screen's own widgets.
    QVBoxLayout *ClientLayout() const { return FClientLayout; }
    // The host that shows this screen (to open other screens).
    TfrmSDiMain *Host() const;

    // While a screen is hidden its actions are off, so their shortcuts never
    // fire and their states are not re-evaluated; on return UpdateActions
    // brings them up to date.
    virtual void ActionEnable(bool enabled);
    // Re-evaluates the enabled state of the screen's actions.
    virtual void UpdateActions() {}
    // A notification of the main window, broadcast to every open screen.
    virtual void Notify(int code, quint32 value);

Q_SIGNALS:
    void formDescChanged(const QString &desc);

protected:
    // Once, just before the first showing.
    virtual void BeforeFirstShow() {}
    // Once, after the first showing, when earlier events are processed.
    virtual void AfterFirstShow() {}
    void showEvent(QShowEvent *event) override;

private:
    bool FDoneAfterShow = false;
    QString FFormDesc;
    bool FCanClose = true;
    bool FUpdating = false;
    QToolBar *FtbOperate;
    QVBoxLayout *FClientLayout;
};

class TfrmLocalizeDlg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLocalizeDlg(QWidget *owner = nullptr);

    QPushButton *btnOK() const { return FbtnOK; }
    QPushButton *btnCancel() const { return FbtnCancel; }
    // The area below the buttons for the dialog's own widgets.
    QVBoxLayout *ClientLayout() const { return FClientLayout; }

    // Where the row of 确定/取消 stands: above the client area (as made),
    // below it, or nowhere, when the dialog puts the two buttons into rows
    // of its own.
    enum class ButtonRowPlace { Top, Bottom, None };
    void SetButtonRowPlace(ButtonRowPlace place);
    // The row itself, to add buttons beside 确定/取消.
    QHBoxLayout *ButtonRow() const { return FButtonRow; }

    // Shows a dialog of class T modally; true on OK.
    template <class T>
    static bool Enter(QWidget *owner, const QVariant &param = QVariant())
    {
        TBusyCursor busy;
        T dlg(owner);
        static_cast<TfrmLocalizeDlg &>(dlg).FParam = param;
        static_cast<TfrmLocalizeDlg &>(dlg).ParamChanged();
        busy.Release();
        return dlg.exec() == QDialog::Accepted;
    }

protected:
    // Called after FParam is set by Enter.
    virtual void ParamChanged() {}
    QVariant FParam;

private:
    QPushButton *FbtnOK;
    QPushButton *FbtnCancel;
    QVBoxLayout *FClientLayout;
    QVBoxLayout *FOuter;
    QHBoxLayout *FButtonRow;
    // The row while it is in no layout (ButtonRowPlace::None): no widget or
    // layout owns it then.
    std::unique_ptr<QHBoxLayout> FDetachedRow;
};

// Enter in the field moves on to the next field (the key is swallowed).
void e_NextControl(QWidget *field);
// Ctrl+A in an edit field selects its whole text (the key is swallowed).
void e_SelectAll(QWidget *field);
