/*
 * Shows the program's messages and questions as modal QMessageBoxes and registers the two
 * functions that do so as presenters. Both get their parent from boxParent and ask to stay on top
 * when it returns null. They block until the user answers and turn the button into a bool or a
 * MsgAnswer.
 */
#include "ui/MessageBoxes.h"
#include "util/MsgBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The window the box belongs to: the active one, else any visible top-level
// window of ours. A box without a parent is kept above the others so that it
// can never hide behind a splash or the main window.
QWidget *boxParent()
{
    // An open modal dialog comes first because it blocks the other windows, and the box has to
    // appear in front of it.
    if (QWidget *w = QApplication::activeModalWidget())
        return w;
    if (QWidget *w = QApplication::activeWindow())
        return w;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget *w : tops)
        if (w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::SplashScreen) &&
            w->windowType() != Qt::ToolTip && w->windowType() != Qt::Popup)
            return w;
    return nullptr;
}

} // namespace

bool PresentMessageBox(MsgKind kind, const QString &caption, const QString &text)
{
    QWidget *parent = boxParent();
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    if (!parent)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    switch (kind) {
    case MsgKind::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MsgKind::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MsgKind::Info:
        box.setIcon(QMessageBox::Information);
        break;
    case MsgKind::Confirm:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        // Closing the box counts as No, because Qt takes a lone button of the No role as the
        // escape button.
        return box.exec() == QMessageBox::Yes;
    }
    // The other kinds have no buttons set, so Qt adds an OK. Their false carries no answer and
    // must not be read as a refusal.
    box.exec();
    return false;
}

MsgAnswer PresentSaveQuestion(const QString &caption, const QString &text)
{
    QWidget *parent = boxParent();
    QMessageBox box(parent);
    box.setWindowTitle(caption);
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    if (!parent)
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    QPushButton *save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton *discard = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    box.setEscapeButton(cancel);
    box.exec();
    // Buttons with texts of their own are told apart by pointer, since the value exec returns for
    // them is opaque. Whatever is neither of these two counts as Cancel.
    if (box.clickedButton() == save)
        return MsgAnswer::Yes;
    if (box.clickedButton() == discard)
        return MsgAnswer::No;
    return MsgAnswer::Cancel;
}

void InstallMessageBoxes()
{
    // Message boxes are widgets and need a QApplication. For a plain QCoreApplication, or none,
    // the cast gives null and both presenters stay as they were.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        SetMsgBoxPresenter(PresentMessageBox);
        SetMsgAskPresenter(PresentSaveQuestion);
    }
}
