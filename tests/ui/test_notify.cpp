/*
 * Checks the path from a posted text or code to the hint window on screen. The notifier stores a
 * text in a ring of numbered slots and posts an event that carries the slot number; the target
 * then fetches the text by that number. Events wait in Qt's queue, so the tests call
 * sendPostedEvents() before looking at what arrived. The hint tests share the global notifier and
 * the list of open hints, which the fixture resets after each one.
 */
#include "util/EventNotify.h"
#include "ui/PopHintFrm.h"

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

// One delivered event. The thread is the one that ran the handler, not the one that posted.
struct Received {
    int type; // 'N' notify, 'R' restore
    int code;
    quint32 value;
    QThread *thread;
};

// Stands in for the main window: records what reaches it.
class Recorder : public QObject
{
public:
    std::vector<Received> got;

protected:
    // The event type is compared first, as it alone makes the static_cast valid. Anything else
    // goes on to QObject.
    bool event(QEvent *e) override
    {
        if (e->type() == TNotifyEvent::EventType()) {
            auto *n = static_cast<TNotifyEvent *>(e);
            got.push_back({'N', n->Code(), n->Value(), QThread::currentThread()});
            return true;
        }
        if (e->type() == TRestoreEvent::EventType()) {
            // A restore event has no code, so -1 fills the field.
            got.push_back({'R', -1, static_cast<TRestoreEvent *>(e)->DataWord(), QThread::currentThread()});
            return true;
        }
        return QObject::event(e);
    }
};

// Reacts to texts the way the main window does: one hint per text.
class HintingTarget : public QObject
{
protected:
    bool event(QEvent *e) override
    {
        if (e->type() == TNotifyEvent::EventType()) {
            auto *n = static_cast<TNotifyEvent *>(e);
            // For a text the value is a slot number, not the text. It has to be looked up before
            // later posts reuse the slot.
            if (n->Code() == ncText)
                ShowPopHint(EventNotify().GetText(int(n->Value())), QStringLiteral("IDB_Brivane"));
            return true;
        }
        return QObject::event(e);
    }
};

// Jumps to the end of the slide instead of waiting for it. The hint is then in its final place and
// its close timer is running.
void finishSlide(TfrmPopHint *hint)
{
    QVariantAnimation *slide = hint->SlideAnimation();
    slide->setCurrentTime(slide->totalDuration());
}

// Objects given to deleteLater() are normally deleted by a running event loop. The tests have none
// here, so these events must be sent by type.
void deliverDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class PopHintTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        FreeOpenPopHints();
        // A target local to the test body is already destroyed at this point; the global notifier
        // must not carry anything over to the next test.
        EventNotify().SetTarget(nullptr);
        deliverDeletes();
    }
};

} // namespace

TEST(EventNotify, TextRingReusesTheOldestSlot)
{
    TEventNotify notify;
    Recorder target;
    notify.SetTarget(&target);
    // Posts one text more than the ring holds: the 21st wraps round and replaces the first in slot
    // 1.
    for (int i = 1; i <= TEventNotify::SlotCount + 1; ++i)
        notify.PostText(QStringLiteral("text %1").arg(i));
    QCoreApplication::sendPostedEvents(&target);

    ASSERT_EQ(target.got.size(), size_t(TEventNotify::SlotCount + 1));
    for (int i = 0; i < TEventNotify::SlotCount; ++i) {
        EXPECT_EQ(target.got[i].code, ncText);
        EXPECT_EQ(target.got[i].value, quint32(i + 1));
    }
    EXPECT_EQ(target.got.back().value, 1u);
    EXPECT_EQ(notify.GetText(1), QStringLiteral("text 21"));
    EXPECT_EQ(notify.GetText(2), QStringLiteral("text 2"));
    EXPECT_EQ(notify.GetText(20), QStringLiteral("text 20"));
    // Slots are numbered from 1 to 20; numbers just outside that range give an empty text.
    EXPECT_TRUE(notify.GetText(0).isEmpty());
    EXPECT_TRUE(notify.GetText(21).isEmpty());
}

TEST(EventNotify, WorkerThreadsReachTheTargetOnItsThread)
{
    TEventNotify notify;
    Recorder target;
    notify.SetTarget(&target);

    // The thread is joined before events are delivered, so both posts are waiting in the queue by
    // then.
    std::thread([&] {
        // The value, 327683, needs more than 16 bits, which shows that it is passed on whole.
        notify.PostCode(ncOrders, 5 * 65536 + 3);
        notify.SendRestore(1);
    }).join();
    QCoreApplication::sendPostedEvents(&target);
    ASSERT_EQ(target.got.size(), 2u);
    EXPECT_EQ(target.got[0].type, 'N');
    EXPECT_EQ(target.got[0].code, ncOrders);
    EXPECT_EQ(target.got[0].value, 5u * 65536 + 3);
    // Posted from the worker, yet handled on the thread the target lives on.
    EXPECT_EQ(target.got[0].thread, target.thread());
    EXPECT_EQ(target.got[1].type, 'R');
    EXPECT_EQ(target.got[1].value, 1u);

    // Writers racing each other still hand out slots in posting order, so
    // each event names the slot its own text went to.
    target.got.clear();
    // Four writers with 60 texts each make 240 events, twelve full rounds of the ring.
    constexpr int writers = 4, perWriter = 60;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&notify] {
            for (int i = 0; i < perWriter; ++i)
                notify.PostText(QStringLiteral("x"));
        });
    for (std::thread &t : threads)
        t.join();
    QCoreApplication::sendPostedEvents(&target);
    ASSERT_EQ(target.got.size(), size_t(writers * perWriter));
    // Event 0 must name slot 1, event 19 slot 20 and event 20 slot 1 again. This counts on no text
    // having been posted earlier in the test: the code and the restore above take no slot.
    for (size_t i = 0; i < target.got.size(); ++i)
        ASSERT_EQ(target.got[i].value, quint32(i % TEventNotify::SlotCount + 1)) << "event " << i;
}

TEST(EventNotify, NothingIsDeliveredWithoutATarget)
{
    enum class Case { NeverSet, Cleared, Destroyed };
    for (Case c : {Case::NeverSet, Case::Cleared, Case::Destroyed}) {
        SCOPED_TRACE(int(c));
        TEventNotify notify;
        auto target = std::make_unique<Recorder>();
        if (c == Case::Cleared) {
            notify.SetTarget(target.get());
            notify.SetTarget(nullptr);
        } else if (c == Case::Destroyed) {
            notify.SetTarget(target.get());
            target.reset();
            // Most likely at the address just freed: a target remembered only
            // by its address would now reach this one.
            target = std::make_unique<Recorder>();
        }
        notify.PostText(QStringLiteral("kept"));
        notify.PostCode(ncNotice, 0);
        notify.SendRestore(1);
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(target->got.empty());
        // A text is stored even if nobody is there to be told about it.
        EXPECT_EQ(notify.GetText(1), QStringLiteral("kept"));

        // The same posts do reach the object once it is the target, so the
        // silence above is the notifier's and not the recorder's.
        notify.SetTarget(target.get());
        notify.PostText(QStringLiteral("now"));
        notify.PostCode(ncNotice, 0);
        notify.SendRestore(1);
        QCoreApplication::sendPostedEvents();
        ASSERT_EQ(target->got.size(), 3u);
        EXPECT_EQ(target->got[0].type, 'N');
        EXPECT_EQ(target->got[0].code, ncText);
        // The slot is read from the event, as the earlier text has already taken slot 1.
        EXPECT_EQ(notify.GetText(int(target->got[0].value)), QStringLiteral("now"));
        EXPECT_EQ(target->got[1].code, ncNotice);
        EXPECT_EQ(target->got[2].type, 'R');
        EXPECT_EQ(target->got[2].value, 1u);
        notify.SetTarget(nullptr);
    }
}

TEST_F(PopHintTest, TwoQuickTextsGiveTwoHintsInTheCorner)
{
    HintingTarget mainWindow;
    EventNotify().SetTarget(&mainWindow);
    EventNotify().PostText(QStringLiteral("下载淘宝订单失败：网络错误"));
    EventNotify().PostText(QStringLiteral("发货操作失败：单号重复"));
    // Both texts are queued before either is handled, so each event must still find its own text
    // in its own slot.
    QCoreApplication::sendPostedEvents(&mainWindow);

    const QList<TfrmPopHint *> hints = OpenPopHints();
    ASSERT_EQ(hints.size(), 2);
    EXPECT_EQ(hints[0]->Text(), QStringLiteral("下载淘宝订单失败：网络错误"));
    EXPECT_EQ(hints[1]->Text(), QStringLiteral("发货操作失败：单号重复"));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Both hints end in the same corner, the later one over the earlier, with their lower edge 27
    // px above that of the available area.
    for (TfrmPopHint *hint : hints) {
        finishSlide(hint);
        EXPECT_TRUE(hint->HasLogo());
        EXPECT_EQ(hint->frameGeometry().size(), QSize(193, 108));
        EXPECT_EQ(hint->frameGeometry().right(), area.right());
        EXPECT_EQ(hint->frameGeometry().bottom(), area.bottom() - 27);
    }

    // The guarded pointer shows that the hints are deleted at once: no deferred deletes are
    // delivered before it is checked.
    QPointer<TfrmPopHint> first = hints[0];
    FreeOpenPopHints();
    EXPECT_TRUE(OpenPopHints().isEmpty());
    EXPECT_TRUE(first.isNull());
}

TEST_F(PopHintTest, LogoComesFromResourcesOrStaysEmpty)
{
    EXPECT_TRUE(ShowPopHint(QStringLiteral("a"), QStringLiteral("IDB_Taobao"))->HasLogo());
    EXPECT_TRUE(ShowPopHint(QStringLiteral("b"), QStringLiteral("IDB_Brivane"))->HasLogo());
    // An unknown or empty picture name still gives a hint, just without a logo.
    EXPECT_FALSE(ShowPopHint(QStringLiteral("c"), QStringLiteral("IDB_NoSuchPicture"))->HasLogo());
    EXPECT_FALSE(ShowPopHint(QStringLiteral("d"), QString())->HasLogo());
}

TEST_F(PopHintTest, LeavesTheKeyboardFocusWhereTheUserTypes)
{
    QWidget form;
    auto *edit = new QLineEdit(&form);
    (new QVBoxLayout(&form))->addWidget(edit);
    form.show();
    form.activateWindow();
    // The focus checks below mean nothing unless the form is really active first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edit->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit);

    // The offscreen platform activates every window it shows, so this also
    // covers a desktop that ignores the hint's request not to be activated.
    TfrmPopHint *hint = ShowPopHint(QStringLiteral("订单已下载"), QStringLiteral("IDB_Taobao"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hint));
    finishSlide(hint);
    // Clicking the body of the hint must not take the focus away either.
    QTest::mouseClick(hint, Qt::LeftButton, {}, QPoint(60, 60));
    // Activation may arrive later through the event loop, so the test waits for the form instead
    // of checking once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &form; }));
    EXPECT_EQ(QApplication::focusWidget(), edit);
    EXPECT_TRUE(hint->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(hint->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_F(PopHintTest, ClosedHintsLeaveTheList)
{
    enum class Closer { Timer, Button };
    for (Closer how : {Closer::Timer, Closer::Button}) {
        SCOPED_TRACE(int(how));
        TfrmPopHint *hint = ShowPopHint(QStringLiteral("提醒"), QStringLiteral("IDB_Brivane"));
        // A second hint stays open, to show that only the closed one leaves the list.
        TfrmPopHint *other = ShowPopHint(QStringLiteral("另一条"), QStringLiteral("IDB_Brivane"));
        QPointer<TfrmPopHint> guard = hint;
        QTimer *timer = hint->CloseTimer();
        // The close timer must not run during the slide, so the full CloseAfterMs counts from the
        // moment the hint is in place.
        EXPECT_FALSE(timer->isActive());
        finishSlide(hint);
        ASSERT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), TfrmPopHint::CloseAfterMs);

        if (how == Closer::Timer) {
            // Fires the timer's signal by name, which spares the test the real delay.
            ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout"));
        } else {
            auto *button = hint->findChild<QToolButton *>();
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->toolTip(), QStringLiteral("关闭提醒"));
            button->click();
        }
        // The list has to be right before the deferred deletes are delivered; after them the
        // closed hint itself must be gone.
        EXPECT_EQ(OpenPopHints(), QList<TfrmPopHint *>{other});
        deliverDeletes();
        EXPECT_TRUE(guard.isNull());
        // Removes the other hint, so the next round starts with an empty list.
        FreeOpenPopHints();
    }
}
