// Backups on the runner's worker thread against a live database, and which
// automatic backup a start makes, judged from the sidecars of real backups.
#include "data/BackupRunner.h"
#include "tests/data/DbFixture.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <optional>

namespace {

// Each test has its own root directory. The backup folder's name isn't ASCII, so such paths are
// tried in every successful backup here.
class BackupRunnerTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        folder = QDir(root.path()).filePath(QStringLiteral("备份"));
    }

    // What one Finished signal delivered. The number of reports is kept as well, so that a second
    // one handled by the loop would show.
    struct TResult {
        bool ok = false;
        QString file;
        QString error;
        int reports = 0;
    };
    // Runs one backup on the runner and waits for its Finished.
    TResult run(TBackupRunner &runner, TBackupKind kind, const QString &into)
    {
        TResult r;
        QEventLoop loop;
        // With the loop as context object, the slot runs in the loop's thread, and the connection
        // ends with the loop. No late signal can then reach the local result through its
        // reference.
        QObject::connect(&runner, &TBackupRunner::Finished, &loop, [&](bool ok, const QString &file, const QString &error) {
            r.ok = ok;
            r.file = file;
            r.error = error;
            ++r.reports;
            EXPECT_EQ(QThread::currentThread(), loop.thread());
            loop.quit();
        });
        EXPECT_TRUE(runner.Start(db.file, into, kind));
        // Busy has to hold here even if the worker is already done, because its report is handled
        // only once the loop runs.
        EXPECT_TRUE(runner.Busy());
        // The report must not arrive before this call: a quit on a loop that isn't running yet has
        // no effect, and exec would then wait on.
        loop.exec();
        return r;
    }
    // A real backup, then its sidecar says it was made at `when`.
    void backupAt(TBackupKind kind, const QDateTime &when)
    {
        TBackupRunner runner;
        const TResult r = run(runner, kind, folder);
        // A failed ASSERT leaves only this helper, not the test that called it, so the tests check
        // the list again or see a wrong kind.
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        QString side = r.file;
        side.replace(QStringLiteral(".fbk.gz"), QStringLiteral(".json"));
        QFile f(side);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        // Makes sure that the insert below replaces the runner's own field and doesn't merely add
        // one that nobody reads.
        ASSERT_TRUE(o.contains(QStringLiteral("time")));
        o.insert(QStringLiteral("time"), when.toString(Qt::ISODateWithMs));
        // Opened again with Truncate, because the new text may be shorter than the old one.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(o).toJson());
    }
    static QDateTime at(int y, int m, int d, int h) { return QDateTime(QDate(y, m, d), QTime(h, 0)); }

    QTemporaryDir root;
    QString folder;
};

TEST_F(BackupRunnerTest, BacksUpOnItsThreadAndReportsOnce)
{
    TBackupRunner runner;
    const TResult r = run(runner, TBackupKind::Daily, folder);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.reports, 1);
    // The runner is free again by the time its report has been handled.
    EXPECT_FALSE(runner.Busy());
    const QList<TBackupInfo> list = TDbBackup::List(folder);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.first().file, r.file);
    EXPECT_EQ(list.first().kind, TBackupKind::Daily);
    // The UI thread's connection went on being usable meanwhile.
    EXPECT_TRUE(conn->Connected());
}

TEST_F(BackupRunnerTest, AFailureIsReportedWithItsReason)
{
    // A plain file takes the place of the parent folder, so creating a folder below it fails
    // whatever rights the user has.
    const QString blocker = QDir(root.path()).filePath(QStringLiteral("blocker"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TBackupRunner runner;
    const TResult r = run(runner, TBackupKind::Daily, QDir(blocker).filePath(QStringLiteral("备份")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reports, 1);
    EXPECT_TRUE(r.error.contains(QStringLiteral("不能创建备份文件夹"))) << r.error.toStdString();
}

TEST_F(BackupRunnerTest, OneBackupAtATimePerRunner)
{
    TBackupRunner runner;
    int reports = 0;
    QEventLoop loop;
    QObject::connect(&runner, &TBackupRunner::Finished, &loop, [&] {
        ++reports;
        loop.quit();
    });
    ASSERT_TRUE(runner.Start(db.file, folder, TBackupKind::Daily));
    // No event loop has run since the first Start, so its report can't have been handled yet. The
    // second call must be refused and not queued, which the single report and single backup
    // confirm.
    EXPECT_FALSE(runner.Start(db.file, folder, TBackupKind::Weekly));
    loop.exec();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(TDbBackup::List(folder).size(), 1);
}

TEST_F(BackupRunnerTest, DestroyingTheRunnerWaitsForItsBackup)
{
    {
        TBackupRunner runner;
        // No event loop runs in this test, so the destructor has to wait for the worker without
        // relying on a delivered signal.
        ASSERT_TRUE(runner.Start(db.file, folder, TBackupKind::Daily));
    }
    // Joined, not abandoned: the backup is complete, with its sidecar.
    EXPECT_EQ(TDbBackup::List(folder).size(), 1);
}

TEST_F(BackupRunnerTest, TheFirstStartOfADayOrWeekDecidesTheKind)
{
    // With no backup at all, the weekly one is due, not the daily one.
    EXPECT_EQ(TBackupRunner::DueKind(TDbBackup::List(folder), at(2024, 5, 15, 9)), TBackupKind::Weekly)
        << "an empty folder";

    // Wednesday 15 May 2024 (ISO week 20): a daily backup in the morning,
    // then one before an operation on Thursday morning.
    backupAt(TBackupKind::Daily, at(2024, 5, 15, 8));
    backupAt(TBackupKind::BeforeOperation, at(2024, 5, 16, 7));
    const QList<TBackupInfo> made = TDbBackup::List(folder);
    ASSERT_EQ(made.size(), 2);

    struct Row {
        QDateTime now;
        // No value means that this start makes no backup.
        std::optional<TBackupKind> due;
        const char *why;
    };
    // The daily backup of 15 May also counts for its week, which is why Sunday the 19th still asks
    // for a daily one and only Monday the 20th for a weekly one.
    const Row rows[] = {
        {at(2024, 5, 15, 8), std::nullopt, "the same hour as today's"},
        {at(2024, 5, 15, 23), std::nullopt, "one of today exists"},
        {at(2024, 5, 16, 9), TBackupKind::Daily, "none today: the one before an operation does not count"},
        {at(2024, 5, 19, 22), TBackupKind::Daily, "Sunday, still the same week"},
        {at(2024, 5, 20, 6), TBackupKind::Weekly, "Monday: the first of a new week"},
        {at(2024, 6, 3, 9), TBackupKind::Weekly, "weeks later"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(TBackupRunner::DueKind(made, row.now), row.due) << row.why;
}

TEST_F(BackupRunnerTest, AWeekAcrossTheYearsEndIsOneWeek)
{
    // Monday 30 December 2024 opens ISO week 1 of 2025.
    backupAt(TBackupKind::Weekly, at(2024, 12, 30, 9));
    const QList<TBackupInfo> made = TDbBackup::List(folder);
    // 2 January 2025 is in the same ISO week as the backup but on another day, so a daily one is
    // due. Comparing calendar years would wrongly see a new week here.
    EXPECT_EQ(TBackupRunner::DueKind(made, at(2025, 1, 2, 9)), TBackupKind::Daily);
    EXPECT_EQ(TBackupRunner::DueKind(made, at(2025, 1, 6, 9)), TBackupKind::Weekly);
    // Week 1 of 2024 was a year before, not the same week.
    EXPECT_EQ(TBackupRunner::DueKind(made, at(2024, 1, 3, 9)), TBackupKind::Weekly);
}

} // namespace
