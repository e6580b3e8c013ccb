#pragma once
// The program's message boxes ("错误", "警告", "信息", "确认"), installed as the
// way ShowError and its siblings reach the user.

// Call once the GUI application exists. Without a GUI application messages
// keep going to standard error.
void InstallMessageBoxes();
