#pragma once
// The update description published by the maker (update.xml), the version
// comparison shared by the main program and the updater, and the check the
// main program runs once per start.
#include <QDate>
#include <QDateTime>
#include <QDomDocument>
#include <QString>
#include <QStringList>

#include <functional>

// What the update check reports to the main window: filled on the check's
// thread before it posts codes 1 to 3, read by the window only while
// handling those codes. A default record announces nothing.
struct TUpdateItem {
    int NotifyID = 0;
    QString NotifyTitle;
    QString NotifyUrl;
    bool Popup = false;
    QDateTime Expire; // local time; invalid when there is no notice
    QString ForceVersion;
    QString UpdateID; // empty when no listed file is newer
    QString DownloadUrl; // the new release's package, as SafeDownloadUrl gives it
};

// True when the first three numbers of a are greater than those of b,
// compared in order as numbers ("1.10" is newer than "1.9"). Equal versions
// are not newer.
bool IsNewerVersion(const QString &a, const QString &b);

// Where a listed RelativePath lies under the program folder: descriptions
// written for the old platform separate with "\\". The check and the
// install must both use this, or an installed file is offered for ever.
QString InstalledRelativePath(const QString &relativePath);

// One File element of the description as the maker listed it.
struct TListedUpdateFile {
    QString RelativePath; // as written
    QString Version;
    QString DownUrl;
    qint64 Size = -1;  // bytes; -1 when missing or not a number
    QByteArray Sha256; // 32 bytes; empty when missing or not lower-case hex
};

class TUpdateHelper
{
public:
    // Text that does not parse gives an empty description (no files, no
    // notice). Local versions are looked up under exeDir (with a trailing
    // separator).
    explicit TUpdateHelper(const QString &xml, const QString &exeDir = QString());
    // Why the text gave an empty description; empty when it parsed.
    QString LoadError() const { return FLoadError; }

    // "RelativePath=DownUrl" for every listed file newer than the installed
    // one, in document order; a missing local file counts as "0.0.0000".
    void GetNewFiles(QStringList &fileList) const;
    // Every File element in document order, newer or not.
    QList<TListedUpdateFile> ListedFiles() const;
    // The release counter (Release); 0 when missing, -1 when not a
    // non-negative number.
    qint64 Release() const;
    // Throws EConvertError when the notice lacks ID, Popup or Expire or one
    // of them does not convert.
    TUpdateItem GetInfo() const;
    // Line feeds as CR LF, surrounding blanks trimmed.
    QString ChangeLog() const;
    QString UpdatedExec() const;
    QString DownloadUrl() const;
    // Throws EConvertError when Expert is missing, empty or not a Boolean.
    bool ExpertUser() const;

private:
    QString text(const QString &name) const;

    QDomDocument FDoc;
    QString FExeDir;
    QString FLoadError;
};

// How the check reaches the server and what it compares with; the defaults
// are those of the running program.
struct TUpdateCheckEnv {
    // The body of a GET of the address as the bytes sent, at most maxBytes;
    // empty (or an exception) on failure or when longer. Asked for the
    // description and, when it forces a newer version, for its signature
    // (the address + ".sig").
    std::function<QByteArray(const QString &url, qint64 maxBytes)> Get;
    QString Url;            // default: UpdateXmlUrl()
    QString RunningVersion; // default: FileVersionText of the program file
    QString ExeDir;         // default: ExeDir()
    QDate Today;            // default: the current local date
    // Asked while the default transport waits on the server; true ends
    // the check quietly, so that shutting down need not wait for a stalled
    // server.
    std::function<bool()> Stopping;
};

// Far above any description the maker writes; a server sending more is
// not sending one.
constexpr qint64 kMaxUpdateDescriptionBytes = 4 * 1024 * 1024;

// A release's package address when it is a web address (http, https) of at
// most 2048 characters, which is all the program ever shows or opens; empty
// otherwise.
QString SafeDownloadUrl(const QString &url);

// The installation's update signing key (UpdatePublicKey of Brivane.conf):
// 32 bytes, empty when missing or malformed.
QByteArray ConfiguredUpdateKey();

// Why the updater cannot put a new release in place in programDir (a
// package's folder, a folder this user cannot write, no signing key to
// check the files with); empty when it can.
QString InPlaceUpdateBlocked(const QString &programDir);

// The check itself, on the calling thread: fetches the description, fills
// item and posts codes 1, 2 and 3 through EventNotify() as they apply.
// Every failure ends it quietly. A forced version (code 2, which locks or
// freezes the address book) is taken only from a description whose
// signature verifies with ConfiguredUpdateKey(); otherwise it is left out
// of item, one line in Debug.log says so, and the rest stands.
void RunUpdateCheck(TUpdateItem &item, TUpdateCheckEnv env = {});

class QThread;
// Starts RunUpdateCheck on a new thread that deletes itself when done.
// item must outlive the thread: the owner waits for it (QThread::wait on
// the returned pointer, guarded by a QPointer) before it goes.
QThread *CheckUpdate(TUpdateItem *item, TUpdateCheckEnv env = {});
