/*
 * A strip with help, back, next and cancel buttons that turns a tab widget into a wizard. Clicks
 * go to Prev, Next and Cancel, which first let the form refuse through a callback's `allow` flag,
 * then either move with GoToPage or close the owning dialog with endOwner. GoToPage is the one
 * place where window title, tip, button states and FFinished are brought in line with the page.
 * The pages must exist before SetPageControl is called, and the window should have its title
 * before the strip is built.
 */
#include "import/ykWizard.h"

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QKeyEvent>
#include <QTabBar>
#include <QTabWidget>

namespace {
constexpr int kStripHeight = 48;
constexpr int kButtonTop = 14;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
} // namespace

// Takes the window's title once, here; GoToPage builds each later title from that copy, so a title
// set elsewhere afterwards is overwritten at the next page change.
TykWizard::TykWizard(QWidget *owner)
    : QWidget(owner), FOwner(owner ? owner->window() : nullptr),
      FOwnerCaption(FOwner ? FOwner->windowTitle() : QString()),
      FCaptionOfNext(QStringLiteral("下一步(&N) >")), FCaptionOfFinish(QStringLiteral("完成"))
{
    setFixedHeight(kStripHeight);
    FLine = new QFrame(this);
    FLine->setFrameShape(QFrame::HLine);
    FLine->setFrameShadow(QFrame::Sunken);
    FbtnHelp = new QPushButton(QStringLiteral("帮助(&H)"), this);
    FbtnBack = new QPushButton(QStringLiteral("< 上一步(&B)"), this);
    FbtnNext = new QPushButton(FCaptionOfNext, this);
    FbtnCancel = new QPushButton(QStringLiteral("取消"), this);
    FbtnHelp->setObjectName(QStringLiteral("btnHelp"));
    FbtnBack->setObjectName(QStringLiteral("btnBack"));
    FbtnNext->setObjectName(QStringLiteral("btnNext"));
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    // In a dialog an auto-default button takes over Enter while it has the focus. Turned off, so
    // Enter stays with the next button set as default below.
    for (QPushButton *b : {FbtnHelp, FbtnBack, FbtnNext, FbtnCancel}) {
        b->setAutoDefault(false);
        b->resize(kButtonWidth, kButtonHeight);
    }
    FbtnNext->setDefault(true);
    FbtnBack->setEnabled(false);
    setTabOrder(FbtnNext, FbtnCancel);
    setTabOrder(FbtnCancel, FbtnBack);
    setTabOrder(FbtnBack, FbtnHelp);
    // Esc is cancel, with the form's say, not a bare close of the dialog.
    if (FOwner)
        FOwner->installEventFilter(this);

    connect(FbtnHelp, &QPushButton::clicked, this, [this] {
        if (OnHelpClick)
            OnHelpClick();
    });
    connect(FbtnBack, &QPushButton::clicked, this, &TykWizard::Prev);
    connect(FbtnNext, &QPushButton::clicked, this, &TykWizard::Next);
    connect(FbtnCancel, &QPushButton::clicked, this, &TykWizard::Cancel);
    placeButtons();
}

// Page visibility is sized to the tabs present now; PageVisible answers false for tabs added
// later. Shows page 0 at once, so OnPageChange runs if it is already set.
void TykWizard::SetPageControl(QTabWidget *pages)
{
    FPageControl = pages;
    if (!pages)
        return;
    // Without the tabs the user cannot jump past the checks in Next and Prev.
    pages->tabBar()->hide();
    pages->setDocumentMode(true);
    FPageVisible = QVector<bool>(pages->count(), true);
    GoToPage(0);
}

QString TykWizard::CaptionOfHelp() const { return FbtnHelp->text(); }
void TykWizard::SetCaptionOfHelp(const QString &v) { FbtnHelp->setText(v); }
QString TykWizard::CaptionOfBack() const { return FbtnBack->text(); }
void TykWizard::SetCaptionOfBack(const QString &v) { FbtnBack->setText(v); }
QString TykWizard::CaptionOfCancel() const { return FbtnCancel->text(); }
void TykWizard::SetCaptionOfCancel(const QString &v) { FbtnCancel->setText(v); }

// One button serves both captions, so the text is stored and shown only if the current page is not
// the last.
void TykWizard::SetCaptionOfNext(const QString &v)
{
    FCaptionOfNext = v;
    if (!FFinished)
        FbtnNext->setText(v);
}

void TykWizard::SetCaptionOfFinish(const QString &v)
{
    FCaptionOfFinish = v;
    if (FFinished)
        FbtnNext->setText(v);
}

void TykWizard::SetHelpVisible(bool v)
{
    FHelpVisible = v;
    FbtnHelp->setVisible(v);
}

void TykWizard::SetTipPanel(QLabel *panel)
{
    FTipPanel = panel;
    // Tips and panel may be set in either order; a page without a tip clears the panel.
    if (FTipPanel && FPageControl)
        FTipPanel->setText(FTips.value(ActivePage()));
}

void TykWizard::SetTips(const QStringList &tips)
{
    FTips = tips;
    if (FTipPanel && FPageControl)
        FTipPanel->setText(FTips.value(ActivePage()));
}

bool TykWizard::PageVisible(int index) const
{
    return FPageVisible.value(index, false);
}

// Only steers where Next and Prev stop. Hiding the current page does not leave it, and GoToPage
// still opens a hidden page.
void TykWizard::SetPageVisible(int index, bool visible)
{
    if (index >= 0 && index < FPageVisible.size())
        FPageVisible[index] = visible;
}

int TykWizard::ActivePage() const
{
    return FPageControl ? FPageControl->currentIndex() : -1;
}

void TykWizard::GoToPage(int index)
{
    if (!FPageControl || index < 0 || index >= FPageControl->count())
        return;
    FPageControl->setCurrentIndex(index);
    if (FOwner)
        FOwner->setWindowTitle(FOwnerCaption + QStringLiteral(" - ") + FPageControl->tabText(index));
    if (FTipPanel)
        FTipPanel->setText(FTips.value(index));
    FbtnBack->setEnabled(index > 0);
    // Goes by index alone: of four pages, page 3 is the one that finishes.
    FFinished = index == FPageControl->count() - 1;
    FbtnNext->setText(FFinished ? FCaptionOfFinish : FCaptionOfNext);
    // Lets the new page appear before OnPageChange starts what may be long work. Waiting clicks
    // can be handled here too, so FFinished and the buttons are set beforehand.
    QCoreApplication::processEvents();
    if (OnPageChange)
        OnPageChange();
}

void TykWizard::Next()
{
    if (!FPageControl)
        return;
    if (FFinished) {
        bool allow = true;
        if (OnFinishQuery)
            OnFinishQuery(allow);
        if (!allow)
            return;
        // The dialog is ended before OnFinishClick runs; checks that may keep it open belong in
        // OnFinishQuery.
        endOwner(MR_Finish);
        if (OnFinishClick)
            OnFinishClick();
        return;
    }
    // The target is chosen after the callback, which can therefore still hide or show pages. With
    // page 1 hidden, Next goes from 0 to 2; with no visible page ahead it stays.
    bool allow = true;
    if (OnNextClick)
        OnNextClick(allow);
    if (!allow)
        return;
    for (int i = ActivePage() + 1; i < FPageControl->count(); ++i) {
        if (PageVisible(i)) {
            GoToPage(i);
            return;
        }
    }
}

void TykWizard::Prev()
{
    if (!FPageControl)
        return;
    bool allow = true;
    if (OnBackClick)
        OnBackClick(allow);
    if (!allow)
        return;
    for (int i = ActivePage() - 1; i >= 0; --i) {
        if (PageVisible(i)) {
            GoToPage(i);
            return;
        }
    }
}

// Needs no pages. As when finishing, the query comes first, and the click callback runs once the
// dialog is ended.
void TykWizard::Cancel()
{
    bool allow = true;
    if (OnCancelQuery)
        OnCancelQuery(allow);
    if (!allow)
        return;
    endOwner(MR_Cancel);
    if (OnCancelClick)
        OnCancelClick();
}

void TykWizard::endOwner(int modalResult)
{
    // An owner that is no dialog stays open; the callbacks still run.
    auto *dlg = qobject_cast<QDialog *>(FOwner);
    if (!dlg)
        return;
    // 1 and 2 are a dialog's OK and cancel; other values end it as they are.
    if (modalResult == 1)
        dlg->done(QDialog::Accepted);
    else if (modalResult == 2)
        dlg->done(QDialog::Rejected);
    else
        dlg->done(modalResult);
}

bool TykWizard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FOwner && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        if (FbtnCancel->isEnabled())
            FbtnCancel->click();
        // Swallowed even while cancel is disabled, else QDialog would close itself on Esc without
        // asking.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TykWizard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeButtons();
}

// Offsets count from the right edge, so this runs again at each resize. Cancel ends 10 pixels from
// the edge (85 - 75), next 10 before cancel, and back 2 before next.
void TykWizard::placeButtons()
{
    const int w = width();
    FLine->setGeometry(0, 0, w, 2);
    FbtnHelp->move(10, kButtonTop);
    FbtnBack->move(w - 247, kButtonTop);
    FbtnNext->move(w - 170, kButtonTop);
    FbtnCancel->move(w - 85, kButtonTop);
}
