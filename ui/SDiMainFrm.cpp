#include "ui/SDiMainFrm.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QStyle>
#include <QVBoxLayout>

TfrmSDiMain::TfrmSDiMain(QWidget *parent) : QMainWindow(parent)
{
    resize(792, 566);

    atbPrinter = new QToolBar(this);
    atbPrinter->setObjectName(QStringLiteral("atbPrinter"));
    atbPrinter->setMovable(false);
    atbPrinter->setFloatable(false);
    atbPrinter->setMinimumHeight(36);
    atbPrinter->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, atbPrinter);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnlHeader = new QWidget(central);
    pnlHeader->setObjectName(QStringLiteral("pnlHeader"));
    pnlHeader->setFixedHeight(22);
    pnlHeader->setAutoFillBackground(true);
    auto *header = new QHBoxLayout(pnlHeader);
    header->setContentsMargins(6, 0, 3, 0);
    header->setSpacing(12);
    lbTitle = new QLabel(QStringLiteral("欢迎您！"), pnlHeader);
    lbTitle->setObjectName(QStringLiteral("lbTitle"));
    QFont bold = lbTitle->font();
    bold.setBold(true);
    lbTitle->setFont(bold);
    lbDesc = new QLabel(pnlHeader);
    lbDesc->setObjectName(QStringLiteral("lbDesc"));
    btnClose = new QToolButton(pnlHeader);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setAutoRaise(true);
    btnClose->setFixedSize(16, 16);
    btnClose->setIconSize(QSize(10, 10));
    header->addWidget(lbTitle);
    header->addWidget(lbDesc, 1);
    header->addWidget(btnClose);
    layout->addWidget(pnlHeader);

    pnlSDI = new QWidget(central);
    pnlSDI->setObjectName(QStringLiteral("pnlSDI"));
    auto *sdi = new QVBoxLayout(pnlSDI);
    sdi->setContentsMargins(0, 0, 0, 0);
    sdi->setSpacing(0);
    layout->addWidget(pnlSDI, 1);

    pnlTask = new QWidget(central);
    pnlTask->setObjectName(QStringLiteral("pnlTask"));
    pnlTask->setFixedHeight(26);
    auto *task = new QHBoxLayout(pnlTask);
    task->setContentsMargins(2, 0, 4, 0);
    tabTaskBar = new QTabBar(pnlTask);
    tabTaskBar->setObjectName(QStringLiteral("tabTaskBar"));
    tabTaskBar->setShape(QTabBar::RoundedSouth);
    tabTaskBar->setDrawBase(false);
    tabTaskBar->setExpanding(false);
    tabTaskBar->setUsesScrollButtons(true);
    // Button-style tabs.
    tabTaskBar->setStyleSheet(QStringLiteral(
        "QTabBar::tab { border: 1px solid #9bb3d1; border-radius: 3px; padding: 2px 12px; margin: 2px 2px;"
        " background: #eef3fa; }"
        "QTabBar::tab:selected { background: #ffffff; border-color: #3e6aaa; font-weight: bold; }"
        "QTabBar::tab:hover:!selected { background: #dbe7f6; }"));
    task->addWidget(tabTaskBar, 0, Qt::AlignLeft | Qt::AlignVCenter);
    task->addStretch(1);
    pnlNotify = new QWidget(pnlTask);
    pnlNotify->setObjectName(QStringLiteral("pnlNotify"));
    auto *notify = new QHBoxLayout(pnlNotify);
    notify->setContentsMargins(0, 0, 0, 0);
    task->addWidget(pnlNotify, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(pnlTask);

    setCentralWidget(central);

    actCloseWindow = new QAction(this);
    actCloseWindow->setObjectName(QStringLiteral("actCloseWindow"));
    actCloseWindow->setToolTip(QStringLiteral("关闭窗口"));
    actCloseWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    actCloseWindow->setShortcutContext(Qt::WindowShortcut);
    actCloseWindow->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    // A shortcut fires only for an action that has been added to a widget; being a child of the
    // window is not enough.
    addAction(actCloseWindow);
    btnClose->setDefaultAction(actCloseWindow);
    connect(actCloseWindow, &QAction::triggered, this, &TfrmSDiMain::CloseWindow);

    actSwitchForm = new QAction(QStringLiteral("切换窗口"), this);
    actSwitchForm->setObjectName(QStringLiteral("actSwitchForm"));
    actSwitchForm->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab));
    actSwitchForm->setShortcutContext(Qt::WindowShortcut);
    addAction(actSwitchForm);
    connect(actSwitchForm, &QAction::triggered, this, &TfrmSDiMain::SwitchForm);

    connect(tabTaskBar, &QTabBar::currentChanged, this, &TfrmSDiMain::onTabChanged);
    // A virtual call in the constructor reaches this class's version, not an override in a derived
    // window.
    UpdateHostActions();
}

TfrmSDiMain::~TfrmSDiMain()
{
    // The list owns the screens; they go before the window's other parts.
    FTaskUpdating = true;
    // The list is emptied before the screens die, so CurrentScreen() returns null if they still
    // signal, and the header labels are left alone.
    const QList<TfrmLocalizeSDI *> screens = FFormList;
    FFormList.clear();
    qDeleteAll(screens);
}

// Takes the first screen whose class is cls or derives from it, so an open derived screen counts
// as a hit for its base; -1 when there is none.
int TfrmSDiMain::IndexOfScreenClass(const QMetaObject &cls) const
{
    for (int i = 0; i < FFormList.size(); ++i)
        if (FFormList[i]->metaObject()->inherits(&cls))
            return i;
    return -1;
}

TfrmLocalizeSDI *TfrmSDiMain::ShowSDIForm(const QMetaObject &cls,
                                         const std::function<TfrmLocalizeSDI *(QWidget *)> &create)
{
    // Stays null when an open screen is reused, which tells the template overload not to touch the
    // caller's pointer.
    FLastCreated = nullptr;
    FOldForm = FCurrForm;
    const int found = IndexOfScreenClass(cls);
    if (found < 0) {
        TBusyCursor busy;
        TfrmLocalizeSDI *screen = create(pnlSDI);
        screen->hide();
        pnlSDI->layout()->addWidget(screen);
        // Only the shown screen may write to the header; a description changed in the background
        // is picked up by SetHeader at the next switch.
        connect(screen, &TfrmLocalizeSDI::formDescChanged, this, [this, screen](const QString &desc) {
            if (CurrentScreen() == screen)
                lbDesc->setText(desc);
        });
        // The screen goes right behind the current one in the list, but its tab goes to the end of
        // the bar. With A, B, C open and A shown (index 0), D lands at list index 1 and tab 3.
        // FOldForm stays right, since nothing at or before it moves.
        FCurrForm = FCurrForm + 1;
        FFormList.insert(FCurrForm, screen);
        FTaskUpdating = true;
        const int tab = tabTaskBar->addTab(screen->windowTitle());
        tabTaskBar->setTabData(tab, QVariant::fromValue(static_cast<QObject *>(screen)));
        tabTaskBar->setCurrentIndex(tabTaskBar->count() - 1);
        FTaskUpdating = false;
        FLastCreated = screen;
    } else {
        FCurrForm = found;
    }
    SwitchToCurrent();
    UpdateHostActions();
    return FFormList.value(FCurrForm);
}

void TfrmSDiMain::SwitchToCurrent()
{
    // Equal indexes mean the screen is already up, so callers must store the old index before they
    // set the new one.
    if (FCurrForm == -1 || FCurrForm == FOldForm)
        return;
    TBusyCursor busy;
    setUpdatesEnabled(false);
    if (FOldForm >= 0 && FOldForm < FFormList.size())
        ActivateScreen(FFormList[FOldForm], false);
    TfrmLocalizeSDI *current = FFormList[FCurrForm];
    SetHeader(current);
    ActivateScreen(current, true);
    // After a tab click the bar is already right; after a command it may still mark the old tab.
    // The search goes by pointer, and the guard keeps setCurrentIndex from coming back through
    // onTabChanged.
    const QVariant tabObj = tabTaskBar->tabData(tabTaskBar->currentIndex());
    if (tabObj.value<QObject *>() != current) {
        FTaskUpdating = true;
        for (int i = 0; i < tabTaskBar->count(); ++i)
            if (tabTaskBar->tabData(i).value<QObject *>() == current)
                tabTaskBar->setCurrentIndex(i);
        FTaskUpdating = false;
    }
    setUpdatesEnabled(true);
    busy.Release();
    UpdateHostActions();
}

void TfrmSDiMain::ActivateScreen(TfrmLocalizeSDI *screen, bool enabled)
{
    // Only the enabled state: a screen's own choice of what is visible (the
    // platform items, say) must survive switching screens.
    for (QAction *a : screen->findChildren<QAction *>())
        a->setEnabled(enabled);
    screen->setEnabled(enabled);
    // Runs after the loop, so what the screen sets for single actions here is not overwritten by
    // the blanket state.
    screen->ActionEnable(enabled);
    if (enabled) {
        screen->show();
        screen->setFocus();
    } else {
        screen->hide();
    }
}

void TfrmSDiMain::SetHeader(TfrmLocalizeSDI *screen)
{
    lbTitle->setText(screen->windowTitle());
    lbDesc->setText(screen->FormDesc());
    setWindowTitle(AppTitle() + QStringLiteral(" - ") + screen->windowTitle());
}

void TfrmSDiMain::onTabChanged(int index)
{
    // The bar reports -1 when its last tab goes, and it also signals while the code adds, selects
    // or removes tabs; neither is a choice by the user.
    if (FTaskUpdating || index < 0)
        return;
    auto *screen = qobject_cast<TfrmLocalizeSDI *>(tabTaskBar->tabData(index).value<QObject *>());
    if (!screen)
        return;
    FOldForm = FCurrForm;
    FCurrForm = IndexOfScreenClass(*screen->metaObject());
    SwitchToCurrent();
}

void TfrmSDiMain::SwitchForm()
{
    if (FFormList.size() < 2)
        return;
    std::swap(FOldForm, FCurrForm);
    SwitchToCurrent();
    UpdateHostActions();
}

void TfrmSDiMain::CloseWindow()
{
    if (FFormList.isEmpty() || FCurrForm < 0 || FCurrForm >= FFormList.size())
        return;
    TfrmLocalizeSDI *closing = FFormList[FCurrForm];
    if (!closing->QueryClose())
        return;
    const int closingIndex = FCurrForm;
    int next = -1;
    if (FFormList.size() > 1) {
        if (FOldForm >= 0 && FOldForm < FFormList.size() && FOldForm != closingIndex)
            next = FOldForm;
        else
            next = closingIndex == FFormList.size() - 1 ? FFormList.size() - 2 : FFormList.size() - 1;
    }
    FOldForm = -1;
    if (next >= 0) {
        FCurrForm = next;
        SwitchToCurrent();
    } else {
        FCurrForm = -1;
    }
    CloseScreen(closing);
    if (FCurrForm < 0) {
        lbTitle->setText(QStringLiteral("欢迎您！"));
        lbDesc->clear();
        setWindowTitle(AppTitle());
    }
    UpdateHostActions();
}

void TfrmSDiMain::CloseScreen(TfrmLocalizeSDI *screen)
{
    const int index = FFormList.indexOf(screen);
    screen->close();
    FTaskUpdating = true;
    for (int i = 0; i < tabTaskBar->count(); ++i) {
        if (tabTaskBar->tabData(i).value<QObject *>() == screen) {
            tabTaskBar->removeTab(i);
            break;
        }
    }
    FTaskUpdating = false;
    // Later screens move down one place: with A, B, C open, closing B while C is shown turns
    // FCurrForm from 2 into 1.
    FFormList.removeAt(index);
    // The current index must still name the shown screen.
    if (index < FCurrForm)
        --FCurrForm;
    delete screen;
}

void TfrmSDiMain::BroadcastNotify(int code, quint32 value)
{
    // Iterates over a copy, so a screen opened by a handler does not disturb the loop; it is not
    // notified in this round.
    const QList<TfrmLocalizeSDI *> screens = FFormList;
    for (TfrmLocalizeSDI *s : screens)
        s->Notify(code, value);
}

void TfrmSDiMain::UpdateHostActions()
{
    actCloseWindow->setEnabled(FCurrForm >= 0);
}

bool TfrmSDiMain::QueryCloseScreens()
{
    // Rearranges a copy, because FCurrForm and FOldForm depend on the order of FFormList. Nothing
    // is closed here, so screens that agreed before a later refusal stay open.
    QList<TfrmLocalizeSDI *> order = FFormList;
    if (TfrmLocalizeSDI *shown = CurrentScreen())
        order.move(order.indexOf(shown), 0);
    for (TfrmLocalizeSDI *s : std::as_const(order)) {
        if (s->QueryClose())
            continue;
        // The user sees what holds the program open.
        if (s != CurrentScreen()) {
            FOldForm = FCurrForm;
            FCurrForm = FFormList.indexOf(s);
            SwitchToCurrent();
        }
        return false;
    }
    return true;
}

void TfrmSDiMain::closeEvent(QCloseEvent *event)
{
    if (!QueryCloseScreens()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
