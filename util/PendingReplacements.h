#pragma once
// Files an update could not put in place are listed in the staging folder
// and put in place by the next start of the updater or of the program, when
// nothing holds them any more.
#include <QString>

// "UpdateFiles/" under programDir (which ends with a separator).
QString StagingDir(const QString &programDir);
// The list's file in the staging folder: one "destination=source" a line.
QString PendingListFile(const QString &programDir);

// Puts source in place of destination: the bytes go into a new file beside
// destination, which is then renamed over it, so a program still running
// from the old file keeps its copy. Missing folders of destination are
// created. source is left where it is. False when any step fails; the
// destination is then unchanged.
bool ReplaceFileAtomically(const QString &source, const QString &destination, QString *error = nullptr);

void AddPendingReplacement(const QString &programDir, const QString &destination, const QString &source);
// Tries every listed replacement; those done are dropped from the list
// (their source deleted, emptied staging folders removed), the others stay
// for the next start. Returns how many still wait.
int ApplyPendingReplacements(const QString &programDir);

// Removes folder and then its parents while they are empty, stopping at
// (and including) stopAt.
void RemoveEmptyFolders(const QString &folder, const QString &stopAt);
