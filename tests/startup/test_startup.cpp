/*
 * Runs the built programs as child processes and checks their exit codes, their stderr, the PDF
 * they write and what they leave in the database. The splash layout and the error box tests run
 * inside this process instead, because they look at widgets. All tests share the one database file
 * at TDBHelper::GetDBFile(), so a test that needs data installs the seed first and does not rely
 * on what another left. A connection opened here has to be closed before a program is started on
 * the file, and the program has to end before the file is opened here again.
 */
#include "app/SingleInstance.h"
#include "app/SplashFrm.h"
#include "app/Startup.h"
#include "printing/PrintRequest.h"
#include "templates/LabelTable.h"
#include "templates/TemplateData.h"
#include "util/MsgBox.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "tests/TestSupport.h"
#include "util/SysUtils.h"
#include "util/ProgramChannel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QApplication>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// The child inherits everything else from this process. With these two variables it needs no
// display, and the texts of its message boxes can be read from its stderr.
QProcessEnvironment childEnv()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

// The error text is kept as written, line ends included, since one test compares a text with \r\n
// in it.
struct RunResult {
    int exitCode = -1;
    QString err;
};

// Blocks for up to 30 s without turning this process's event loop. A test in which this process
// has to answer the child must drive its own QProcess instead.
RunResult runBrivane(const QStringList &args = {}, const QString &program = QStringLiteral(BRIVANE_EXE))
{
    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

// The program's database, opened from this process while no program runs
// (the embedded engine lets one process at a time open the file).
TykIBConnString programDb()
{
    return TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()};
}

// Returns the new IDs in the order of the names. One entity object serves all rows, so Clear has
// to come before the setters, and the ID is read only after Insert has stored the row.
QList<int> addAddresses(TykIBConn &conn, const QStringList &names)
{
    QList<int> ids;
    TxA_CustAddr a(&conn);
    for (const QString &n : names) {
        a.Clear();
        a.SetRecvName(n);
        a.SetRecvProv(QStringLiteral("浙江省"));
        a.SetRecvCity(QStringLiteral("杭州市"));
        a.SetRecvAddr(QStringLiteral("文三路1号"));
        EXPECT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        ids << a.CustAddrID();
    }
    return ids;
}

// What printing records on an address row.
QStringList printMarks(TykIBConn &conn, const QList<int> &ids)
{
    QStringList marks;
    TxA_CustAddr a(&conn);
    for (int id : ids) {
        EXPECT_TRUE(a.GetObject(id));
        // One string per address, with its four values joined by bars, so that the state before
        // and after a run can be compared as plain lists. The order follows the given IDs.
        marks << QStringLiteral("%1|%2|%3|%4").arg(a.ReportID()).arg(a.SenderName(), a.SenderCode()).arg(a.ALabel());
    }
    return marks;
}

} // namespace

TEST(Startup, MissingDatabaseShowsTheTwoLineTextAndEnds)
{
    // An earlier test may have left a database, so it is removed first. The program gives one text
    // for an occupied and for a lost file, and ends with 1.
    QFile::remove(TDBHelper::GetDBFile());
    const RunResult r = runBrivane();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("错误: 数据库文件被占用，连接数据库失败！\r\n请检查您是否已经运行了另一个博万单务。\r\n"
                                              "数据库文件丢失，请重新安装应用程序！")))
        << r.err.toStdString();
}

TEST(Startup, SecondInstanceIsTurnedAwayAndRestoresTheFirst)
{
    // This process plays the first instance for the same documents folder.
    TSingleInstance first(TDBHelper::GetDBFile());
    ASSERT_TRUE(first.Acquire());
    QSignalSpy restored(&first, &TSingleInstance::restoreRequested);

    QProcess second;
    second.setProcessEnvironment(childEnv());
    second.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(second.waitForStarted());
    // The signal is awaited before the end of the process, because this wait runs the event loop
    // and waitForFinished does not. In the other order the first instance could not react while
    // the second was waited for.
    EXPECT_TRUE(restored.wait(20000));
    ASSERT_TRUE(second.waitForFinished(20000));
    // Being turned away is no failure: the exit code is 0, and the notice appears exactly once.
    EXPECT_EQ(second.exitCode(), 0);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("程序已经有一个实例在运行！")), 1) << err.toStdString();

    // Another installation (another database path) is not affected.
    TSingleInstance other(QStringLiteral("/elsewhere/UserData.fdb"));
    // The first instance is still held here. Another path can be acquired beside it, while the
    // same path is refused even to a second object in this very process.
    EXPECT_TRUE(other.Acquire());
    TSingleInstance again(TDBHelper::GetDBFile());
    EXPECT_FALSE(again.Acquire());
}

TEST(Startup, RunsWithTheSeedDatabaseAndAnswersHelpAndVersion)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));

    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(p.waitForStarted());
    // Running means the main window is up: it keeps going until told to stop.
    EXPECT_FALSE(p.waitForFinished(3000)) << p.readAllStandardError().toStdString();
    p.terminate(); // ends the loop; the normal shutdown follows
    EXPECT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    QProcess v;
    v.start(QStringLiteral(BRIVANE_EXE), {QStringLiteral("--version")});
    ASSERT_TRUE(v.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(v.readAllStandardOutput()).trimmed(),
              QStringLiteral("Brivane ") + QStringLiteral(BRIVANE_VERSION_TEXT));
    QProcess h;
    h.start(QStringLiteral(BRIVANE_EXE), {QStringLiteral("--help")});
    ASSERT_TRUE(h.waitForFinished(10000));
    EXPECT_TRUE(h.readAllStandardOutput().contains("--version"));
    // The version read from the executable has its build number padded to four digits: major 1,
    // minor 2 and build 34 would give 1.2.0034.
    EXPECT_EQ(FileVersionText(QStringLiteral(BRIVANE_EXE)),
              QStringLiteral("%1.%2.%3").arg(BRIVANE_VERSION_MAJOR).arg(BRIVANE_VERSION_MINOR).arg(BRIVANE_VERSION_BUILD, 4, 10, QLatin1Char('0')));
}

TEST(Startup, AnUpdateAsksTheProgramInItsFolderToClose)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    const QString folder = QFileInfo(QStringLiteral(BRIVANE_EXE)).absolutePath();

    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(p.waitForStarted());
    // The channel opens before the database; keep asking until it answers.
    qint64 pid = 0;
    // Stops at the first answer, when the child is seen to have ended, or after 200 tries. The
    // pauses alone add up to 20 s, which leaves a slow start enough time.
    for (int i = 0; i < 200 && pid == 0 && p.state() == QProcess::Running; ++i) {
        pid = RequestProgramClose(folder, 500);
        if (pid == 0)
            QThread::msleep(100);
    }
    // The answer must come from the very process started here. The comparison stands before
    // waitForFinished because processId() returns 0 once the process has ended.
    EXPECT_EQ(pid, p.processId()) << p.readAllStandardError().toStdString();
    EXPECT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    // Nothing answers for the folder once the program is gone.
    EXPECT_EQ(RequestProgramClose(folder, 500), 0);
}

TEST(Startup, SplashLayout)
{
    // The splash is never shown: sizes and positions are set by its constructor, and grab() can
    // also render a hidden widget. The picture is only saved for looking at; no check reads it.
    TfrmSplash s;
    EXPECT_EQ(s.size(), QSize(480, 360));
    EXPECT_EQ(s.lbProgress->text(), QStringLiteral("正在启动系统..."));
    EXPECT_EQ(s.lbProgress->pos(), QPoint(56, 184));
    EXPECT_EQ(s.lbVersion->pos(), QPoint(56, 302));
    EXPECT_TRUE(s.lbVersion->text().startsWith(QStringLiteral("版本: ")));
    s.grab().save(TestHomeDir() + QStringLiteral("/splash.png"));
}

TEST(Startup, PrintPdfWithoutAWindow)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    const QStringList names{QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五"), QStringLiteral("赵六")};
    {
        // The embedded engine lets one process at a time open the file.
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        // The seed has no addresses, so the four rows get the IDs 1 to 4 in the order of the
        // names. The list 1,3,4 below thus means names[0], names[2] and names[3].
        for (const QString &n : names) {
            a.Clear();
            a.SetRecvName(n);
            a.SetRecvMobile(QStringLiteral("13800000000"));
            a.SetRecvProv(QStringLiteral("浙江省"));
            a.SetRecvCity(QStringLiteral("杭州市"));
            a.SetRecvAddr(QStringLiteral("文三路1号"));
            ASSERT_TRUE(a.Insert());
        }
    }
    const QString pdf = TestHomeDir() + QStringLiteral("/batch.pdf");
    const RunResult r = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"),
                                    QStringLiteral("1"), QStringLiteral("--ids"), QStringLiteral("1,3,4")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // pdfinfo and pdftotext have to be installed and on the path. The \b after the 3 keeps a count
    // such as 30 from matching.
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished();
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\b"))));
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    text.waitForFinished();
    const QString t = QString::fromUtf8(text.readAllStandardOutput());
    for (const QString &n : {names[0], names[2], names[3]})
        EXPECT_TRUE(t.contains(n)) << n.toStdString();
    // The address left out of --ids must be missing from the pages, which shows that the list
    // selects rows and is not just accepted.
    EXPECT_FALSE(t.contains(names[1]));
    EXPECT_EQ(t.count(QStringLiteral("您的姓名")), 3); // the default sender name on every page
    EXPECT_TRUE(t.contains(QStringLiteral("浙江省杭州市文三路1号")));

    // Each printed address now records the template, as from the address book.
    TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
    ASSERT_TRUE(conn.ConnectDB(true));
    TxA_CustAddr a(&conn);
    EXPECT_EQ(a.Count(QStringLiteral("ReportID = 1")), 3);
    ASSERT_TRUE(a.GetObject(1));
    // The row's SenderName holds the template's name, not the sender name 您的姓名 that was printed on
    // the page.
    EXPECT_EQ(a.SenderName(), QStringLiteral("空白模板"));
    // This connection lives until the end of the test, so it is closed by hand to free the file
    // for the next run.
    conn.Disconnect();

    const RunResult bad = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("99")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("快递单模板 99 不存在！"))) << bad.err.toStdString();
}

TEST(Startup, PrintPdfOfALongListKeepsItsOrder)
{
    // Long enough for several chunks of rows; listed backwards, with one
    // address twice. The program with its window and the one that only
    // prints do the same.
    for (const char *program : {BRIVANE_EXE, BRIVANE_PRINT_EXE}) {
        SCOPED_TRACE(program);
        constexpr int kAddresses = 300;
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        {
            TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
            ASSERT_TRUE(conn.ConnectDB(true));
            // The entity classes keep this pointer beyond the call. It points to a local
            // connection and must be set back to null before the block ends, or later entities
            // would be given a dead one.
            TykEntityFB::SetDBConn(&conn);
            // Gathers the 300 inserts into one commit. Without the Commit below the rows would not
            // be there for the program to print.
            TykBatchScope batch(&conn);
            TxA_CustAddr a(&conn);
            for (int i = 1; i <= kAddresses; ++i) {
                a.Clear();
                a.SetRecvName(QStringLiteral("收件人%1号").arg(i));
                a.SetRecvAddr(QStringLiteral("文三路%1号").arg(i));
                ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
            }
            ASSERT_TRUE(batch.Commit()) << batch.ErrMsg().toStdString();
            TykEntityFB::SetDBConn(nullptr);
        }
        // Gives 300, 299, ... 1 and then 7 once more, 301 entries in all. Address 7 is therefore
        // expected at index 293 and again at index 300.
        QList<int> order;
        for (int i = kAddresses; i >= 1; --i)
            order << i;
        order << 7;
        QStringList ids;
        for (int id : order)
            ids << QString::number(id);
        const QString pdf = TestHomeDir() + QStringLiteral("/long.pdf");
        const RunResult r = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1"),
                                        QStringLiteral("--ids"), ids.join(QLatin1Char(','))},
                                       QString::fromLocal8Bit(program));
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

        QProcess text;
        text.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished(60000));
        // pdftotext ends each page with a form feed, so 301 pages split into 302 parts, the last
        // of them empty. The check after the loop uses value(), which returns an empty string when
        // there is no such part.
        const QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\f'));
        ASSERT_GE(pages.size(), order.size());
        for (int p = 0; p < order.size(); ++p) {
            SCOPED_TRACE(p);
            // The 号 after the number makes the match exact: 收件人3号 is not found in 收件人30号.
            EXPECT_TRUE(pages[p].contains(QStringLiteral("收件人%1号").arg(order[p]))) << pages[p].toStdString();
        }
        EXPECT_TRUE(pages.value(order.size()).trimmed().isEmpty());

        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        // 301 pages were printed but only 300 rows are marked, since the address listed twice is
        // one row.
        EXPECT_EQ(a.Count(QStringLiteral("ReportID = 1")), kAddresses);
        conn.Disconnect();

        // A listed address that does not exist stops the print before a page.
        QFile::remove(pdf);
        // The unknown ID stands between two that exist, so a program that checked each address
        // only when its turn came would have started the PDF already.
        const RunResult missing = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"),
                                              QStringLiteral("1"), QStringLiteral("--ids"), QStringLiteral("5,9999,6")},
                                             QString::fromLocal8Bit(program));
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_TRUE(missing.err.contains(QStringLiteral("无此数据ID：9999"))) << missing.err.toStdString();
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

TEST(Startup, ATerminationDuringStartUpEndsTheProgram)
{
    // The quit a signal asks for could be taken by the start-up's own event
    // handling before the window's loop ran; that loop then ran on and the
    // program never ended. Signals at moments all through the start-up must
    // each end it: at once while it cannot yet wind down, else normally.
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    // 41 runs, from a signal right after the start to one 400 ms later, in steps of 10 ms. They
    // share one database, as a run ended by the signal leaves it fit for the next.
    for (int delayMs = 0; delayMs <= 400; delayMs += 10) {
        SCOPED_TRACE(delayMs);
        QProcess p;
        p.setProcessEnvironment(childEnv());
        p.start(QStringLiteral(BRIVANE_EXE));
        ASSERT_TRUE(p.waitForStarted());
        QThread::msleep(delayMs);
        p.terminate();
        const bool ended = p.waitForFinished(10000);
        EXPECT_TRUE(ended) << "still running 10 s after the signal";
        // A program that hangs is killed before the next round. Left running, it would still hold
        // the database and its place as the first instance, and every later round would fail
        // because of it.
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
            continue;
        }
        // Once the handler waits for the signal but before the application
        // object exists, it ends the process as the signal would, with the
        // shell's status for it; later the program winds down with 0.
        if (p.exitStatus() == QProcess::NormalExit) {
            // 128 + SIGTERM is 143 where SIGTERM is 15. An end that is not a NormalExit passes
            // unchecked: before a handler is installed, the signal itself kills the process, and
            // QProcess reports that as a crash.
            EXPECT_TRUE(p.exitCode() == 0 || p.exitCode() == 128 + SIGTERM)
                << p.exitCode() << ": " << p.readAllStandardError().toStdString();
        }
    }
}

TEST(Startup, NoErrorBoxHidesBehindTheSplash)
{
    // The splash stays above every window; a box under it waits unseen.
    struct Case {
        const char *what;
        std::function<void()> arrange;
        QString errorStart;
        int exitCode;
    };
    // Declared outside the cases so that the instance acquired by an arrange step is still held
    // while the program body runs.
    std::unique_ptr<TSingleInstance> first;
    const QList<Case> cases = {
        {"second instance",
         [&] {
             ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
             first = std::make_unique<TSingleInstance>(TDBHelper::GetDBFile());
             ASSERT_TRUE(first->Acquire());
         },
         QStringLiteral("程序已经有一个实例在运行！"), 0},
        {"missing database", [] { QFile::remove(TDBHelper::GetDBFile()); },
         QStringLiteral("数据库文件被占用，连接数据库失败！"), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        QStringList shown;
        QList<bool> splashUp;
        // Called at the moment a box would appear, so the state of the splash is read just then.
        // Looking after RunProgramBody has returned would tell nothing about it.
        SetMsgBoxHandler([&](MsgKind, const QString &, const QString &text) {
            shown << text;
            bool up = false;
            for (QWidget *w : QApplication::topLevelWidgets())
                up = up || (qobject_cast<TfrmSplash *>(w) && w->isVisible());
            splashUp << up;
            return false;
        });
        // Runs in this process, because the windows of a child process could not be examined from
        // here.
        const int rc = RunProgramBody();
        SetMsgBoxHandler({});
        // Gives up the first instance. If it were still held, the case of the missing database
        // would be turned away as a second instance and never reach the database.
        first.reset();
        EXPECT_EQ(rc, c.exitCode);
        ASSERT_EQ(shown.size(), 1) << shown.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(shown.first().startsWith(c.errorStart)) << shown.first().toStdString();
        // The comparison covers the whole list: one box was shown, and no splash was visible at
        // that time.
        EXPECT_EQ(splashUp, QList<bool>{false});
    }
}

TEST(Startup, UnknownDoubleDashOptionShowsUsageAndStartsNothing)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    const QString pdf = TestHomeDir() + QStringLiteral("/never.pdf");
    QFile::remove(pdf);
    // The unknown option stands last in each case, since args.last() is looked for in the message.
    // The second case is a valid print command up to that point, so it shows that the whole line
    // is read before any printing starts.
    const QList<QStringList> cases = {
        {QStringLiteral("--no-such-option")},
        {QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1"), QStringLiteral("--colour")},
    };
    for (const QStringList &args : cases) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const RunResult r = runBrivane(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("未知的选项：") + args.last())) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Usage: Brivane"))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(pdf));
    }
    // The program that only prints knows nothing else, and a stray word is
    // an error too.
    for (const QStringList &args : cases + QList<QStringList>{{QStringLiteral("--parse-address")}, {pdf}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const RunResult r = runBrivane(args, QStringLiteral(BRIVANE_PRINT_EXE));
        // A wrong command line ends with 2, which a script can tell from the 1 of a run that
        // failed. For this program only the usage text is looked for, as the cases are wrong in
        // different ways.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Usage: BrivanePrint"))) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

TEST(Startup, PrintPdfWithNothingToPrintFailsAndWritesNoFile)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    const QString pdf = TestHomeDir() + QStringLiteral("/nothing.pdf");
    // Without --ids the command prints all addresses. Each case below adds its own arguments to
    // this common part.
    const QStringList print{QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1")};
    struct Case {
        const char *what;
        QStringList extra;
        bool withRows;
    };
    // The last two cases have a row that could be printed. A list that is empty or holds only
    // blanks and commas must be refused and not be taken for a missing --ids, which would print
    // every address.
    const QList<Case> cases = {
        {"no address rows at all", {}, false},
        {"an empty --ids", {QStringLiteral("--ids"), QString()}, true},
        {"--ids naming none", {QStringLiteral("--ids"), QStringLiteral(" , ")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Installed anew for each case, so that rows added for one are not there in the next.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        if (c.withRows) {
            TykIBConn conn(programDb());
            ASSERT_TRUE(conn.ConnectDB(true));
            addAddresses(conn, {QStringLiteral("张三")});
        }
        QFile::remove(pdf);
        const RunResult r = runBrivane(print + c.extra);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.contains(NothingToPrintText())) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(pdf));
    }
}

TEST(Startup, PrintPdfRecordsThePrintOnlyOnceThePdfIsWritten)
{
    // Each case makes the print fail at a different stage. What they share is the outcome: exit
    // code 1, no PDF at the given path and unchanged marks on the addresses.
    struct Case {
        const char *what;
        std::function<QString(TykIBConn &)> arrange; // returns the template ID
        QString pdf;
        QString errorStart;
    };
    const QString good = TestHomeDir() + QStringLiteral("/marked.pdf");
    const QList<Case> cases = {
        {"PDF into a folder that does not exist", [](TykIBConn &) { return QStringLiteral("1"); },
         TestHomeDir() + QStringLiteral("/no/such/folder/out.pdf"), QStringLiteral("无法写入文件：")},
        {"template without a paper size",
         [](TykIBConn &conn) {
             // Every known label is present but only the receiver's name is visible, and no paper
             // size is set. The missing size is thus the one thing that makes this template
             // unreadable.
             TTemplateData t;
             for (const TLabelInfo &info : LabelTable()) {
                 TTemplateLabel l;
                 l.Name = info.Name;
                 l.Visible = info.Name == QStringLiteral("lbR_Name");
                 l.TextRect = QRect(40, 40, 200, 20);
                 t.Labels.append(l);
             }
             TxA_Report rpt(&conn);
             rpt.SetRptType(1);
             rpt.SetRptName(QStringLiteral("无纸张"));
             // The row is inserted first and its Content blob is written into it afterwards. The
             // ID returned below is that of the new row, which the program then gets as
             // --template.
             EXPECT_TRUE(rpt.InsertEx(QStringLiteral("Content"))) << rpt.ErrMsg().toStdString();
             EXPECT_TRUE(rpt.BlobWrite(QStringLiteral("Content"), t.Save())) << rpt.ErrMsg().toStdString();
             return QString::number(rpt.ReportID());
         },
         good, QStringLiteral("快递单模板无法读取：")},
        {"the database refuses the commit",
         [](TykIBConn &conn) {
             // Refuses to store a transaction in which an address records
             // the seed template: the marks' commit fails, nothing else does.
             conn.Database().ExecuteImmediate(QStringLiteral("CREATE EXCEPTION E_NO_MARKS 'marks refused'"));
             // The exception has to exist before a trigger can name it. The trigger fires at every
             // commit but lets it pass as long as no address has ReportID 1, so the commit that
             // follows here still succeeds.
             conn.Database().ExecuteImmediate(QStringLiteral(
                 "CREATE TRIGGER T_NO_MARKS ON TRANSACTION COMMIT AS BEGIN "
                 "IF (EXISTS(SELECT 1 FROM A_CustAddr WHERE ReportID = 1)) THEN EXCEPTION E_NO_MARKS; END"));
             // The program connects on its own and sees the exception and the trigger only once
             // they are committed.
             conn.CommitRetaining();
             return QStringLiteral("1");
         },
         good, QStringLiteral("保存打印记录失败")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        QList<int> ids;
        QStringList before;
        QString templateId;
        {
            TykIBConn conn(programDb());
            ASSERT_TRUE(conn.ConnectDB(true));
            // The marks are read right after the rows are stored and before the case is arranged,
            // as the state the addresses must still have after the failed print.
            ids = addAddresses(conn, {QStringLiteral("张三"), QStringLiteral("李四")});
            before = printMarks(conn, ids);
            templateId = c.arrange(conn);
        }
        // Two cases write to this path, and a file left from an earlier run would make the check
        // for a missing PDF fail.
        QFile::remove(good);
        const RunResult r = runBrivane({QStringLiteral("--print-pdf"), c.pdf, QStringLiteral("--template"), templateId});
        EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.errorStart)) << r.err.toStdString();
        // Holds for the refused commit too: no PDF may remain there if its marks could not be
        // saved.
        EXPECT_FALSE(QFile::exists(c.pdf));

        TykIBConn conn(programDb());
        ASSERT_TRUE(conn.ConnectDB(true));
        EXPECT_EQ(printMarks(conn, ids), before);
    }
}

// A database whose settings table cannot be read: the program says so once
// and runs on; the windowless print refuses rather than print the default
// sender on every waybill.
TEST(Startup, UnreadableSettingsAreReportedOnceAndStopTheWindowlessPrint)
{
    ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
    {
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        TxA_CustAddr a(&conn);
        a.SetRecvName(QStringLiteral("张三"));
        ASSERT_TRUE(a.Insert());
        // Only the settings table goes; addresses and templates stay readable. A refusal to print
        // can then come from the settings alone.
        conn.Database().ExecuteImmediate(QStringLiteral("DROP TABLE A_Param"));
        conn.CommitRetaining();
    }
    const QString pdf = TestHomeDir() + QStringLiteral("/unread.pdf");
    QFile::remove(pdf);
    const RunResult r = runBrivane({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("无法读取数据库中的设置"))) << r.err.toStdString();
    // The engine stores unquoted names in capitals, so its message says A_PARAM although the table
    // was dropped as A_Param.
    EXPECT_TRUE(r.err.contains(QStringLiteral("A_PARAM"))) << r.err.toStdString(); // the engine's reason
    EXPECT_FALSE(QFile::exists(pdf));

    // The same damaged database, now with the window. The program must still be running after 3 s
    // and wind down with 0 when told to stop, in spite of the reported error.
    QProcess p;
    p.setProcessEnvironment(childEnv());
    p.start(QStringLiteral(BRIVANE_EXE));
    ASSERT_TRUE(p.waitForStarted());
    EXPECT_FALSE(p.waitForFinished(3000));
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(10000));
    // Read only after the program has ended, so the count covers its whole life, from start-up to
    // shutdown.
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(err.count(QStringLiteral("错误: 无法读取数据库中的设置")), 1) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
}
