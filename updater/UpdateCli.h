#pragma once
// The updater's entry: the window started by the program with its five
// arguments, or the script modes --check and --apply.
#include <QStringList>

// Exit codes of --apply.
enum TApplyExit {
    ApplyInstalled = 0,
    ApplyNothingNew = 1,
    ApplyRefused = 2,
    ApplyNoDescription = 3,
    ApplyPending = 4,
    // 2 already means a refused update.
    ApplyUsage = 64,
};

// args without the program name; programDir ends with a separator.
int RunUpdateScript(const QStringList &args, const QString &programDir);
bool IsScriptInvocation(const QStringList &args);
