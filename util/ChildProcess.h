#pragma once
// Programs this program starts (the updater, the sound player, the
// desktop's opener) begin with a clean signal state. The program blocks its
// termination signals in every thread and waits for them on a thread of its
// own; a blocked mask and ignored signals survive exec, and a child started
// with them could not be stopped with SIGTERM or Ctrl+C.

#include <QString>
#include <QStringList>

class QUrl;

// Starts a program that outlives us, in a session of its own, with no
// signal blocked and every signal at its default action. `pid`, when given,
// receives the started program's process id. False when it cannot be run.
bool StartDetachedProgram(const QString &program, const QStringList &args, qint64 *pid = nullptr);

// Opens an address or a folder with the desktop's opener (xdg-open), started
// as above; Qt's desktop services, which start their opener themselves,
// only where there is none. False when neither could be started (the page
// may still fail to open later: the opener reports nothing back).
bool OpenUrlOnDesktop(const QUrl &url);
