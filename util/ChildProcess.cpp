#include "util/ChildProcess.h"

#include <QDesktopServices>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// Between fork and exec only async-signal-safe calls: other threads may
// have held the allocator's lock at the moment of the fork.
void defaultSignals()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, nullptr); // the C library's own signals refuse; that is fine
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the children report through the pipe: the program's pid, and the
// reason when exec failed.
struct TStartReport {
    pid_t pid;
    int error;
};

void report(int fd, pid_t pid, int error)
{
    const TStartReport r{pid, error};
    [[maybe_unused]] const ssize_t n = ::write(fd, &r, sizeof r);
}

} // namespace

bool StartDetachedProgram(const QString &program, const QStringList &args, qint64 *pid)
{
    // Qt's own detached start keeps our signal mask and has no hook to
    // clear it, hence the two forks of our own.
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (middle == 0) {
        // The middle child only parts the program from us, so that it is
        // never our zombie, and leaves at once.
        ::close(fds[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child == 0) {
            defaultSignals();
            ::execve(argv[0], argv.data(), environ);
            report(fds[1], ::getpid(), errno ? errno : ENOEXEC);
            ::_exit(127);
        }
        report(fds[1], child, child < 0 ? errno : 0);
        ::_exit(0);
    }
    ::close(fds[1]);
    // The pipe ends when the middle child has left and the program has
    // replaced itself (the pipe closes on exec) or given up.
    pid_t started = -1;
    bool ok = true;
    TStartReport r;
    for (;;) {
        const ssize_t n = ::read(fds[0], &r, sizeof r);
        if (n < 0 && errno == EINTR)
            continue;
        if (n != ssize_t(sizeof r))
            break;
        if (r.error != 0)
            ok = false;
        else
            started = r.pid;
    }
    ::close(fds[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    ok = ok && started > 0;
    if (pid)
        *pid = ok ? qint64(started) : 0;
    return ok;
}

bool OpenUrlOnDesktop(const QUrl &url)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty() && StartDetachedProgram(opener, {url.toString(QUrl::FullyEncoded)}))
        return true;
    return QDesktopServices::openUrl(url);
}
