// Several seats of a shop on one real Firebird server: the program itself
// in two homes (two seats) and the test's own connections as the shop's
// database user.
#include "addressbook/CustAddrFrm.h"
#include "data/DbLease.h"
#include "data/SchemaStep.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "import/ImpExcel.h"
#include "settings/U_Param.h"
#include "settings/ykSecret.h"
#include "taobao/OrderImport.h"
#include "taobao/TaobaoApi.h"
#include "taobao/Tasker.h"
#include "tests/TestSupport.h"
#include "tests/server/FbTestServer.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"
#include "widgets/ykDBGrid.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

#include <gtest/gtest.h>

namespace {

const QString kAppKey = QStringLiteral("21436587");
const QString kSecret = QStringLiteral("sEcr3t-seats");
const QString kKeyText = QStringLiteral("key-text");
const QString kToken = QStringLiteral("6100ab5eab5eab5e0718293a4b5c6d7e8f90");
// Long enough for a seat to start on a busy machine before it runs out.
constexpr int kLeaseSecs = 15;

// One seat: the program in a home of its own (documents, key file, lock
// folder), sharing only Brivane.conf's lines with the other seats.
class TSeat {
public:
    TSeat()
    {
        for (const char *d : {"/.config", "/.local/share", "/Documents"})
            QDir().mkpath(FHome.path() + QLatin1String(d));
        // The runtime folder must belong to its user alone (mode 0700), as the XDG rules ask.
        QDir().mkpath(FHome.path() + QStringLiteral("/run"));
        QFile::setPermissions(FHome.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The ASSERT at the end leaves only this method, not the calling test, which goes on and meets
    // the failure in its next step.
    void Start(const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = FHome.path();
        env.insert(QStringLiteral("HOME"), h);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), h + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), h + QStringLiteral("/Documents"));
        // A lock folder set in the surrounding environment must not be handed on to the seat.
        env.remove(QStringLiteral("FIREBIRD_LOCK"));
        env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
        // The offscreen platform lets the program create its windows on a machine without a
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        FProc.setProcessEnvironment(env);
        FProc.start(QStringLiteral(BRIVANE_EXE), args);
        ASSERT_TRUE(FProc.waitForStarted(10000));
    }
    // Waits for the end; the test's event loop turns meanwhile.
    int Finish(int ms = 120000)
    {
        // The wait goes in slices of 20 ms with events handled in between, because one long
        // waitForFinished would hold up everything in the test process that depends on its event
        // loop.
        QDeadlineTimer deadline(ms);
        while (FProc.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            FProc.waitForFinished(20);
        }
        EXPECT_EQ(FProc.state(), QProcess::NotRunning);
        // Appended, not assigned, since ErrSoFar may already have taken the earlier part out of
        // the process's buffer.
        Out += QString::fromUtf8(FProc.readAllStandardOutput()).trimmed();
        Err += QString::fromUtf8(FProc.readAllStandardError()).trimmed();
        // A crash or a kill gives -1, which no expected exit code of these tests can be confused
        // with.
        return FProc.exitStatus() == QProcess::NormalExit ? FProc.exitCode() : -1;
    }
    int Run(const QStringList &args)
    {
        // Finish appends to both texts, so a seat that runs a second time has to begin with empty
        // ones. Its home stays the same between runs.
        Out.clear();
        Err.clear();
        Start(args);
        return Finish();
    }
    void Kill()
    {
        // The kill gives the program no chance to tidy up, so a lease it holds stays in the
        // database until it runs out.
        FProc.kill();
        FProc.waitForFinished(5000);
    }
    qint64 Pid() const { return FProc.processId(); }
    QString Home() const { return FHome.path(); }
    // What the running program has said on standard error so far.
    QString ErrSoFar()
    {
        // Reading empties the process's buffer, so the text is collected in Err and each call
        // returns all of it since the start.
        Err += QString::fromUtf8(FProc.readAllStandardError());
        return Err;
    }

    QString Out, Err;

private:
    // Declared before the process so that it is destroyed after it: a seat still running at the
    // end is killed first, and only then does its home disappear.
    QTemporaryDir FHome;
    QProcess FProc;
};

// Polls the condition while events are handled and returns false once the time is over. The
// condition is tested before the deadline, so one that came true during the last pause still
// counts.
template <class TDone>
bool WaitFor(TDone done, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

class SharedServer : public ::testing::Test {
protected:
    // Skipping or failing here keeps the test body from running, so the tests can rely on a server
    // that is up.
    void SetUp() override
    {
        const QString why = TFbTestServer::Unavailable();
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        const QString failure = Fb.Start();
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }
    // The shop's Brivane.conf, with the platform stand-in when it runs.
    std::unique_ptr<ScopedAppConf> ShopConf()
    {
        // The platform's lines are added only when it already has a port, so a test that needs
        // them calls StartPlatform first. The lease length comes from the same constant the tests
        // use to work out their waiting times.
        QStringList lines = Fb.ConfLines();
        lines << QStringLiteral("OrderLeaseSeconds=%1").arg(kLeaseSecs);
        if (Platform.Port() != 0)
            lines << QStringLiteral("TaobaoApiUrl=") + Platform.Url() + QStringLiteral("/router/rest")
                  << QStringLiteral("TaobaoAppKey=") + kAppKey
                  << QStringLiteral("TaobaoAppSecret=") + EncipherSecret(kSecret, kKeyText)
                  << QStringLiteral("TaobaoSecretKeyText=") + kKeyText;
        return std::make_unique<ScopedAppConf>(lines);
    }
    std::unique_ptr<TykIBConn> Connect()
    {
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
        // failure the caller still gets the unconnected object.
        auto c = std::make_unique<TykIBConn>(Fb.ConnStr());
        EXPECT_TRUE(c->ConnectDB(true)) << c->ErrMsg().toStdString();
        return c;
    }
    // Orders and receivers are set to the same number, and the tests accordingly expect as many
    // addresses as orders.
    void StartPlatform(int trades)
    {
        Platform.Taobao().SetAccount({kAppKey, kSecret, kToken, QStringLiteral("测试卖家")});
        Platform.Taobao().SetTradeCount(trades);
        Platform.Taobao().SetReceiverCount(trades);
        ASSERT_TRUE(Platform.Start());
    }
    // One seat authorises; the token is sealed with the shop key.
    void Authorise(TykIBConn &conn)
    {
        // Done through the test's own connection: the token lands in the shared database, where
        // every seat finds it without authorising itself.
        TAppParam param(&conn);
        param.SetTaobaoActive(true);
        param.SetTbAccessToken(kToken);
        param.SetTbUsername(QStringLiteral("测试卖家"));
        param.UpdateFile();
    }
    int Count(TykIBConn &conn, const QString &sql)
    {
        // The entity only lends its connection to the query, so the SQL may read any table as long
        // as it yields a single number.
        TxA_CustAddr probe(&conn);
        return probe.ExecFetch(sql).toInt();
    }
    int SoldCalls()
    {
        // Counts requests by the prefix of their method name. A count above zero tells a test that
        // a seat has got as far as asking the platform for its orders.
        int n = 0;
        for (const TTaobaoRestCall &c : Platform.Taobao().RestCalls())
            n += c.Param(QStringLiteral("method")).startsWith(QLatin1String("taobao.trades.sold")) ? 1 : 0;
        return n;
    }

    // Addresses of this test, each with no print mark and no label.
    QList<int> AddAddresses(TykIBConn &conn, int n)
    {
        // The number is padded to four digits, so row 7 gets 13800000007. Report and label are set
        // to 0 so that a later search for ReportID = 1 or ALabel = 4 finds only marks made by the
        // test itself. The returned keys are in insertion order.
        QList<int> ids;
        TxA_CustAddr a(&conn);
        for (int i = 0; i < n; ++i) {
            a.Clear();
            a.SetCustAddrID(a.GetGenValue());
            a.SetRecvName(QStringLiteral("收件人%1").arg(i));
            a.SetRecvMobile(QStringLiteral("1380000%1").arg(i, 4, 10, QLatin1Char('0')));
            a.SetRecvAddr(QStringLiteral("文三路%1号").arg(i));
            a.SetReportID(0);
            a.SetALabel(0);
            EXPECT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
            ids << a.CustAddrID();
        }
        return ids;
    }
    // The comma-separated form fits both an SQL IN list and the program's --ids argument.
    static QString IdList(const QList<int> &ids)
    {
        QStringList l;
        for (int id : ids)
            l << QString::number(id);
        return l.join(QLatin1Char(','));
    }
    // Another seat in the middle of its own work on these rows: it has
    // changed them (to what they were) and not yet committed.
    std::unique_ptr<TykIBConn> HoldRows(const QList<int> &ids)
    {
        // With automatic commit off the update stays in an open transaction, and any other
        // connection that changes these rows runs into a lock conflict. The transaction belongs to
        // the returned connection, so it outlives the local entity; the caller ends it with
        // CommitRetaining or RollbackRetaining.
        auto holder = Connect();
        TxA_CustAddr h(holder.get());
        h.SetAutoCommit(false);
        EXPECT_TRUE(h.ExecSQL(QStringLiteral("UPDATE A_CustAddr SET RecvName = RecvName WHERE CustAddrID IN (%1)")
                                  .arg(IdList(ids))))
            << h.ErrMsg().toStdString();
        return holder;
    }

    // GoogleTest builds the fixture anew for each test, so each one gets its own server and fresh
    // databases. That is why the tests can compare whole-table counts with fixed numbers.
    TFbTestServer Fb;
    TDevServer Platform;
};

} // namespace

// Both seats load the same data before either writes, first with an address and then with the
// settings, so the later writer works from an outdated copy.
TEST_F(SharedServer, TwoSeatsEditingOneAddressAndSavingSettings)
{
    auto conf = ShopConf();
    // A seat of a shop has no local database file at all.
    QFile::remove(TDBHelper::GetDBFile());
    TdmMain seatA;
    ASSERT_TRUE(seatA.DBConnected()) << seatA.ErrMessage().toStdString();
    // Shows that the program logs in as the shop's restricted user, so the rest of the test runs
    // with a seat's real rights.
    EXPECT_EQ(seatA.IBConnStr().UserName, kShopUser);
    auto seatB = Connect();

    TxA_CustAddr add(seatA.IBConn());
    add.SetCustAddrID(add.GetGenValue());
    add.SetRecvName(QStringLiteral("王五"));
    add.SetRecvMobile(QStringLiteral("13800000005"));
    ASSERT_TRUE(add.Insert()) << add.ErrMsg().toStdString();

    TxA_CustAddr entA(seatA.IBConn()), entB(seatB.get());
    TykDataSet a, b;
    // Both lists are opened before any edit; from here on, list a holds the row as it was before
    // b's post.
    ASSERT_TRUE(entA.OpenDataSet(a, QStringLiteral("CustAddrID")));
    ASSERT_TRUE(entB.OpenDataSet(b, QStringLiteral("CustAddrID")));
    b.Edit();
    b.SetFieldValue(QStringLiteral("RecvMobile"), QStringLiteral("13900000009"));
    b.Post();
    // This seat changes the name while the other changed the mobile number. The post is refused
    // all the same: the check concerns the row, not single fields.
    a.Edit();
    a.SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("王五五"));
    try {
        a.Post();
        FAIL() << "the second post overwrote the first";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("该地址已被其他电脑修改，请刷新后重试"));
    }
    // A refused post leaves the list in edit with the typed text in place, so the user's entry is
    // not lost. Only Cancel and reopening bring in the other seat's number.
    EXPECT_EQ(a.State(), TykDataSetState::Edit);
    EXPECT_EQ(a.AsString(QStringLiteral("RecvName")), QStringLiteral("王五五"));
    a.Cancel();
    ASSERT_TRUE(entA.OpenDataSet(a, QStringLiteral("CustAddrID")));
    EXPECT_EQ(a.AsString(QStringLiteral("RecvMobile")), QStringLiteral("13900000009"));

    // Settings: each seat's save keeps the other's; the token one seat
    // stores opens at the other.
    TAppParam paramA(seatA.IBConn()), paramB(seatB.get());
    paramB.SetSendName(QStringLiteral("乙座"));
    paramB.UpdateFile();
    // paramA was created before paramB saved. If its save wrote back every value it holds, the
    // sender name just stored would be overwritten with the old one.
    paramA.SetSendCorp(QStringLiteral("甲座公司"));
    paramA.SetTbAccessToken(kToken);
    paramA.UpdateFile();
    TAppParam fresh(seatB.get());
    EXPECT_EQ(fresh.SendName(), QStringLiteral("乙座"));
    EXPECT_EQ(fresh.SendCorp(), QStringLiteral("甲座公司"));
    EXPECT_EQ(fresh.TbAccessToken(), kToken);
    // Reads the table row itself, because TAppParam hands the token out already opened. What is
    // stored must be the sealed form that every seat can open.
    TxA_Param stored(seatB.get());
    ASSERT_TRUE(stored.GetObject(QStringLiteral("ParamCode = ?"), {QStringLiteral("TbAccessToken")}));
    EXPECT_TRUE(IsSharedText(stored.ValueText()));
}

TEST_F(SharedServer, DownloadLeaseHandsOverWhenItsHolderIsKilled)
{
    StartPlatform(20);
    auto conf = ShopConf();
    auto conn = Connect();
    Authorise(*conn);

    // Seat 1 starts downloading and hangs on a slow platform, holding the
    // lease; then it is killed.
    TSeat seat1, seat2;
    // A reply delay of 60 seconds is four times the lease, so the seat is certainly still waiting
    // when it is killed.
    Platform.Taobao().SetReplyDelayMs(60000);
    seat1.Start({QStringLiteral("--download-orders")});
    ASSERT_TRUE(WaitFor([&] { return SoldCalls() > 0; }));
    // The clock starts after the lease was taken, so a wait measured from here can only be too
    // long, never too short.
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    // Fetched before the kill, since a finished process reports 0, and the refusal that seat 2
    // prints must name this number.
    const qint64 pid1 = seat1.Pid();
    seat1.Kill();
    Platform.Taobao().SetReplyDelayMs(0);

    // Seat 2 is turned away, naming seat 1, until the lease runs out.
    EXPECT_EQ(seat2.Run({QStringLiteral("--download-orders")}), 1);
    EXPECT_TRUE(seat2.Err.contains(QStringLiteral("正在下载淘宝订单，本机这次不下载"))) << seat2.Err.toStdString();
    EXPECT_TRUE(seat2.Err.contains(QStringLiteral("进程 %1）").arg(pid1))) << seat2.Err.toStdString();
    // Neither the killed download nor the refused one may leave a row behind.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 0);

    // If the refused run took longer than the lease, the results above prove nothing about who
    // held it, so the test ends with the reason.
    ASSERT_LT(sinceTaken.elapsed(), kLeaseSecs * 1000) << "the machine is too slow for this lease";
    // One second is added to the lease, which makes 16 seconds from the moment the clock started.
    while (sinceTaken.elapsed() < (kLeaseSecs + 1) * 1000)
        QThread::msleep(100);
    EXPECT_EQ(seat2.Run({QStringLiteral("--download-orders")}), 0) << seat2.Err.toStdString();
    EXPECT_EQ(seat2.Out, QStringLiteral("新订单 20 个，合并 20 个，已导入过 0 个")) << seat2.Err.toStdString();
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 20);

    // Seat 2 gave the lease back: seat 1, started again, downloads at once.
    EXPECT_EQ(seat1.Run({QStringLiteral("--download-orders")}), 0) << seat1.Err.toStdString();
    // All 20 orders are reported as known, so the second download of the same orders adds nothing.
    EXPECT_TRUE(seat1.Out.contains(QStringLiteral("已导入过 20 个"))) << seat1.Out.toStdString();
}

TEST_F(SharedServer, PrintBatchAndOrderDownloadAtOnceLoseNothing)
{
    StartPlatform(200);
    auto conf = ShopConf();
    auto conn = Connect();
    Authorise(*conn);
    {
        // The 300 rows are stored with a single commit, and the block closes the batch before the
        // seats start, so both of them see the rows.
        TykBatchScope batch(conn.get());
        TxA_CustAddr a(conn.get());
        for (int i = 0; i < 300; ++i) {
            a.Clear();
            a.SetCustAddrID(a.GetGenValue());
            a.SetRecvName(QStringLiteral("老客户%1").arg(i));
            a.SetRecvMobile(QStringLiteral("1370000%1").arg(i, 4, 10, QLatin1Char('0')));
            a.SetRecvProv(QStringLiteral("浙江省"));
            a.SetRecvAddr(QStringLiteral("文三路%1号").arg(i));
            ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        }
        ASSERT_TRUE(batch.Commit()) << batch.ErrMsg().toStdString();
    }

    TSeat printer, downloader;
    const QString pdf = printer.Home() + QStringLiteral("/batch.pdf");
    QStringList ids;
    // The keys can be written out because the new database numbers the rows inserted above from 1
    // to 300.
    for (int i = 1; i <= 300; ++i)
        ids << QString::number(i);
    printer.Start({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1"),
                   QStringLiteral("--ids"), ids.join(QLatin1Char(','))});
    downloader.Start({QStringLiteral("--download-orders")});
    // Both programs are already running at this point. Waiting for the printer first does no harm,
    // since Finish keeps events turning for the downloader too.
    EXPECT_EQ(printer.Finish(), 0) << printer.Err.toStdString();
    EXPECT_EQ(downloader.Finish(), 0) << downloader.Err.toStdString();
    EXPECT_EQ(downloader.Out, QStringLiteral("新订单 200 个，合并 200 个，已导入过 0 个"));

    // Every printed address carries its mark, every order is there once.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE ReportID = 1 AND CustAddrID <= 300")), 300);
    // 300 old customers plus 200 receivers from the orders; a lost or doubled insert on either
    // side would change the sum.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 500);
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(DISTINCT TransCode) FROM A_TransItem")), 200);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished();
    // One page is expected for each address. The word boundary keeps a number such as 3001 from
    // matching.
    EXPECT_TRUE(QString::fromUtf8(info.readAllStandardOutput()).contains(QRegularExpression(QStringLiteral("Pages:\\s+300\\b"))));
}

TEST_F(SharedServer, PrintAndLabelOfRowsAnotherSeatHoldsWaitForItOrSaySo)
{
    auto conf = ShopConf();
    QFile::remove(TDBHelper::GetDBFile());
    // The grids keep their layout in a temporary file, so the test neither reads nor changes a
    // layout of the user running it.
    QTemporaryDir layout;
    TykDBGrid::SetDefaultIniFileName(layout.filePath(QStringLiteral("Grid.ini")));
    RegisterAppParamService();
    TdmMain seat;
    ASSERT_TRUE(seat.DBConnected()) << seat.ErrMessage().toStdString();
    QStringList boxes;
    // Collects the messages instead of showing them and answers yes to confirmations only, so that
    // printing and labelling run through without anybody at the screen.
    SetMsgBoxHandler([&](MsgKind kind, const QString &, const QString &text) {
        boxes << text;
        return kind == MsgKind::Confirm;
    });
    auto host = std::make_unique<TfrmSDiMain>();
    host->resize(1000, 700);
    host->show();
    TfrmCustAddr *book = host->ShowSDIForm<TfrmCustAddr>();
    QCoreApplication::processEvents();
    ASSERT_NE(book, nullptr);
    auto probe = Connect();

    // Both operations are tried against a seat that never lets go and against one that commits
    // during the first retry.
    const struct {
        const char *what;
        bool print; // else a label change
        bool holderCommits; // while this seat tries again
    } cases[] = {
        {"label, the other seat keeps its rows", false, false},
        {"label, the other seat commits", false, true},
        {"print, the other seat keeps its rows", true, false},
        {"print, the other seat commits", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets new rows, so marks stored by an earlier case cannot be counted in a later
        // one.
        const QList<int> ids = AddAddresses(*seat.IBConn(), 3);
        ASSERT_TRUE(book->OpenAddresses(QStringLiteral("CustAddrID IN (%1)").arg(IdList(ids))));
        book->grdCustAddr->SelectAll();
        auto holder = HoldRows(ids);
        int retries = 0;
        // PrintSelected and ChangeLabel return only when they are done, so the other seat's commit
        // has to happen inside them, from this hook. It comes at the first retry, and the next
        // attempt then finds the rows free.
        SetLockConflictRetryHook([&](int) {
            if (++retries == 1 && c.holderCommits)
                holder->CommitRetaining();
        });
        boxes.clear();
        if (c.print)
            book->PrintSelected(1);
        else
            book->ChangeLabel(4, QStringLiteral("已发货"));
        // The hook refers to variables of this loop round and must be gone before they are.
        SetLockConflictRetryHook({});
        // The user should read the program's own wording, not the database engine's terms.
        for (const QString &box : std::as_const(boxes))
            EXPECT_FALSE(box.contains(QStringLiteral("deadlock")) || box.contains(QStringLiteral("concurrent")))
                << box.toStdString();

        const QString marked = c.print ? QStringLiteral("ReportID = 1") : QStringLiteral("ALabel = 4");
        // Counted over a separate connection, which sees only what the seat has really committed.
        const int stored = Count(*probe, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE %1 AND CustAddrID IN (%2)")
                                             .arg(marked, IdList(ids)));
        if (c.holderCommits) {
            // Exactly one retry: the first attempt fails, the hook commits for the holder, and the
            // second attempt succeeds for all three rows.
            EXPECT_EQ(retries, 1);
            EXPECT_FALSE(boxes.contains(LockConflictText())) << boxes.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(stored, 3);
        } else {
            // The first attempt is not a retry, so the hook is called once less than the number of
            // tries; with five tries it would be four calls.
            EXPECT_EQ(retries, kLockConflictTries - 1);
            EXPECT_EQ(boxes.last(), LockConflictText()) << boxes.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(stored, 0);
            // The list shows what is stored, with no row left half-changed.
            EXPECT_NE(book->dstCustAddr->State(), TykDataSetState::Edit);
            // Ends the holder's transaction, which changed nothing lasting, and so frees the rows.
            holder->RollbackRetaining();
        }
    }
    // The window goes first, while the message handler and the temporary layout file are still in
    // force for whatever it does on closing. The handler writes to a local list and therefore has
    // to be removed before the test returns.
    host.reset();
    SetMsgBoxHandler({});
    TykDBGrid::SetDefaultIniFileName(QString());
}

TEST_F(SharedServer, EditOfARowAnotherSeatHoldsStaysInEditUntilItCanBeSaved)
{
    auto conf = ShopConf();
    auto seat = Connect();
    const QList<int> ids = AddAddresses(*seat, 1);
    TxA_CustAddr ent(seat.get());
    TykDataSet rows;
    // Opens just the one row that the other connection is about to hold.
    ASSERT_TRUE(ent.OpenDataSet(rows, QStringLiteral("CustAddrID = ?"), 0, QStringLiteral("CustAddrID"), {ids[0]}));
    auto holder = HoldRows(ids);

    int retries = 0;
    // Only counts; the holder never lets go during the retries, so Post has to use up all its
    // attempts and then throw.
    SetLockConflictRetryHook([&](int) { ++retries; });
    rows.Edit();
    rows.SetFieldValue(QStringLiteral("RecvMobile"), QStringLiteral("13900000009"));
    try {
        rows.Post();
        ADD_FAILURE() << "posted over a row another seat holds";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.Message(), LockConflictText());
    }
    SetLockConflictRetryHook({});
    EXPECT_EQ(retries, kLockConflictTries - 1);
    // The dataset is still in edit with the new number, which is what allows the second Post below
    // without another Edit or SetFieldValue.
    EXPECT_EQ(rows.State(), TykDataSetState::Edit);
    EXPECT_EQ(rows.AsString(QStringLiteral("RecvMobile")), QStringLiteral("13900000009"));

    // Once the other seat is done, the same edit is saved as typed.
    holder->CommitRetaining();
    // The holder set the name to the value it already had, so the row matches what this seat
    // loaded and is not refused as changed elsewhere, as it is in the first test.
    rows.Post();
    // Asked over the other connection, to show that the saved number is visible beyond the seat
    // that wrote it.
    EXPECT_EQ(Count(*holder, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE RecvMobile = '13900000009'")), 1);
}

TEST_F(SharedServer, PrintToPdfOfRowsAnotherSeatHoldsSaysSoAndMarksNothing)
{
    auto conf = ShopConf();
    auto conn = Connect();
    const QList<int> ids = AddAddresses(*conn, 3);
    // Only the middle of the three rows is held. The other two are free, so the test also shows
    // that a batch is marked as a whole or not at all.
    auto holder = HoldRows({ids[1]});

    TSeat printer;
    const QString pdf = printer.Home() + QStringLiteral("/held.pdf");
    EXPECT_EQ(printer.Run({QStringLiteral("--print-pdf"), pdf, QStringLiteral("--template"), QStringLiteral("1"),
                           QStringLiteral("--ids"), IdList(ids)}),
              1);
    EXPECT_TRUE(printer.Err.contains(LockConflictText())) << printer.Err.toStdString();
    EXPECT_FALSE(printer.Err.contains(QStringLiteral("deadlock"))) << printer.Err.toStdString();
    // No PDF may remain either, since labels could be printed from it while the database says they
    // were not.
    EXPECT_FALSE(QFile::exists(pdf));
    holder->RollbackRetaining();
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE ReportID = 1 AND CustAddrID IN (%1)")
                               .arg(IdList(ids))),
              0);
}

TEST_F(SharedServer, ASeatStoppedPastItsLeaseStoresNothingTwice)
{
    // With one goods line for each order, the number of item rows equals the number of orders, and
    // a doubled order shows up in the counts at the end.
    Platform.Taobao().SetGoodsLines(1);
    StartPlatform(20);
    auto conf = ShopConf();
    auto conn = Connect();
    Authorise(*conn);

    // Seat 1 is stopped (SIGSTOP, as a closed lid does) while the platform
    // is answering its download; its lease runs out meanwhile.
    TSeat seat1, seat2;
    // The half-second delay leaves time to stop the seat between its request and the platform's
    // answer.
    Platform.Taobao().SetReplyDelayMs(500);
    seat1.Start({QStringLiteral("--download-orders")});
    ASSERT_TRUE(WaitFor([&] { return SoldCalls() > 0; }));
    // SIGSTOP freezes the process without ending it: it keeps its connection and its belief that
    // it holds the lease, but it cannot renew.
    ASSERT_EQ(::kill(pid_t(seat1.Pid()), SIGSTOP), 0);
    Platform.Taobao().SetReplyDelayMs(0);
    TxA_Param leaseRow(conn.get());
    // The end of the lease is stored as a number of days. It is read once, after the seat was
    // stopped, because nobody extends it from then on.
    const double until = leaseRow
                             .ExecFetch(QStringLiteral("SELECT FIRST 1 ValueFloat FROM A_Param WHERE ParamCode = '%1'"
                                                       " ORDER BY ParamID")
                                            .arg(kOrderLeaseName))
                             .toDouble();
    // RDB$DATABASE has exactly one row, so the count is 1 while the lease end lies ahead and 0
    // once it has passed. The server's own clock decides, turned into days since the end of 1899:
    // 43200000 ms, half a day, becomes 0.5. Ten decimals of a day are finer than a millisecond.
    ASSERT_TRUE(WaitFor(
        [&] {
            return leaseRow
                       .ExecFetch(QStringLiteral("SELECT COUNT(*) FROM RDB$DATABASE WHERE %1 >"
                                                 " CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1899-12-30 00:00:00'"
                                                 " TO CURRENT_TIMESTAMP) AS DOUBLE PRECISION) / 86400000")
                                      .arg(until, 0, 'f', 10))
                       .toInt()
                   == 0;
        },
        (kLeaseSecs + 30) * 1000));

    // Seat 2 downloads the same orders and keeps them.
    EXPECT_EQ(seat2.Run({QStringLiteral("--download-orders")}), 0) << seat2.Err.toStdString();
    EXPECT_EQ(seat2.Out, QStringLiteral("新订单 20 个，合并 20 个，已导入过 0 个")) << seat2.Err.toStdString();

    // Seat 1 goes on, and says its download was not kept: at its next
    // renewal, or at the commit when it got that far.
    ASSERT_EQ(::kill(pid_t(seat1.Pid()), SIGCONT), 0);
    EXPECT_EQ(seat1.Finish(), 1) << seat1.Out.toStdString();
    EXPECT_TRUE(seat1.Err.contains(QStringLiteral("另一台电脑已接手订单下载"))
                || seat1.Err.contains(kOrderLeaseLostText))
        << seat1.Err.toStdString();

    // Had seat 1 stored its copy as well, there would be 40 item rows. The plain and the distinct
    // count together show that each order is there, and there once.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), 20);
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_TransItem")), 20);
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(DISTINCT TransCode) FROM A_TransItem")), 20);
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_TradeImported")), 20);
}

TEST_F(SharedServer, TheSetupsSchemaStepAddsTheTradeRecordOnceAndTheShopUserOnlyAddsToIt)
{
    // A shared database of an older release.
    ASSERT_EQ(Fb.Sysdba("DROP TABLE A_TradeImported;\nCOMMIT;\n"), QString());
    auto conf = ShopConf();
    QFile::remove(TDBHelper::GetDBFile());
    // The set-up's schema step, run as the owner, twice: harmless.
    QFile schema(QStringLiteral(BRIVANE_SOURCE_DIR "/scripts/server-schema.sql"));
    ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
    const QByteArray sql = schema.readAll();
    ASSERT_EQ(Fb.Sysdba(sql), QString());
    // The second run meets the table made by the first and must still end without an error.
    ASSERT_EQ(Fb.Sysdba(sql), QString());
    QFile grants(QStringLiteral(BRIVANE_SOURCE_DIR "/scripts/server-grants.sql"));
    ASSERT_TRUE(grants.open(QIODevice::ReadOnly));
    // Dropping the table removed its grants with it, so they have to be given again after the
    // schema step has recreated it.
    ASSERT_EQ(Fb.Sysdba(grants.readAll()), QString());
    {
        // The block closes the seat's connection before the table is dropped again, as a
        // connection still using it could make the drop fail.
        TdmMain seat;
        ASSERT_TRUE(seat.DBConnected()) << seat.ErrMessage().toStdString();
        EXPECT_TRUE(TableExists(*seat.IBConn(), QString::fromLatin1(kTradeImportedTable)));
        TxA_Param probe(seat.IBConn());
        EXPECT_TRUE(probe.ExecSQL(QStringLiteral("INSERT INTO A_TradeImported (TradeID) VALUES (1)")));
        // The shop user may add trade records but neither delete nor change them, so a seat cannot
        // make an imported order look new again.
        EXPECT_FALSE(probe.ExecSQL(QStringLiteral("DELETE FROM A_TradeImported")));
        EXPECT_FALSE(probe.ExecSQL(QStringLiteral("UPDATE A_TradeImported SET TradeID = 2")));
    }

    // Without the set-up: a seat adds the table where its user may, and
    // says who has to where it may not.
    ASSERT_EQ(Fb.Sysdba("DROP TABLE A_TradeImported;\nCOMMIT;\n"), QString());
    TdmMain seat;
    // Either outcome is accepted, as it depends on the user's rights: the seat has created the
    // table, or it refuses to connect and names the script to run.
    if (seat.DBConnected())
        EXPECT_TRUE(TableExists(*seat.IBConn(), QString::fromLatin1(kTradeImportedTable)));
    else
        EXPECT_TRUE(seat.ErrMessage().contains(QStringLiteral("server-setup.sh"))) << seat.ErrMessage().toStdString();
}

TEST_F(SharedServer, SeatsImportingTheSameListAtOnceStoreEachReceiverOnce)
{
    auto conf = ShopConf();
    auto conn = Connect();
    constexpr int kRows = 300;
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("same.csv"));
    {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QString text = QStringLiteral("收件人,手机,地址\n");
        // The first arg fills both places marked %1, the second the padded number. Row 7 reads
        // 客户7,13900000007,文三路7号, so each row differs from the others in name, mobile and address.
        for (int i = 0; i < kRows; ++i)
            text += QStringLiteral("客户%1,1390000%2,文三路%1号\n").arg(i).arg(i, 4, 10, QLatin1Char('0'));
        f.write(text.toUtf8());
    }
    // A fourth seat's import holds the lease while the three start, so
    // that all three have to wait and then go for it at the same moment.
    TDbLease other(Fb.ConnStr(), TAddressImporter::kLeaseName, QStringLiteral("收银台/店员/1"), 60);
    // The owner is given as computer, user and process number; the seats' waiting message below
    // shows the same three parts.
    ASSERT_TRUE(other.Acquire()) << other.ErrMsg().toStdString();
    TSeat seats[3];
    for (TSeat &seat : seats)
        seat.Start({QStringLiteral("--import-addresses"), csv, QStringLiteral("--skip-duplicates")});
    const QString waitWords = QStringLiteral("其他电脑 收银台（用户 店员，进程 1） 正在导入地址");
    // The lease is released only after every seat has said that it is waiting. A seat still
    // starting up would otherwise arrive late, and the three would not compete.
    for (TSeat &seat : seats)
        ASSERT_TRUE(WaitFor([&] { return seat.ErrSoFar().contains(waitWords); }, 120000)) << seat.Err.toStdString();
    other.Release();

    int inserted = 0;
    // Anchored at both ends, so the summary has to be all that a seat prints; Finish has already
    // trimmed the line end.
    const QRegularExpression summary(QStringLiteral("^导入 (\\d+) 个地址，跳过 (\\d+) 行$"));
    for (TSeat &seat : seats) {
        EXPECT_EQ(seat.Finish(), 0) << seat.Err.toStdString();
        const QRegularExpressionMatch m = summary.match(seat.Out);
        ASSERT_TRUE(m.hasMatch()) << seat.Out.toStdString();
        // Each seat has to account for all 300 rows, as imported or as skipped, whichever turn it
        // got.
        EXPECT_EQ(m.captured(1).toInt() + m.captured(2).toInt(), kRows) << seat.Out.toStdString();
        inserted += m.captured(1).toInt();
    }
    // The three seats together insert the list once, for example 300, 0 and 0.
    EXPECT_EQ(inserted, kRows);
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(*) FROM A_CustAddr")), kRows);
    // The names in the list are all different, so equal plain and distinct counts mean that none
    // is missing and none is doubled.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT COUNT(DISTINCT RecvName) FROM A_CustAddr")), kRows);
    // The seats that found every row there took no keys: the data IDs run
    // on without a hole.
    EXPECT_EQ(Count(*conn, QStringLiteral("SELECT MAX(CustAddrID) - MIN(CustAddrID) + 1 FROM A_CustAddr")), kRows);
}
