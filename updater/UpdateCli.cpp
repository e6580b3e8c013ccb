/*
 * Runs the updater for scripts, without a window. The options are matched first, then one
 * TUpdateCore checks the description and, for --apply, the same object downloads and installs,
 * because it holds the verified list that the download relies on. Messages go to stderr, while the
 * file list, help and version go to stdout. Outcomes of --apply are returned as TApplyExit values,
 * so the order of the tests decides which status a script sees.
 */
#include "updater/UpdateCli.h"

#include "updater/UpdateCore.h"
#include "util/PendingReplacements.h"
#include "util/ProgramChannel.h"
#include "util/SysUtils.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

// Written to stderr so that a script reading stdout gets only the file list, the help or the
// version.
void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

// Takes the last path component of the name the program was started with, so "./tools/up" gives
// "up"; the executable's own file name is used only when the argument list is empty.
QString command()
{
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QStringList args = QCoreApplication::arguments();
    return args.isEmpty() ? name : QFileInfo(args.first()).fileName();
}

int usage()
{
    say(QStringLiteral("用法: %1 --check 升级描述地址\n      %1 --apply 升级描述地址").arg(command()));
    return ApplyUsage;
}

// @CMD@ is a placeholder, filled in when the text is printed; the statuses listed here must stay
// in step with TApplyExit.
const char kHelp[] =
    "Usage: @CMD@ --check URL\n"
    "  or:  @CMD@ --apply URL\n\n"
    "Checks for and installs a new release of Brivane from the update\n"
    "description at URL. Brivane itself starts this program with its own\n"
    "arguments and shows the release's changes in a window; the options\n"
    "below are for scripts. The description's signature (URL.sig) is\n"
    "checked with the installation's UpdatePublicKey, and every file\n"
    "against the size and SHA-256 it lists, before anything is replaced;\n"
    "a description older than the installed release is refused.\n"
    "A folder installed by the package manager is never changed: a new\n"
    "release there comes as a new package.\n\n"
    "  --check URL   list the files that would be installed\n"
    "  --apply URL   update the folder this program lies in; exit status\n"
    "                0 installed, 1 nothing newer, 2 refused (signature,\n"
    "                path, download, a folder that cannot be written),\n"
    "                3 description not available, 4 installed with some\n"
    "                files waiting for the next start, 64 usage\n"
    "  --help        show this text\n"
    "  --version     show the program version\n";

} // namespace

// The window's first argument is a process number, so a leading "--" is enough to tell the two
// uses apart. An unknown option such as "--foo" counts as a script call too and ends in the usage
// text.
bool IsScriptInvocation(const QStringList &args)
{
    return !args.isEmpty() && args.first().startsWith(QStringLiteral("--"));
}

int RunUpdateScript(const QStringList &args, const QString &programDir)
{
    if (args.size() == 1 && args[0] == QStringLiteral("--help")) {
        std::fputs(WithCommandName(kHelp, command().toStdString()).c_str(), stdout);
        return 0;
    }
    if (args.size() == 1 && args[0] == QStringLiteral("--version")) {
        std::printf("%s %s\n", command().toUtf8().constData(), BRIVANE_VERSION_TEXT);
        return 0;
    }
    if (args.size() != 2 || (args[0] != QStringLiteral("--check") && args[0] != QStringLiteral("--apply")))
        return usage();
    const bool apply = args[0] == QStringLiteral("--apply");

    TUpdateCore core(programDir);
    // Runs before Check, so that the check sees the folder with earlier waiting files already put
    // in place.
    ApplyPendingReplacements(core.ProgramDir());
    // With false for early updates, a release that the description marks as ExpertUser is not
    // offered to scripts.
    const TUpdateCheck check = core.Check(args[1], false);
    if (!check.Fetched) {
        say(QStringLiteral("无法获取升级描述：%1").arg(args[1]));
        return ApplyNoDescription;
    }
    if (!check.Error.isEmpty()) {
        say(check.ProgramDirReadOnly ? ReadOnlyAdvice(check) : check.Error);
        // A description that cannot be read is as good as none; one whose
        // signature or release does not hold is refused.
        return check.ProgramDirReadOnly || check.Refused ? ApplyRefused : ApplyNoDescription;
    }
    // Reached only without an error, so here it means that nothing newer is on offer.
    if (!check.Allowed) {
        say(QStringLiteral("您已经在使用最新版本。"));
        return ApplyNothingNew;
    }
    // --check stops here with 0, before anything is downloaded or a running program is asked to
    // close.
    if (!apply) {
        for (const QString &line : check.Files)
            std::printf("%s\n", line.toUtf8().constData());
        return 0;
    }

    QString error;
    if (!core.Download(check.Files, error)) {
        say(error);
        return ApplyRefused;
    }
    // A copy running from this folder is asked to make way, as the window
    // does it; one that does not end in time keeps its files open, but the
    // renames replace them anyway and it picks them up on its next start.
    const qint64 running = RequestProgramClose(core.ProgramDir());
    if (running > 0 && !WaitProcessEnd(running))
        say(QStringLiteral("Brivane 没有在规定时间内退出，继续安装。"));
    const TInstallResult installed = core.Install(check.Files);
    // One waiting file is enough for status 4, even when the others were replaced.
    if (!installed.Pending.isEmpty()) {
        say(QStringLiteral("文件被占用，下次启动时完成升级：\n%1").arg(installed.Pending.join(QLatin1Char('\n'))));
        if (running > 0)
            say(QStringLiteral("Brivane 已关闭，请重新启动。"));
        return ApplyPending;
    }
    say(QStringLiteral("更新成功！"));
    // Not restarted from here: a script may run without the user's display.
    if (running > 0)
        say(QStringLiteral("Brivane 已关闭，请重新启动。"));
    return ApplyInstalled;
}
