#pragma once
// The program's message boxes ("错误", "警告", "信息", "确认"), installed as the
// way ShowError and its siblings reach the user.

#include "util/MsgBox.h"

// Call once the GUI application exists. Without a GUI application messages
// keep going to standard error.
void InstallMessageBoxes();

// Shows one box now, whatever handler is installed: with the active window
// as its parent, or kept above all windows when there is none.
bool PresentMessageBox(MsgKind kind, const QString &caption, const QString &text);
// The same for the save-changes question: 保存 / 不保存 / 取消, 保存 the
// default; closing the box answers Cancel.
MsgAnswer PresentSaveQuestion(const QString &caption, const QString &text);
