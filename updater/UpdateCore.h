#pragma once
// What the updater does, without a window: read the description, fetch and
// verify the new files, end the running program, put the files in place.
// The window and the script mode are thin layers over it.
#include "web/UpdateHelper.h"
#include "web/ykHTTP.h"

#include <QHash>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

struct TUpdateCheck {
    bool Fetched = false;  // the description arrived (non-empty)
    bool Allowed = false;  // an update is offered
    QStringList Files;     // "RelativePath=DownUrl", newer ones only
    QString RestartExec;   // absolute; empty keeps the caller's program
    QString DownloadUrl;
    QString ChangeLog;
    QString Error;         // for the user when the check itself failed
    // The description was refused (its signature, or an older release than
    // the installed one): Error says why, and nothing may be installed.
    bool Refused = false;
    qint64 Release = 0;    // the description's release counter
    // A newer release exists, but this folder is not ours to change (read
    // only, or a package's): the release's notes and its package's address
    // are still given, for the user to install it the package's way.
    bool ProgramDirReadOnly = false;
};

// The release's package address when it is a web address (http, https) of
// at most 2048 characters, which is all the updater ever shows or opens;
// empty otherwise.
QString PackageDownloadUrl(const TUpdateCheck &check);
// What the user is told when the folder cannot be updated in place: the
// reason, and where the new package is when the description says.
QString ReadOnlyAdvice(const TUpdateCheck &check);

struct TInstallResult {
    int Installed = 0;
    QStringList Pending; // destinations left for the next start
};

// How long ending the main program may take; tests shorten it.
struct TCloseWait {
    int PollMs = 100;
    int TotalMs = 70000;
};

// How long one file may take to download in all, whatever the idle and
// minimum-rate limits allow: a server dripping just above the minimum rate
// would otherwise hold a large file for hours. Base plus the listed size
// at a rate far below any real line's, so only a stalling server trips it.
struct TDownloadDeadline {
    qint64 BaseMs = 60000;
    qint64 BytesPerSec = 32 * 1024;
};
qint64 DownloadDeadlineMs(qint64 size, const TDownloadDeadline &deadline = {});

// The release counter last installed in programDir, kept in
// InstalledReleaseFile; 0 when none was recorded.
QString InstalledReleaseFile(const QString &programDir);
qint64 InstalledRelease(const QString &programDir);

// The signing key from the installation's settings: 32 bytes, empty when
// missing or malformed.
QByteArray UpdatePublicKey();

// Where a listed path lands under base, or empty when it would leave base:
// empty, absolute, "..", or through a symbolic link pointing elsewhere.
QString ContainedPath(const QString &base, const QString &relativePath);

// Asks the process to end (SIGTERM: the program shuts down cleanly on it)
// and waits for it. True when it has ended within the limit.
bool CloseMainProgram(qint64 pid, const TCloseWait &wait = {});
// Waits for the process to end without asking it to. True when it has.
bool WaitProcessEnd(qint64 pid, const TCloseWait &wait = {});
bool ProcessEnded(qint64 pid);

class TUpdateCore
{
public:
    // programDir ends with a separator.
    explicit TUpdateCore(const QString &programDir);

    QString ProgramDir() const { return FProgramDir; }
    QString StagingDir() const;
    // False for a folder this user cannot write and for a package's folder
    // (lib/brivane of an installed package), which the package manager
    // owns even where root could write it.
    bool ProgramDirWritable() const;

    // Reads the description and its detached signature (url + ".sig"),
    // refusing it unless the signature verifies with UpdatePublicKey and
    // its release counter is not below the installed one.
    TUpdateCheck Check(const QString &url, bool earlyUpdates);

    // Downloads every listed file into the staging folder and checks each
    // against the size and SHA-256 the last verified description lists and
    // against its detached signature. On any failure the staged files go,
    // error names the file, and false is returned: nothing may be installed.
    bool Download(const QStringList &files, QString &error);
    // Puts the staged files in place; what cannot be replaced now waits in
    // the pending list. Records the description's release counter.
    TInstallResult Install(const QStringList &files);
    // Drops this update's staged files (not those the pending list needs).
    void DiscardStaged(const QStringList &files);

    TxHTTP &Http() { return FHttp; }
    void SetDeadline(const TDownloadDeadline &deadline) { FDeadline = deadline; }

private:
    // Downloads url into fileName, ending the transfer as soon as it goes
    // past maxBytes or runs past deadlineMs.
    enum class TFetchEnd { Complete, TooLarge, Late, Failed };
    TFetchEnd FetchBounded(const QString &url, const QString &fileName, qint64 maxBytes, qint64 deadlineMs);

    QString FProgramDir;
    TxHTTP FHttp;
    TDownloadDeadline FDeadline;
    // What the last verified description lists, by "RelativePath=DownUrl".
    QHash<QString, TListedUpdateFile> FVerified;
    qint64 FVerifiedRelease = -1;
};
