#pragma once
#include <QString>
#include <functional>

enum class MsgKind { Error, Warning, Info, Confirm };

// The program's four messages: captions "错误", "警告", "信息", "确认".
void ShowError(const QString &text);
void ShowWarning(const QString &text);
void ShowInfo(const QString &text);
// Yes/No question; true on Yes.
bool Confirm(const QString &text);

QString MsgCaption(MsgKind kind);

using MsgBoxHandler = std::function<bool(MsgKind kind, const QString &caption, const QString &text)>;
// How messages reach the user. This library has no widgets: the window
// library installs its boxes here; until then a message goes to standard
// error and a question is answered No.
void SetMsgBoxPresenter(MsgBoxHandler presenter);
// Replaces the presenter for a while (tests, windowless runs). The handler's
// result answers Confirm. An empty handler restores the presenter.
MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler);
// For a run without a window: every message goes to standard error as
// "caption: text", and a question is answered No.
void SendMessagesToStandardError();

// The three-way question of a screen holding unsaved edits: save them (Yes),
// drop them (No), or stay (Cancel). Caption "确认".
enum class MsgAnswer { Yes, No, Cancel };
MsgAnswer AskSaveChanges(const QString &text);

using MsgAskHandler = std::function<MsgAnswer(const QString &caption, const QString &text)>;
// As for the boxes above: the window library presents the question; a
// handler replaces it for a while. With neither, the question goes to
// standard error and is answered Cancel, which loses nothing.
void SetMsgAskPresenter(MsgAskHandler presenter);
MsgAskHandler SetMsgAskHandler(MsgAskHandler handler);
