#include "updater/UpdateCli.h"

#include "updater/UpdateCore.h"
#include "util/PendingReplacements.h"
#include "util/ProgramChannel.h"

#include <cstdio>

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

int usage()
{
    say(QStringLiteral("用法: Update --check 升级描述地址\n      Update --apply 升级描述地址"));
    return ApplyUsage;
}

} // namespace

bool IsScriptInvocation(const QStringList &args)
{
    return !args.isEmpty() && args.first().startsWith(QStringLiteral("--"));
}

int RunUpdateScript(const QStringList &args, const QString &programDir)
{
    if (args.size() != 2 || (args[0] != QStringLiteral("--check") && args[0] != QStringLiteral("--apply")))
        return usage();
    const bool apply = args[0] == QStringLiteral("--apply");

    TUpdateCore core(programDir);
    ApplyPendingReplacements(core.ProgramDir());
    const TUpdateCheck check = core.Check(args[1], false);
    if (!check.Fetched) {
        say(QStringLiteral("无法获取升级描述：%1").arg(args[1]));
        return ApplyNoDescription;
    }
    if (!check.Error.isEmpty()) {
        say(check.Error);
        // A description that cannot be read is as good as none.
        return check.ProgramDirReadOnly ? ApplyRefused : ApplyNoDescription;
    }
    if (!check.Allowed) {
        say(QStringLiteral("您已经在使用最新版本。"));
        return ApplyNothingNew;
    }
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
