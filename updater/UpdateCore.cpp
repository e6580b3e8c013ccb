/*
 * Checks an update description, stages its files and puts them in place, with the path, process
 * and deadline helpers this needs. The calls go in order on one TUpdateCore: Check verifies the
 * description and fills FVerified and FVerifiedRelease, Download accepts only lines found there
 * and checks what arrives in the staging folder, and Install moves the staged files into the
 * program folder and records the release counter. Transfers go through FetchBounded, which caps
 * size and time. Listed paths go through ContainedPath, which gives an empty result for one that
 * would leave its folder.
 */
#include "updater/UpdateCore.h"

#include "util/AppConf.h"
#include "util/InstallLayout.h"
#include "util/AnsiText.h"
#include "util/PendingReplacements.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"
#include "web/UpdateHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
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

// Splits at the first '=' only, so a URL may contain more of them: "bin/a=U?v=1" gives "bin/a" and
// "U?v=1". A line without '=' is taken as a bare path with an empty URL.
TListedFile splitLine(const QString &line)
{
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {line, QString()};
    return {InstalledRelativePath(line.left(eq)), line.mid(eq + 1)};
}

constexpr qint64 kMaxDescriptionBytes = kMaxUpdateDescriptionBytes;

// A file that cannot be opened and an empty one both give an empty array, and the callers treat
// the two alike. The whole file is held in memory, so this is for small files only.
QByteArray readSmallFile(const QString &file)
{
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The signature's length is checked here, but the key's is not: libsodium reads
// crypto_sign_PUBLICKEYBYTES from it, so callers must rule out an empty key first. An empty file
// has no data pointer, and a dummy byte with size 0 stands in for it.
bool verifySignature(const QByteArray &sig, const unsigned char *data, qint64 size, const QByteArray &key)
{
    static const unsigned char nothing = 0;
    return sig.size() == crypto_sign_BYTES
        && crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(sig.constData()), data ? data : &nothing,
                                       quint64(size), reinterpret_cast<const unsigned char *>(key.constData()))
        == 0;
}

// Read in pieces: an update file may be larger than the memory to spare.
bool hashFile(const QString &file, QByteArray &digest, qint64 &size)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    // Counts the bytes that were really hashed, so size and digest describe the same reading of
    // the file.
    size = 0;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        // A read error fails the whole call; digest is set only after the end of the file was
        // reached.
        if (n < 0)
            return false;
        if (n == 0)
            break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char *>(buffer.constData()), quint64(n));
        size += n;
    }
    unsigned char out[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, out);
    digest = QByteArray(reinterpret_cast<const char *>(out), sizeof out);
    return true;
}

// The added slash keeps a sibling out: with base "/opt/app", "/opt/app/x" is inside but
// "/opt/app2/x" is not. Both paths must already be resolved, since only text is compared.
bool isInside(const QString &path, const QString &base)
{
    const QString b = QDir::cleanPath(base);
    return path == b || path.startsWith(b + QLatin1Char('/'));
}

} // namespace

QByteArray UpdatePublicKey()
{
    // Stops the build if libsodium's key size ever differs from the 32 bytes expected of the
    // configured key.
    static_assert(crypto_sign_PUBLICKEYBYTES == 32, "the key's size is checked where it is read");
    return ConfiguredUpdateKey();
}

// Works in two stages: the text of the path is checked first, then each part that already exists
// on disk is resolved. The base itself must exist, or the result is empty.
QString ContainedPath(const QString &base, const QString &relativePath)
{
    const QString rel = InstalledRelativePath(relativePath);
    // The test for ':' as second character turns away drive paths such as "C:/x", which would not
    // count as absolute on this platform.
    if (rel.trimmed().isEmpty() || rel.startsWith(QLatin1Char('/')) || QDir::isAbsolutePath(rel)
        || (rel.size() > 1 && rel.at(1) == QLatin1Char(':')))
        return QString();
    // Empty and "." parts are dropped, so "a//./b" becomes "a/b"; a ".." is refused outright
    // instead of being folded away.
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
        // The first part that does not exist ends the walk, since nothing below it can be a link
        // yet. A dangling link also reports that it does not exist, so it is tested for separately
        // and then refused, because it has no canonical path.
        if (!step.exists() && !step.isSymLink())
            break;
        const QString real = step.canonicalFilePath();
        if (real.isEmpty() || !isInside(real, realBase))
            return QString();
        // A link to the folder itself is no file inside it.
        if (i == parts.size() - 1 && real == realBase)
            return QString();
    }
    // The path is returned under the base as given, not in its resolved form.
    return QDir::cleanPath(base) + QLatin1Char('/') + parts.join(QLatin1Char('/'));
}

bool ProcessEnded(qint64 pid)
{
    // Signal 0 only probes and sends nothing. Only ESRCH means the process is gone; a refusal for
    // lack of rights means that it still exists.
    if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return true;
    // An ended child of ours lingers as a zombie until its parent reaps it.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // No stat file means the process vanished after the probe above.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may contain some itself, so the last ')' is the
    // one that ends it. The state letter follows after one space: in "12 (a)b) Z 1" it is found
    // two characters past the second ')'.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.size() > close + 2 && text.at(close + 2) == 'Z';
}

bool CloseMainProgram(qint64 pid, const TCloseWait &wait)
{
    // For kill(), 0 and negative numbers address process groups, so they must not get that far;
    // they count as no program to close.
    if (pid <= 0)
        return true;
    // Only a process that is already gone ends it here; after another failure to signal, the wait
    // still decides the result.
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
    // The process is probed before the clock is looked at, so one that has already ended gives
    // true even with a limit of 0. With the defaults it is probed every 100 ms for about 70
    // seconds.
    while (!ProcessEnded(pid)) {
        if (clock.elapsed() >= wait.TotalMs)
            return false;
        QThread::msleep(wait.PollMs);
    }
    return true;
}


// A missing separator is added, so the stored folder ends with exactly the form the header asks
// for.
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
    // Asked before access(), which would report a package's folder as writable to root.
    if (IsPackagedProgramDir(FProgramDir))
        return false;
    // Replacing files means creating and renaming entries in the folder, which takes both write
    // and search permission.
    return ::access(QFile::encodeName(FProgramDir).constData(), W_OK | X_OK) == 0;
}

QString PackageDownloadUrl(const TUpdateCheck &check)
{
    return SafeDownloadUrl(check.DownloadUrl);
}

// The address line is added only when PackageDownloadUrl accepts the address; otherwise the reason
// stands alone.
QString ReadOnlyAdvice(const TUpdateCheck &check)
{
    QString text = check.Error;
    const QString url = PackageDownloadUrl(check);
    if (!url.isEmpty())
        text += QStringLiteral("\n请下载并安装新版本的安装包：%1").arg(url);
    return text;
}

// Dividing before multiplying keeps a large size from overflowing, and the remainder is added
// separately. With the defaults, 10 MiB gives 60000 + 320 * 1000 = 380000 ms, and a 64-byte
// signature gives 60001 ms. A negative size counts as 0 and a rate below 1 as 1.
qint64 DownloadDeadlineMs(qint64 size, const TDownloadDeadline &deadline)
{
    const qint64 rate = qMax<qint64>(1, deadline.BytesPerSec);
    return deadline.BaseMs + qMax<qint64>(0, size) / rate * 1000 + qMax<qint64>(0, size) % rate * 1000 / rate;
}

QString InstalledReleaseFile(const QString &programDir)
{
    return QDir(programDir).filePath(QStringLiteral("UpdateRelease"));
}

// A missing file, text that is no number and a negative number all give 0: "42\n" reads as 42,
// "-3" as 0.
qint64 InstalledRelease(const QString &programDir)
{
    bool ok = false;
    const qint64 n = readSmallFile(InstalledReleaseFile(programDir)).trimmed().toLongLong(&ok);
    return ok && n > 0 ? n : 0;
}

TUpdateCore::TFetchEnd TUpdateCore::FetchBounded(const QString &url, const QString &fileName, qint64 maxBytes,
                                                 qint64 deadlineMs)
{
    // The caller's hooks are kept, called from within the temporary ones and put back afterwards,
    // so the window's progress bar and Cancel go on working during a bounded transfer.
    const std::function<bool()> outerAbort = FHttp.AbortCheck();
    const TOnProgressEvent outerProgress = FHttp.OnProgress();
    bool tooLarge = false;
    bool late = false;
    QElapsedTimer clock;
    clock.start();
    // The announced length ends it before the first byte, the bytes as they
    // come; the limit is asked after every piece received.
    FHttp.SetOnProgress([&](TxHTTP *sender, qint64 total, qint64 readed) {
        if (total > maxBytes || readed > maxBytes)
            tooLarge = true;
        if (outerProgress && !tooLarge)
            outerProgress(sender, total, readed);
    });
    FHttp.SetAbortCheck([&] {
        if (tooLarge)
            return true;
        // A deadline of 0 or less means no time limit.
        if (deadlineMs > 0 && clock.elapsed() > deadlineMs) {
            late = true;
            return true;
        }
        return outerAbort && outerAbort();
    });
    TDownloadResult got;
    // Exceptions are caught here so that the hooks below are put back in every case; the temporary
    // ones refer to local variables of this call and must not outlive it.
    try {
        got = FHttp.Download(url, fileName);
    } catch (const std::exception &) {
        got = TDownloadResult();
    }
    FHttp.SetAbortCheck(outerAbort);
    FHttp.SetOnProgress(outerProgress);
    // Size is judged before time and both before the transfer's own result, since an aborted
    // transfer would otherwise look like a plain failure. Only an oversized file is deleted here;
    // after Late or Failed, cleaning up is left to the caller.
    if (tooLarge) {
        QFile::remove(fileName);
        return TFetchEnd::TooLarge;
    }
    if (late)
        return TFetchEnd::Late;
    return got.Complete ? TFetchEnd::Complete : TFetchEnd::Failed;
}

TUpdateCheck TUpdateCore::Check(const QString &url, bool earlyUpdates)
{
    TUpdateCheck result;
    // What an earlier check verified is dropped first, so after a failed check Download finds no
    // line it would accept.
    FVerified.clear();
    FVerifiedRelease = -1;
    const auto refuse = [&result](const QString &why) {
        result.Refused = true;
        result.Error = why;
        result.Files.clear();
        return result;
    };

    // The bar shows the files of an update, never the description.
    struct TRestoreProgress {
        TxHTTP &Http;
        TOnProgressEvent Saved;
        // A destructor does this because Check returns from many places, and each must give the
        // window its progress hook back.
        ~TRestoreProgress() { Http.SetOnProgress(Saved); }
    } restoreProgress{FHttp, FHttp.OnProgress()};
    FHttp.SetOnProgress(nullptr);

    // Fetched as bytes: the signature is over exactly what the maker wrote.
    QTemporaryDir scratch;
    QByteArray bytes;
    const QString xmlFile = scratch.filePath(QStringLiteral("update.xml"));
    if (scratch.isValid()
        && FetchBounded(url, xmlFile, kMaxDescriptionBytes, DownloadDeadlineMs(kMaxDescriptionBytes, FDeadline))
               == TFetchEnd::Complete)
        bytes = readSmallFile(xmlFile);
    // A description of nothing but white space counts as not fetched, and Error stays empty.
    if (bytes.trimmed().isEmpty())
        return result;
    result.Fetched = true;

    const QByteArray key = UpdatePublicKey();
    bool verified = false;
    // sodium_init() returns 1 when the library was already set up, so only a negative result is a
    // failure.
    if (!key.isEmpty() && sodium_init() >= 0) {
        const QString sigFile = scratch.filePath(QStringLiteral("update.xml.sig"));
        QByteArray sig;
        // The limit is the exact signature length, so a longer file is cut off and a shorter one
        // fails the size test below; both are refused.
        if (FetchBounded(url + QStringLiteral(".sig"), sigFile, crypto_sign_BYTES,
                         DownloadDeadlineMs(crypto_sign_BYTES, FDeadline))
            == TFetchEnd::Complete)
            sig = readSmallFile(sigFile);
        if (sig.size() != crypto_sign_BYTES)
            return refuse(QStringLiteral("升级描述缺少有效签名（%1.sig），已拒绝升级。").arg(url));
        // The raw bytes are verified before they are decoded or parsed.
        if (!verifySignature(sig, reinterpret_cast<const unsigned char *>(bytes.constData()), bytes.size(), key))
            return refuse(QStringLiteral("升级描述的签名不符，已拒绝升级：%1").arg(url));
        verified = true;
    } else if (ProgramDirWritable()) {
        return refuse(QStringLiteral("未配置有效的升级公钥（UpdatePublicKey），无法校验升级描述。"));
    }
    // Without a key a folder that cannot be updated here still shows the
    // release's notes and its package's address, as the program's own
    // start-up check does; nothing is ever installed from such a reading.

    const TUpdateHelper helper(IsUtf8Body(bytes, QString()) ? QString::fromUtf8(bytes) : AnsiToQString(bytes),
                               FProgramDir);
    result.Release = helper.Release();
    if (verified) {
        if (result.Release < 0)
            return refuse(QStringLiteral("升级描述的发布序号无效，已拒绝升级。"));
        const qint64 installed = InstalledRelease(FProgramDir);
        // An equal counter passes: with 7 installed, a description with 7 or 8 is accepted and one
        // with 6 is refused.
        if (result.Release < installed)
            return refuse(QStringLiteral("升级描述的发布序号（%1）低于已安装的（%2），这是一个旧版本，已拒绝升级。")
                              .arg(result.Release)
                              .arg(installed));
    }

    helper.GetNewFiles(result.Files);
    try {
        // With earlyUpdates set, ExpertUser() is not asked at all. If it throws, the result
        // carries an Error without Refused, which the script mode reports as an unusable
        // description.
        result.Allowed = (earlyUpdates || !helper.ExpertUser()) && !result.Files.isEmpty();
    } catch (const EykError &e) {
        result.Error = e.message();
        return result;
    }
    // Asked only when there is something to install, so a folder that is up to date is not
    // reported as read-only. Returning here leaves FVerified empty, so Download would refuse these
    // files.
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
    if (verified) {
        // The key is built in the same "RelativePath=DownUrl" form as the lines in Files, because
        // Download looks up whole lines; a change to one form must be made to the other.
        for (const TListedUpdateFile &f : helper.ListedFiles())
            FVerified.insert(f.RelativePath + QLatin1Char('=') + f.DownUrl, f);
        FVerifiedRelease = result.Release;
    }
    // A path leading out of the program folder comes back empty, and the caller then keeps its own
    // program to restart.
    const QString exec = helper.UpdatedExec().trimmed();
    if (!exec.isEmpty())
        result.RestartExec = ContainedPath(FProgramDir, exec);
    result.DownloadUrl = helper.DownloadUrl();
    result.ChangeLog = helper.ChangeLog();
    return result;
}

// Needs a preceding successful Check on the same object. A first pass checks every entry, a second
// fetches and verifies file by file; the first failure ends it and drops whatever was staged.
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

    // Every entry is checked before the first byte arrives, so a bad entry
    // late in the list costs no download.
    for (const QString &line : files) {
        const TListedFile f = splitLine(line);
        const QString installed = ContainedPath(FProgramDir, f.RelativePath);
        if (installed.isEmpty())
            return refuse(QStringLiteral("升级文件路径无效：%1").arg(f.RelativePath));
        // The whole line is looked up, so a listed path with a different URL is refused as well.
        const auto listed = FVerified.constFind(line);
        if (listed == FVerified.constEnd())
            return refuse(QStringLiteral("升级文件不在已验证签名的升级描述中：%1").arg(f.RelativePath));
        // Without both values the file could not be checked after the download, so the entry is
        // refused now.
        if (listed->Size < 0 || listed->Sha256.isEmpty())
            return refuse(QStringLiteral("升级描述没有列出文件的大小和 SHA-256：%1").arg(f.RelativePath));
        // The file may have changed since the check; an older one never
        // replaces it.
        const QString local = FileVersionText(installed);
        if (IsNewerVersion(local, listed->Version))
            return refuse(QStringLiteral("升级文件的版本（%1）比已安装的（%2）旧：%3")
                              .arg(listed->Version, local, f.RelativePath));
    }
    // The staging folder must exist before the next loop, because ContainedPath gives an empty
    // result for a base that is missing.
    if (!QDir().mkpath(StagingDir()))
        return refuse(QStringLiteral("无法创建升级目录：%1").arg(StagingDir()));

    for (const QString &line : files) {
        const TListedFile f = splitLine(line);
        const TListedUpdateFile listed = FVerified.value(line);
        // Resolved again because the first pass looked at the program folder; links inside the
        // staging folder are a separate matter.
        const QString target = ContainedPath(StagingDir(), f.RelativePath);
        if (target.isEmpty())
            return refuse(QStringLiteral("升级文件路径无效：%1").arg(f.RelativePath));
        QDir().mkpath(QFileInfo(target).absolutePath());
        const qint64 deadlineMs = DownloadDeadlineMs(listed.Size, FDeadline);
        // The listed size is the transfer limit, so a longer file is stopped on the way and only a
        // shorter one is left for the size test below.
        switch (FetchBounded(f.DownUrl, target, listed.Size, deadlineMs)) {
        case TFetchEnd::Complete:
            break;
        case TFetchEnd::TooLarge:
            return refuse(QStringLiteral("升级文件比升级描述所列的 %1 字节大，已停止下载：%2")
                              .arg(listed.Size)
                              .arg(f.RelativePath));
        case TFetchEnd::Late:
            // Rounded up to whole seconds: 60001 ms is reported as 61.
            return refuse(QStringLiteral("升级文件没有在 %1 秒内下载完：%2")
                              .arg((deadlineMs + 999) / 1000)
                              .arg(f.RelativePath));
        case TFetchEnd::Failed:
            return refuse(QStringLiteral("文件下载不完整：%1").arg(f.RelativePath));
        }
        QByteArray digest;
        qint64 size = -1;
        // Size and hash are taken from the file on disk, not from what the transfer reported.
        if (!hashFile(target, digest, size))
            return refuse(QStringLiteral("无法读取升级文件：%1").arg(f.RelativePath));
        if (size != listed.Size)
            return refuse(QStringLiteral("升级文件的大小（%1 字节）与升级描述所列的（%2 字节）不符：%3")
                              .arg(size)
                              .arg(listed.Size)
                              .arg(f.RelativePath));
        if (digest != listed.Sha256)
            return refuse(QStringLiteral("升级文件的 SHA-256 与升级描述所列的不符：%1").arg(f.RelativePath));

        // The per-file signature of older releases is still asked for; it
        // is checked over a mapping of the file, never a copy in memory.
        const QString sigFile = target + QStringLiteral(".sig");
        // Fetched without progress reports: the bar should end on the file
        // itself, not on its 64 signature bytes.
        const TOnProgressEvent progress = FHttp.OnProgress();
        FHttp.SetOnProgress(nullptr);
        QByteArray sig;
        if (FetchBounded(f.DownUrl + QStringLiteral(".sig"), sigFile, crypto_sign_BYTES,
                         DownloadDeadlineMs(crypto_sign_BYTES, FDeadline))
            == TFetchEnd::Complete)
            sig = readSmallFile(sigFile);
        // Put back before the tests below, so that a refusal does not leave the window without its
        // progress hook.
        FHttp.SetOnProgress(progress);
        // Its content is already in sig, and removing the file now keeps it from being left behind
        // in the staging folder.
        QFile::remove(sigFile);
        if (sig.size() != crypto_sign_BYTES)
            return refuse(QStringLiteral("升级文件缺少有效签名：%1").arg(f.RelativePath));
        QFile in(target);
        if (!in.open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("无法读取升级文件：%1").arg(f.RelativePath));
        // An empty file cannot be mapped, so a null pointer is an error only when size is above 0;
        // verifySignature copes with the null one.
        const uchar *mapped = size > 0 ? in.map(0, size) : nullptr;
        if (size > 0 && !mapped)
            return refuse(QStringLiteral("无法读取升级文件：%1").arg(f.RelativePath));
        const bool good = verifySignature(sig, mapped, size, key);
        if (mapped)
            in.unmap(const_cast<uchar *>(mapped));
        if (!good)
            return refuse(QStringLiteral("升级文件签名不符：%1").arg(f.RelativePath));
    }
    return true;
}

// Expects a list for which Download has just returned true, as the contents are not verified again
// here. Files are handled one by one, and one that cannot be replaced does not stop the rest.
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
            // Clears the staged copy and any folders left empty by it, up to the staging folder.
            QFile::remove(source);
            RemoveEmptyFolders(QFileInfo(source).absolutePath(), StagingDir());
            ++result.Installed;
        } else {
            // The staged file must stay where it is, since the pending entry names it as the
            // source for the next start.
            AddPendingReplacement(FProgramDir, destination, source);
            result.Pending << destination;
        }
    }
    // Recorded once the files are in place or listed for the next start:
    // from now on an older signed description is refused.
    if (FVerifiedRelease > InstalledRelease(FProgramDir)) {
        // QSaveFile writes to a temporary file and renames it on commit, so an interrupted write
        // leaves the old counter readable.
        QSaveFile out(InstalledReleaseFile(FProgramDir));
        if (out.open(QIODevice::WriteOnly))
            out.write(QByteArray::number(FVerifiedRelease) + '\n');
        out.commit();
    }
    return result;
}

// Works on the given list only, so other files in the staging folder stay. When that folder does
// not exist yet, as after a refusal early in Download, every path comes back empty and nothing is
// done.
void TUpdateCore::DiscardStaged(const QStringList &files)
{
    for (const QString &line : files) {
        const QString target = ContainedPath(StagingDir(), splitLine(line).RelativePath);
        if (target.isEmpty())
            continue;
        QFile::remove(target);
        // A failure while the signature is being fetched can leave this file next to its target.
        QFile::remove(target + QStringLiteral(".sig"));
        RemoveEmptyFolders(QFileInfo(target).absolutePath(), StagingDir());
    }
}
