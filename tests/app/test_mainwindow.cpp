/*
 * Drives the main window on a newly installed seed database and checks what it does with
 * notifications, updates, logon, first use, backups, Taobao callbacks and quitting. The fixture
 * opens the data module first and the window on top of it, then swaps the outside effects for
 * recorders: message boxes land in boxes and program starts in starts. Codes and texts travel
 * through the EventNotify queue, so a test posts, delivers the window's queued events and only
 * then looks at hints, labels or open screens. Tests that need another start of the program
 * destroy the window and build a new one on the same database.
 */
#include "app/BvClientFrm.h"
#include "addressbook/CustAddrFrm.h"
#include "designer/RptDesignFrm.h"
#include "import/GuideFrm.h"
#include "import/ykWizard.h"
#include "printing/RptPreviewFrm.h"
#include "options/OptionFrm.h"
#include "widgets/ykComboBoxTag.h"
#include "widgets/ykDBGrid.h"
#include "data/Entities.h"
#include "util/EventNotify.h"
#include "ui/PopHintFrm.h"
#include "data/BackupRunner.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/TbPlugin.h"
#include "tests/TestSupport.h"
#include "util/AnsiText.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "web/WebService.h"

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// A screen that does nothing but record the notifications it is given, in order of arrival, so a
// test can compare the whole sequence. Q_OBJECT gives it a meta object of its own, which is why
// the moc output is included further down.
class NotifiedScreen : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit NotifiedScreen(QWidget *parent = nullptr) : TfrmLocalizeSDI(parent) { setWindowTitle(QStringLiteral("甲")); }
    QList<QPair<int, quint32>> seen;
    void Notify(int code, quint32 value) override { seen.append({code, value}); }
};
// Same recorder under a second class. The window keeps one screen per class, as the tests on the
// settings screen and the designer show, so two recorders open at once need two types.
class OtherScreen : public NotifiedScreen {
    Q_OBJECT
public:
    using NotifiedScreen::NotifiedScreen;
};

// Fixture with a connected data module and a main window whose run-once timer is stopped. Nothing
// that belongs to the first tick (logon, guide, shortcut) happens until a test restarts tmrRunOnce
// itself.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database file has to be in place before TdmMain is made, because the data module
        // connects to it while it is constructed.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // Installed before the window exists, so a box raised during its construction is recorded
        // too. Each box is answered with false and its text kept, which lets a test check both the
        // wording and that no box came at all.
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
        win = std::make_unique<TfrmBvClient>();
        win->tmrRunOnce->stop(); // driven by hand where a test needs it
        // No process is started: the command is noted as the program, a space and the arguments
        // joined with a bar, and true reports a successful start to the window.
        win->SetProcessLauncher([this](const QString &program, const QStringList &args) {
            starts << program + QLatin1Char(' ') + args.join(QLatin1Char('|'));
            return true;
        });
    }
    void TearDown() override
    {
        // The order matters. Hints go first, then the window, then the data module it works on.
        // The box handler is removed last because it captures the fixture and closing the window
        // may still raise a box. RefreshAfterDownload is a global, so it is put back for the next
        // test.
        FreeOpenPopHints();
        win.reset();
        dm.reset();
        SetMsgBoxHandler({});
        RefreshAfterDownload = false;
    }
    // PostCode only queues the event. Sending the window's posted events at once makes the effect
    // visible to the next line of the test without running a full event loop. The code is narrowed
    // to quint8, so it must lie within 0 to 255.
    void post(int code, quint32 value)
    {
        EventNotify().PostCode(quint8(code), value);
        QCoreApplication::sendPostedEvents(win.get());
    }
    // Text of the last hint in the list of open ones, or an empty string when none is open. Older
    // hints stay in the list, so a test that expects no new hint has to clear them first.
    QString lastHint() const
    {
        const auto hints = OpenPopHints();
        return hints.isEmpty() ? QString() : hints.last()->Text();
    }

    // Declared before win, so it outlives the window if the members are destroyed without a reset.
    // TearDown still resets both by hand, while starts and boxes, which the window's callbacks
    // write to, are alive.
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmBvClient> win;
    QStringList starts;
    QStringList boxes;
};

// The first start makes the database from the installation's seed, and the
// window says so where the seller looks for news; the next start is quiet.
TEST_F(MainWindowTest, TheFirstStartSaysItMadeTheDatabase)
{
    // The fixture's own window and connection must be gone before the database file is deleted, or
    // the test would remove a file still in use.
    win.reset();
    dm.reset();
    auto seed = std::make_unique<ScopedSeedFolder>();
    QFile::remove(TDBHelper::GetDBFile());
    // The first pass finds no database and has it made from the seed folder; the second finds the
    // one just made. Comparing with first lets the same lines demand the note on pass one and its
    // absence on pass two.
    for (const bool first : {true, false}) {
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        win = std::make_unique<TfrmBvClient>();
        win->tmrRunOnce->stop();
        win->show();
        EXPECT_EQ(win->lbStartNote->isVisible(), first);
        EXPECT_EQ(win->lbStartNote->text().contains(QStringLiteral("首次启动")), first) << win->lbStartNote->text().toStdString();
        EXPECT_EQ(win->lbStartNote->text().contains(TDBHelper::GetDBFile()), first);
        win.reset();
        dm.reset();
    }
    // The seed folder override ends here, and a data module and window are opened again so that
    // the test ends with the fixture in its usual state.
    seed.reset();
    dm = std::make_unique<TdmMain>();
    win = std::make_unique<TfrmBvClient>();
    win->tmrRunOnce->stop();
}

// The account the downloads are for stands where the download reports go,
// and follows the settings.
TEST_F(MainWindowTest, TheAuthorisedAccountShowsInTheNoticeArea)
{
    // isVisible is false for a child of a hidden window, so without show the later check for a
    // visible label could not pass.
    win->show();
    EXPECT_FALSE(win->lbTbAccount->isVisible());
    AppParam()->SetTaobaoActive(true);
    AppParam()->SetTbAccessToken(QStringLiteral("6100TOKEN"));
    AppParam()->SetTbUsername(QStringLiteral("卖家甲"));
    post(ncSettingsSaved, 0);
    EXPECT_TRUE(win->lbTbAccount->isVisible());
    EXPECT_EQ(win->lbTbAccount->text(), QStringLiteral("淘宝已授权：卖家甲"));
    // Token and user name stay stored; switching the platform off is enough to take the label away
    // once the saved notification arrives.
    AppParam()->SetTaobaoActive(false);
    post(ncSettingsSaved, 0);
    EXPECT_FALSE(win->lbTbAccount->isVisible());
}

TEST_F(MainWindowTest, OrderHintTextWithAndWithoutRefresh)
{
    // The window completes the text when the event is delivered. With RefreshAfterDownload off it
    // adds a full stop and the request to press F5; with it on, only the full stop.
    EventNotify().PostCodeWithText(ncOrders, QStringLiteral("下载 5 个订单，其中新订单 4 个，生成 3 个地址"));
    QCoreApplication::sendPostedEvents(win.get());
    EXPECT_EQ(lastHint(), QStringLiteral("下载 5 个订单，其中新订单 4 个，生成 3 个地址。请按 F5 刷新数据。"));
    RefreshAfterDownload = true;
    EventNotify().PostCodeWithText(ncOrders, QStringLiteral("下载 5 个订单，其中新订单 4 个，生成 3 个地址"));
    QCoreApplication::sendPostedEvents(win.get());
    EXPECT_EQ(lastHint(), QStringLiteral("下载 5 个订单，其中新订单 4 个，生成 3 个地址。"));
}

TEST_F(MainWindowTest, UpdateOfferedOncePerIdAndOutdatedDoesNotStartAgain)
{
    // An installation the updater can update: its own folder, a key.
    ScopedAppConf conf({QStringLiteral("UpdatePublicKey=") + QString::fromLatin1(QByteArray(32, 'k').toBase64())});
    win->UpdateItem().UpdateID = QStringLiteral("2026.12");
    post(ncUpdateOffer, 0);
    // The same id a second time starts nothing, since the first offer stored 2026.12 as the
    // settings' UpdateID.
    post(ncUpdateOffer, 0);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(AppParam()->UpdateID(), QStringLiteral("2026.12"));

    // The outdated code locks the window's actions and task bar but leaves starts at 1, as the
    // updater was already started for the offer above.
    post(ncOutdated, 0);
    EXPECT_EQ(starts.size(), 1);
    EXPECT_TRUE(win->VerOutdate());
    EXPECT_FALSE(win->actCustAddr->isEnabled());
    EXPECT_FALSE(win->tabTaskBar->isEnabled());
    EXPECT_FALSE(win->actSwitchForm->isEnabled());
    EXPECT_EQ(lastHint(), QStringLiteral("程序版本过期。\r\n您必须升级后才能继续使用！"));

    // The menu item always starts it.
    win->actUpgrade->trigger();
    EXPECT_EQ(starts.size(), 2);
}

TEST_F(MainWindowTest, AnOutdatedVersionThatCannotBeUpdatedHereLeavesTheBookReadable)
{
    {
        TxA_CustAddr a;
        a.SetRecvName(QStringLiteral("甲"));
        a.SetReportID(0);
        ASSERT_TRUE(a.Insert());
    }
    // No signing key: every update would be refused.
    ScopedAppConf conf({QStringLiteral("UpdatePublicKey=")});
    win->UpdateItem().DownloadUrl = QStringLiteral("https://example.com/brivane_2.0_amd64.deb");
    // The book is opened before the outdated code arrives, so the checks below cover a screen that
    // has to turn read-only while open. The reopening at the end covers one created afterwards.
    win->actCustAddr->trigger();
    auto *book = qobject_cast<TfrmCustAddr *>(win->CurrentScreen());
    ASSERT_NE(book, nullptr);
    EXPECT_TRUE(book->actAppend->isEnabled());

    post(ncOutdated, 0);
    EXPECT_TRUE(starts.isEmpty()) << "an updater that must refuse is not started";
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("UpdatePublicKey"))) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].contains(QStringLiteral("https://example.com/brivane_2.0_amd64.deb"))) << boxes[0].toStdString();
    EXPECT_TRUE(win->actCustAddr->isEnabled());
    EXPECT_TRUE(book->ReadOnlyBook());
    EXPECT_FALSE(book->lbReadOnly->isHidden());
    // The actions that add, change, delete, import or exchange data are off, while query, export
    // and the stored row remain available below.
    for (QAction *a : {book->actAppend, book->actDel, book->DataSetEdit1, book->actSmartPaste, book->actImp,
                       book->actTaobaoApi, book->actTbDelivery})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_TRUE(book->actQuery->isEnabled());
    EXPECT_TRUE(book->actExp->isEnabled());
    EXPECT_EQ(book->dstCustAddr->RecordCount(), 1);
    // Typing into the list opens no editor.
    EXPECT_EQ(book->grdCustAddr->editTriggers(), QAbstractItemView::NoEditTriggers);
    // On an editable list this key would open a cell editor and put the data set into Edit. Browse
    // afterwards shows that the keyboard offers no way round the disabled actions.
    book->grdCustAddr->setFocus();
    QTest::keyClick(book->grdCustAddr, Qt::Key_A);
    EXPECT_EQ(book->dstCustAddr->State(), TykDataSetState::Browse);

    // Closed and opened again, it is still read-only.
    win->CloseWindow();
    win->actCustAddr->trigger();
    book = qobject_cast<TfrmCustAddr *>(win->CurrentScreen());
    ASSERT_NE(book, nullptr);
    EXPECT_TRUE(book->ReadOnlyBook());
}

TEST_F(MainWindowTest, UpdaterCommandLine)
{
    ScopedAppConf conf({QStringLiteral("WebHost=http://127.0.0.1:9")});
    win->SetPreUpdate(true);
    // The updater reads its arguments by position, so their order is checked one by one: process
    // id, pre-update flag as 1, file version, program path and the address of the update file
    // built from WebHost.
    const QStringList args = win->UpdaterArguments();
    ASSERT_EQ(args.size(), 5);
    EXPECT_EQ(args[0], QString::number(QCoreApplication::applicationPid()));
    EXPECT_EQ(args[1], QStringLiteral("1"));
    EXPECT_EQ(args[2], FileVersionText(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(args[3], QCoreApplication::applicationFilePath());
    EXPECT_EQ(args[4], QStringLiteral("http://127.0.0.1:9/update/update.xml"));
    EXPECT_EQ(win->UpdaterProgram(), ExeDir() + QStringLiteral("Update"));
}

TEST_F(MainWindowTest, FirstTickLogsOnOnceAndTheAnswerReachesTheUpdater)
{
    ScopedAppConf conf({QStringLiteral("WebHost=http://127.0.0.1:9"), QStringLiteral("LogonKey=Zq7-kL2pX")});
    QStringList posted;
    // Stands in for the web server: it records the address and answers in the callback-wrapped
    // form. PreUpdate in that answer is what later appears as the updater's second argument.
    win->WebService()->SetTransport({}, [&posted](const QString &url, const TxPostData &) {
        posted << url;
        return QStringLiteral("cb({\"Result\":true,\"PreUpdate\":true})");
    });
    // Not the first start: no guide waits for an answer after the logon.
    AppParam()->SetFirstDate(QDateTime::currentDateTime());
    // An interval of 0 fires on the next pass of the event loop, which qWaitFor runs. The extra
    // processEvents leaves room for a second logon to show up, so the exact comparison of posted
    // means once.
    win->tmrRunOnce->start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !posted.isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, QStringList{QStringLiteral("http://127.0.0.1:9/Api/Logon")});
    EXPECT_FALSE(win->tmrRunOnce->isActive());
    EXPECT_EQ(win->UpdaterArguments().value(1), QStringLiteral("1"));
}

TEST_F(MainWindowTest, EveryCodeReachesEveryOpenScreen)
{
    auto *a = win->ShowSDIForm<NotifiedScreen>();
    auto *b = win->ShowSDIForm<OtherScreen>();
    // The value is 100 plus the code, so code 3 must arrive as the pair 3 and 103. A lost,
    // repeated, reordered or mixed-up notification breaks the comparison with the expected list.
    for (int code = 0; code <= 6; ++code)
        post(code, quint32(100 + code));
    const QList<QPair<int, quint32>> expected{{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}, {5, 105}, {6, 106}};
    EXPECT_EQ(a->seen, expected);
    EXPECT_EQ(b->seen, expected);
}

TEST_F(MainWindowTest, TextsAndNoticeOncePerId)
{
    EventNotify().PostText(QStringLiteral("你好"));
    QCoreApplication::sendPostedEvents(win.get());
    EXPECT_EQ(lastHint(), QStringLiteral("你好"));

    win->UpdateItem().NotifyID = 7;
    win->UpdateItem().NotifyTitle = QStringLiteral("新功能上线");
    post(ncNotice, 0);
    // Posting notice 7 again adds no second box because its id is already stored in the settings;
    // the title stays readable in lbNotify.
    post(ncNotice, 0);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("新功能上线")});
    EXPECT_EQ(win->lbNotify->text(), QStringLiteral("新功能上线"));
    EXPECT_FALSE(win->lbNotify->isHidden());
    EXPECT_EQ(AppParam()->NotifyID(), 7);
}

TEST_F(MainWindowTest, FirstUseCreatesShortcutQuietlyAndEndsFirstUse)
{
    ASSERT_TRUE(AppParam()->FirstUse());
    QList<QWidget *> guideOwners;
    // Replaces the modal guide, which would otherwise wait for an answer. The runner records its
    // owner and checks that first use has not ended yet, so a guide broken off midway would still
    // count as not done.
    win->SetGuideRunner([&guideOwners](QWidget *owner) {
        guideOwners << owner;
        EXPECT_TRUE(AppParam()->FirstUse()); // the date comes after the guide
    });
    win->tmrRunOnce->start(0);
    QTest::qWait(20);
    EXPECT_EQ(guideOwners, QList<QWidget *>{win.get()});
    EXPECT_NE(qobject_cast<TfrmCustAddr *>(win->CurrentScreen()), nullptr);
    EXPECT_FALSE(AppParam()->FirstUse());
    // The automatic shortcut is made without a word, whereas the menu action at the end of the
    // test confirms the same job with a box.
    EXPECT_TRUE(boxes.isEmpty());
    // The shortcut starts this very program, under the program's title and icon.
    QFile shortcut(ShellFolderPath(ShellFolderKind::Desktop) + QStringLiteral("/博万单务.desktop"));
    ASSERT_TRUE(shortcut.open(QIODevice::ReadOnly));
    const QString link = QString::fromUtf8(shortcut.readAll());
    EXPECT_TRUE(link.contains(QStringLiteral("Exec=\"%1\"").arg(QApplication::applicationFilePath()))) << link.toStdString();
    EXPECT_TRUE(link.contains(QStringLiteral("\nIcon=brivane\n"))) << link.toStdString();
    // Saved: a second settings object on the same database sees it.
    TAppParam fresh(dm->IBConn());
    EXPECT_FALSE(fresh.FirstUse());

    win->actCreateShortCut->trigger();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("桌面快捷方式建立成功！")});
}

// The real guide at the first start: finished with a test print, it leaves
// the address book to print its top row once with the chosen template.
TEST_F(MainWindowTest, FirstStartGuideThenTheAddressBookPrintsTheTestOnce)
{
    // The seed database's RptType 10 record supplies real template content, so the new type 1
    // template can be laid out when the preview opens.
    TxA_Report seed;
    ASSERT_TRUE(seed.GetObject(QStringLiteral("RptType = :RptType"), {10}));
    TxA_Report tpl;
    tpl.SetRptType(1);
    tpl.SetRptName(QStringLiteral("申通"));
    tpl.SetASort(1);
    tpl.SetContent(seed.Content());
    ASSERT_TRUE(tpl.Insert());
    TxA_CustAddr a;
    a.SetRecvName(QStringLiteral("甲"));
    a.SetReportID(0);
    ASSERT_TRUE(a.Insert());
    // The sender page asks for what the samples only hint at.
    AppParam()->SetSendName(QStringLiteral("李店主"));
    AppParam()->SetSendAddr(QStringLiteral("杭州市西湖区文三路 8 号"));
    AppParam()->SetSendMobile(QStringLiteral("13700001234"));
    AppParam()->UpdateFile();
    win->show();

    int guides = 0;
    QTimer answer;
    // The guide is modal and holds up the tick that opened it. This timer keeps firing inside the
    // guide's own event loop and looks every 10 ms for a visible one to fill in.
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        TfrmGuide *g = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<TfrmGuide *>(w); d && d->isVisible())
                g = d;
        if (!g)
            return;
        // Stopped before any click, so that a click which runs the event loop cannot enter this
        // handler again.
        answer.stop();
        ++guides;
        EXPECT_TRUE(g->isModal());
        g->chkTaobao->setChecked(false);
        g->chkSkipExcel->setChecked(true);
        // Next is pressed until the wizard reports its last page, at most 6 times, so a page that
        // refuses to go on fails the checks instead of looping forever. The click after the loop
        // finishes the guide.
        for (int i = 0; i < 6 && !g->wizGuide->Finished(); ++i)
            g->wizGuide->btnNext()->click();
        g->chkPrintDemo->setChecked(true);
        EXPECT_EQ(g->cbxTemplateSelect->IntValue(), tpl.ReportID());
        g->wizGuide->btnNext()->click();
    });
    answer.start();
    win->tmrRunOnce->start(0);
    // GuideReportID alone could be 0 before the guide has run. Together with the end of first use,
    // 0 means the requested test print has been taken up and will not be repeated.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !AppParam()->FirstUse() && AppParam()->GuideReportID() == 0; }));
    EXPECT_EQ(guides, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qobject_cast<TfrmRptPreview *>(win->CurrentScreen()) != nullptr; }));
    TxA_CustAddr printed;
    ASSERT_TRUE(printed.GetObject(a.CustAddrID()));
    // The address was stored with ReportID 0; printing it has written the chosen template to the
    // row.
    EXPECT_EQ(printed.ReportID(), tpl.ReportID());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, QuittingPostsTheRowBeingEditedOrStaysOpen)
{
    QTemporaryDir layout;
    // Column layouts go to a temporary file for this test, which keeps a stored layout from moving
    // or hiding the cell to be clicked. The default name is restored at the end.
    TykDBGrid::SetDefaultIniFileName(layout.filePath(QStringLiteral("Grid.ini")));
    TxA_CustAddr a;
    a.SetRecvName(QStringLiteral("甲"));
    a.SetReportID(0);
    ASSERT_TRUE(a.Insert());
    win->show();
    win->actCustAddr->trigger();
    auto *s = qobject_cast<TfrmCustAddr *>(win->CurrentScreen());
    ASSERT_NE(s, nullptr);
    TykDBGrid *g = s->grdCustAddr;
    // Typed into the cell, the editor left open.
    auto type = [&](const QString &text) {
        const QModelIndex idx = g->model()->index(0, s->dstCustAddr->FindField(QStringLiteral("RecvMobile")));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, Qt::NoModifier, g->visualRect(idx).center());
        // The first character goes to the grid, which opens the cell editor; the rest must go to
        // that editor. For 13900001111 the grid gets 1 and the editor 3900001111.
        QTest::keyClicks(g, text.left(1));
        ASSERT_NE(g->OpenEditor(), nullptr);
        QTest::keyClicks(g->OpenEditor(), text.mid(1));
    };

    type(QString(45, QLatin1Char('8'))); // longer than the column
    // The 45 characters cannot be posted, so quitting is called off with one box. The row stays in
    // Edit and keeps the typed text for the seller to correct.
    win->actExit->trigger();
    EXPECT_TRUE(win->isVisible());
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Edit);
    EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvMobile")), QString(45, QLatin1Char('8')));

    // The refused value has to be dropped first, otherwise the second attempt would start in a row
    // still being edited.
    s->DataSetCancel1->trigger();
    type(QStringLiteral("13900001111"));
    win->actExit->trigger();
    EXPECT_FALSE(win->isVisible());
    TxA_CustAddr x;
    ASSERT_TRUE(x.GetObject(a.CustAddrID()));
    EXPECT_EQ(x.RecvMobile(), QStringLiteral("13900001111"));
    TykDBGrid::SetDefaultIniFileName(QString());
}

TEST(MainWindowArgs, TaobaoCallbackQueryIsSplitAndDecoded)
{
    const QByteArray gbk = QStringToAnsi(QStringLiteral("中文"));
    QString encoded;
    // The loop variable is unsigned on purpose: a signed byte such as D6 would be widened with its
    // sign and print as FFFFFFD6. In GBK the two characters become %D6%D0%CE%C4.
    for (unsigned char c : gbk)
        encoded += QString::asprintf("%%%02X", c);
    // A plus sign decodes to a space, and percent escapes are read as bytes of the ANSI code page
    // rather than as UTF-8.
    EXPECT_EQ(TfrmBvClient::ParseTaobaoCallbackArgs(QStringLiteral("code=AbC+1&state=") + encoded),
              (QStringList{QStringLiteral("code=AbC 1"), QStringLiteral("state=中文")}));
    // ZZ is not a hexadecimal pair, so the escape stays as written and the argument is kept.
    EXPECT_EQ(TfrmBvClient::ParseTaobaoCallbackArgs(QStringLiteral("TOP_SESSION=x&a=%ZZ")),
              (QStringList{QStringLiteral("TOP_SESSION=x"), QStringLiteral("a=%ZZ")}));
    // An ordinary command line switch is not a callback and yields an empty list.
    EXPECT_TRUE(TfrmBvClient::ParseTaobaoCallbackArgs(QStringLiteral("--something")).isEmpty());
}

#include "test_mainwindow.moc"

TEST_F(MainWindowTest, SettingsButtonOpensTheSettingsScreenOnce)
{
    win->show();
    auto *button = win->findChild<QToolButton *>(QStringLiteral("btnOption"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(win->actOption->isEnabled());
    // The button's own half; its arrow opens the menu.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(button->width() / 3, button->height() / 2));
    auto *s = qobject_cast<TfrmOption *>(win->CurrentScreen());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(win->lbTitle->text(), QStringLiteral("系统设置"));
    // Triggering the action again returns to the open screen: the list still holds one form and
    // the pointer is the same.
    win->actOption->trigger();
    EXPECT_EQ(win->FormList().size(), 1);
    EXPECT_EQ(win->CurrentScreen(), s);
}

TEST_F(MainWindowTest, DesignerActionOpensTheDesignerOnce)
{
    win->show();
    ASSERT_TRUE(win->actDesign->isEnabled());
    win->actDesign->trigger();
    auto *s = qobject_cast<TfrmRptDesign *>(win->CurrentScreen());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(win->lbTitle->text(), QStringLiteral("设计器"));
    win->actDesign->trigger();
    EXPECT_EQ(win->FormList().size(), 1);
    EXPECT_EQ(win->CurrentScreen(), s);
}

TEST_F(MainWindowTest, TaobaoCallbackOnTheCommandLineGoesToThePluginAndARefusalIsShown)
{
    ASSERT_NE(TTbPlugin::Instance(), nullptr);
    struct Case {
        const char *arg;
        QString hint;
    };
    const Case cases[] = {
        // No authorisation of this installation asked for that state.
        {"code=c0de&state=0123456789abcdef0123456789abcdef",
         QStringLiteral("淘宝授权失败：认证失败！") + TTaobaoApi::StateRefusedText()},
        {"top_session=6100e&top_parameters=dHM9MQ%3D%3D&top_sign=AAAAAAAAAAAAAAAAAAAAAA%3D%3D",
         QStringLiteral("淘宝授权失败：签名错误！请确认来源网站是否正确！")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arg);
        // Hints of the previous case are removed, so lastHint can only return what this argument
        // caused.
        FreeOpenPopHints();
        win->ApplyTaobaoCallbackArgs({QString::fromLatin1(c.arg)});
        EXPECT_EQ(lastHint(), c.hint);
    }
    // After both refusals no token may be left behind, neither in the settings nor in the plugin's
    // running Api object.
    EXPECT_TRUE(AppParam()->TbAccessToken().isEmpty());
    EXPECT_TRUE(TTbPlugin::Instance()->Api().AccessToken().isEmpty());
}

TEST_F(MainWindowTest, StoredTokenReachesThePluginOnlyWithThePlatformSwitchedOn)
{
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        AppParam()->SetTaobaoActive(active);
        AppParam()->SetTbAccessToken(QStringLiteral("stored-token"));
        AppParam()->UpdateFile();
        // The plugin lives and dies with the window, and the stored token is handed over while a
        // window is built. The settings are therefore written first and the window made anew for
        // each value of the switch.
        win.reset();
        EXPECT_EQ(TTbPlugin::Instance(), nullptr);
        win = std::make_unique<TfrmBvClient>();
        win->tmrRunOnce->stop();
        ASSERT_NE(TTbPlugin::Instance(), nullptr);
        EXPECT_EQ(TTbPlugin::Instance()->Api().AccessToken(), active ? QStringLiteral("stored-token") : QString());
    }
}

// With AutoBackup on, the first window of a day backs up on its worker and
// says how it went in the notice area, without a box; the next start of the
// day makes none.
TEST_F(MainWindowTest, TheFirstStartOfTheDayBacksUpAndSaysSoQuietly)
{
    QTemporaryDir root;
    const QString folder = QDir(root.path()).filePath(QStringLiteral("备份"));
    AppParam()->SetBackupFolder(folder);
    AppParam()->SetAutoBackup(true);
    int reports = 0;
    QEventLoop loop;
    // Connected before show, because showing the window is what starts the backup. The loop then
    // runs until the runner reports, and reports proves that it did so once.
    QObject::connect(win->BackupRunner(), &TBackupRunner::Finished, &loop, [&] {
        ++reports;
        loop.quit();
    });
    win->show();
    ASSERT_TRUE(win->BackupRunner()->Busy());
    loop.exec();
    EXPECT_EQ(reports, 1);
    const QList<TBackupInfo> made = TDbBackup::List(folder);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(made.first().kind, TBackupKind::Weekly); // the folder's first of this week
    EXPECT_TRUE(win->lbBackupMsg->text().contains(QFileInfo(made.first().file).fileName()))
        << win->lbBackupMsg->text().toStdString();
    EXPECT_TRUE(boxes.isEmpty());
    EXPECT_FALSE(win->StartDailyBackup()); // one of today exists
    AppParam()->SetAutoBackup(false);
    AppParam()->SetBackupFolder(QString());
}
