#pragma once
// Helpers of the crash, kill and file-fault tests: the program and its
// helpers run as real processes on the test's home, the database is checked
// with the engine's own validation afterwards.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// Sizes for the suite unless BRIVANE_FAULTS_FULL is set (scripts/faults.sh),
// which asks for the full ones.
bool FullFaultRun();
int FaultSize(int suite, int full);

// What a finished (or killed) program left behind.
struct TRun {
    int rc = -1;
    bool killed = false;
    bool crashed = false; // ended by a signal we did not send
    qint64 ms = 0;        // wall time until it ended
    QString out;
    QString err;
};

// The environment of the program under test: no one to answer a box, no
// display, the test's home and lock folder.
QProcessEnvironment ProgramEnv();

// Runs `program args` to its end (or 180 s). When killWhen is given it is
// asked every few milliseconds while the process runs (with the process and
// the milliseconds since start); once it answers true the process is killed
// with SIGKILL. The event loop turns meanwhile.
TRun RunProcess(const QString &program, const QStringList &args,
                const std::function<bool(QProcess &, qint64 ms)> &killWhen = {},
                const QProcessEnvironment &env = ProgramEnv());
TRun RunBrivane(const QStringList &args, const std::function<bool(QProcess &, qint64 ms)> &killWhen = {});

// The engine's full validation of the file (gfix -v -full -n): empty when
// it found no error, else what it reported. Warnings alone (pages a cut-off
// transaction had taken and left unused) are no damage. Errors are damage
// unless the engine's own itemised report names only what a killed
// transaction leaves behind (its pages not yet in the pointer page), and a
// sweep, which this then runs on the file, leaves none. report, when given,
// receives everything gfix said.
QString ValidateDatabase(const QString &file, QString *report = nullptr);

// Turns the engine's automatic sweep off in the file (gfix -housekeeping 0);
// empty when done, else why not. A test that opens the file in its own
// process between runs of the program needs it: every kill leaves a
// transaction that never ends, and once 20,000 of them stand between the
// oldest and the newest, the next attachment starts a sweep that keeps the
// file open in the test's process after its connection has closed, and the
// program (or gfix) then finds the file in use.
QString DisableAutomaticSweep(const QString &file);

// The program's window starts on the database without a message box, keeps
// running and ends normally when asked; empty when so, else what happened.
QString WindowStartsCleanly();

// A value of one SQL query on the program's database, opened from this
// process (nothing else may hold it then).
QVariant QueryValue(const QString &sql, const QString &file = QString());

QByteArray FileDigest(const QString &file);
