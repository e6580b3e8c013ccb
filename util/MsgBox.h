#pragma once
#include <QString>
#include <functional>

enum class MsgKind { Error, Warning, Info, Confirm };

// The program's four message boxes: captions "错误", "警告", "信息", "确认".
void ShowError(const QString &text);
void ShowWarning(const QString &text);
void ShowInfo(const QString &text);
// Yes/No question; true on Yes.
bool Confirm(const QString &text);

QString MsgCaption(MsgKind kind);

// Replaces the boxes (tests, windowless runs). The handler's result answers
// Confirm. An empty handler restores the boxes.
using MsgBoxHandler = std::function<bool(MsgKind kind, const QString &caption, const QString &text)>;
MsgBoxHandler SetMsgBoxHandler(MsgBoxHandler handler);
