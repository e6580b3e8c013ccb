/*
 * Drives the main window that shows one screen at a time under a task bar of tabs, then a modal
 * dialog and the key handlers for edit controls. Small screen classes are opened in a known order,
 * because the screen that appears after a close or a switch depends on what was shown before. The
 * helper shown() returns the current caption and also checks that tab, title and visibility agree
 * with it. The dialog is answered by timers queued before it opens, and the key tests send
 * simulated keys to an active window.
 */
#include "ui/SDiMainFrm.h"
#include "tests/TestSupport.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

// Records what the host does to a screen: the two first-show hooks are counted and notified codes
// are kept. Q_OBJECT gives each test screen its own meta object, by which the tests tell the
// classes apart.
class ScreenA : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit ScreenA(QWidget *parent = nullptr) : TfrmLocalizeSDI(parent)
    {
        setWindowTitle(QStringLiteral("A"));
        // The parent only owns the action; addAction() below is what attaches it, and with it the
        // F7 shortcut, to the screen.
        action = new QAction(QStringLiteral("act"), this);
        action->setShortcut(QKeySequence(Qt::Key_F7));
        addAction(action);
    }
    QAction *action;
    int before = 0, after = 0;
    QList<int> codes;
    void Notify(int code, quint32) override { codes << code; }

protected:
    void BeforeFirstShow() override { ++before; }
    void AfterFirstShow() override { ++after; }
};
// A class of its own, as the host opens one screen per class: a second ScreenA would only bring
// back the first.
class ScreenB : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit ScreenB(QWidget *parent = nullptr) : TfrmLocalizeSDI(parent) { setWindowTitle(QStringLiteral("B")); }
};
class ScreenC : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit ScreenC(QWidget *parent = nullptr) : TfrmLocalizeSDI(parent) { setWindowTitle(QStringLiteral("C")); }
};
// A screen that refuses to close until refuse is cleared, and counts how often it was asked.
class ScreenAsked : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit ScreenAsked(QWidget *parent = nullptr) : TfrmLocalizeSDI(parent) { setWindowTitle(QStringLiteral("Q")); }
    bool refuse = true;
    int asked = 0;
    // Counts before answering, so refused requests are included in asked.
    bool QueryClose() override
    {
        ++asked;
        return !refuse;
    }
};
// Adds nothing but a meta object of its own, to check how a request for the base class treats a
// derived screen.
class ScreenA2 : public ScreenA {
    Q_OBJECT
public:
    using ScreenA::ScreenA;
};

namespace {
QStringList tabs(const TfrmSDiMain &h)
{
    QStringList t;
    for (int i = 0; i < h.tabTaskBar->count(); ++i)
        t << h.tabTaskBar->tabText(i);
    return t;
}
// Returns the current screen's caption, or "-" if there is none. The checks use EXPECT, so a
// mismatch is reported and the caption is still returned.
QString shown(const TfrmSDiMain &h)
{
    TfrmLocalizeSDI *s = h.CurrentScreen();
    if (!s)
        return QStringLiteral("-");
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(h.tabTaskBar->tabText(h.tabTaskBar->currentIndex()), s->windowTitle());
    EXPECT_EQ(h.lbTitle->text(), s->windowTitle());
    // Every screen other than the current one must be hidden, not merely covered.
    for (TfrmLocalizeSDI *o : h.FormList()) {
        if (o != s) {
            EXPECT_FALSE(o->isVisible()) << o->windowTitle().toStdString();
        }
    }
    return s->windowTitle();
}
} // namespace

TEST(Host, OneScreenPerClassAndHeaderFollows)
{
    TfrmSDiMain h;
    h.show();
    // With no screen open the header shows the greeting and there is nothing to close.
    EXPECT_EQ(h.lbTitle->text(), QStringLiteral("欢迎您！"));
    EXPECT_FALSE(h.actCloseWindow->isEnabled());
    ScreenA *created = nullptr;
    ScreenA *a = h.ShowSDIForm<ScreenA>(&created);
    EXPECT_EQ(created, a);
    ScreenA *again = nullptr;
    // The out pointer tells a new screen from one already open: the first call sets it, while the
    // second returns the same screen and leaves it null. A caller can use this to set up a screen
    // once.
    EXPECT_EQ(h.ShowSDIForm<ScreenA>(&again), a);
    EXPECT_EQ(again, nullptr);
    EXPECT_EQ(tabs(h), QStringList{QStringLiteral("A")});
    EXPECT_TRUE(h.actCloseWindow->isEnabled());
    EXPECT_TRUE(h.windowTitle().endsWith(QStringLiteral(" - A")));

    a->SetFormDesc(QStringLiteral("说明"));
    EXPECT_EQ(h.lbDesc->text(), QStringLiteral("说明"));
    // Runs the event loop so that work queued by the first show is done before the counters are
    // read. A was requested twice, yet each hook ran once.
    QTest::qWait(1);
    EXPECT_EQ(a->before, 1);
    EXPECT_EQ(a->after, 1);

    // A screen derived from A counts as an A.
    TfrmSDiMain h2;
    // A fresh host, since the first already holds a plain A that would answer the request.
    h2.ShowSDIForm<ScreenA2>();
    EXPECT_EQ(h2.ShowSDIForm<ScreenA>()->metaObject(), &ScreenA2::staticMetaObject);
}

TEST(Host, CloseShowsThePreviousThenTheLastScreen)
{
    TfrmSDiMain h;
    h.show();
    h.ShowSDIForm<ScreenA>();
    h.ShowSDIForm<ScreenB>();
    h.ShowSDIForm<ScreenC>();
    EXPECT_EQ(shown(h), QStringLiteral("C"));
    // Each close falls back to the screen shown before: C, B, A, then none. After the last one the
    // header is as it was at the start.
    h.actCloseWindow->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("B"));
    EXPECT_EQ(tabs(h), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    h.actCloseWindow->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("A"));
    h.actCloseWindow->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("-"));
    EXPECT_EQ(h.lbTitle->text(), QStringLiteral("欢迎您！"));
    EXPECT_FALSE(h.actCloseWindow->isEnabled());
    EXPECT_TRUE(tabs(h).isEmpty());
}

TEST(Host, CloseAfterClickingATabShowsTheScreenShownBefore)
{
    TfrmSDiMain h;
    h.show();
    h.ShowSDIForm<ScreenA>();
    h.ShowSDIForm<ScreenB>();
    h.ShowSDIForm<ScreenC>();
    h.tabTaskBar->setCurrentIndex(0); // the user clicks A
    EXPECT_EQ(shown(h), QStringLiteral("A"));
    // The screens were shown in the order A, B, C, A. Closing A therefore returns to C, although B
    // is its neighbour in the bar.
    h.actCloseWindow->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("C"));
    EXPECT_EQ(h.CurrForm(), 1); // lowered: A stood before it
    h.actCloseWindow->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("B"));
}

TEST(Host, SwitchTogglesTheTwoMostRecentAndRefusingScreensStay)
{
    TfrmSDiMain h;
    h.show();
    h.ShowSDIForm<ScreenA>();
    h.ShowSDIForm<ScreenB>();
    // The action swaps the two screens shown last, so triggering it twice leads back to B.
    h.actSwitchForm->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("A"));
    h.actSwitchForm->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("B"));

    // Here a flag on the screen prevents the close, with no QueryClose() override involved.
    h.CurrentScreen()->SetCanClose(false);
    h.actCloseWindow->trigger();
    EXPECT_EQ(shown(h), QStringLiteral("B"));
    EXPECT_EQ(h.FormList().size(), 2);
}

TEST(Host, ScreensAreAskedBeforeTheyOrTheProgramClose)
{
    TfrmSDiMain h;
    h.show();
    ScreenAsked *q = h.ShowSDIForm<ScreenAsked>();
    h.actCloseWindow->trigger();
    EXPECT_EQ(q->asked, 1);
    EXPECT_EQ(h.FormList().size(), 1);

    // Closing the program asks too; the refusing screen is shown.
    h.ShowSDIForm<ScreenA>();
    // A is in front, so the host has to bring the refusing screen forward for the user to see what
    // holds up the close. close() returns false and the window stays.
    EXPECT_FALSE(h.close());
    EXPECT_TRUE(h.isVisible());
    EXPECT_EQ(q->asked, 2);
    EXPECT_EQ(shown(h), QStringLiteral("Q"));

    // Once the screen consents, the same call closes the window.
    q->refuse = false;
    EXPECT_TRUE(h.close());
    EXPECT_FALSE(h.isVisible());
}

TEST(Host, HiddenScreensHaveTheirActionsOff)
{
    TfrmSDiMain h;
    h.show();
    ScreenA *a = h.ShowSDIForm<ScreenA>();
    EXPECT_TRUE(a->action->isEnabled());
    h.ShowSDIForm<ScreenB>();
    // A disabled action can't be triggered, so F7 does nothing for A while B is shown. Returning
    // to A turns the action on again.
    EXPECT_FALSE(a->action->isEnabled());
    EXPECT_FALSE(a->isVisible());
    h.ShowSDIForm<ScreenA>();
    EXPECT_TRUE(a->action->isEnabled());
}

// Enter() takes the class and hands back only a bool, so the test has no dialog object to ask. The
// parameter is copied to a static member that can be read afterwards.
class TestDlg : public TfrmLocalizeDlg {
    Q_OBJECT
public:
    using TfrmLocalizeDlg::TfrmLocalizeDlg;
    static QVariant lastParam;

protected:
    void ParamChanged() override { lastParam = FParam; }
};
QVariant TestDlg::lastParam;

TEST(Dialog, EnterIsTrueOnOkOnly)
{
    // Enter() blocks until the dialog closes, so the click is queued first; the zero timer fires
    // once the dialog's own event loop runs.
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<TfrmLocalizeDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->btnOK()->text(), QStringLiteral("确定"));
        d->btnOK()->click();
    });
    EXPECT_TRUE(TfrmLocalizeDlg::Enter<TestDlg>(nullptr, 42));
    EXPECT_EQ(TestDlg::lastParam.toInt(), 42);
    QTimer::singleShot(0, [] {
        auto *d = qobject_cast<TfrmLocalizeDlg *>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        d->btnCancel()->click();
    });
    // Cancel gives false, and the parameter may be left out.
    EXPECT_FALSE(TfrmLocalizeDlg::Enter<TestDlg>(nullptr));
}

TEST(KeyHandlers, EnterMovesOnAndCtrlASelectsAll)
{
    QWidget w;
    auto *first = new QLineEdit(QStringLiteral("hello"), &w);
    auto *second = new QLineEdit(&w);
    first->move(0, 0);
    second->move(0, 30);
    e_NextControl(first);
    e_SelectAll(second);
    w.show();
    // A widget has the keyboard focus only in the active window; without this the hasFocus() check
    // below would fail.
    QApplication::setActiveWindow(&w);
    first->setFocus();
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_TRUE(second->hasFocus());
    // Setting the text leaves nothing selected, so the selection found below can only come from
    // Ctrl+A.
    second->setText(QStringLiteral("world"));
    second->setCursorPosition(0);
    QTest::keyClick(second, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(second->selectedText(), QStringLiteral("world"));
}

namespace {

// An edit control that does nothing with Ctrl+A itself (as a plain line
// edit would select all on its own) and notes whether the key reached it.
template <class Edit>
class DeafToCtrlA : public Edit {
public:
    using Edit::Edit;
    bool reached = false;

protected:
    // Gets Ctrl+A only if the installed handler let it through, and even then selects nothing. A
    // selection in the test is thus the handler's work.
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->matches(QKeySequence::SelectAll)) {
            reached = true;
            e->ignore(); // passed on to the parent
            return;
        }
        Edit::keyPressEvent(e);
    }
};

// The screen around the field: sees the Ctrl+A the field passes on.
class KeyWitness : public QWidget {
public:
    int selectAllKeys = 0;

protected:
    // Adds the result of the match as 0 or 1, so other keys don't count.
    void keyPressEvent(QKeyEvent *e) override { selectAllKeys += e->matches(QKeySequence::SelectAll); }
};

} // namespace

TEST(KeyHandlers, CtrlASelectsAllAndGoesNoFurther)
{
    // The three edit classes offer no common way to read a selection, so each row brings its own
    // functions to make and query its widget.
    struct Case {
        const char *what;
        std::function<QWidget *(QWidget *parent)> make;
        std::function<QString(QWidget *)> selected;
        std::function<bool(QWidget *)> reached;
    };
    // These casts are valid only for a widget made by the same row, which the table below keeps
    // to.
    auto lineEdit = [](QWidget *w) { return static_cast<DeafToCtrlA<QLineEdit> *>(w); };
    auto textEdit = [](QWidget *w) { return static_cast<DeafToCtrlA<QTextEdit> *>(w); };
    auto plainEdit = [](QWidget *w) { return static_cast<DeafToCtrlA<QPlainTextEdit> *>(w); };
    const QList<Case> cases = {
        {"line edit", [](QWidget *p) { return new DeafToCtrlA<QLineEdit>(QStringLiteral("world"), p); },
         [=](QWidget *w) { return lineEdit(w)->selectedText(); }, [=](QWidget *w) { return lineEdit(w)->reached; }},
        {"text edit", [](QWidget *p) { return new DeafToCtrlA<QTextEdit>(QStringLiteral("world"), p); },
         [=](QWidget *w) { return textEdit(w)->textCursor().selectedText(); },
         [=](QWidget *w) { return textEdit(w)->reached; }},
        {"plain text edit", [](QWidget *p) { return new DeafToCtrlA<QPlainTextEdit>(QStringLiteral("world"), p); },
         [=](QWidget *w) { return plainEdit(w)->textCursor().selectedText(); },
         [=](QWidget *w) { return plainEdit(w)->reached; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KeyWitness screen;
        // The screen is the parent and deletes the field at the end of the round.
        QWidget *field = c.make(&screen);
        e_SelectAll(field);
        screen.show();
        QApplication::setActiveWindow(&screen);
        field->setFocus();
        ASSERT_TRUE(c.selected(field).isEmpty());
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(c.selected(field), QStringLiteral("world"));
        EXPECT_FALSE(c.reached(field));
        // The handler has to consume the key: left unaccepted, it would travel on to the parent
        // and be counted here.
        EXPECT_EQ(screen.selectAllKeys, 0);
        // Other keys still reach the field.
        QTest::keyClick(field, Qt::Key_End);
        // End moves the cursor and drops the selection, which proves that the key got through.
        EXPECT_TRUE(c.selected(field).isEmpty());
    }
}

#include "test_host.moc"
