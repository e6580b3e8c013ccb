#pragma once
#include <QStringList>

// The program body: splash, single-instance test, data module, main window,
// message loop, orderly shutdown. Returns the process exit code.
int RunBrivane(int argc, char **argv);

// Text shown when the database cannot be opened.
QString ConnectFailureText(const QString &reason);
