// The first-run guide on a fresh program database: which pages each kind of
// user sees, the older product's import, the platform authorisation over
// loopback, the Excel wizard, what the guide leaves in the settings.

#include "import/GuideFrm.h"
#include "import/ImpExcelFrm.h"
#include "import/TarnwellImp.h"
#include "import/ykWizard.h"

#include "data/Entities.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/TbCallbackServer.h"
#include "taobao/TbPlugin.h"
#include "tests/TestSupport.h"
#include "tools/DevServer/DevServer.h"
#include "tools/DevServer/TaobaoStandIn.h"
#include "tools/MakeTarnwell/TarnwellFixture.h"
#include "util/EventNotify.h"
#include "util/MsgBox.h"
#include "web/ykHTTP.h"
#include "widgets/AuthLinkPanel.h"
#include "widgets/ykComboBoxTag.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Polls `done` while running the event loop, so timers and sockets of this thread make progress
// during the wait. The condition comes before the deadline in each turn: one that already holds
// returns true at once, and a false result means that 20 seconds went by.
bool waitFor(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // Handles what is pending, for 20 ms at most, and comes back even when nothing was; `done`
        // is thus asked again and again without sleeping.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs `fn` on the first visible dialog of class T, from inside the modal
// loop that shows it.
template <class T>
void whenShown(std::function<void(T *)> fn)
{
    // Has to be armed before the call that opens the dialog, since that call blocks in the modal
    // loop until the dialog closes. The timer ticks inside that loop and has no parent; it deletes
    // itself once it has found its dialog.
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *d = qobject_cast<T *>(w); d && d->isVisible()) {
                // Stopped before `fn` runs, as `fn` may start an event loop of its own, where a
                // further tick would find the same dialog and call `fn` again. deleteLater,
                // because this code runs inside the timer's own signal.
                timer->stop();
                timer->deleteLater();
                fn(d);
                return;
            }
        }
    });
    timer->start();
}

} // namespace

// Gives each test a newly installed seed database, an open TdmMain and a known sender. Message
// boxes don't reach the screen: their texts collect in `boxes`, which a test clears before a step
// whose messages it counts. Settings are checked in two ways, through AppParam() as the running
// program holds them and through stored() as read anew from the database.
class GuideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file must be in place before TdmMain is made, which connects to it while being
        // constructed.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // Takes the place of the real boxes, which would wait for a user. A Confirm gets the value
        // `confirmAnswer` has at that moment, so a test can say no first and yes later; other
        // kinds get false. It captures the fixture, hence TearDown has to remove it.
        SetMsgBoxHandler([this](MsgKind kind, const QString &, const QString &text) {
            boxes << text;
            return kind == MsgKind::Confirm ? confirmAnswer : false;
        });
        // A seller whose sender is known already walks past its page; the
        // sender page's own tests start from the samples.
        AppParam()->SetSendName(QStringLiteral("李店主"));
        AppParam()->SetSendAddr(QStringLiteral("杭州市西湖区文三路 8 号"));
        AppParam()->SetSendMobile(QStringLiteral("13700001234"));
        AppParam()->UpdateFile();
    }
    void TearDown() override
    {
        // The data module goes first, so that a box raised while it closes still lands in `boxes`.
        dm.reset();
        SetMsgBoxHandler({});
    }

    // What the next start of the program reads.
    std::unique_ptr<TAppParam> stored() const { return std::make_unique<TAppParam>(dm->IBConn()); }

    // Each call writes into a numbered directory of its own, because the guide accepts just the
    // file name Tarnwell.fdb: two databases of one test could not lie side by side under it.
    // Returns the full path.
    QString writeOld(int generation, const QString &name = QStringLiteral("Tarnwell.fdb"))
    {
        const QString dir = oldDir.path() + QStringLiteral("/%1").arg(++oldCount);
        QDir().mkpath(dir);
        const QString file = dir + QLatin1Char('/') + name;
        WriteTarnwellDatabase(file, StandardTarnwellFixture(generation, 20));
        return file;
    }

    // The user templates (kind 1) in menu order: key and name.
    static QList<QPair<int, QString>> templates()
    {
        // Read straight from the database, apart from the guide, so the tests can hold the guide's
        // template list against it. A change to the filter or the sort order in the guide has to
        // be made here too.
        TxA_Report r;
        TykQuery q;
        QList<QPair<int, QString>> out;
        EXPECT_TRUE(r.OpenQuery(q, QStringLiteral("ReportID, RptName"), QStringLiteral("ASort"), {},
                                QStringLiteral("RptType = 1")));
        for (int i = 0; i < q.RecordCount(); ++i)
            out.append({q.Value(i, 0).toInt(), q.Value(i, 1).toString()});
        return out;
    }

    // Goes through the button as a user does. A disabled button ignores click(), so a step that is
    // held back shows as an unchanged page. On the last page the same click is 完成.
    static void next(TfrmGuide &g) { g.wizGuide->btnNext()->click(); }

    // Lives from SetUp to TearDown. What stored() returns uses its connection and must be gone
    // before it.
    std::unique_ptr<TdmMain> dm;
    QStringList boxes;
    bool confirmAnswer = true;
    QTemporaryDir oldDir;
    int oldCount = 0;
};

// ---------------------------------------------------------------- page paths

TEST_F(GuideTest, EachKindOfUserWalksItsOwnPages)
{
    // `pages` holds the tab indexes in the order they are visited: 0 user type, 1 older product, 2
    // platform, 3 Excel, 4 sender, 5 test print. Page 3 belongs to the path without the platform,
    // page 2 to the one with it.
    struct Case {
        const char *name;
        bool taobao;
        bool tarnwell;
        QList<int> pages;
    };
    const Case cases[] = {
        {"seller without the older product", true, false, {0, 2, 4, 5}},
        {"older product, no platform", false, true, {0, 1, 3, 4, 5}},
        {"seller with the older product", true, true, {0, 1, 2, 4, 5}},
        {"neither", false, false, {0, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The platform page needs an authorisation; one from before serves.
        AppParam()->SetTbUsername(c.taobao ? QStringLiteral("卖家甲") : QString());
        // Made after the user name is set, since a guide takes up an earlier authorisation when it
        // opens. The empty name of the other cases wipes out what the case before them left.
        TfrmGuide g;
        g.chkTaobao->setChecked(c.taobao);
        g.chkTarnwell->setChecked(c.tarnwell);
        // Starts with the page shown on opening and gains one entry for each click. The first case
        // gives {0}, then {0, 2}, {0, 2, 4} and {0, 2, 4, 5}, where Finished() ends the loop.
        QList<int> seen{g.pcGuide->currentIndex()};
        while (!g.wizGuide->Finished()) {
            const int page = g.pcGuide->currentIndex();
            // The steps with something to do hold the next button until it
            // is done or skipped.
            if (page == TfrmGuide::pgTarnwell || page == TfrmGuide::pgExcel) {
                EXPECT_FALSE(g.wizGuide->btnNext()->isEnabled()) << page;
                g.wizGuide->Next(); // refused, not only greyed out
                ASSERT_EQ(g.pcGuide->currentIndex(), page);
                (page == TfrmGuide::pgTarnwell ? g.chkSkipDB : g.chkSkipExcel)->click();
            }
            ASSERT_TRUE(g.wizGuide->btnNext()->isEnabled()) << page;
            next(g);
            // Must be an ASSERT: with the page unchanged the loop would go round for ever. The
            // boxes in the message tell why the guide stayed.
            ASSERT_NE(g.pcGuide->currentIndex(), page) << boxes.join(QLatin1Char('\n')).toStdString();
            seen << g.pcGuide->currentIndex();
        }
        EXPECT_EQ(seen, c.pages);
        EXPECT_EQ(g.windowTitle(), QStringLiteral("使用向导 - 打印快递单"));
        // Collected from the last page to the first and then reversed, so the way back has to pass
        // the same pages and leave out the same ones.
        QList<int> back{g.pcGuide->currentIndex()};
        while (g.pcGuide->currentIndex() > 0) {
            g.wizGuide->btnBack()->click();
            back << g.pcGuide->currentIndex();
        }
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, c.pages);
    }
}

TEST_F(GuideTest, PlatformPageOpensOnlyAfterAnAuthorisation)
{
    {
        // SetUp stores no platform user, so this guide opens with the platform ticked by default
        // and free to be unticked.
        TfrmGuide g;
        EXPECT_TRUE(g.chkTaobao->isChecked());
        EXPECT_TRUE(g.chkTaobao->isEnabled());
        EXPECT_TRUE(g.btnTbAuth->isEnabled());
        EXPECT_EQ(g.lbTbStatus->text(), QStringLiteral("- 未授权"));
        next(g);
        ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTaobao));
        EXPECT_FALSE(g.wizGuide->btnNext()->isEnabled());
        // Going back, the user may decide against the platform.
        g.wizGuide->btnBack()->click();
        // The box was ticked, so this click clears it, and the next step goes from page 0 to the
        // Excel page instead of the platform page.
        g.chkTaobao->click();
        next(g);
        EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgExcel));
    }
    // From here on an authorisation exists before the guide opens. The box is then ticked and
    // locked, and the platform page lets the user pass at once.
    AppParam()->SetTbUsername(QStringLiteral("卖家甲"));
    AppParam()->UpdateFile();
    TfrmGuide g;
    EXPECT_TRUE(g.TbAuthorized());
    EXPECT_TRUE(g.chkTaobao->isChecked());
    EXPECT_FALSE(g.chkTaobao->isEnabled());
    EXPECT_FALSE(g.btnTbAuth->isEnabled());
    EXPECT_EQ(g.lbTbStatus->text(), QStringLiteral("- 已通过授权。用户名：卖家甲"));
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTaobao));
    EXPECT_TRUE(g.wizGuide->btnNext()->isEnabled());
}

// A seller without the account at hand, or without a browser that opens,
// is not stuck on the platform page: 跳过此步骤 goes on (and no download is
// left for the address book), and the address to open stands ready to copy.
TEST_F(GuideTest, PlatformPageCanBeSkippedAndShowsTheAddressWhenNoBrowserOpens)
{
    // The hosts are on the local machine, so the test doesn't depend on the real platform.
    TTaobaoEnv env;
    env.OAuthHost = QStringLiteral("http://127.0.0.1:9/oauth");
    env.AppKey = QStringLiteral("21870412");
    env.RedirectUrl = QStringLiteral("http://127.0.0.1:9/publish");
    env.CallbackPort = 0;
    // The guide is not handed the plugin but finds the one that exists. It is therefore declared
    // before the guide, and so destroyed after it.
    TTbPlugin plugin(env);
    TfrmGuide g;
    g.show();
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTaobao));
    EXPECT_FALSE(g.wizGuide->btnNext()->isEnabled());
    EXPECT_TRUE(g.pnlAuthLink->isHidden());

    {
        // Changed around the click alone; the end of the block puts the old PATH back before the
        // rest of the test runs.
        ScopedEnvVar noOpener("PATH", "/nonexistent"); // no opener, no browser
        QTest::mouseClick(g.btnTbAuth, Qt::LeftButton);
    }
    EXPECT_TRUE(g.pnlAuthLink->isVisible());
    EXPECT_TRUE(g.pnlAuthLink->edtUrl->text().startsWith(QStringLiteral("http://127.0.0.1:9/oauth/authorize?")));
    EXPECT_NE(g.lbTbStatus->text(), QStringLiteral("等待认证..."));
    EXPECT_TRUE(g.pnlAuthLink->lbHint->text().startsWith(QStringLiteral("无法打开浏览器")));

    g.chkSkipTaobao->click();
    EXPECT_TRUE(g.wizGuide->btnNext()->isEnabled());
    next(g);
    EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
    // SetUp has filled in the sender, so its page lets the guide through without asking for
    // anything.
    while (!g.wizGuide->Finished())
        next(g);
    // Finished() already holds on arrival at the last page. This further click is 完成, which
    // accepts the dialog.
    next(g);
    EXPECT_EQ(g.result(), int(QDialog::Accepted));
    EXPECT_FALSE(AppParam()->GuideTaobaoDown());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

// ---------------------------------------------------------------- the older product

TEST_F(GuideTest, OlderDatabaseIsCheckedBeforeItIsOpened)
{
    const QString good = writeOld(2);
    // Has the right name but no database inside, so it passes the check of the name and fails when
    // it is opened.
    QFile junk(oldDir.path() + QStringLiteral("/junk/Tarnwell.fdb"));
    QDir().mkpath(QFileInfo(junk).absolutePath());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    struct Case {
        const char *name;
        QString file;
        QString message; // the start of it
    };
    const Case cases[] = {
        {"missing", oldDir.path() + QStringLiteral("/none/Tarnwell.fdb"), QStringLiteral("指定的数据库文件不存在！")},
        {"empty edit", QString(), QStringLiteral("指定的数据库文件不存在！")},
        // A good database under another name: were it opened, it would
        // import.
        {"other name", writeOld(2, QStringLiteral("Tarnwell-copy.fdb")),
         QStringLiteral("数据库文件名称应为 [Tarnwell.fdb]！")},
        {"not a database", junk.fileName(), QStringLiteral("数据库连接失败！错误：")},
    };
    TfrmGuide g;
    g.chkTarnwell->setChecked(true);
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTarnwell));
    // One guide serves all cases, so a try that left something behind, such as an open connection,
    // would show in the next one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        g.edtExpDBFile->setText(c.file);
        g.btnImpDB->click();
        // An ASSERT, since boxes[0] is read next. The count also shows that a refusal is reported
        // once and not by several checks in a row.
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(c.message)) << boxes[0].toStdString();
        EXPECT_FALSE(g.Importer().Connected());
        EXPECT_FALSE(g.DBImported());
        EXPECT_FALSE(g.wizGuide->btnNext()->isEnabled());
        // isHidden and not isVisible: this guide is never shown, so isVisible would be false
        // whatever the state of the label.
        EXPECT_TRUE(g.lblImpResult->isHidden());
        EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTarnwell));
    }
    // None of the refused files brought in a single address, not even the good database under its
    // other name.
    EXPECT_EQ(TxA_CustAddr().Count(), 0);
    // The right file still goes in afterwards.
    g.edtExpDBFile->setText(good);
    g.btnImpDB->click();
    EXPECT_TRUE(g.DBImported()) << boxes.join(QLatin1Char('\n')).toStdString();
}

// Adds the generation of the older database, 1 or 2, to the fixture; the value goes to writeOld
// unchanged.
class GuideGenerationTest : public GuideTest, public ::testing::WithParamInterface<int> {};

// A seller of the older product who does not use the platform, from the
// first page to the finish, with the older database of either generation.
TEST_P(GuideGenerationTest, OlderProductUserFromStartToFinish)
{
    const int gen = GetParam();
    const QString file = writeOld(gen);
    TfrmGuide g;
    // Taken before the import as the base for the later comparison, where the list must hold this
    // number plus the three imported templates.
    const int builtIn = TxA_Report().Count(QStringLiteral("RptType = 1"));
    EXPECT_EQ(g.cbxTemplateSelect->count(), builtIn); // a fresh database has only the built-in templates
    // Both are clicks, so they turn the defaults round: the platform goes off and the older
    // product goes on.
    g.chkTaobao->click();
    g.chkTarnwell->click();
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTarnwell));
    // The path in the platform's own notation, with backslashes on Windows; elsewhere it stays as
    // it is.
    g.edtExpDBFile->setText(QDir::toNativeSeparators(file));
    g.btnImpDB->click();
    ASSERT_TRUE(g.DBImported()) << boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    // Asks whether the label would be seen if the guide were shown, which it is not in this test.
    EXPECT_TRUE(g.lblImpResult->isVisibleTo(&g));
    EXPECT_EQ(g.lblImpResult->text(), QStringLiteral("导入成功。共导入地址 23 条，快递单模板 3 个。"));
    EXPECT_TRUE(g.wizGuide->btnNext()->isEnabled());
    // The seed database has no addresses, so the 23 of the message must be the count of the whole
    // table.
    EXPECT_EQ(TxA_CustAddr().Count(), 23);

    // Leaving the page brings the imported templates into the list, in
    // their menu order.
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgExcel));
    TykQuery q;
    TxA_Report r;
    ASSERT_TRUE(r.OpenQuery(q, QStringLiteral("ReportID, RptName"), QStringLiteral("ASort"), {}, QStringLiteral("RptType=1")));
    ASSERT_EQ(q.RecordCount(), builtIn + 3);
    ASSERT_EQ(g.cbxTemplateSelect->count(), q.RecordCount());
    for (int i = 0; i < q.RecordCount(); ++i) {
        // Each entry carries its ReportID as text; that is how the chosen template is turned into
        // the stored id at the end.
        EXPECT_EQ(g.cbxTemplateSelect->ValueAt(i), QString::number(q.Value(i, 0).toInt()));
        EXPECT_EQ(g.cbxTemplateSelect->itemText(i), q.Value(i, 1).toString());
    }
    EXPECT_EQ(g.cbxTemplateSelect->currentIndex(), 0);

    g.chkSkipExcel->click();
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
    // The sender page shows what the import brought.
    EXPECT_EQ(g.edtSendName->text(), AppParam()->SendName());
    // Guards the comparison above it: two equal samples would match as well, though no sender had
    // been taken over.
    EXPECT_NE(g.edtSendName->text(), QStringLiteral("您的姓名"));
    EXPECT_EQ(g.edtSendMobile->text(), AppParam()->SendMobile());
    next(g);

    ASSERT_TRUE(g.wizGuide->Finished());
    EXPECT_TRUE(g.lblTemplate->isHidden());
    g.chkPrintDemo->click();
    EXPECT_FALSE(g.cbxTemplateSelect->isHidden());
    EXPECT_FALSE(g.lblPrintHint->isHidden());
    // The second entry, because the first is chosen already and could not show that the user's
    // choice is what gets stored.
    g.cbxTemplateSelect->setCurrentIndex(1);
    next(g);
    EXPECT_EQ(g.result(), int(QDialog::Accepted));
    EXPECT_EQ(AppParam()->GuideReportID(), g.cbxTemplateSelect->ValueAt(1).toInt());
    // The platform was unticked on the first page, so no download of orders is asked for.
    EXPECT_FALSE(AppParam()->GuideTaobaoDown());
}

// Runs the test once for each generation of the older database.
INSTANTIATE_TEST_SUITE_P(Generations, GuideGenerationTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // Test names may hold letters and digits, so the number is simply
                             // appended, giving Generation1 and Generation2.
                             return "Generation" + std::to_string(info.param);
                         });

// ---------------------------------------------------------------- sender, finish, cancel

TEST_F(GuideTest, SenderPageIsStoredWhenLeftForwardAndSurvivesACancel)
{
    // A fresh database: every sender value is the built-in sample.
    AppParam()->SetSendName(TAppParam::DefaultSendName());
    AppParam()->SetSendAddr(TAppParam::DefaultSendAddr());
    AppParam()->SetSendMobile(TAppParam::DefaultSendMobile());
    // SetUp had replaced just these three samples; with them back, all seven fields of the sender
    // page start from samples.
    AppParam()->UpdateFile();
    TfrmGuide g;
    g.chkTaobao->click();
    next(g);
    g.chkSkipExcel->click();
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
    // The samples are hints in grey, not the seller's data.
    for (QLineEdit *e : {g.edtSendCorp, g.edtSendName, g.edtSendAddr, g.edtSendZip, g.edtSendMobile, g.edtSendTel,
                         g.edtItemType})
        EXPECT_TRUE(e->text().isEmpty()) << e->objectName().toStdString();
    EXPECT_EQ(g.edtSendName->placeholderText(), QStringLiteral("您的姓名"));
    EXPECT_EQ(g.edtSendAddr->placeholderText(), QStringLiteral("请填写您的实际地址！"));
    EXPECT_EQ(g.edtSendMobile->placeholderText(), QStringLiteral("13612345678"));
    EXPECT_EQ(g.edtItemType->placeholderText(), QStringLiteral("博万单务"));
    // 下一步 with the marked fields empty asks for them and stays.
    boxes.clear();
    next(g);
    EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes.first().contains(QStringLiteral("发件人姓名"))) << boxes.first().toStdString();
    // Read anew from the database: the refused step must not have written the empty name over the
    // sample.
    EXPECT_EQ(stored()->SendName(), QStringLiteral("您的姓名"));

    const QList<QPair<QLineEdit *, QString>> typed{
        {g.edtSendCorp, QStringLiteral("老王杂货铺")},  {g.edtSendName, QStringLiteral("王老五")},
        {g.edtSendAddr, QStringLiteral("杭州市文三路 1 号")}, {g.edtSendZip, QStringLiteral("310012")},
        {g.edtSendMobile, QStringLiteral("13900001111")}, {g.edtSendTel, QStringLiteral("0571-88886666")},
        {g.edtItemType, QStringLiteral("茶叶")}};
    for (const auto &t : typed)
        t.first->setText(t.second);
    // Going back keeps the typing out of the settings, and on the page.
    g.wizGuide->btnBack()->click();
    EXPECT_EQ(stored()->SendName(), QStringLiteral("您的姓名"));
    // The Excel page lies in between, and its skip box is still ticked, so one click is enough to
    // return to the sender page.
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
    for (const auto &t : typed)
        EXPECT_EQ(t.first->text(), t.second) << t.first->objectName().toStdString();
    // This step forward is what stores the sender. The cancel below comes after it and must not
    // take it back.
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgPrint));

    g.chkPrintDemo->click();
    // Yes to the question whether to close the guide; with no it would stay open and have no
    // result.
    confirmAnswer = true;
    g.wizGuide->btnCancel()->click();
    EXPECT_EQ(g.result(), int(QDialog::Rejected));
    const auto p = stored();
    // Seven typed values and an eighth that nobody typed: the signature on the waybill takes over
    // the sender's name.
    const QStringList want{QStringLiteral("老王杂货铺"), QStringLiteral("王老五"), QStringLiteral("杭州市文三路 1 号"),
                           QStringLiteral("310012"), QStringLiteral("13900001111"), QStringLiteral("0571-88886666"),
                           QStringLiteral("茶叶"), QStringLiteral("王老五")};
    EXPECT_EQ((QStringList{p->SendCorp(), p->SendName(), p->SendAddr(), p->SendZip(), p->SendMobile(), p->SendTel(),
                           p->RptItemType(), p->RptSignName()}),
              want);
    // Only 完成 leaves the two requests for the address book.
    EXPECT_FALSE(AppParam()->GuideTaobaoDown());
    // The test print was ticked before the cancel, yet no template id is left behind.
    EXPECT_EQ(AppParam()->GuideReportID(), 0);
}

TEST_F(GuideTest, FinishLeavesTheDownloadAndTheTestPrintForTheAddressBook)
{
    const QList<QPair<int, QString>> listed = templates();
    // The cases below read the second entry, so the seed needs at least two templates.
    ASSERT_GE(listed.size(), 2);
    struct Case {
        const char *name;
        bool taobao, down, print;
        int choose; // index in the template list, -1 for none
        // Wanted when the user is a seller and the download is ticked. In "not a seller" `down` is
        // ticked but `taobao` is not, which gives false.
        bool wantDown;
        // The id of the chosen template, or 0 for no test print. "no test print" has the second
        // template chosen but the box unticked, so 0 is wanted.
        int wantReport;
    };
    const Case cases[] = {
        {"everything", true, true, true, 1, true, listed[1].first},
        {"first template", true, false, true, 0, false, listed[0].first},
        {"no test print", true, true, false, 1, true, 0},
        {"not a seller: no download", false, true, true, 0, false, listed[0].first},
        {"test print without a template", false, false, true, -1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings start from a wrong value, the opposite flag and -1, so a case passes when
        // the guide has written them itself, also where the result is false or 0.
        AppParam()->SetGuideTaobaoDown(!c.wantDown);
        AppParam()->SetGuideReportID(-1);
        AppParam()->SetTbUsername(c.taobao ? QStringLiteral("卖家甲") : QString());
        TfrmGuide g;
        ASSERT_EQ(g.cbxTemplateSelect->count(), listed.size());
        EXPECT_EQ(g.cbxTemplateSelect->Value(), QString::number(listed[0].first)); // sorted first
        if (!c.taobao)
            g.chkTaobao->setChecked(false);
        // Set for the non-seller too, whose path doesn't pass the platform page; the tick must
        // then count for nothing.
        g.chkTbDownOrders->setChecked(c.down);
        // Ticked ahead of time, so the Excel page doesn't hold the loop below; on the seller's
        // path it has no effect.
        g.chkSkipExcel->setChecked(true);
        while (!g.wizGuide->Finished()) {
            const int page = g.pcGuide->currentIndex();
            next(g);
            ASSERT_NE(g.pcGuide->currentIndex(), page);
        }
        g.chkPrintDemo->setChecked(c.print);
        // An index of -1 clears the choice, which is the state the last case needs.
        g.cbxTemplateSelect->setCurrentIndex(c.choose);
        if (c.print && c.choose < 0) {
            // 完成 says what is missing and stays; unticked, it finishes.
            boxes.clear();
            next(g);
            EXPECT_NE(g.result(), int(QDialog::Accepted));
            EXPECT_EQ(boxes, QStringList(QStringLiteral("请选择打印测试快递单所用的快递单模板。")));
            // Without the test print no template is needed, so the click below finishes, and the
            // stored id becomes 0.
            g.chkPrintDemo->setChecked(false);
        }
        next(g);
        EXPECT_EQ(g.result(), int(QDialog::Accepted));
        EXPECT_EQ(AppParam()->GuideTaobaoDown(), c.wantDown);
        EXPECT_EQ(AppParam()->GuideReportID(), c.wantReport);
    }
}

// The last page offers the templates in menu order, the first chosen; with
// none at all (every built-in one deleted), a ticked test print says what to
// do instead of ending in nothing.
TEST_F(GuideTest, PrintPageOffersTheTemplatesOrSaysThereIsNone)
{
    struct Case {
        const char *name;
        bool keepTemplates;
    };
    // The order matters: the second case deletes the templates from the database both cases share,
    // so it has to run last.
    for (const Case &c : {Case{"built-in templates", true}, Case{"no template", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.keepTemplates) {
            ASSERT_TRUE(TxA_Report().Delete(QStringLiteral("RptType = 1")));
        }
        // Read after the deletion, so it is empty in the second case and the guide's list is
        // expected to be empty as well.
        const QList<QPair<int, QString>> listed = templates();
        TfrmGuide g;
        // Shown, because the checks below use isVisible, which is false for the controls of a
        // hidden window.
        g.show();
        g.chkTaobao->setChecked(false);
        g.chkSkipExcel->setChecked(true);
        while (!g.wizGuide->Finished())
            next(g);
        ASSERT_EQ(g.cbxTemplateSelect->count(), listed.size());
        for (int i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(g.cbxTemplateSelect->ValueAt(i), QString::number(listed[i].first));
            EXPECT_EQ(g.cbxTemplateSelect->itemText(i), listed[i].second);
        }
        EXPECT_FALSE(g.lblNoTemplate->isVisible());
        g.chkPrintDemo->click();
        // The same tick brings up one of two things: the list with its hint, or the note that
        // there is no template.
        EXPECT_EQ(g.cbxTemplateSelect->isVisible(), c.keepTemplates);
        EXPECT_EQ(g.lblPrintHint->isVisible(), c.keepTemplates);
        EXPECT_EQ(g.lblNoTemplate->isVisible(), !c.keepTemplates);
        if (c.keepTemplates) {
            EXPECT_EQ(g.cbxTemplateSelect->currentIndex(), 0);
            EXPECT_EQ(g.cbxTemplateSelect->currentText(), QStringLiteral("通用快递单 230×127"));
        }
        QApplication::processEvents();
        ASSERT_TRUE(g.grab().save(QStringLiteral(BRIVANE_SHOT_DIR "/guide-print-page-%1.png").arg(c.keepTemplates)));
        if (!c.keepTemplates) {
            // With nothing to print, 完成 says so rather than ending quietly.
            next(g);
            EXPECT_NE(g.result(), int(QDialog::Accepted));
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("还没有快递单模板，无法打印测试快递单。"))) << boxes[0].toStdString();
            boxes.clear();
            // Clears the tick again. With it set, 完成 would go on refusing, as there is nothing to
            // choose.
            g.chkPrintDemo->click();
        }
        next(g);
        EXPECT_EQ(g.result(), int(QDialog::Accepted));
        EXPECT_EQ(AppParam()->GuideReportID(), c.keepTemplates ? listed[0].first : 0);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(GuideTest, CancelAsksFirstAndNoKeepsThePage)
{
    const QString question = QStringLiteral("初始化还没有完成，确认关闭向导吗？");
    struct Case {
        const char *name;
        // Receives the open guide and tries to close it in one way; all three ways must lead to
        // the same question.
        std::function<void(TfrmGuide &)> cancel;
    };
    const Case cases[] = {
        {"取消", [](TfrmGuide &g) { g.wizGuide->btnCancel()->click(); }},
        {"Esc", [](TfrmGuide &g) { QTest::keyClick(g.edtSendName, Qt::Key_Escape); }},
        {"window closed", [](TfrmGuide &g) { g.close(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new guide for each case, since the second attempt closes it.
        TfrmGuide g;
        g.chkTaobao->setChecked(false);
        g.chkSkipExcel->setChecked(true);
        // Two steps lead to the sender page: from page 0 to the Excel page, skipped in advance,
        // and from there to page 4.
        next(g);
        next(g);
        ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
        g.show();
        g.edtSendName->setFocus();
        QApplication::processEvents();

        boxes.clear();
        confirmAnswer = false;
        c.cancel(g);
        // Comparing the whole list also catches a way of closing that asks the question twice.
        EXPECT_EQ(boxes, QStringList{question});
        EXPECT_TRUE(g.isVisible());
        EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));

        boxes.clear();
        confirmAnswer = true;
        c.cancel(g);
        EXPECT_EQ(boxes, QStringList{question});
        EXPECT_FALSE(g.isVisible());
        EXPECT_EQ(g.result(), int(QDialog::Rejected));
    }
}

// ---------------------------------------------------------------- Excel

TEST_F(GuideTest, ExcelPageRunsTheImportWizard)
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(QStringLiteral("客户.csv"));
    {
        // The inner block closes the file, so its contents are on disk before the wizard opens it.
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("收件人,手机,地址\r\n张三,13800001111,杭州市文三路 1 号\r\n李四,13900002222,南京市中山路 2 号\r\n")
                    .toUtf8());
    }
    TfrmGuide g;
    g.chkTaobao->click();
    next(g);
    ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgExcel));

    // Closed with 取消 first: the step stays open.
    whenShown<TfrmImpExcel>([](TfrmImpExcel *w) { w->wizImp->Cancel(); });
    // Returns when the wizard has closed; the handler armed above runs during this call.
    g.btnImpExcel->click();
    EXPECT_FALSE(g.ExcelDone());
    EXPECT_FALSE(g.wizGuide->btnNext()->isEnabled());

    whenShown<TfrmImpExcel>([&csv](TfrmImpExcel *w) {
        w->edtExcelFile->setText(csv);
        // Clicks through the wizard's pages until it closes itself; the visibility check keeps
        // further clicks off a finished wizard, and the count bounds the loop.
        for (int i = 0; i < 5 && w->isVisible(); ++i)
            w->wizImp->btnNext()->click();
    });
    g.btnImpExcel->click();
    EXPECT_TRUE(g.ExcelDone()) << boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(g.wizGuide->btnNext()->isEnabled());
    // The two data rows of the CSV; its header row is no address.
    EXPECT_EQ(TxA_CustAddr().Count(), 2);
    next(g);
    EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));
}

// ---------------------------------------------------------------- platform

TEST_F(GuideTest, AuthorisationOverLoopbackSwitchesThePlatformOn)
{
    // A local server stands in for the platform. The user name of the account set here is the one
    // the guide and the settings must show in the end.
    TDevServer dev;
    const TTaobaoAccount account{QStringLiteral("21870412"), QStringLiteral("0b5e2f1c9d7a43e8a6f0c3b2d1e4f5a6"), QStringLiteral("6101c2e7f9a8b3d4e5f60718293a4b5c6d7e8f9a0b1c2d3e4"), QStringLiteral("卖家乙")};
    dev.Taobao().SetAccount(account);
    ASSERT_TRUE(dev.Start());
    TTaobaoEnv env;
    // The addresses below are all built on the local server's own, so the whole exchange stays on
    // this machine.
    env.ApiUrl = dev.Url() + QStringLiteral("/router/rest");
    env.OAuthHost = dev.Url() + QStringLiteral("/oauth");
    env.ContainerHost = dev.Url();
    env.TradeUrl = dev.Url() + QStringLiteral("/trade/%d");
    env.AppKey = account.AppKey;
    env.AppSecret = account.AppSecret;
    env.RedirectUrl = dev.Url() + QStringLiteral("/publish");
    // Zero lets the system choose a free port. The real one is therefore known after the callback
    // server listens, and is asked from it further down.
    env.CallbackPort = 0;
    QStringList opened;
    {
        TTbPlugin plugin(env);
        // Catches the address instead of starting a browser; the test then plays the browser
        // itself with this address.
        plugin.Api().BrowserOpener = [&opened](const QString &url) { opened << url; };
        plugin.ActivateTaskChecker = [] {};
        // The plugin asks the main window to come to the front; here nobody.
        QObject restoreSink;
        EventNotify().SetTarget(&restoreSink);
        // A shared_ptr made with a deleter calls it even for a null pointer, so the target is
        // cleared when the block ends, also after a failed ASSERT. Declared after `restoreSink`
        // and thus destroyed before it, so the notifier isn't left pointing at a dead object.
        const std::shared_ptr<void> untarget(nullptr, [](void *) { EventNotify().SetTarget(nullptr); });

        TfrmGuide g;
        g.show();
        next(g);
        ASSERT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgTaobao));
        ASSERT_FALSE(g.wizGuide->btnNext()->isEnabled());
        QTest::mouseClick(g.btnTbAuth, Qt::LeftButton);
        // An ASSERT, since opened[0] is fetched below.
        ASSERT_EQ(opened.size(), 1) << boxes.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(g.lbTbStatus->text(), QStringLiteral("等待认证..."));
        EXPECT_TRUE(static_cast<bool>(plugin.OnAuthSuccess));
        dev.Taobao().SetCallbackPort(plugin.Api().CallbackServer()->Port());

        // The browser: the platform's page, the maker's page, the program.
        TxHTTP browser;
        browser.Get(opened[0]);
        // The answer reaches the guide through the event loop, so the wait has to keep it running.
        ASSERT_TRUE(waitFor([&] { return g.TbAuthorized(); }));
        EXPECT_EQ(g.lbTbStatus->text(), QStringLiteral("- 已通过授权。用户名：卖家乙"));
        EXPECT_TRUE(g.wizGuide->btnNext()->isEnabled());
        EXPECT_FALSE(static_cast<bool>(plugin.OnAuthSuccess)); // the guide's handler took itself off
        // Read before the page is left: the authorisation itself stores the user name and switches
        // the platform on, without waiting for 完成.
        const auto p = stored();
        EXPECT_TRUE(p->TaobaoActive());
        EXPECT_EQ(p->TbUsername(), QStringLiteral("卖家乙"));
        next(g);
        EXPECT_EQ(g.pcGuide->currentIndex(), int(TfrmGuide::pgSender));

        // A guide closed while waiting leaves no handler behind.
        {
            TfrmGuide waiting;
            // With the user name stored, a new guide opens with this button disabled. Enabling it
            // and calling Authorize directly starts a second wait.
            waiting.btnTbAuth->setEnabled(true);
            waiting.Authorize();
            EXPECT_TRUE(static_cast<bool>(plugin.OnAuthSuccess));
        }
        // The guide was destroyed while waiting. A handler left in the plugin would call into a
        // dead object at the next authorisation.
        EXPECT_FALSE(static_cast<bool>(plugin.OnAuthSuccess));
        // Delivers what is still queued while the plugin and the sink exist, not after the block
        // has destroyed them.
        QCoreApplication::processEvents();
    }
    dev.Stop();
}

// ---------------------------------------------------------------- the look

TEST_F(GuideTest, FirstPageScreenshot)
{
    TfrmGuide g;
    g.show();
    QApplication::processEvents();
    EXPECT_EQ(g.windowTitle(), QStringLiteral("使用向导 - 用户类型"));
    const QImage shot = g.grab().toImage();
    // The directory has to exist before the picture is saved, as save() doesn't create it.
    QDir().mkpath(QStringLiteral(BRIVANE_SHOT_DIR));
    ASSERT_TRUE(shot.save(QStringLiteral(BRIVANE_SHOT_DIR "/guide-first-page.png")));
    // Every control of the page and the strip inside the window.
    for (QWidget *w : std::initializer_list<QWidget *>{g.chkTaobao, g.chkTarnwell, g.wizGuide->btnNext(),
                                                         g.wizGuide->btnCancel()}) {
        EXPECT_TRUE(w->isVisible());
        // mapTo turns the control's corner into the guide's coordinates; contains() wants the
        // whole rectangle inside, so a control cut off at the edge fails too.
        EXPECT_TRUE(g.rect().contains(QRect(w->mapTo(&g, QPoint(0, 0)), w->size()))) << w->objectName().toStdString();
    }
    EXPECT_FALSE(g.wizGuide->btnBack()->isEnabled());
    // The other pages, to look at beside it.
    g.chkPrintDemo->setChecked(true);
    // Starts at 1 because page 0 has its picture already.
    for (int page = 1; page < g.pcGuide->count(); ++page) {
        // Jumps straight to the page, past the conditions that hold the next button, and so
        // reaches the platform page as well as the Excel page, which no single user's path
        // contains.
        g.wizGuide->GoToPage(page);
        QApplication::processEvents();
        ASSERT_TRUE(g.grab().save(QStringLiteral(BRIVANE_SHOT_DIR "/guide-page-%1.png").arg(page)));
    }
}
