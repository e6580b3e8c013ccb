#include "tests/faults/FaultSupport.h"

#include "data/Entities.h"
#include "data/dmMain.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>

bool FullFaultRun()
{
    // Unset or non-numeric text reads as 0, so only a positive number selects the full sizes.
    return qEnvironmentVariableIntValue("BRIVANE_FAULTS_FULL") > 0;
}

int FaultSize(int suite, int full)
{
    return FullFaultRun() ? full : suite;
}

QProcessEnvironment ProgramEnv()
{
    // Taken anew at each call, so variables a test has set with qputenv reach the child; the two
    // inserts replace inherited values.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

TRun RunProcess(const QString &program, const QStringList &args,
                const std::function<bool(QProcess &, qint64 ms)> &killWhen, const QProcessEnvironment &env)
{
    TRun r;
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted(20000)) {
        // A program that never started keeps rc -1 and ms 0, with the reason in err.
        r.err = p.errorString();
        return r;
    }
    while (p.state() != QProcess::NotRunning && clock.elapsed() < 180000) {
        // The development server and other helpers of the test answer
        // through this thread's loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // After the kill the loop goes on until the process is reaped, so the exit status and the
        // remaining output are there to read below. The killed flag stops killWhen from being
        // asked again.
        if (killWhen && !r.killed && killWhen(p, clock.elapsed())) {
            p.kill();
            r.killed = true;
        }
        p.waitForFinished(2);
    }
    if (p.state() != QProcess::NotRunning) {
        ADD_FAILURE() << "still running after 180 s: " << program.toStdString();
        p.kill();
        p.waitForFinished(10000);
    }
    r.ms = clock.elapsed();
    r.rc = p.exitCode();
    // SIGKILL also shows up as CrashExit, so a kill requested by killWhen is excluded here.
    r.crashed = p.exitStatus() == QProcess::CrashExit && !r.killed;
    r.out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    r.err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return r;
}

TRun RunBrivane(const QStringList &args, const std::function<bool(QProcess &, qint64 ms)> &killWhen)
{
    return RunProcess(QStringLiteral(BRIVANE_EXE), args, killWhen);
}

namespace {

// gfix's full validation, looking only: empty when it found no error.
QString GfixErrors(const QString &file, QString *said)
{
    QProcess gfix;
    gfix.setProcessEnvironment(ProgramEnv());
    // -n: look only; a validation that repaired would hide what it found.
    gfix.start(QStringLiteral("gfix"), {QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-n"),
                                        QStringLiteral("-user"), QStringLiteral("SYSDBA"), file});
    if (!gfix.waitForFinished(120000))
        return QStringLiteral("gfix did not finish: ") + gfix.errorString();
    *said = QString::fromLocal8Bit(gfix.readAllStandardOutput() + gfix.readAllStandardError()).trimmed();
    if (gfix.exitStatus() != QProcess::NormalExit || gfix.exitCode() != 0)
        return QStringLiteral("gfix exit %1: %2").arg(gfix.exitCode()).arg(*said);
    // Warnings name pages that a transaction cut off had taken and that no
    // record uses (orphans): space lost, nothing damaged. Errors are damage.
    for (const QString &line : said->split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.isEmpty() || l.startsWith(QLatin1String("Summary of validation errors")) ||
            l.contains(QLatin1String("warnings")))
            continue;
        return *said;
    }
    return QString();
}

QString RunTool(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(ProgramEnv());
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return program + QStringLiteral(" did not finish: ") + p.errorString();
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
}

} // namespace

QString DisableAutomaticSweep(const QString &file)
{
    QProcess gfix;
    gfix.setProcessEnvironment(ProgramEnv());
    gfix.start(QStringLiteral("gfix"), {QStringLiteral("-housekeeping"), QStringLiteral("0"), QStringLiteral("-user"),
                                        QStringLiteral("SYSDBA"), file});
    if (!gfix.waitForFinished(120000) || gfix.exitStatus() != QProcess::NormalExit || gfix.exitCode() != 0)
        return QString::fromLocal8Bit(gfix.readAllStandardOutput() + gfix.readAllStandardError()).trimmed() +
               gfix.errorString();
    return QString();
}

QString ValidateDatabase(const QString &file, QString *report)
{
    QString said;
    const QString errors = GfixErrors(file, &said);
    if (report)
        *report = said;
    if (errors.isEmpty())
        return QString();
    // The engine's itemised report says what the errors are. A process
    // killed in the middle of a transaction leaves data pages it had
    // filled with that transaction's record versions that the pointer
    // page on disk does not list yet (the engine writes a pointer page
    // only after the pages it points to), pointer-page bits that lag
    // behind their pages, and orphan pages. The engine's garbage
    // collection of the dead versions puts these right; anything else is
    // damage.
    const QString detail = RunTool(QStringLiteral("fbsvcmgr"),
                                   {QStringLiteral("service_mgr"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                                    QStringLiteral("action_validate"), QStringLiteral("dbname"), file});
    static const QRegularExpression leftByAKill(
        QStringLiteral("Data page \\d+ is not in PP|Pointer page \\d+ \\{sequence \\d+\\} bits .* are not consistent "
                       "with data page|Page \\d+ is an orphan"));
    int pages = 0;
    for (const QString &line : detail.split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("Error:")) && !line.contains(QLatin1String("Warning:")))
            continue;
        if (!leftByAKill.match(line).hasMatch())
            return errors + QStringLiteral("\n") + detail;
        ++pages;
    }
    if (pages == 0)
        return errors + QStringLiteral("\n") + detail;
    // Shown gone: a sweep collects the dead versions, and a second
    // validation finds nothing.
    RunTool(QStringLiteral("gfix"), {QStringLiteral("-sweep"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), file});
    QString after;
    const QString left = GfixErrors(file, &after);
    if (!left.isEmpty())
        return QStringLiteral("after a sweep still: ") + left + QStringLiteral("\n") + detail;
    std::printf("[figure] %d pointer-page entries left by the kill, gone after a sweep\n", pages);
    if (report)
        *report = said + QStringLiteral("\n(gone after a sweep)");
    return QString();
}

QString WindowStartsCleanly()
{
    QProcess p;
    p.setProcessEnvironment(ProgramEnv());
    p.start(QStringLiteral(BRIVANE_EXE));
    if (!p.waitForStarted(20000))
        return p.errorString();
    // Running after a few seconds means the main window is up and waits.
    if (p.waitForFinished(4000))
        return QStringLiteral("ended by itself, exit %1: %2")
            .arg(p.exitCode())
            .arg(QString::fromUtf8(p.readAllStandardError()));
    // This is SIGTERM on Unix. Dying of the signal would count as CrashExit below, so the program
    // has to handle it and leave with code 0.
    p.terminate();
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(5000);
        return QStringLiteral("did not end when asked");
    }
    const QString err = QString::fromUtf8(p.readAllStandardError()).trimmed();
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(err);
    // A message box would have been written here by the non-interactive
    // handler.
    for (const char *caption : {"错误: ", "警告: ", "信息: ", "确认: "})
        if (err.contains(QString::fromUtf8(caption)))
            return QStringLiteral("a message at start: ") + err;
    return QString();
}

QVariant QueryValue(const QString &sql, const QString &file)
{
    TykIBConn conn(TykIBConnString{QString(), file.isEmpty() ? TDBHelper::GetDBFile() : file,
                                   QStringLiteral("sysdba"), QString()});
    if (!conn.ConnectDB(true)) {
        ADD_FAILURE() << conn.ErrMsg().toStdString();
        // The failure is not fatal to the test: the caller goes on with an invalid QVariant, which
        // toInt reads as 0.
        return {};
    }
    TxA_CustAddr probe(&conn);
    const QVariant v = probe.ExecFetch(sql);
    if (!v.isValid())
        ADD_FAILURE() << sql.toStdString() << ": " << probe.ErrMsg().toStdString();
    return v;
}

QByteArray FileDigest(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("(unreadable)");
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}
