/*
 * Builds a modal question with two or three named buttons and turns the button that ended it into
 * a TDupChoice, where whatever matches no other button counts as Skip.
 */
#include "ui/DupQuestion.h"

#include <QMessageBox>
#include <QPushButton>

TDupChoice AskDuplicates(QWidget *parent, const QString &text, bool withCancel)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("dlgDuplicates"));
    box.setWindowTitle(QStringLiteral("重复地址"));
    box.setIcon(QMessageBox::Question);
    box.setText(text);
    QPushButton *skip = box.addButton(QStringLiteral("跳过重复"), QMessageBox::AcceptRole);
    skip->setObjectName(QStringLiteral("btnSkipDuplicates"));
    QPushButton *all = box.addButton(QStringLiteral("全部导入"), QMessageBox::DestructiveRole);
    all->setObjectName(QStringLiteral("btnImportAll"));
    QPushButton *cancel = nullptr;
    if (withCancel) {
        cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("btnCancel"));
    }
    // A second copy of a receiver is the mistake more often made.
    box.setDefaultButton(skip);
    // Escape and the window's close button act as this button, so without 取消 they skip and do not
    // import.
    box.setEscapeButton(cancel ? cancel : skip);
    box.exec();
    if (box.clickedButton() == all)
        return TDupChoice::ImportAll;
    // cancel is null without withCancel; testing it first keeps a null clickedButton from
    // matching.
    if (cancel && box.clickedButton() == cancel)
        return TDupChoice::Cancel;
    return TDupChoice::Skip;
}
