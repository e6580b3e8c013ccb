/*
 * Drives the duplicate-address dialog and the duplicate question of smart paste through the same
 * actions and buttons a user would click. Rows go in through add() before open() builds the
 * screen, because the counts are read right after opening. Both dialogs hold up the trigger() call
 * that shows them, so whenModal() must be armed first; its timer then fires inside the dialog's
 * own event loop. Results are checked in the dialog while it is up, then in the data set and
 * tables once it has closed.
 */
#include "addressbook/DupAddrFrm.h"
#include "tests/addressbook/CustAddrFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

// 查找重复 and the duplicate question of 智能识别, driven as the user would.
class FindDupsTest : public CustAddrFixture {
protected:
    // Returns the new key so that tests can name the row later. A failed insert is reported with
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    int add(const QString &name, const QString &mobile, const QString &street, const QString &code = QString())
    {
        TxA_CustAddr a;
        a.SetRecvName(name);
        a.SetRecvMobile(mobile);
        a.SetRecvAddr(street);
        a.SetDeliveryCode(code);
        EXPECT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        return a.CustAddrID();
    }
    // Runs `drive` on the first modal window named `name` once it shows.
    void whenModal(const QString &name, std::function<void(QWidget *)> drive)
    {
        // Owned by host, so a poll whose window never shows is deleted along with it.
        auto *poll = new QTimer(host.get());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [=] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || w->objectName() != name)
                return;
            // Stopped before drive() runs: drive may process events or open further boxes, and a
            // live timer would then call it again on the same window.
            poll->stop();
            poll->deleteLater();
            drive(w);
        });
        poll->start();
    }
    static void selectGroup(TfrmDupAddr *d, int g) { d->tvGroups->setCurrentItem(d->tvGroups->topLevelItem(g)); }
};

TEST_F(FindDupsTest, AdvancedMenuListsTheGroupsAndMergesOne)
{
    // a and b differ only in how the mobile and the street are written, c and d also in delivery
    // code, and 王五 matches nobody: two groups, four addresses.
    const int a = add(QStringLiteral("张三"), QStringLiteral("13800001111"), QStringLiteral("文三路100号"));
    const int b = add(QStringLiteral("张三"), QStringLiteral("138 0000 1111"), QStringLiteral("浙江省杭州市西湖区文三路100号"));
    const int c = add(QStringLiteral("李四"), QStringLiteral("13900002222"), QStringLiteral("中山北路105号"), QStringLiteral("YT1001"));
    const int d = add(QStringLiteral("李四"), QString(), QStringLiteral("江苏省南京市中山北路 105 号"), QStringLiteral("ZT2002"));
    add(QStringLiteral("王五"), QStringLiteral("13700003333"), QStringLiteral("建国路88号"));
    TxA_TransItem item;
    item.SetCustAddrID(b);
    item.SetTransCode(QStringLiteral("T1"));
    ASSERT_TRUE(item.Insert());

    TfrmCustAddr *s = open();
    ASSERT_EQ(s->dstCustAddr->RecordCount(), 5);
    ASSERT_TRUE(s->mnuAdvanced->actions().contains(s->actFindDup));
    EXPECT_EQ(s->actFindDup->text(), QStringLiteral("查找重复"));

    // A failed ASSERT inside the lambda leaves only the lambda, so this flag is what tells the
    // test body that the whole drive ran.
    bool driven = false;
    whenModal(QStringLiteral("frmDupAddr"), [&](QWidget *w) {
        auto *dlg = qobject_cast<TfrmDupAddr *>(w);
        ASSERT_NE(dlg, nullptr);
        // Closes the dialog on each way out, a failed ASSERT included; otherwise trigger() would
        // not return.
        const auto close = qScopeGuard([&] { dlg->btnCancel()->click(); });
        ASSERT_EQ(dlg->GroupCount(), 2);
        ASSERT_EQ(dlg->tvGroups->topLevelItemCount(), 2);
        EXPECT_EQ(dlg->tvGroups->topLevelItem(0)->childCount(), 2);
        EXPECT_EQ(dlg->tvGroups->topLevelItem(0)->child(0)->text(1), QString::number(a));
        EXPECT_EQ(dlg->tvGroups->topLevelItem(0)->child(0)->text(0), QStringLiteral("保留"));
        EXPECT_EQ(dlg->tvGroups->topLevelItem(0)->child(1)->text(7), QStringLiteral("1"));
        EXPECT_TRUE(dlg->lblSummary->text().startsWith(QStringLiteral("找到 2 组重复地址，共 4 条。")));
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(BRIVANE_SHOT_DIR));
        EXPECT_TRUE(dlg->grab().save(QStringLiteral(BRIVANE_SHOT_DIR "/find-duplicates.png")));

        // Two waybill numbers: refused, both named, the group stays.
        selectGroup(dlg, 1);
        EXPECT_FALSE(dlg->MergeCurrent());
        ASSERT_FALSE(boxes.isEmpty());
        EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("合并失败，地址没有改动"))) << boxes.last().toStdString();
        EXPECT_TRUE(boxes.last().contains(QStringLiteral("数据ID %1：YT1001").arg(c)));
        EXPECT_TRUE(boxes.last().contains(QStringLiteral("数据ID %1：ZT2002").arg(d)));
        EXPECT_EQ(dlg->GroupCount(), 2);

        // Answered No: nothing happens.
        selectGroup(dlg, 0);
        answer = false;
        dlg->btnMerge->click();
        EXPECT_EQ(dlg->GroupCount(), 2);
        answer = true;
        // A child is current now, not the group row. The merge still takes its whole group and
        // keeps a, although b is the one selected.
        dlg->tvGroups->setCurrentItem(dlg->tvGroups->topLevelItem(0)->child(1));
        dlg->btnMerge->click();
        EXPECT_EQ(dlg->GroupCount(), 1);
        EXPECT_EQ(dlg->MergedCount(), 1);
        EXPECT_EQ(dlg->lblResult->text(),
                  QStringLiteral("已合并：保留数据ID %1，删除数据ID %2，移动订单明细 1 条。").arg(a).arg(b));
        driven = true;
    });
    s->actFindDup->trigger();
    EXPECT_TRUE(driven);
    // The list is read again after a merge.
    EXPECT_EQ(s->dstCustAddr->RecordCount(), 4);
    EXPECT_FALSE(s->dstCustAddr->Locate(QStringLiteral("CustAddrID"), b));
    TxA_TransItem moved;
    ASSERT_TRUE(moved.GetObject(QStringLiteral("TransCode = ?"), {QStringLiteral("T1")}));
    EXPECT_EQ(moved.CustAddrID(), a);
}

TEST_F(FindDupsTest, SmartPasteOfAKnownReceiverAsksFirst)
{
    add(QStringLiteral("王五"), QStringLiteral("13700003333"), QStringLiteral("建国路88号"));
    const int known = add(QStringLiteral("张三"), QStringLiteral("13800001111"), QStringLiteral("文三路100号"));
    TfrmCustAddr *s = open();
    s->dstCustAddr->First();
    // Skipping leaves this count as it is; importing gives one more, because the inserted row
    // counts before it is posted.
    const int before = s->dstCustAddr->RecordCount();
    QGuiApplication::clipboard()->setText(QStringLiteral("张三 13800001111 浙江省杭州市西湖区文三路100号 310000"));

    struct Case {
        const char *button;
        TykDataSetState state;
        int rows;
    };
    // Skip comes first because it ends in Browse. Import leaves an insert open, which is cancelled
    // after the loop.
    for (const Case &c : {Case{"btnSkipDuplicates", TykDataSetState::Browse, before},
                          Case{"btnImportAll", TykDataSetState::Insert, before + 1}}) {
        SCOPED_TRACE(c.button);
        QString question;
        whenModal(QStringLiteral("dlgDuplicates"), [&](QWidget *box) {
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                question = label->text();
            box->findChild<QPushButton *>(QLatin1String(c.button))->click();
        });
        s->actSmartPaste->trigger();
        // Filled in before trigger() returns; it is still empty, and fails here, if no box came
        // up.
        EXPECT_TRUE(question.contains(QStringLiteral("数据ID %1").arg(known))) << question.toStdString();
        EXPECT_EQ(s->dstCustAddr->State(), c.state);
        EXPECT_EQ(s->dstCustAddr->RecordCount(), c.rows);
        if (c.state == TykDataSetState::Browse) {
            EXPECT_EQ(s->dstCustAddr->FieldValue(QStringLiteral("CustAddrID")).toInt(), known);
        }
    }
    s->DataSetCancel1->trigger();

    // Someone new: no question.
    QGuiApplication::clipboard()->setText(QStringLiteral("李四 13900002222 江苏省南京市中山北路105号"));
    s->actSmartPaste->trigger();
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Insert);
    s->DataSetCancel1->trigger();
}
