/*
 * Asks the user for one file name through a modal Qt file dialog, unless an installed handler
 * answers the question instead.
 */
#include "designer/AskFileName.h"

#include <QFileDialog>

namespace {

FileQuestionHandler &handlerSlot()
{
    static FileQuestionHandler handler;
    return handler;
}

} // namespace

FileQuestionHandler SetFileQuestionHandler(FileQuestionHandler handler)
{
    FileQuestionHandler old = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return old;
}

QString AskFileName(QWidget *owner, const TFileQuestion &question)
{
    if (handlerSlot())
        return handlerSlot()(question);

    QFileDialog dlg(owner, question.Caption);
    dlg.setNameFilter(question.Filter);
    if (question.Save) {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        dlg.setDefaultSuffix(question.DefaultSuffix);
        if (!question.PresetName.isEmpty())
            dlg.selectFile(question.PresetName);
    } else {
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
    }
    // Accepting with nothing selected counts as a cancel, which also keeps constFirst off an empty
    // list.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().constFirst();
}
