/*
 * Asks for one line of text, through an installed handler if there is one and otherwise through a
 * dialog built on the spot. Both ways share the same contract: the bool result tells whether the
 * text was accepted.
 */
#include "ui/InputQuery.h"

#include "ui/LocalizeFrm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

InputQueryHandler &handlerSlot()
{
    static InputQueryHandler handler;
    return handler;
}

} // namespace

InputQueryHandler SetInputQueryHandler(InputQueryHandler handler)
{
    // A moved-from std::function is in an unspecified state, so the slot must be assigned again
    // right away.
    InputQueryHandler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

bool InputQuery(QWidget *owner, const QString &caption, const QString &prompt, QString &value)
{
    // The handler works on the caller's value directly, and its result is passed on unchanged.
    if (handlerSlot())
        return handlerSlot()(caption, prompt, value);

    TfrmLocalizeDlg dlg(owner);
    dlg.setObjectName(QStringLiteral("frmInputQuery"));
    dlg.setWindowTitle(caption);
    dlg.SetButtonRowPlace(TfrmLocalizeDlg::ButtonRowPlace::Bottom);
    auto *label = new QLabel(prompt + QLatin1Char(':'), &dlg);
    label->setObjectName(QStringLiteral("lbPrompt"));
    auto *edit = new QLineEdit(value, &dlg);
    edit->setObjectName(QStringLiteral("edtValue"));
    label->setBuddy(edit);
    e_SelectAll(edit);
    edit->selectAll();
    dlg.ClientLayout()->addWidget(label);
    dlg.ClientLayout()->addWidget(edit);
    dlg.ClientLayout()->addStretch(1);
    // A name is a line of text: the base's default size leaves an empty
    // box of grey under it.
    edit->setMinimumWidth(280);
    dlg.adjustSize();
    dlg.resize(dlg.sizeHint());
    edit->setFocus();
    // Leaves before value is written, so a cancelled prompt keeps the caller's text.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}
