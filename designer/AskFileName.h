#pragma once
// The open and save file questions of the designer's dialogs, with a seam
// through which tests answer them without a modal loop.
#include <QString>
#include <functional>

class QWidget;

struct TFileQuestion {
    bool Save = false;     // a save question (else open an existing file)
    QString Caption;       // window title
    QString Filter;        // Qt filter text, "快递单 (*.prp)"
    QString DefaultSuffix; // added to a typed name without one (save only)
    QString PresetName;    // file name offered at first (save only)
};

// The chosen file, or empty when the user cancelled.
QString AskFileName(QWidget *owner, const TFileQuestion &question);

using FileQuestionHandler = std::function<QString(const TFileQuestion &question)>;
// Answers the questions in place of the file dialogs while installed; an
// empty handler restores the dialogs. Returns the previous handler.
FileQuestionHandler SetFileQuestionHandler(FileQuestionHandler handler);
