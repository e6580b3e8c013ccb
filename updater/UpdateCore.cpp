#include "updater/UpdateCore.h"

#include "util/AppConf.h"
#include "util/InstallLayout.h"
#include "util/PendingReplacements.h"
#include "util/ykErrors.h"
#include "web/UpdateHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QElapsedTimer>

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct TListedFile {
    QString RelativePath;
    QString DownUrl;
};

TListedFile splitLine(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {line, QString()};
    // Descriptions written for the old platform use backslashes.
    return {line.left(eq).replace(QLatin1Char('\\'), QLatin1Char('/')), line.mid(eq + 1)};
}

bool isInside(const QString &path, const QString &base)
{
    const QString b = QDir::cleanPath(base);
    return path == b || path.startsWith(b + QLatin1Char('/'));
}

} // namespace

QByteArray UpdatePublicKey()
{
    static_assert(crypto_sign_PUBLICKEYBYTES == 32, "the key's size is checked where it is read");
    return ConfiguredUpdateKey();
}

QString ContainedPath(const QString &base, const QString &relativePath)
{
    QString rel = relativePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (rel.trimmed().isEmpty() || rel.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rel)
        || (rel.size() > 1 && rel.at(1) == QLatin1Char(':')))
        return QString();
    QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    parts.removeAll(QStringLiteral("."));
    // Nothing left would name the program folder itself, never a file in it.
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")))
        return QString();

    // Links already on disk may point anywhere; each existing step must
    // resolve to somewhere inside the real base.
    const QString realBase = QFileInfo(base).canonicalFilePath();
    if (realBase.isEmpty())
        return QString();
    QString walk = QDir::cleanPath(base);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        walk += QLatin1Char('/') + parts[i];
        const QFileInfo step(walk);
        if (!step.exists() && !step.isSymLink())
            break;
        const QString real = step.canonicalFilePath();
        if (real.isEmpty() || !isInside(real, realBase))
            return QString();
        // A link to the folder itself is no file inside it.
        if (i == parts.size() - 1 && real == realBase)
            return QString();
    }
    return QDir::cleanPath(base) + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool ProcessEnded(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // An ended child of ours lingers as a zombie until its parent reaps it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
}

bool CloseMainProgram(qint64 pid, const TCloseWait &wait)
{
    if (pid <= 0)
        return true;
    if (::kill(pid_t(pid), SIGTERM) != 0 && errno == ESRCH)
        return true;
    return WaitProcessEnd(pid, wait);
}

bool WaitProcessEnd(qint64 pid, const TCloseWait &wait)
{
    if (pid <= 0)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (!ProcessEnded(pid)) {
        if (clock.elapsed() >= wait.TotalMs)
            return false;
        QThread::msleep(wait.PollMs);
    }
    return true;
}


TUpdateCore::TUpdateCore(const QString &programDir)
    : FProgramDir(programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/'))
{
}

QString TUpdateCore::StagingDir() const
{
    return ::StagingDir(FProgramDir);
}

bool TUpdateCore::ProgramDirWritable() const
{
    if (IsPackagedProgramDir(FProgramDir))
        return false;
    return ::access(QFile::encodeName(FProgramDir).constData(), W_OK | X_OK) == 0;
}

QString PackageDownloadUrl(const TUpdateCheck &check)
{
    return SafeDownloadUrl(check.DownloadUrl);
}

QString ReadOnlyAdvice(const TUpdateCheck &check)
{
    QString text = check.Error;
    const QString url = PackageDownloadUrl(check);
    if (!url.isEmpty())
        text += QStringLiteral("\n请下载并安装新版本的安装包：%1").arg(url);
    return text;
}

TUpdateCheck TUpdateCore::Check(const QString &url, bool earlyUpdates)
{
    TUpdateCheck result;
    QString xml;
    try {
        xml = FHttp.Get(url);
    } catch (const std::exception &) {
        xml.clear();
    }
    if (xml.trimmed().isEmpty())
        return result;
    result.Fetched = true;

    const TUpdateHelper helper(xml, FProgramDir);
    helper.GetNewFiles(result.Files);
    try {
        result.Allowed = (earlyUpdates || !helper.ExpertUser()) && !result.Files.isEmpty();
    } catch (const EykError &e) {
        result.Error = e.message();
        return result;
    }
    if (result.Allowed && !ProgramDirWritable()) {
        result.Allowed = false;
        result.ProgramDirReadOnly = true;
        result.Error = QStringLiteral("程序目录不可写，无法升级。");
        result.DownloadUrl = helper.DownloadUrl();
        result.ChangeLog = helper.ChangeLog();
        return result;
    }
    if (!result.Allowed)
        return result;
    const QString exec = helper.UpdatedExec().trimmed();
    if (!exec.isEmpty())
        result.RestartExec = ContainedPath(FProgramDir, exec);
    result.DownloadUrl = helper.DownloadUrl();
    result.ChangeLog = helper.ChangeLog();
    return result;
}

bool TUpdateCore::Download(const QStringList &files, QString &error)
{
    auto refuse = [&](const QString &why) {
        error = why;
        DiscardStaged(files);
        return false;
    };
    if (sodium_init() < 0)
        return refuse(QStringLiteral("无法初始化签名校验。"));
    const QByteArray key = UpdatePublicKey();
    if (key.isEmpty())
        return refuse(QStringLiteral("未配置有效的升级公钥（UpdatePublicKey），无法校验升级文件。"));

    // Every path is checked before the first byte arrives, so a bad entry
    // late in the list costs no download.
    for (const QString &line : files) {
        const TListedFile f = splitLine(line);
        if (ContainedPath(FProgramDir, f.RelativePath).isEmpty())
            return refuse(QStringLiteral("升级文件路径无效：%1").arg(f.RelativePath));
    }
    if (!QDir().mkpath(StagingDir()))
        return refuse(QStringLiteral("无法创建升级目录：%1").arg(StagingDir()));

    for (const QString &line : files) {
        const TListedFile f = splitLine(line);
        const QString target = ContainedPath(StagingDir(), f.RelativePath);
        if (target.isEmpty())
            return refuse(QStringLiteral("升级文件路径无效：%1").arg(f.RelativePath));
        QDir().mkpath(QFileInfo(target).absolutePath());
        const TDownloadResult got = FHttp.Download(f.DownUrl, target);
        if (!got.Complete)
            return refuse(QStringLiteral("文件下载不完整：%1").arg(f.RelativePath));
        const QString sigFile = target + QStringLiteral(".sig");
        // Fetched without progress reports: the bar should end on the file
        // itself, not on its 64 signature bytes.
        const TOnProgressEvent progress = FHttp.OnProgress();
        FHttp.SetOnProgress(nullptr);
        const TDownloadResult gotSig = FHttp.Download(f.DownUrl + QStringLiteral(".sig"), sigFile);
        FHttp.SetOnProgress(progress);
        QFile sigIn(sigFile);
        QByteArray sig;
        if (gotSig.Complete && sigIn.open(QIODevice::ReadOnly))
            sig = sigIn.readAll();
        sigIn.close();
        QFile::remove(sigFile);
        if (sig.size() != crypto_sign_BYTES)
            return refuse(QStringLiteral("升级文件缺少有效签名：%1").arg(f.RelativePath));
        QFile in(target);
        if (!in.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("无法读取升级文件：%1").arg(f.RelativePath));
        const QByteArray bytes = in.readAll();
        if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()),
                                        reinterpret_cast<const unsigned char *>(bytes.constData()),
                                        quint64(bytes.size()),
                                        reinterpret_cast<const unsigned char *>(key.constData()))
            != 0)
            return refuse(QStringLiteral("升级文件签名不符：%1").arg(f.RelativePath));
    }
    return true;
}

TInstallResult TUpdateCore::Install(const QStringList &files)
{
    TInstallResult result;
    for (const QString &line : files) {
        const TListedFile f = splitLine(line);
        const QString source = ContainedPath(StagingDir(), f.RelativePath);
        const QString destination = ContainedPath(FProgramDir, f.RelativePath);
        if (source.isEmpty() || destination.isEmpty())
            continue;
        if (ReplaceFileAtomically(source, destination)) {
            QFile::remove(source);
            RemoveEmptyFolders(QFileInfo(source).absolutePath(), StagingDir());
            ++result.Installed;
        } else {
            AddPendingReplacement(FProgramDir, destination, source);
            result.Pending << destination;
        }
    }
    return result;
}

void TUpdateCore::DiscardStaged(const QStringList &files)
{
    for (const QString &line : files) {
        const QString target = ContainedPath(StagingDir(), splitLine(line).RelativePath);
        if (target.isEmpty())
            continue;
        QFile::remove(target);
        QFile::remove(target + QStringLiteral(".sig"));
        RemoveEmptyFolders(QFileInfo(target).absolutePath(), StagingDir());
    }
}
