/*
 * Runs a private cupsd in a temporary folder and hands back, as byte arrays, the jobs sent to its
 * one queue. Start builds the folder tree, the device script and both configuration files,
 * launches the daemon, waits for its socket, points CUPS_SERVER at it and then adds the queue.
 * From there on the data goes through the file system: the scheduler runs the script, the script
 * writes job files, and WaitForJob polls for them. Start must have come back empty before
 * WaitForJob can deliver anything.
 */
#include "tests/printing/CupsPrinter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace {

constexpr const char *kDaemon = "/usr/sbin/cupsd";
constexpr const char *kServerBin = "/usr/lib/cups";

// True only when opening, writing, flushing and setting the permissions all succeed. The flush
// brings a failed write to light here, as write alone may only fill Qt's buffer.
bool writeFile(const QString &path, const QByteArray &text, QFile::Permissions perms)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size() && f.flush() &&
           f.setPermissions(perms);
}

} // namespace

TCupsPrinter::TCupsPrinter() = default;

TCupsPrinter::~TCupsPrinter()
{
    // The body runs before the members are destroyed, so the scheduler is stopped while FDir's
    // folder still exists. It gets five seconds to end by itself before it is killed.
    if (FDaemon.state() != QProcess::NotRunning) {
        FDaemon.terminate();
        if (!FDaemon.waitForFinished(5000)) {
            FDaemon.kill();
            FDaemon.waitForFinished(5000);
        }
    }
}

QString TCupsPrinter::run(const QString &program, const QStringList &args) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // waitForFinished is also false when the program could not be started, so that case gives the
    // same message.
    if (!p.waitForFinished(30000))
        return program + QStringLiteral(" did not finish");
    // Empty means success, as with Start. The merged channels put what the program wrote to stderr
    // into the message.
    return p.exitCode() == 0 ? QString() : program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll());
}

QString TCupsPrinter::Start()
{
    const QString lpadmin = QStandardPaths::findExecutable(QStringLiteral("lpadmin"));
    if (!QFileInfo(QString::fromLatin1(kDaemon)).isExecutable() || lpadmin.isEmpty())
        return QStringLiteral("no CUPS scheduler here (cups-daemon, cups-client)");
    if (::geteuid() != 0)
        return QStringLiteral("a CUPS scheduler of our own needs root");
    if (!FDir.isValid())
        return QStringLiteral("no temporary folder");

    // The scheduler hands each job to its device as the "lp" user: the
    // device must reach the folder and write the jobs' own.
    const QString root = FDir.path();
    const QString jobs = root + QStringLiteral("/jobs");
    // QTemporaryDir makes its folder for the owner alone; without these rights the "lp" user could
    // not even pass through it.
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // mkpath creates parents too: "bin/backend" also makes the bin folder that takes the links
    // below.
    for (const char *sub : {"spool", "tmp", "cache", "state", "log", "ppd", "jobs", "bin/backend"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    // Qt's flags use one hex digit each for owner, user, group and other; 7 in all four lets any
    // user create files here.
    QFile::setPermissions(jobs, QFile::Permissions(0x7777));

    // The scheduler's own helpers, and one device of ours: it writes the
    // job it is given into the folder its address names.
    for (const char *sub : {"daemon", "notifier"})
        QFile::link(QString::fromLatin1(kServerBin) + QLatin1Char('/') + QLatin1String(sub),
                    root + QStringLiteral("/bin/") + QLatin1String(sub));
    // Called without arguments, a CUPS device is to list what it finds: this one lists nothing and
    // succeeds. With six arguments the job is in the file named last, otherwise it comes on stdin.
    // The job is written as .part and renamed when complete, so a .prn file seen by WaitForJob is
    // whole.
    const QByteArray device = "#!/bin/sh\n"
                              "[ $# -eq 0 ] && exit 0\n"
                              "out=\"${DEVICE_URI#brivanetest:}\"\n"
                              "n=\"$2-$(date +%s%N)\"\n"
                              "if [ $# -ge 6 ]; then cat \"$6\"; else cat; fi > \"$out/job-$n.part\" &&\n"
                              "  mv \"$out/job-$n.part\" \"$out/job-$n.prn\"\n";
    // The rights for group and others matter: CUPS runs a backend that denies them access as root
    // instead of "lp".
    if (!writeFile(root + QStringLiteral("/bin/backend/brivanetest"), device,
                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                       QFile::ReadOther | QFile::ExeOther))
        return QStringLiteral("cannot write the device");

    // ServerBin is our own bin folder, so the scheduler looks for devices where the script is,
    // while daemon and notifier lead back to the installed helpers.
    const QByteArray files = "ServerRoot " + root.toUtf8() + "\n" + "ServerBin " + root.toUtf8() + "/bin\n" +
                             "DataDir /usr/share/cups\n" + "RequestRoot " + root.toUtf8() + "/spool\n" + "TempDir " +
                             root.toUtf8() + "/tmp\n" + "CacheDir " + root.toUtf8() + "/cache\n" + "StateDir " +
                             root.toUtf8() + "/state\n" + "AccessLog " + root.toUtf8() + "/log/access_log\n" +
                             "ErrorLog " + root.toUtf8() + "/log/error_log\n" + "PageLog " + root.toUtf8() +
                             "/log/page_log\n";
    // The only Listen line is a socket in our folder, so no port is shared with a scheduler the
    // system may be running.
    const QByteArray conf = "Listen " + root.toUtf8() +
                            "/cups.sock\n"
                            "LogLevel warn\n"
                            "Browsing Off\n"
                            "WebInterface No\n"
                            "DefaultAuthType None\n"
                            "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                            "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    const QFile::Permissions confPerms = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (!writeFile(root + QStringLiteral("/cups-files.conf"), files, confPerms) ||
        !writeFile(root + QStringLiteral("/cupsd.conf"), conf, confPerms))
        return QStringLiteral("cannot write the scheduler's configuration");

    FDaemon.setProcessChannelMode(QProcess::MergedChannels);
    // With -f cupsd stays in the foreground. In the background it would leave FDaemon with a
    // process that has ended, and the destructor with nothing to stop.
    FDaemon.start(QString::fromLatin1(kDaemon), {QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                                                 QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
    if (!FDaemon.waitForStarted(10000))
        return QStringLiteral("the scheduler did not start");
    const QString socket = root + QStringLiteral("/cups.sock");
    QElapsedTimer t;
    t.start();
    // A started process need not be listening yet. The socket file shows that it is, and lpadmin
    // below needs it.
    while (!QFileInfo::exists(socket)) {
        if (FDaemon.state() == QProcess::NotRunning || t.elapsed() > 10000)
            return QStringLiteral("the scheduler did not come up: ") + QString::fromLocal8Bit(FDaemon.readAll());
        QThread::msleep(20);
    }
    // Every CUPS client of this process, Qt's printer support among them.
    qputenv("CUPS_SERVER", QFile::encodeName(socket));
    // Must follow the setting of CUPS_SERVER, which lpadmin inherits and so finds our scheduler.
    // The part of the address after the colon is the folder the script writes to.
    const QString added = run(lpadmin, {QStringLiteral("-p"), QString::fromLatin1(kQueue), QStringLiteral("-E"),
                                        QStringLiteral("-v"), QStringLiteral("brivanetest:") + jobs,
                                        QStringLiteral("-m"), QStringLiteral("raw")});
    return added.isEmpty() ? QString() : QStringLiteral("the queue was not added: ") + added;
}

QByteArray TCupsPrinter::WaitForJob(int ms)
{
    const QDir jobs(FDir.path() + QStringLiteral("/jobs"));
    QElapsedTimer t;
    t.start();
    do {
        // Time order is newest first, reversed here to oldest first, so that FJobs, the number of
        // jobs already handed out, is also the index of the next one. After one job, at(1) is the
        // second file. This holds as long as no .prn file is removed.
        const QStringList done = jobs.entryList({QStringLiteral("*.prn")}, QDir::Files, QDir::Time | QDir::Reversed);
        if (done.size() > FJobs) {
            QFile f(jobs.filePath(done.at(FJobs)));
            // Counted before the file is opened: a job that cannot be read is passed over and
            // gives an empty result, like a time-out.
            ++FJobs;
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }
        QThread::msleep(50);
    } while (t.elapsed() < ms);
    return QByteArray();
}
