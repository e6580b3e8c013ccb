/*
 * Drives the address book's smart paste by shortcut, tool-bar click and direct trigger, and checks
 * how free recipient text is split into the fields of a new row. The text comes from the clipboard
 * or, when that is empty, from a modal box answered by a timer callback queued before the action
 * starts. Each paste that is taken leaves the dataset in Insert, and it has to be posted or
 * cancelled before the next one.
 */
#include "tests/addressbook/CustAddrFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QToolBar>

// 智能识别: a recipient copied from a chat becomes a new address, left open
// for the user to check before it is saved.
class SmartPasteTest : public CustAddrFixture {
protected:
    // Key clicks reach shortcuts through the active window, so the host is activated and its
    // pending events are delivered before a test sends input.
    TfrmCustAddr *screen()
    {
        TfrmCustAddr *s = open();
        host->activateWindow();
        QApplication::processEvents();
        return s;
    }
    QString field(TfrmCustAddr *s, const char *name) { return s->dstCustAddr->AsString(QString::fromLatin1(name)); }
    // The loop reads want[0] to want[7] without checking the length, so callers pass eight values
    // in the order of names, with an empty QString for a field that must stay blank.
    void expectFilled(TfrmCustAddr *s, const QStringList &want)
    {
        const char *names[] = {"RecvName", "RecvMobile", "RecvTel", "RecvZip",
                               "RecvProv", "RecvCity",   "RecvDistrict", "RecvAddr"};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(field(s, names[i]), want[i]) << names[i];
    }
    // Answers the text box that opens when the clipboard holds no text.
    void answerTextBox(const QString &text, bool accept, bool *seen)
    {
        // Must be queued before the action is triggered: the box holds up trigger(), and the
        // callback runs from the event loop while it is open. The text is copied, but the bool
        // behind seen belongs to the caller and must still exist then.
        QTimer::singleShot(0, [=] {
            auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!box)
                return;
            *seen = box->objectName() == QStringLiteral("dlgSmartPaste");
            // Filled in even when the box is to be rejected, so the cancel case proves that
            // entered text is dropped.
            if (auto *edit = box->findChild<QPlainTextEdit *>(QStringLiteral("memAddress")))
                edit->setPlainText(text);
            accept ? box->accept() : box->reject();
        });
    }
};

TEST_F(SmartPasteTest, ClipboardTextFillsANewAddressThatSavesLikeATypedOne)
{
    addAddress(QStringLiteral("甲"));
    TfrmCustAddr *s = screen();
    const int before = s->dstCustAddr->RecordCount();
    // The text exercises several conversions: 转123 becomes the suffix -123, 广西 grows to 广西壮族自治区,
    // 南宁 gains its 市, and the trailing 530022 moves out of the address into RecvZip.
    QGuiApplication::clipboard()->setText(
        QStringLiteral("收货人：李四，电话：0571-88886666转123，手机：13800001111\n"
                       "地址：广西南宁青秀区民族大道1号 530022"));

    // The tool-bar item and the shortcut do the same.
    QWidget *button = s->tbOperate()->widgetForAction(s->actSmartPaste);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(s->actSmartPaste->text(), QStringLiteral("智能识别"));
    QTest::keyClick(s->grdCustAddr, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);

    ASSERT_EQ(s->dstCustAddr->State(), TykDataSetState::Insert);
    EXPECT_EQ(s->dstCustAddr->RecordCount(), before + 1);
    expectFilled(s, {QStringLiteral("李四"), QStringLiteral("13800001111"), QStringLiteral("0571-88886666-123"),
                     QStringLiteral("530022"), QStringLiteral("广西壮族自治区"), QStringLiteral("南宁市"),
                     QStringLiteral("青秀区"), QStringLiteral("民族大道1号")});
    // Nothing is stored until the user saves; the fields stay editable.
    EXPECT_TRUE(s->DataSetPost1->isEnabled());
    // While the pasted row is unsaved the action is off, so another paste cannot start on top of
    // it.
    EXPECT_FALSE(s->actSmartPaste->isEnabled());
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
    s->dstCustAddr->SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("李四娘"));
    s->DataSetPost1->trigger();
    ASSERT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);

    TxA_CustAddr x;
    // Looked up by mobile because the name was edited after the paste; a separate entity reads the
    // stored row, not the screen's dataset.
    ASSERT_TRUE(x.GetObject(QStringLiteral("RecvMobile = ?"), {QStringLiteral("13800001111")}));
    EXPECT_EQ(x.RecvName(), QStringLiteral("李四娘"));
    EXPECT_EQ(x.RecvTel(), QStringLiteral("0571-88886666-123"));
    EXPECT_EQ(x.RecvProv(), QStringLiteral("广西壮族自治区"));
    EXPECT_EQ(x.RecvCity(), QStringLiteral("南宁市"));
    EXPECT_EQ(x.RecvDistrict(), QStringLiteral("青秀区"));
    EXPECT_EQ(x.RecvAddr(), QStringLiteral("民族大道1号"));
    EXPECT_EQ(x.RecvZip(), QStringLiteral("530022"));

    // Again from the tool bar: a second new row, cancelled, leaves nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("王五18612345678北京朝阳区建国路88号SOHO现代城"));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(s->dstCustAddr->State(), TykDataSetState::Insert);
    EXPECT_EQ(field(s, "RecvCity"), QStringLiteral("北京市"));
    s->DataSetCancel1->trigger();
    // The one extra row is 李四娘, saved above; the cancelled 王五 adds nothing.
    EXPECT_EQ(s->dstCustAddr->RecordCount(), before + 1);
    EXPECT_FALSE(x.GetObject(QStringLiteral("RecvName = ?"), {QStringLiteral("王五")}));
}

TEST_F(SmartPasteTest, WithoutClipboardTextATextBoxTakesThePaste)
{
    TfrmCustAddr *s = screen();
    const int before = s->dstCustAddr->RecordCount();
    QGuiApplication::clipboard()->clear();

    bool seen = false;
    answerTextBox(QStringLiteral("王五18612345678北京朝阳区建国路88号SOHO现代城"), true, &seen);
    s->actSmartPaste->trigger();
    EXPECT_TRUE(seen);
    ASSERT_EQ(s->dstCustAddr->State(), TykDataSetState::Insert);
    // The text has no landline or postcode, so both stay empty, while the single word 北京 supplies
    // province and city alike.
    expectFilled(s, {QStringLiteral("王五"), QStringLiteral("18612345678"), QString(), QString(),
                     QStringLiteral("北京市"), QStringLiteral("北京市"), QStringLiteral("朝阳区"),
                     QStringLiteral("建国路88号SOHO现代城")});
    s->DataSetCancel1->trigger();

    // The box cancelled: no new row.
    seen = false;
    answerTextBox(QStringLiteral("张三 13800001111"), false, &seen);
    s->actSmartPaste->trigger();
    EXPECT_TRUE(seen);
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);
    EXPECT_EQ(s->dstCustAddr->RecordCount(), before);
}
