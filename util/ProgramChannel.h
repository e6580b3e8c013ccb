#pragma once
// A local socket named after the program folder, through which the updater
// asks a running copy of the program in that folder to close. The instance
// lock is keyed by the database instead, so it cannot serve here: the
// updater knows only the folder it was installed in.

#include <QLocalServer>
#include <QObject>

#include <memory>

// Socket name for the program folder; per user, so one user's updater never
// reaches another user's program.
QString ProgramChannelName(const QString &programDir);

class TProgramChannel : public QObject
{
    Q_OBJECT
public:
    explicit TProgramChannel(QObject *parent = nullptr);
    ~TProgramChannel() override;

    // Starts answering for programDir. False when another process already
    // listens for the folder.
    bool Listen(const QString &programDir);
    void Close();

Q_SIGNALS:
    // The close request has been answered with our process id; the program
    // should now end as it does on a termination signal.
    void closeRequested();

private:
    std::unique_ptr<QLocalServer> FServer;
};

// Asks the program running from programDir to close. Returns its process id
// when it agreed, 0 when no program answers for the folder. timeoutMs bounds
// finding the program; once found, its answer is awaited longer.
qint64 RequestProgramClose(const QString &programDir, int timeoutMs = 3000);
