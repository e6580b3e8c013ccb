/*
 * Provides the common frame of hosted screens and modal dialogs and the key filters for their
 * input fields. A screen stacks a tool bar over a client layout and runs two hooks around its
 * first showing, one directly and one through the event loop. A dialog wires its OK and cancel
 * buttons to accept and reject and can move the button row, whose ownership then passes between
 * the outer layout and FDetachedRow. The key filters work apart from both and attach to single
 * widgets.
 */
#include "ui/LocalizeFrm.h"
#include "ui/SDiMainFrm.h"
#include "util/SysUtils.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>


// ---------------------------------------------------------------- screens

TfrmLocalizeSDI::TfrmLocalizeSDI(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FtbOperate = new QToolBar(QStringLiteral("子窗口工具栏"), this);
    FtbOperate->setObjectName(QStringLiteral("tbOperate"));
    FtbOperate->setFixedHeight(26);
    FtbOperate->setIconSize(QSize(16, 16));
    FtbOperate->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(FtbOperate);
    FClientLayout = new QVBoxLayout;
    FClientLayout->setContentsMargins(0, 0, 0, 0);
    FClientLayout->setSpacing(0);
    layout->addLayout(FClientLayout, 1);
}

TfrmLocalizeSDI::~TfrmLocalizeSDI() = default;

void TfrmLocalizeSDI::SetFormDesc(const QString &desc)
{
    // An unchanged text emits no signal, so a listener that sets the same text again does not
    // start a loop.
    if (desc == FFormDesc)
        return;
    FFormDesc = desc;
    Q_EMIT formDescChanged(desc);
}

// Climbs the parent chain, so widgets may stand between the screen and its host. The result is
// null while the screen sits in no host.
TfrmSDiMain *TfrmLocalizeSDI::Host() const
{
    for (QObject *p = parent(); p; p = p->parent())
        if (auto *host = qobject_cast<TfrmSDiMain *>(p))
            return host;
    return nullptr;
}

// The base does nothing for false; switching actions off is left to an override.
void TfrmLocalizeSDI::ActionEnable(bool enabled)
{
    if (enabled)
        UpdateActions();
}

void TfrmLocalizeSDI::Notify(int, quint32) {}

void TfrmLocalizeSDI::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FDoneAfterShow)
        return;
    // Set before the hooks run, so a show event raised from within BeforeFirstShow does not start
    // them again.
    FDoneAfterShow = true;
    BeforeFirstShow();
    QPointer<TfrmLocalizeSDI> self(this);
    // An interval of 0 runs the lambda from the event loop. With this as context, the call is
    // dropped if the screen is destroyed first.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->AfterFirstShow();
    });
}

// ---------------------------------------------------------------- dialogs

TfrmLocalizeDlg::TfrmLocalizeDlg(QWidget *owner) : QDialog(owner)
{
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(314, 208);
    auto *layout = FOuter = new QVBoxLayout(this);
    auto *buttons = FButtonRow = new QHBoxLayout;
    buttons->addStretch(1);
    FbtnOK = new QPushButton(QStringLiteral("确定"), this);
    FbtnOK->setObjectName(QStringLiteral("btnOK"));
    // Enter in a line edit presses this button, unless the field carries the e_NextControl filter,
    // which swallows the key first.
    FbtnOK->setDefault(true);
    FbtnCancel = new QPushButton(QStringLiteral("取消"), this);
    FbtnCancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(FbtnOK);
    buttons->addWidget(FbtnCancel);
    layout->addLayout(buttons);
    FClientLayout = new QVBoxLayout;
    layout->addLayout(FClientLayout, 1);
    connect(FbtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(FbtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Centred for the 314 by 208 set above; a later resize keeps the top left corner and does not
    // centre again.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

void TfrmLocalizeDlg::SetButtonRowPlace(ButtonRowPlace place)
{
    // The row must leave the outer layout first, since Qt refuses to add a layout that still has a
    // parent.
    FOuter->removeItem(FButtonRow);
    switch (place) {
    case ButtonRowPlace::Top:
        // Once inserted, the row belongs to FOuter, so FDetachedRow gives it up; otherwise both
        // would delete it.
        FOuter->insertLayout(0, FButtonRow);
        (void)FDetachedRow.release();
        break;
    case ButtonRowPlace::Bottom:
        FOuter->addLayout(FButtonRow);
        (void)FDetachedRow.release();
        break;
    case ButtonRowPlace::None:
        // The buttons stay the dialog's; only the row lets go of them.
        FButtonRow->removeWidget(FbtnOK);
        FButtonRow->removeWidget(FbtnCancel);
        FButtonRow->setParent(nullptr);
        // When None is set twice the pointer already holds this row, and reset with the same
        // pointer would delete it.
        if (FDetachedRow.get() != FButtonRow)
            FDetachedRow.reset(FButtonRow);
        break;
    }
}

// ---------------------------------------------------------------- key handlers

namespace {

// Returning true from the filter stops the key before the field sees it; false lets it through. A
// field can therefore carry both kinds, as each passes on the other's key.
class KeyFilter : public QObject {
public:
    enum Kind { NextControl, SelectAll };
    KeyFilter(Kind kind, QObject *parent) : QObject(parent), FKind(kind) {}

protected:
    bool eventFilter(QObject *obj, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        auto *w = qobject_cast<QWidget *>(obj);
        if (!w)
            return false;
        if (FKind == NextControl && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers() == Qt::NoModifier) {
            // Like Tab: the next field of the screen or dialog takes the focus.
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &tab);
            // If the field still has the focus, the Tab did not move it, so the focus is passed on
            // directly.
            if (w->hasFocus())
                w->nextInFocusChain()->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (FKind == SelectAll && key->matches(QKeySequence::SelectAll)) {
            if (auto *e = qobject_cast<QLineEdit *>(w))
                e->selectAll();
            else if (auto *t = qobject_cast<QTextEdit *>(w))
                t->selectAll();
            else if (auto *p = qobject_cast<QPlainTextEdit *>(w))
                p->selectAll();
            // Reached for other widget types too: nothing is selected there, yet the key is
            // swallowed.
            return true;
        }
        return false;
    }

private:
    Kind FKind;
};

} // namespace

void e_NextControl(QWidget *field)
{
    // The field is the filter's parent, so the filter is deleted along with it.
    field->installEventFilter(new KeyFilter(KeyFilter::NextControl, field));
}

void e_SelectAll(QWidget *field)
{
    field->installEventFilter(new KeyFilter(KeyFilter::SelectAll, field));
}
