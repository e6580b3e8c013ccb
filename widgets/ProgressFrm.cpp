/*
 * Shows how far a batch has come and carries the user's wish to stop back to it. The batch calls
 * Start(), then StepIt() after each row, polls Terminated() and ends with CloseMe(). Cancelling
 * only sets a flag: the batch has to look at it and leave its loop itself. Flag and window pointer
 * are shared by the whole program, so two batches cannot run side by side.
 */
#include "widgets/ProgressFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// Turns null by itself when the window is deleted, which WA_DeleteOnClose does after a close.
QPointer<TfrmProgress> gProgress;
bool gTerminated = false;
} // namespace

TfrmProgress::TfrmProgress()
    : QWidget(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("frmProgress"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("处理中..."));
    auto *layout = new QVBoxLayout(this);
    FlblProgress = new QLabel(QStringLiteral("0 / 0"), this);
    FlblProgress->setAlignment(Qt::AlignCenter);
    QFont f = FlblProgress->font();
    f.setBold(true);
    FlblProgress->setFont(f);
    QPalette p = FlblProgress->palette();
    p.setColor(QPalette::WindowText, Qt::blue);
    FlblProgress->setPalette(p);
    FpbProgress = new QProgressBar(this);
    FpbProgress->setTextVisible(false);
    FbtnCancel = new QPushButton(QStringLiteral("取消"), this);
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    layout->addWidget(FlblProgress);
    layout->addWidget(FpbProgress);
    layout->addWidget(FbtnCancel, 0, Qt::AlignHCenter);
    connect(FbtnCancel, &QPushButton::clicked, this, [] { Terminate(); });
    setFixedSize(300, 110);
}

void TfrmProgress::updateLabel()
{
    FlblProgress->setText(QStringLiteral("%1 / %2").arg(FpbProgress->value()).arg(FpbProgress->maximum()));
}

void TfrmProgress::Start(bool AShow, int nMax)
{
    // Cleared even when no window is shown, because a batch without one polls Terminated() too and
    // must not see the last batch's cancel.
    gTerminated = false;
    if (!AShow)
        return;
    if (!gProgress)
        gProgress = new TfrmProgress();
    TfrmProgress *w = gProgress;
    w->FpbProgress->setMaximum(qMax(nMax, 0));
    w->FpbProgress->setValue(0);
    w->updateLabel();

    QWidget *owner = QApplication::activeWindow();
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (QWidget *t : tops) {
        // Windows already disabled are not recorded, so CloseMe() does not enable something that
        // other code had locked, such as a window behind a modal dialog.
        if (t == w || !t->isVisible() || !t->isEnabled())
            continue;
        if (t->windowType() == Qt::Popup || t->windowType() == Qt::ToolTip)
            continue;
        if (!owner)
            owner = t;
        t->setEnabled(false);
        w->FDisabled << t;
    }
    QRect around;
    if (owner && owner != w)
        around = owner->frameGeometry();
    else if (QScreen *s = QGuiApplication::primaryScreen())
        around = s->availableGeometry();
    if (around.isValid())
        w->move(around.center() - w->rect().center());
    w->show();
    w->raise();
    w->activateWindow();
    w->repaint();
}

void TfrmProgress::StepIt()
{
    if (TfrmProgress *w = gProgress) {
        // Held at the maximum, so extra steps leave the label at "5 / 5" and not "6 / 5".
        w->FpbProgress->setValue(qMin(w->FpbProgress->value() + 1, w->FpbProgress->maximum()));
        w->updateLabel();
    }
    // Clicks on the cancel button arrive here; events are pumped with or without a window.
    QCoreApplication::processEvents();
}

void TfrmProgress::CloseMe()
{
    TfrmProgress *w = gProgress;
    if (!w)
        return;
    // A window may have been destroyed during the batch; its pointer is then null and is skipped.
    for (const QPointer<QWidget> &t : std::as_const(w->FDisabled))
        if (t)
            t->setEnabled(true);
    w->FDisabled.clear();
    // The pointer is dropped and FClosing set before close(): closeEvent() would otherwise refuse
    // and count it as a cancel, and a Start() from the events below needs a fresh window.
    gProgress = nullptr;
    w->FClosing = true;
    w->close();
    QCoreApplication::processEvents();
}

void TfrmProgress::Terminate()
{
    gTerminated = true;
}

bool TfrmProgress::Terminated()
{
    return gTerminated;
}

TfrmProgress *TfrmProgress::Instance()
{
    return gProgress;
}

void TfrmProgress::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        Terminate();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmProgress::closeEvent(QCloseEvent *event)
{
    // Closing by the window manager counts as 取消; the batch closes it.
    if (!FClosing) {
        Terminate();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}
