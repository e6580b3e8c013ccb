#pragma once
// The small name prompt: a caption, one line of prompt text and one edit.
#include <QString>
#include <functional>

class QWidget;

// Shows the prompt modally with `value` preset; on OK `value` takes the
// edited text (which may be empty) and the result is true.
bool InputQuery(QWidget *owner, const QString &caption, const QString &prompt, QString &value);

using InputQueryHandler =
    std::function<bool(const QString &caption, const QString &prompt, QString &value)>;
// Answers the prompt in place of the dialog for a while (tests drive the
// screens that ask for names without a modal loop). An empty handler
// restores the dialog. Returns the handler that was installed before.
InputQueryHandler SetInputQueryHandler(InputQueryHandler handler);
