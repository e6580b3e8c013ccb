/*
 * Drives the settings screen through a shown main window with real key and mouse events, then
 * checks both the controls and what a fresh settings object reads from the database. The base
 * fixture installs a seed database, connects to it and replaces the message boxes with handlers
 * that log texts and supply answers, so a test first sets the answer, then acts, then reads the
 * logs. The derived fixture adds a temporary backup folder and answers confirmations with yes. A
 * restore runs in two stages: the page records a request, and ApplyPendingRestore carries it out
 * once the window and the data module are gone.
 */
#include "options/OptionFrm.h"
#include "options/ColorButton.h"
#include "data/BackupRunner.h"
#include "data/DbBackup.h"
#include "data/FbClient.h"
#include "data/PendingRestore.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "tests/TestSupport.h"
#include "ui/SDiMainFrm.h"
#include "util/EventNotify.h"
#include "util/MsgBox.h"
#include "taobao/TbPlugin.h"
#include "widgets/AuthLinkPanel.h"
#include "widgets/ykComboBoxTag.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFile>
#include <QHeaderView>
#include <QTreeWidget>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Stands in for the main window as the receiver of posted notifications.
class NotifySink : public QObject {
public:
    // Code and value of the notifications in order of arrival, so a comparison with a whole list
    // also catches extra or repeated ones.
    QList<QPair<int, quint32>> seen;
    bool event(QEvent *e) override
    {
        // The type has to be compared before the cast below, because static_cast checks nothing at
        // run time; other events keep QObject's handling.
        if (e->type() != TNotifyEvent::EventType())
            return QObject::event(e);
        auto *n = static_cast<TNotifyEvent *>(e);
        seen.append({int(n->Code()), n->Value()});
        return true;
    }
};

} // namespace

// Fixture that gives a test its own seed database, data module and main window. The members that
// log boxes and questions start empty, so a test can compare them with complete lists.
class OptionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seed file goes in first because TdmMain connects while it is being constructed; the
        // check three lines down relies on that.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // Returning false answers no to a box that offers a choice. Tests that need a yes install
        // another handler over this one.
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
        // The handler reads the member answer at the moment of the question, so a test can change
        // it between steps without installing the handler again.
        SetMsgAskHandler([this](const QString &caption, const QString &text) {
            asked << caption + QLatin1Char('|') + text;
            return answer;
        });
        EventNotify().SetTarget(&sink);
        host = std::make_unique<TfrmSDiMain>();
        host->resize(900, 600);
        host->show();
    }
    void TearDown() override
    {
        // Notifications are detached before the window goes, and the window goes before the data
        // module it works on. The handlers are cleared last: they capture this fixture, and until
        // then they still catch a box raised during destruction.
        EventNotify().SetTarget(nullptr);
        host.reset();
        dm.reset();
        SetMsgBoxHandler({});
        SetMsgAskHandler({});
    }

    // Brings up the settings screen and returns it. The pointer is good until the screen is
    // closed, so tests that close and reopen take the new return value.
    TfrmOption *open()
    {
        if (!host->isVisible())
            host->show();
        // Shortcuts reach only the active window.
        host->activateWindow();
        // The events pending after the screen is shown are handled before returning, so activation
        // and layout have taken place when a test starts sending keys.
        auto *s = host->ShowSDIForm<TfrmOption>();
        QApplication::processEvents();
        return s;
    }
    // What the table holds, read by a settings object of its own: what the
    // next start of the program would see.
    std::unique_ptr<TAppParam> stored() const { return std::make_unique<TAppParam>(dm->IBConn()); }

    // Replaces the text the way a user does: select everything, then type over it or press Delete.
    // With "" the typing branch would send no key at all and the old text would stay, hence the
    // separate case.
    static void retype(QLineEdit *edit, const QString &text)
    {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            typeText(edit, text);
    }
    // Keys for ASCII; other characters arrive as an input method commits
    // them, which is how Chinese reaches an edit.
    static void typeText(QWidget *w, const QString &text)
    {
        // Works on single UTF-16 units, so the text must not hold characters that need a surrogate
        // pair. The events are sent synchronously, which keeps mixed text such as 王"小二' in its
        // order.
        for (const QChar ch : text) {
            if (ch.unicode() < 0x80) {
                QTest::keyClicks(w, QString(ch));
            } else {
                QInputMethodEvent ime;
                ime.setCommitString(QString(ch));
                QApplication::sendEvent(w, &ime);
            }
        }
    }
    // Saves with Ctrl+S, sent to the given widget or to the screen itself when focus is null. The
    // window must be active, as open() leaves it; after a modal dialog it has to be activated
    // again.
    static void pressSave(TfrmOption *s, QWidget *focus)
    {
        QTest::keyClick(focus ? focus : s, Qt::Key_S, Qt::ControlModifier);
    }
    // Asks the window by class instead of using a screen pointer, so it can be called after the
    // screen has been closed.
    bool screenOpen() const { return host->IndexOfScreenClass(TfrmOption::staticMetaObject) >= 0; }

    // Declared before host, so that even without TearDown the window would be destroyed first:
    // members go in reverse order.
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmSDiMain> host;
    NotifySink sink;
    QStringList boxes;
    QStringList asked;
    // Cancel keeps the screen open with its edits, so a question a test did not prepare for
    // changes nothing in the database.
    MsgAnswer answer = MsgAnswer::Cancel;
};

// The values are written before the screen opens, since it loads them on opening. They differ from
// one another, so two edits bound to each other's setting would show up.
TEST_F(OptionTest, OpeningShowsTheStoredValues)
{
    TAppParam *p = AppParam();
    p->SetSendCorp(QStringLiteral("青禾商行"));
    p->SetSendName(QStringLiteral("李四"));
    p->SetRptSignName(QStringLiteral("签名甲"));
    p->SetSendAddr(QStringLiteral("东城路 8 号"));
    p->SetSendZip(QStringLiteral("200001"));
    p->SetSendMobile(QStringLiteral("13900000000"));
    p->SetSendTel(QStringLiteral("010-87654321"));
    p->SetRptItemType(QStringLiteral("文件"));
    p->SetRptCustomInfo(QStringLiteral("轻放"));
    // Renaming label 3 is checked in two places: its own row on the label page and the item text
    // in the drop-downs of the Taobao page.
    p->SetDataLabel(3, QColor(0x12, 0x34, 0x56), QStringLiteral("待审"));
    p->SetDataLabelColor(false);
    p->SetTaobaoActive(true);
    p->SetTbUsername(QStringLiteral("卖家甲"));
    p->SetTbLabelAfterPrint(false);
    p->SetTbLabelCodeIndex(5);
    p->UpdateFile();

    TfrmOption *s = open();
    EXPECT_EQ(s->windowTitle(), QStringLiteral("系统设置"));
    EXPECT_TRUE(s->FormDesc().startsWith(QStringLiteral("发件人信息等参数设置 [版本号: "))) << s->FormDesc().toStdString();
    EXPECT_EQ(host->lbDesc->text(), s->FormDesc());

    const QList<QPair<QLineEdit *, QString>> edits = {
        {s->edtSendCorp, QStringLiteral("青禾商行")}, {s->edtSendName, QStringLiteral("李四")},
        {s->edtSign, QStringLiteral("签名甲")},       {s->edtSendAddr, QStringLiteral("东城路 8 号")},
        {s->edtSendZip, QStringLiteral("200001")},    {s->edtSendMobile, QStringLiteral("13900000000")},
        {s->edtSendTel, QStringLiteral("010-87654321")}, {s->edtItemType, QStringLiteral("文件")},
        {s->edtCustomInfo, QStringLiteral("轻放")},
    };
    for (const auto &[edit, text] : edits)
        EXPECT_EQ(edit->text(), text) << edit->objectName().toStdString();

    EXPECT_EQ(s->LabelNameEdit(1)->text(), QStringLiteral("已付款"));
    EXPECT_EQ(s->LabelColorButton(1)->Color(), QColor(0xFF, 0, 0));
    EXPECT_EQ(s->LabelNameEdit(3)->text(), QStringLiteral("待审"));
    EXPECT_EQ(s->LabelColorButton(3)->Color(), QColor(0x12, 0x34, 0x56));
    // A label without a name still has a colour of its own, but takes no place in the drop-downs.
    EXPECT_EQ(s->LabelNameEdit(8)->text(), QString());
    EXPECT_EQ(s->LabelColorButton(8)->Color(), QColor(0, 0xFF, 0xFF));

    EXPECT_FALSE(s->chkDataLabelColor->isChecked());
    EXPECT_TRUE(s->chkTaobaoActive->isChecked());
    EXPECT_EQ(s->lbTbAuth->text(), QStringLiteral("- 已通过授权。用户名：卖家甲"));
    EXPECT_TRUE(s->chkLabelAfterCreate->isChecked());
    EXPECT_FALSE(s->chkLabelAfterPrint->isChecked());
    // Only the code index was changed above, to 5; the other three must still show their seed
    // values 1, 2 and 4.
    EXPECT_EQ(s->cbxLabelCreateIndex->IntValue(), 1);
    EXPECT_EQ(s->cbxLabelPrintIndex->IntValue(), 2);
    EXPECT_EQ(s->cbxLabelCodeIndex->IntValue(), 5);
    EXPECT_EQ(s->cbxLabelDeliveryIndex->IntValue(), 4);
    // "<无>" and the six named labels, 3 under its new name.
    ASSERT_EQ(s->cbxLabelCodeIndex->count(), 7);
    EXPECT_EQ(s->cbxLabelCodeIndex->itemText(0), QStringLiteral("<无>"));
    EXPECT_EQ(s->cbxLabelCodeIndex->itemText(3), QStringLiteral("待审"));
    // Filling the controls while loading must not count as an edit, or closing an untouched screen
    // would ask to save.
    EXPECT_FALSE(s->IsModified());
}

// The name mixes both kinds of quotes, a space and Chinese, so it fails to come back unchanged if
// a quote is taken as a delimiter or the encoding is lost on the way to the table.
TEST_F(OptionTest, SenderNameWithQuoteAndChineseSavesAndReloads)
{
    const QString name = QStringLiteral("王\"小二' 张");
    TfrmOption *s = open();
    retype(s->edtSendName, name);
    retype(s->edtSendAddr, QString()); // stored as typed, empty included
    EXPECT_TRUE(s->IsModified());
    pressSave(s, s->edtSendName);

    EXPECT_EQ(boxes, QStringList{QStringLiteral("操作成功！")});
    EXPECT_FALSE(s->IsModified());
    EXPECT_EQ(stored()->SendName(), name);
    EXPECT_EQ(stored()->SendAddr(), QString());

    host->CloseWindow();
    EXPECT_TRUE(asked.isEmpty()); // saved: nothing to ask
    // The tab has to be gone before reopening; otherwise the edits below could still hold what was
    // typed instead of what was loaded.
    ASSERT_FALSE(screenOpen());
    s = open();
    EXPECT_EQ(s->edtSendName->text(), name);
    EXPECT_EQ(s->edtSendAddr->text(), QString());
}

// Clearing a label's name removes it from the label list but must not discard its colour. The same
// save has to post one settings notification.
TEST_F(OptionTest, ClearedLabelLeavesTheLabelListWithItsColourKeptAndCode5IsPosted)
{
    AppParam()->SetDataLabel(7, QColor(0x80, 0, 0), QStringLiteral("加急"));
    AppParam()->UpdateFile();
    // Confirms that the name put label 7 on the list, so that its absence after the save means
    // something.
    ASSERT_TRUE(AppParam()->FillLabels().contains(QStringLiteral(",7=加急")));

    TfrmOption *s = open();
    // The label edits are on page 1, which must be the visible page before keys and clicks are
    // sent to it.
    s->pgcOption->setCurrentIndex(1);
    QApplication::processEvents();
    retype(s->LabelNameEdit(7), QString());

    // The colour dialog takes the new colour on OK.
    QTimer::singleShot(0, [] {
        // Runs inside the dialog's own event loop, where the dialog is the active modal widget.
        // The timer has to be queued before the click, because the click does not return until the
        // dialog closes.
        auto *dlg = qobject_cast<QColorDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->setCurrentColor(QColor(0x10, 0x20, 0x30));
        dlg->accept();
    });
    QTest::mouseClick(s->LabelColorButton(7), Qt::LeftButton);
    EXPECT_EQ(s->LabelColorButton(7)->Color(), QColor(0x10, 0x20, 0x30));
    host->activateWindow(); // the dialog had taken it
    QApplication::processEvents();

    // Delivers what is queued for the sink without running other events. Nothing may have arrived
    // yet: typing and picking a colour are edits, and the notification belongs to the save.
    QCoreApplication::sendPostedEvents(&sink);
    EXPECT_TRUE(sink.seen.isEmpty());
    pressSave(s, s->LabelNameEdit(7));
    QCoreApplication::sendPostedEvents(&sink);
    EXPECT_EQ(sink.seen, (QList<QPair<int, quint32>>{{ncSettingsSaved, 0}}));

    const auto param = stored();
    // Neither 7, just cleared, nor 8, which had no name to begin with, is listed; 0 stands for no
    // label.
    EXPECT_EQ(param->FillLabels(), QStringLiteral("0=<无>,1=已付款,2=已打印,3=已填单,4=已发货,5=退货,6=完成"));
    for (const auto &pair : param->LabelPairs())
        EXPECT_NE(pair.first, QStringLiteral("7"));
    EXPECT_EQ(param->GetDataLabel(7).Name, QString());
    EXPECT_EQ(param->GetDataLabel(7).Color, QColor(0x10, 0x20, 0x30));
    // The drop-downs were filled when the screen opened.
    EXPECT_EQ(s->cbxLabelCreateIndex->findText(QStringLiteral("加急")), 7);
}

// A stored number can point to a label that has lost its name. Label 8 has no item to select, so
// the drop-down shows nothing, and the next save turns 8 into 0.
TEST_F(OptionTest, LabelNumberOfAnUnnamedLabelShowsNoSelectionAndIsWrittenBackAsZero)
{
    AppParam()->SetTbLabelPrintIndex(8); // label 8 has no name
    AppParam()->SetTbLabelDeliveryIndex(0);
    AppParam()->UpdateFile();

    TfrmOption *s = open();
    // No selection (-1) is distinct from the item "<无>", which sits at index 0 and is shown for a
    // stored 0. Both are written back as 0.
    EXPECT_EQ(s->cbxLabelPrintIndex->currentIndex(), -1);
    EXPECT_EQ(s->cbxLabelDeliveryIndex->currentText(), QStringLiteral("<无>"));
    EXPECT_FALSE(s->IsModified());
    // Nothing is modified here, yet the shortcut still writes the settings; that is how the 8 gets
    // replaced without an edit.
    pressSave(s, s->edtSendCorp);

    const auto param = stored();
    EXPECT_EQ(param->TbLabelPrintIndex(), 0);
    EXPECT_EQ(param->TbLabelDeliveryIndex(), 0);
    EXPECT_EQ(param->TbLabelCreateIndex(), 1);
    EXPECT_EQ(param->TbLabelCodeIndex(), 3);
}

TEST_F(OptionTest, TaobaoSwitchEnablesEveryTaobaoControlAndKeepsTheValues)
{
    TfrmOption *s = open();
    s->pgcOption->setCurrentIndex(2);
    QApplication::processEvents();
    // The group boxes are listed together with the controls. A widget reports itself disabled when
    // a parent is, so the check holds whichever of them the screen switches.
    const QList<QWidget *> ruled = {
        s->gbxTbAuth,          s->btnTbAuth,          s->lbTbAuth,              s->gbxTbDataLabel,
        s->chkLabelAfterCreate,
        s->cbxLabelCreateIndex, s->chkLabelAfterPrint, s->cbxLabelPrintIndex,    s->chkLabelAfterCode,
        s->cbxLabelCodeIndex,  s->chkLabelAfterDelivery, s->cbxLabelDeliveryIndex,
    };
    // Snapshot of two check boxes and their drop-downs, compared after each switch to show that
    // disabling does not reset them.
    auto values = [s] {
        return QStringList{QString::number(s->chkLabelAfterCreate->isChecked()), s->cbxLabelCreateIndex->Value(),
                           QString::number(s->chkLabelAfterDelivery->isChecked()), s->cbxLabelDeliveryIndex->Value()};
    };
    const QStringList before = values();

    EXPECT_EQ(s->lbTbAuth->text(), QStringLiteral("- 未授权"));
    // Each pass checks the state first and clicks afterwards. The expected states off, on, off
    // therefore take three clicks, and the third leaves the switch on for the save below.
    for (const bool on : {false, true, false}) {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        EXPECT_EQ(s->chkTaobaoActive->isChecked(), on);
        for (QWidget *w : ruled)
            EXPECT_EQ(w->isEnabled(), on) << w->objectName().toStdString();
        EXPECT_EQ(values(), before);
        // On the box itself: a check box answers clicks on its box and caption only.
        QTest::mouseClick(s->chkTaobaoActive, Qt::LeftButton, {}, QPoint(6, s->chkTaobaoActive->height() / 2));
    }
    // Three clicks leave it ticked; saving stores only the switch.
    pressSave(s, s->chkTaobaoActive);
    EXPECT_TRUE(stored()->TaobaoActive());
    EXPECT_TRUE(stored()->TbLabelAfterCreate());
}

// Closing the tab and closing the window must both ask, and the three answers must mean the same
// on either way: save and close, close without saving, or stay.
TEST_F(OptionTest, UnsavedEditsAskOnClosingTheTabAndOnQuitting)
{
    // One way of closing with one answer: staysOpen tells whether the screen survives it, saved
    // whether the new text reaches the table.
    struct Case {
        const char *name;
        bool quit;
        MsgAnswer answer;
        bool staysOpen;
        bool saved;
    };
    const Case cases[] = {
        {"tab, 保存", false, MsgAnswer::Yes, false, true},
        {"tab, 不保存", false, MsgAnswer::No, false, false},
        {"tab, 取消", false, MsgAnswer::Cancel, true, false},
        {"quit, 保存", true, MsgAnswer::Yes, false, true},
        {"quit, 不保存", true, MsgAnswer::No, false, false},
        {"quit, 取消", true, MsgAnswer::Cancel, true, false},
    };
    // Taken before the first case; the cases share one database and compare against this value.
    const QString original = AppParam()->SendCorp();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        boxes.clear();
        answer = c.answer;
        // Each case on a host of its own: a quit that goes through leaves
        // the host closed with its screens.
        host = std::make_unique<TfrmSDiMain>();
        host->resize(900, 600);
        TfrmOption *s = open();
        retype(s->edtSendCorp, QStringLiteral("新公司"));
        if (c.quit)
            host->close();
        else
            host->CloseWindow();

        // The handler joins caption and text with a bar. Comparing the complete list also proves
        // that the question came exactly once.
        EXPECT_EQ(asked, QStringList{QStringLiteral("确认|设置已修改，是否保存？")});
        // When a quit goes through, the state of the tab is left unchecked and the visibility of
        // the window decides.
        if (!c.quit || c.staysOpen) {
            EXPECT_EQ(screenOpen(), c.staysOpen);
        }
        // The window disappears in just two of the six cases: quitting with 保存 and quitting with
        // 不保存.
        EXPECT_EQ(host->isVisible(), !c.quit || c.staysOpen);
        EXPECT_EQ(stored()->SendCorp(), c.saved ? QStringLiteral("新公司") : original);
        EXPECT_EQ(boxes, c.saved ? QStringList{QStringLiteral("操作成功！")} : QStringList{});
        if (c.staysOpen) {
            // The screen pointer may be used here because this branch runs only for the cases
            // where the screen stayed open.
            EXPECT_EQ(s->edtSendCorp->text(), QStringLiteral("新公司"));
            // Typed back to what was loaded: nothing left to ask about.
            retype(s->edtSendCorp, c.saved ? QStringLiteral("新公司") : original);
            asked.clear();
            host->CloseWindow();
            EXPECT_TRUE(asked.isEmpty());
            EXPECT_FALSE(screenOpen());
        }
        // Puts the old company name back. Otherwise the next case would load 新公司, retyping it
        // would be no change and no question would come.
        if (c.saved) {
            AppParam()->SetSendCorp(original);
            AppParam()->UpdateFile();
        }
    }
}

TEST_F(OptionTest, SettingsThatCouldNotBeReadRefuseTheSaveOnThisScreen)
{
    // A settings table the program could not read refuses every value; the
    // screen says so and keeps what was typed, nothing escapes it.
    host.reset();
    // The window and the data module release the database before the table is dropped over a
    // separate connection.
    dm.reset();
    {
        // This connection lives only inside the block, so it is gone before TdmMain connects
        // again.
        TykIBConn conn(TykIBConnString{QString(), TDBHelper::GetDBFile(), QStringLiteral("sysdba"), QString()});
        ASSERT_TRUE(conn.ConnectDB(true));
        conn.Database().ExecuteImmediate(QStringLiteral("DROP TABLE A_Param"));
        conn.CommitRetaining();
    }
    dm = std::make_unique<TdmMain>();
    ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
    // The database itself opens; only the settings failed to load. This is the state under test,
    // so the test stops here without it.
    ASSERT_FALSE(AppParam()->LoadErrorText().isEmpty());
    host = std::make_unique<TfrmSDiMain>();
    host->resize(900, 600);
    host->show();
    // Drops whatever was reported during the restart, so the single box counted below is the one
    // from the save.
    boxes.clear();

    TfrmOption *s = open();
    retype(s->edtSendName, QStringLiteral("李四"));
    // Starts as true so that the false below must have come from Save itself and not from a call
    // that threw before returning.
    bool saved = true;
    EXPECT_NO_THROW(saved = s->Save());
    EXPECT_FALSE(saved);
    ASSERT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(boxes.first().startsWith(QStringLiteral("保存设置失败："))) << boxes.first().toStdString();
    EXPECT_EQ(s->edtSendName->text(), QStringLiteral("李四"));
    // A failed save must leave the edits marked as unsaved, so closing the screen still asks about
    // them.
    EXPECT_TRUE(s->IsModified());
}

// A seller without a working browser is not left with "等待认证..." for
// ever: the address to open stands under the button, ready to copy.
TEST_F(OptionTest, AuthorisingWithoutABrowserShowsTheAddressToCopy)
{
    TTaobaoEnv env;
    env.OAuthHost = QStringLiteral("http://127.0.0.1:9/oauth");
    env.AppKey = QStringLiteral("21870412");
    env.RedirectUrl = QStringLiteral("http://127.0.0.1:9/publish");
    env.CallbackPort = 0;
    // The button works through this object: the opener replaced on it below decides what a click
    // does.
    TTbPlugin plugin(env);
    TfrmOption *s = open();
    // The authorisation button is disabled while the Taobao switch is off, and click() on a
    // disabled button does nothing.
    s->chkTaobaoActive->click();
    EXPECT_TRUE(s->pnlAuthLink->isHidden());
    // The first case has no browser to start. In the second, path is null because PATH is left
    // alone and the opener is replaced instead.
    const struct {
        const char *path; // no opener on an empty PATH, and no browser
        bool started;
    } cases[] = {{"/nonexistent", false}, {nullptr, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.started);
        if (c.started) {
            // An opener that returns normally counts as a started browser, so the label goes to
            // waiting although no window appears.
            plugin.Api().BrowserOpener = [](const QString &) {};
            s->btnTbAuth->click();
        } else {
            // The variable is held for this block, which has to include the click, since that is
            // when a browser is looked for.
            ScopedEnvVar noOpener("PATH", c.path);
            s->btnTbAuth->click();
        }
        EXPECT_FALSE(s->pnlAuthLink->isHidden());
        EXPECT_TRUE(s->pnlAuthLink->edtUrl->text().startsWith(QStringLiteral("http://127.0.0.1:9/oauth/authorize?")));
        EXPECT_TRUE(s->pnlAuthLink->edtUrl->isReadOnly());
        // Comparing two booleans tests both directions: the waiting text must appear with a
        // browser and must be absent without one. The hint two lines below follows the opposite
        // rule.
        EXPECT_EQ(s->lbTbAuth->text() == QStringLiteral("等待认证..."), c.started) << s->lbTbAuth->text().toStdString();
        EXPECT_EQ(s->pnlAuthLink->lbHint->text().startsWith(QStringLiteral("无法打开浏览器")), !c.started);
        // Emptied in each round so that the address copied in the first round cannot pass for a
        // copy made in the second.
        QGuiApplication::clipboard()->clear();
        s->pnlAuthLink->btnCopy->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), s->pnlAuthLink->edtUrl->text());
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

// 备份与恢复: real backups of the test database in a folder of the test's own.
class BackupPageTest : public OptionTest {
protected:
    // The base set-up comes first: it creates the settings written here and installs the box
    // handler that is replaced below.
    void SetUp() override
    {
        OptionTest::SetUp();
        ASSERT_TRUE(backupDir.isValid());
        // The path contains Chinese, so backing up, listing and restoring are exercised with a
        // non-ASCII folder. It is not created here; the first backup needs it.
        folder = QDir(backupDir.path()).filePath(QStringLiteral("备份"));
        AppParam()->SetBackupFolder(folder);
        AppParam()->UpdateFile();
        // 恢复 asks first; the test says yes.
        SetMsgBoxHandler([this](MsgKind kind, const QString &, const QString &text) {
            if (kind == MsgKind::Confirm)
                confirmed << text;
            else
                boxes << text;
            // Confirmations are answered yes and kept apart from plain messages, so a test can
            // count the two separately.
            return kind == MsgKind::Confirm;
        });
    }
    void exec(const QString &sql)
    {
        // The commit makes the change visible to other connections, which a backup taken
        // afterwards depends on.
        dm->IBConn()->Database().ExecuteImmediate(sql);
        dm->IBConn()->CommitRetaining();
    }
    // Counts the addresses with this receiver name. The name goes into the SQL as it is, so it
    // must not contain a single quote. -1 means that no row came back, which differs from a count
    // of 0.
    qint64 named(const QString &name)
    {
        FbStatement q(&dm->IBConn()->Database());
        q.Prepare(QStringLiteral("SELECT COUNT(*) FROM A_CustAddr WHERE RecvName = '%1'").arg(name));
        q.Execute();
        return q.Next() ? q.Value(0).toLongLong() : -1;
    }
    void addAddress(const QString &name)
    {
        // The new number is the highest plus one; with an empty table MAX is null and COALESCE
        // makes it 0 + 1 = 1. The aggregate yields one row even then, so exactly one address is
        // inserted.
        exec(QStringLiteral("INSERT INTO A_CustAddr (CustAddrID, RecvName, RecvMobile, RecvProv, RecvCity, RecvAddr, "
                            "CTime) SELECT COALESCE(MAX(CustAddrID), 0) + 1, '%1', '13800000001', '浙江省', '杭州市', "
                            "'西湖区文三路 1 号', CURRENT_TIMESTAMP FROM A_CustAddr")
                 .arg(name));
    }
    // Makes a backup directly, without the page, and returns its path. A failure is reported, but
    // the calling test goes on.
    QString backup(TBackupKind kind)
    {
        TDbBackup b;
        EXPECT_TRUE(b.Backup(dm->DbFile(), folder, kind)) << b.ErrMsg().toStdString();
        return b.LastFile();
    }
    TfrmOption *openBackupPage()
    {
        TfrmOption *s = open();
        s->pgcOption->setCurrentIndex(3);
        QApplication::processEvents();
        return s;
    }
    // Asks for a restore of the first listed backup on the page.
    void requestRestoreOnThePage(const QString &file)
    {
        // The steps follow the page: choose a row, which enables the button, then click and
        // confirm. The list is newest first and row 0 is used, so the file passed in must be the
        // latest backup.
        TfrmOption *s = openBackupPage();
        ASSERT_GE(s->grdBackups->topLevelItemCount(), 1);
        EXPECT_FALSE(s->btnRestore->isEnabled()); // nothing chosen yet
        QTreeWidgetItem *row = s->grdBackups->topLevelItem(0);
        // The visible columns hold time, kind, size and count; the path of the file is kept in the
        // user data of the first column.
        ASSERT_EQ(row->data(0, Qt::UserRole).toString(), file);
        s->grdBackups->setCurrentItem(row);
        ASSERT_TRUE(s->btnRestore->isEnabled());
        QTest::mouseClick(s->btnRestore, Qt::LeftButton);
        ASSERT_EQ(confirmed.size(), 1);
        EXPECT_TRUE(confirmed.first().contains(QStringLiteral("UserData-before-restore-"))) << confirmed.first().toStdString();
        EXPECT_TRUE(confirmed.first().contains(QStringLiteral("重新启动"))) << confirmed.first().toStdString();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes.first().contains(QStringLiteral("重新启动"))) << boxes.first().toStdString();
        // At this point the restore is merely noted down for the next start; the open database has
        // not been replaced.
        EXPECT_EQ(PendingRestore(dm->DbFile()), QFileInfo(file).absoluteFilePath());
    }
    // The program closes: nothing of it holds the database any more.
    void closeProgram()
    {
        // The window goes before the data module it uses. Afterwards dm is null, so the database
        // path has to be fetched before calling this.
        host.reset();
        dm.reset();
    }
    // Digest of the whole file, used to show that the database stayed the same byte for byte. It
    // is meaningful once the program has let go of the file.
    static QByteArray hashOf(const QString &file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    // Removes the folder and the backups in it when the fixture is destroyed.
    QTemporaryDir backupDir;
    QString folder;
    QStringList confirmed;
};

TEST_F(BackupPageTest, ListsTheBackupsNewestFirstAndBacksUpNowOnTheWorkerThread)
{
    const QString daily = backup(TBackupKind::Daily);
    TfrmOption *s = openBackupPage();
    EXPECT_EQ(s->pgcOption->tabText(3), QStringLiteral("备份与恢复"));
    EXPECT_EQ(s->edtBackupFolder->text(), folder);
    ASSERT_EQ(s->grdBackups->topLevelItemCount(), 1);
    QTreeWidgetItem *row = s->grdBackups->topLevelItem(0);
    // The row is compared with what the backup code itself reads from the folder, so the test
    // needs no fixed time or address count.
    const TBackupInfo info = TDbBackup::List(folder).first();
    EXPECT_EQ(row->text(0), info.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    EXPECT_EQ(row->text(1), QStringLiteral("每日"));
    EXPECT_TRUE(row->text(2).endsWith(QStringLiteral(" KB")) || row->text(2).endsWith(QStringLiteral(" MB")))
        << row->text(2).toStdString();
    EXPECT_EQ(row->text(3), QString::number(info.addressCount));
    EXPECT_EQ(row->data(0, Qt::UserRole).toString(), daily);

    QSignalSpy finished(s->BackupRunner(), &TBackupRunner::Finished);
    QEventLoop loop;
    // Queued, so the quit is handled inside exec() even if the signal came earlier, and after
    // handlers connected directly, which have then already updated the page.
    QObject::connect(s->BackupRunner(), &TBackupRunner::Finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The outcome is posted: until this thread takes it, the backup is under way.
    s->btnBackupNow->click();
    ASSERT_TRUE(s->BackupRunner()->Busy());
    EXPECT_FALSE(s->btnBackupNow->isEnabled());
    EXPECT_EQ(s->lbBackupResult->text(), QStringLiteral("上次结果：正在备份……"));
    loop.exec();
    ASSERT_EQ(finished.count(), 1);
    // The signal carries success, file path and message, in this order; the message is printed
    // when the backup failed.
    EXPECT_TRUE(finished.first().at(0).toBool()) << finished.first().at(2).toString().toStdString();
    EXPECT_TRUE(s->btnBackupNow->isEnabled());
    EXPECT_TRUE(s->lbBackupResult->text().startsWith(QStringLiteral("上次结果："))) << s->lbBackupResult->text().toStdString();
    EXPECT_TRUE(s->lbBackupResult->text().contains(QStringLiteral("备份成功")));
    EXPECT_TRUE(s->lbBackupResult->text().contains(QFileInfo(finished.first().at(1).toString()).fileName()));
    // The new backup is listed without reopening the page. One started with the button counts as
    // 操作前 and, being newer, stands above the daily one.
    ASSERT_EQ(s->grdBackups->topLevelItemCount(), 2);
    EXPECT_EQ(s->grdBackups->topLevelItem(0)->text(1), QStringLiteral("操作前"));
    EXPECT_EQ(s->grdBackups->topLevelItem(1)->text(1), QStringLiteral("每日"));
    // Making a backup is no change to the settings, so it must not lead to a save question.
    EXPECT_FALSE(s->IsModified());

    s->grdBackups->setCurrentItem(s->grdBackups->topLevelItem(0));
    QApplication::processEvents();
    // Saving a picture does not create missing folders, so the target folder is made first.
    QDir().mkpath(QStringLiteral(BRIVANE_SHOT_DIR));
    EXPECT_TRUE(s->grab().save(QStringLiteral(BRIVANE_SHOT_DIR "/options-backup.png")));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(BackupPageTest, FolderAndAutoBackupAreSavedWithTheOtherSettings)
{
    TfrmOption *s = openBackupPage();
    const QString other = QDir(backupDir.path()).filePath(QStringLiteral("other"));
    backup(TBackupKind::Daily); // in the first folder, not in the other
    s->edtBackupFolder->setText(other);
    // setText does not raise editingFinished, and the page reads the new folder's backups on that
    // signal; a user raises it by leaving the edit.
    Q_EMIT s->edtBackupFolder->editingFinished();
    EXPECT_EQ(s->grdBackups->topLevelItemCount(), 0);
    // Read from the screen so that the test holds whichever way the seed data sets the option; the
    // click then guarantees a change.
    const bool wasOn = s->chkAutoBackup->isChecked();
    s->chkAutoBackup->click();
    EXPECT_TRUE(s->IsModified());
    pressSave(s, s->edtBackupFolder);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("操作成功！")});
    EXPECT_EQ(stored()->BackupFolder(), other);
    EXPECT_EQ(stored()->AutoBackup(), !wasOn);

    // Empty is the default folder, shown as the edit's hint.
    retype(s->edtBackupFolder, QString());
    EXPECT_EQ(s->edtBackupFolder->placeholderText(), TDbBackup::DefaultFolder());
    pressSave(s, s->edtBackupFolder);
    // The settings object answers with the default path where the user left the edit empty, while
    // the reopened screen below still shows an empty edit.
    EXPECT_EQ(stored()->BackupFolder(), TDbBackup::DefaultFolder());
    host->CloseWindow();
    s = openBackupPage();
    EXPECT_EQ(s->edtBackupFolder->text(), QString());
    EXPECT_EQ(s->chkAutoBackup->isChecked(), !wasOn);
}

TEST_F(BackupPageTest, RestoreAskedForOnThePageIsCarriedOutAtTheNextStart)
{
    // The order matters: the address is in the backup but no longer in the database, so finding it
    // at the end proves that the backup's content came back.
    addAddress(QStringLiteral("张三"));
    const QString file = backup(TBackupKind::Daily);
    exec(QStringLiteral("DELETE FROM A_CustAddr WHERE RecvName = '张三'"));
    ASSERT_EQ(named(QStringLiteral("张三")), 0);

    requestRestoreOnThePage(file);
    const QString dbFile = dm->DbFile();
    closeProgram();

    // done tells that a request was found and dealt with, ok that it succeeded. The next lines
    // check that the request is used up.
    const TPendingRestoreResult r = ApplyPendingRestore(dbFile);
    EXPECT_TRUE(r.done);
    EXPECT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("UserData-before-restore-"))) << r.message.toStdString();
    EXPECT_EQ(PendingRestore(dbFile), QString());
    EXPECT_FALSE(ApplyPendingRestore(dbFile).done); // once only

    // A new data module stands for the next start; named() needs it, since the old one was closed
    // before the restore.
    dm = std::make_unique<TdmMain>();
    ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
    EXPECT_EQ(named(QStringLiteral("张三")), 1);
}

TEST_F(BackupPageTest, RestoreOfADamagedBackupLeavesTheDatabaseAsItWasAndSaysSo)
{
    const QString file = backup(TBackupKind::Daily);
    addAddress(QStringLiteral("李四")); // after the backup: must survive
    {
        // Cuts the file to its first half. Reading leaves the position at the old end, so it is
        // moved back to 0 before writing. The block's end closes the file, so the shortened
        // content is on disk before the restore.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        const QByteArray gz = f.readAll();
        ASSERT_TRUE(f.resize(0));
        f.seek(0);
        f.write(gz.left(gz.size() / 2));
    }
    // The page still lists the damaged file and accepts the request; the damage comes to light
    // when the restore is carried out.
    requestRestoreOnThePage(file);
    const QString dbFile = dm->DbFile();
    closeProgram();
    // Taken after closing, when the program no longer writes to the file, so a difference later
    // could come only from the restore attempt.
    const QByteArray before = hashOf(dbFile);

    const TPendingRestoreResult r = ApplyPendingRestore(dbFile);
    EXPECT_TRUE(r.done);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("没有能从备份"))) << r.message.toStdString();
    EXPECT_TRUE(r.message.contains(QStringLiteral("没有改动"))) << r.message.toStdString();
    EXPECT_EQ(hashOf(dbFile), before);
    EXPECT_EQ(PendingRestore(dbFile), QString()); // not tried again at every start

    dm = std::make_unique<TdmMain>();
    ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
    EXPECT_EQ(named(QStringLiteral("李四")), 1);
}

TEST_F(BackupPageTest, BrowseTakesTheFolderChosenInTheDialogAndListsItsBackups)
{
    backup(TBackupKind::Weekly);
    const QString other = QDir(backupDir.path()).filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkpath(other));
    TfrmOption *s = openBackupPage();
    s->edtBackupFolder->setText(other);
    Q_EMIT s->edtBackupFolder->editingFinished();
    // The list must be empty first, so that the row found after browsing can only come from the
    // folder chosen in the dialog.
    ASSERT_EQ(s->grdBackups->topLevelItemCount(), 0);

    // The dialog opens on the folder in the edit and takes the one chosen on 选择.
    QTimer::singleShot(0, [this, other] {
        auto *dlg = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->directory().absolutePath(), QDir(other).absolutePath());
        // The dialog is moved to the parent folder, where the backup folder is an entry that can
        // be selected.
        dlg->setDirectory(QDir(folder).absolutePath() + QStringLiteral("/.."));
        dlg->selectFile(folder);
        // accept() is protected in QFileDialog, so it is called by name through the meta object.
        QMetaObject::invokeMethod(dlg, "accept");
    });
    // Returns once the dialog has closed, so the timer that operates it has to be set beforehand.
    s->btnBrowseBackupFolder->click();
    // Both paths are made absolute before comparing, so a difference in separators or relative
    // parts does not matter.
    EXPECT_EQ(QDir(s->edtBackupFolder->text()).absolutePath(), QDir(folder).absolutePath());
    ASSERT_EQ(s->grdBackups->topLevelItemCount(), 1);
    EXPECT_EQ(s->grdBackups->topLevelItem(0)->text(1), QStringLiteral("每周"));
    // Back at the folder that was saved: nothing left to save.
    EXPECT_FALSE(s->IsModified());
}
