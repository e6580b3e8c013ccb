/*
 * Drives the address grid with key presses, mouse clicks and tool buttons, then compares the open
 * editor, the dataset's state and the row read back from the database. The editing tests get the
 * book from screen(), start an edit with typeInto() or a click, finish it in some way and look at
 * what was stored. leavePaths() is shared by two tests, one with text that fits the field and one
 * with text that does not, so a new way out of a row added there is tried with both. Messages
 * gather in boxes, which tests clear before they count them. The last two tests write a grid
 * layout to the ini file first and open the screen afterwards.
 */
#include "addressbook/CustomQuery.h"
#include "addressbook/QueryFrm.h"
#include "widgets/ykComboBoxTag.h"
#include "settings/ykIniFile.h"
#include "tests/addressbook/CustAddrFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>

namespace {
// Keys for Latin letters and digits; Chinese arrives through the input
// method, as its commit text.
void typeText(QWidget *w, const QString &text)
{
    // A code below 128 is the same in Latin-1, so toLatin1() loses nothing here; anything higher
    // has no plain key and takes the other branch.
    for (const QChar c : text) {
        if (c.unicode() < 128) {
            QTest::keyClick(w, c.toLatin1());
        } else {
            QInputMethodEvent e;
            // The commit string is sent without any preedit text, as if the user had already
            // picked the character from the candidate list.
            e.setCommitString(QString(c));
            QApplication::sendEvent(w, &e);
        }
    }
}
} // namespace

// Editing in the address grid as a seller does it: keys into the cell
// editor, Tab, the tool buttons, the shortcuts.
class AddressEditTest : public CustAddrFixture {
protected:
    void SetUp() override
    {
        // An ASSERT that fails in the base SetUp() returns from that function alone, so the check
        // below is needed to keep addAddress() from running on a half-built fixture.
        CustAddrFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Both rows start without a mobile number; tests rely on that when they expect
        // storedMobile(idA) to be empty after a refused or cancelled edit.
        idA = addAddress(QStringLiteral("甲"));
        idB = addAddress(QStringLiteral("乙"));
    }

    // The address book, opened again when a path closed it.
    TfrmCustAddr *screen()
    {
        // The "program closed" path hides the host window, and the next test step needs it on
        // screen again to receive keys.
        if (!host->isVisible())
            host->show();
        // Shortcuts reach only the active window; a dialog took it away.
        host->activateWindow();
        // Lets the pending activation take effect before the caller sends its first shortcut.
        QApplication::processEvents();
        auto *s = qobject_cast<TfrmCustAddr *>(host->CurrentScreen());
        // The cast gives null when no screen is current, as after a path that closed the tab, and
        // the book is then opened anew. A caller must therefore fetch the pointer again after each
        // path.
        return s ? s : open();
    }
    // Finds the row by its id in dataset order and turns it into a grid row with ViewRow(), since
    // a sorted grid shows the rows in another order. The column is the field's index in the
    // dataset.
    QModelIndex cell(TfrmCustAddr *s, int id, const char *field)
    {
        TykDataSet *ds = s->dstCustAddr;
        const int key = ds->FindField(QStringLiteral("CustAddrID"));
        for (int r = 0; r < ds->RecordCount(); ++r)
            if (ds->Value(r, key).toInt() == id)
                return s->grdCustAddr->model()->index(s->grdCustAddr->ViewRow(r),
                                                      ds->FindField(QString::fromLatin1(field)));
        // An invalid index means the id is not in the loaded list. The download test uses this to
        // tell whether the list was reloaded.
        return QModelIndex();
    }
    void clickCell(TfrmCustAddr *s, const QModelIndex &idx)
    {
        // An item view takes its mouse events on the viewport, and visualRect() is in viewport
        // coordinates, so the click has to go there and not to the grid itself.
        QTest::mouseClick(s->grdCustAddr->viewport(), Qt::LeftButton, Qt::NoModifier,
                          s->grdCustAddr->visualRect(idx).center());
    }
    // Gives the tool button that stands for the action, so a test can click it and read its
    // enabled state as the user sees it.
    QWidget *button(TfrmCustAddr *s, QAction *a) { return s->tbOperate()->widgetForAction(a); }
    // Goes to the cell (as the arrow keys do: a click into the selected row
    // would wait for a double click before editing) and types: the first
    // key opens the editor, the rest go into it; the editor stays open.
    QLineEdit *typeInto(TfrmCustAddr *s, int id, const char *field, const QString &text)
    {
        s->grdCustAddr->setFocus();
        s->grdCustAddr->setCurrentIndex(cell(s, id, field));
        // The first character goes to the grid and must open the editor; the editor has to take
        // that character in as well, or the text would come out one short.
        QTest::keyClicks(s->grdCustAddr, text.left(1));
        auto *editor = qobject_cast<QLineEdit *>(s->grdCustAddr->OpenEditor());
        // Null covers both no open editor and an editor that is not a line edit. Callers check for
        // it before they use the pointer.
        if (!editor) {
            ADD_FAILURE() << "no cell editor opened";
            return nullptr;
        }
        QTest::keyClicks(editor, text.mid(1));
        return editor;
    }
    // Another seat of the shop renames the address after this screen read it.
    void renameAtAnotherSeat(int id, const QString &name)
    {
        // A separate connection and entity object make the change behind the back of the screen,
        // whose dataset keeps the old name.
        TykIBConn other(dm->IBConnStr());
        // These ASSERTs leave just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
        // stop as well.
        ASSERT_TRUE(other.ConnectDB(true)) << other.ErrMsg().toStdString();
        TxA_CustAddr elsewhere(&other);
        ASSERT_TRUE(elsewhere.GetObject(id));
        elsewhere.SetRecvName(name);
        ASSERT_TRUE(elsewhere.Update(QStringLiteral("RecvName")));
    }

    QString storedMobile(int id)
    {
        // A new object reads the row by its id, so the result is what the table holds and not what
        // the grid's dataset shows.
        TxA_CustAddr x;
        EXPECT_TRUE(x.GetObject(id));
        return x.RecvMobile();
    }

    // What a path should leave behind when the save succeeds; after a failed save the screen is
    // expected to stay whichever value is given.
    enum class After { ScreenStays, TabCloses, ProgramCloses };
    // run gets the screen and the open editor: shortcuts are sent to the editor, where the focus
    // is while typing, and clicks go to the screen or the host.
    struct LeavePath {
        const char *name;
        std::function<void(TfrmCustAddr *, QLineEdit *)> run;
        After after;
    };
    // Every way of leaving or dropping the row being edited.
    std::vector<LeavePath> leavePaths()
    {
        // Paths run one after another on the same fixture, and a closed tab or hidden window is
        // brought back by screen() at the start of the next round.
        return {
            {"保存 clicked", [this](TfrmCustAddr *s, QLineEdit *) {
                 QTest::mouseClick(button(s, s->DataSetPost1), Qt::LeftButton);
             }, After::ScreenStays},
            {"Ctrl+S", [](TfrmCustAddr *, QLineEdit *e) { QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier); },
             After::ScreenStays},
            {"another row clicked", [this](TfrmCustAddr *s, QLineEdit *) {
                 // The target cell is looked up at the moment of the click, while the edit in row
                 // A is still open.
                 clickCell(s, cell(s, idB, "RecvName"));
                 QApplication::processEvents();
             }, After::ScreenStays},
            {"撤销查询 (F5)", [](TfrmCustAddr *, QLineEdit *e) { QTest::keyClick(e, Qt::Key_F5); },
             After::ScreenStays},
            {"查询 (F3), dialog closed", [](TfrmCustAddr *, QLineEdit *e) {
                 // F3 may open a modal dialog, and keyClick() then does not return until it
                 // closes. The timer has to be set beforehand so that it fires inside the dialog's
                 // own event loop.
                 QTimer::singleShot(0, [] {
                     // When the save fails the dialog should not appear at all, and the timer then
                     // finds no modal widget.
                     if (QWidget *d = QApplication::activeModalWidget())
                         d->close();
                 });
                 QTest::keyClick(e, Qt::Key_F3);
             }, After::ScreenStays},
            {"saved query", [](TfrmCustAddr *s, QLineEdit *) {
                 // AddItem() returns the name it really stored, which can differ from the one
                 // asked for, so the menu is searched for the returned name. The condition holds
                 // for every positive id and keeps row A in the list.
                 const QString name = s->QueryObserver()->CustomList()->AddItem(QStringLiteral("全部"),
                                                                               QStringLiteral("CustAddrID > 0"));
                 // Rebuilds the menu so that the query just added has an action to trigger.
                 s->QueryObserver()->LoadQueryMenus();
                 for (QAction *a : s->mnuQuery->actions())
                     if (a->text() == name)
                         a->trigger();
             }, After::ScreenStays},
            {"Ctrl+W", [](TfrmCustAddr *, QLineEdit *e) { QTest::keyClick(e, Qt::Key_W, Qt::ControlModifier); },
             After::TabCloses},
            {"header close button", [this](TfrmCustAddr *, QLineEdit *) {
                 QTest::mouseClick(host->btnClose, Qt::LeftButton);
             }, After::TabCloses},
            {"program closed", [this](TfrmCustAddr *, QLineEdit *) { host->close(); }, After::ProgramCloses},
        };
    }

    // Row A is the one edited; row B is there to be clicked and to be the unchanged address in the
    // label test.
    int idA = 0, idB = 0;
};

// The four values go into successive cells by Tab, and the fourth is still only in the editor when
// 保存 is clicked. The save has to take it from there before it posts the row.
TEST_F(AddressEditTest, NewRowTypedWithTabsIsSavedWithTheTextStillInTheEditor)
{
    TfrmCustAddr *s = screen();
    QTest::mouseClick(button(s, s->actAppend), Qt::LeftButton);
    const QStringList typed{QStringLiteral("C001"), QStringLiteral("博万商行"), QStringLiteral("王五"),
                            QStringLiteral("13900001111")};
    for (int i = 0; i < typed.size(); ++i) {
        // Tab moves to another cell, so the editor is asked for again in each round instead of
        // keeping the old pointer.
        auto *editor = qobject_cast<QLineEdit *>(s->grdCustAddr->OpenEditor());
        ASSERT_NE(editor, nullptr) << i;
        typeText(editor, typed[i]);
        // With four values, i = 3 gives 4 < 4, so no Tab follows the mobile number and its editor
        // stays open.
        if (i + 1 < typed.size())
            QTest::keyClick(editor, Qt::Key_Tab);
    }
    ASSERT_TRUE(button(s, s->DataSetPost1)->isEnabled());
    QTest::mouseClick(button(s, s->DataSetPost1), Qt::LeftButton);

    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);
    EXPECT_EQ(s->grdCustAddr->OpenEditor(), nullptr);
    TxA_CustAddr x;
    // The new row's id is not known here, so it is looked up by its code, C001.
    ASSERT_TRUE(x.GetObject(QStringLiteral("CustCode = ?"), {typed[0]}));
    EXPECT_EQ(x.CorpName(), typed[1]);
    EXPECT_EQ(x.RecvName(), typed[2]);
    EXPECT_EQ(x.RecvMobile(), typed[3]);
}

TEST_F(AddressEditTest, FirstKeystrokeEntersEditStateAndCancelDropsTheTyping)
{
    TfrmCustAddr *s = screen();
    clickCell(s, cell(s, idA, "RecvMobile"));
    EXPECT_FALSE(button(s, s->DataSetPost1)->isEnabled());
    // One key both opens the editor and moves the dataset from Browse to Edit, before anything is
    // committed from the cell.
    QTest::keyClicks(s->grdCustAddr, QStringLiteral("1"));
    ASSERT_NE(s->grdCustAddr->OpenEditor(), nullptr);
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Edit);
    EXPECT_TRUE(button(s, s->DataSetPost1)->isEnabled());
    EXPECT_TRUE(button(s, s->DataSetCancel1)->isEnabled());
    EXPECT_FALSE(s->actAppend->isEnabled());

    QTest::mouseClick(button(s, s->DataSetCancel1), Qt::LeftButton);
    EXPECT_EQ(s->grdCustAddr->OpenEditor(), nullptr);
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);
    // Checked in the dataset and then in the table, because a cancel must restore the first and
    // must not have written the second.
    EXPECT_TRUE(s->dstCustAddr->AsString(QStringLiteral("RecvMobile")).isEmpty());
    EXPECT_TRUE(storedMobile(idA).isEmpty());

    // An editor opened and left without a change does not start an edit.
    clickCell(s, cell(s, idA, "RecvMobile"));
    // F2 opens the editor without changing its text, unlike a typed character.
    QTest::keyClick(s->grdCustAddr, Qt::Key_F2);
    auto *editor = qobject_cast<QLineEdit *>(s->grdCustAddr->OpenEditor());
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);
    EXPECT_FALSE(button(s, s->DataSetPost1)->isEnabled());
}

TEST_F(AddressEditTest, EveryPathThatLeavesTheRowStoresTheTextInTheEditor)
{
    int n = 0;
    for (const LeavePath &path : leavePaths()) {
        SCOPED_TRACE(path.name);
        TfrmCustAddr *s = screen();
        // The number differs in each round, 13900000001 for the first path and 13900000002 for the
        // second, so a value left by an earlier path cannot pass for this one.
        const QString text = QStringLiteral("1390000%1").arg(++n, 4, 10, QLatin1Char('0'));
        QLineEdit *editor = typeInto(s, idA, "RecvMobile", text);
        ASSERT_NE(editor, nullptr);
        path.run(s, editor);
        EXPECT_EQ(storedMobile(idA), text);
        switch (path.after) {
        case After::ScreenStays:
            EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);
            // The same pointer shows that the screen stayed open and was not replaced by a new
            // one.
            EXPECT_EQ(host->CurrentScreen(), s);
            break;
        case After::TabCloses:
            EXPECT_TRUE(host->FormList().isEmpty());
            break;
        case After::ProgramCloses:
            EXPECT_FALSE(host->isVisible());
            break;
        }
    }
    // A successful save on leaving the row asks nothing and reports nothing, whichever path was
    // taken.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(AddressEditTest, AFailedPostShowsTheErrorKeepsTheRowAndStopsThePath)
{
    // RecvMobile holds 40 characters.
    const QString tooLong(45, QLatin1Char('8'));
    // The paths are the same as in the test above, but the 45 characters do not fit, so each of
    // them should stop at the failed save.
    for (const LeavePath &path : leavePaths()) {
        SCOPED_TRACE(path.name);
        TfrmCustAddr *s = screen();
        boxes.clear();
        QLineEdit *editor = typeInto(s, idA, "RecvMobile", tooLong);
        ASSERT_NE(editor, nullptr);
        // The QPointer turns null if the screen is deleted, which a plain pointer would not show.
        // It is checked before s is used again.
        const QPointer<TfrmCustAddr> kept(s);
        path.run(s, editor);
        QApplication::processEvents();
        ASSERT_TRUE(kept) << "the screen was closed";

        // Exactly one message: the error appears, and a path that tries to save at more than one
        // step does not repeat it.
        EXPECT_EQ(boxes.size(), 1) << boxes.join(QLatin1Char('\n')).toStdString();
        // Nothing typed is lost: the row is still being edited, not reloaded.
        EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Edit);
        // The current record is still row A, also after the click on row B.
        EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("CustAddrID")), QString::number(idA));
        EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvMobile")), tooLong);
        EXPECT_TRUE(host->isVisible());
        EXPECT_EQ(host->CurrentScreen(), s);
        EXPECT_TRUE(storedMobile(idA).isEmpty());
        // Drops the refused text, so the next round starts in Browse with an empty mobile number.
        s->DataSetCancel1->trigger();
    }
}

// Another seat of the shop changed the address after this list was read:
// saving says so in its own words, keeps what was typed, overwrites
// nothing, and a reload shows the other seat's change.
TEST_F(AddressEditTest, AnAddressChangedAtAnotherSeatIsNotOverwritten)
{
    // The list has to be loaded before the other seat renames the address; in the reverse order
    // there would be no conflict.
    TfrmCustAddr *s = screen();
    ASSERT_NO_FATAL_FAILURE(renameAtAnotherSeat(idA, QStringLiteral("甲（另一台电脑）")));

    boxes.clear();
    ASSERT_NE(typeInto(s, idA, "RecvMobile", QStringLiteral("13712345678")), nullptr);
    QTest::mouseClick(button(s, s->DataSetPost1), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("该地址已被其他电脑修改，请刷新后重试")});
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Edit);
    EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvMobile")), QStringLiteral("13712345678"));
    EXPECT_TRUE(storedMobile(idA).isEmpty());

    s->DataSetCancel1->trigger();
    ASSERT_TRUE(s->OpenAddresses());
    // AsString() reads the current record, so the reloaded list is first moved to the address.
    ASSERT_TRUE(s->dstCustAddr->Locate(QStringLiteral("CustAddrID"), idA));
    EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvName")), QStringLiteral("甲（另一台电脑）"));
}

// A label given to many addresses at once: one another seat changed in the
// meantime keeps that seat's change and its label, the others get theirs,
// and one message counts what was left.
TEST_F(AddressEditTest, ALabelForManySkipsAnAddressChangedAtAnotherSeat)
{
    TfrmCustAddr *s = screen();
    ASSERT_NO_FATAL_FAILURE(renameAtAnotherSeat(idA, QStringLiteral("甲（另一台电脑）")));

    boxes.clear();
    s->grdCustAddr->SelectAll();
    s->ChangeLabel(3, QStringLiteral("已打印"));
    // Two messages come up, and the one that counts the skipped addresses is the second.
    ASSERT_EQ(boxes.size(), 2) << boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(boxes[1], QStringLiteral("1 个地址的标签没有改变：该地址已被其他电脑修改，请刷新后重试"));
    TxA_CustAddr a, b;
    ASSERT_TRUE(a.GetObject(idA));
    ASSERT_TRUE(b.GetObject(idB));
    EXPECT_EQ(a.RecvName(), QStringLiteral("甲（另一台电脑）"));
    // Row A is expected to have its starting label 0, while row B has the new label 3.
    EXPECT_EQ(a.ALabel(), 0);
    EXPECT_EQ(b.ALabel(), 3);
}

TEST_F(AddressEditTest, FinishedDownloadWaitsForTheEditInProgress)
{
    // The download's notice arrives while the user is typing: the editor
    // and its text stay; the list is reloaded once the row is saved or the
    // edit cancelled.
    const struct {
        const char *name;
        std::function<void(TfrmCustAddr *, QLineEdit *)> finish;
        // Whether the typed number should be in the table afterwards; if not, the value from
        // before the edit should be.
        bool stored;
    } endings[] = {
        {"saved with Ctrl+S", [](TfrmCustAddr *, QLineEdit *e) { QTest::keyClick(e, Qt::Key_S, Qt::ControlModifier); },
         true},
        // One press, in the cell's editor as the seller presses it.
        {"cancelled with Esc", [](TfrmCustAddr *, QLineEdit *e) { QTest::keyClick(e, Qt::Key_Escape); }, false},
        {"cancelled with 取消", [](TfrmCustAddr *s, QLineEdit *) { s->DataSetCancel1->trigger(); }, false},
    };
    int n = 0;
    for (const auto &ending : endings) {
        SCOPED_TRACE(ending.name);
        TfrmCustAddr *s = screen();
        s->OpenAddresses();
        const QString text = QStringLiteral("1370000%1").arg(++n, 4, 10, QLatin1Char('0'));
        // In the second round this is the number saved by the first, 13700000001, and the two
        // cancelled edits must leave it there.
        const QString before = storedMobile(idA);
        // The first six characters are typed before the notice and the other five after it, so the
        // typing is interrupted in the middle.
        QLineEdit *editor = typeInto(s, idA, "RecvMobile", text.left(6));
        ASSERT_NE(editor, nullptr);
        // Added to the table after the list was read, so it shows up in the grid only once the
        // list is loaded again.
        const int downloaded = addAddress(QStringLiteral("下载%1").arg(n));

        RefreshAfterDownload = true;
        s->Notify(4, 1);
        QApplication::processEvents();
        // The request is taken up at once although the reload itself waits.
        EXPECT_FALSE(RefreshAfterDownload);
        EXPECT_EQ(s->grdCustAddr->OpenEditor(), editor);
        QTest::keyClicks(editor, text.mid(6));
        EXPECT_EQ(editor->text(), text);
        EXPECT_FALSE(cell(s, downloaded, "RecvName").isValid()) << "reloaded under the editor";

        ending.finish(s, editor);
        QApplication::processEvents();
        EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Browse);
        EXPECT_EQ(storedMobile(idA), ending.stored ? text : before);
        EXPECT_TRUE(cell(s, downloaded, "RecvName").isValid()) << "not reloaded after the edit";
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

// Runs the four combinations of setting and stored value. With the setting off and Visible=1
// stored the two columns stay hidden; with it on and Visible=0 stored they are shown.
TEST_F(CustAddrFixture, TaobaoColumnsFollowTheSettingWhateverTheLayoutSays)
{
    const QString user = QStringLiteral("\\frmCustAddr_grdCustAddr_0");
    for (const bool taobao : {false, true}) {
        for (const QString &stored : {QStringLiteral("1"), QStringLiteral("0")}) {
            SCOPED_TRACE(QStringLiteral("TaobaoActive %1, stored Visible=%2").arg(taobao).arg(stored).toStdString());
            {
                TykIniFile ini(gridIni());
                ini.WriteSection(user, {{QStringLiteral("Alternate"), QStringLiteral("1")},
                                        {QStringLiteral("AutoWidth"), QStringLiteral("1")}});
                for (const char *f : {"DeliveryCode", "SenderName"})
                    ini.WriteSection(user + QStringLiteral("\\Columns\\") + QLatin1String(f),
                                     {{QStringLiteral("Visible"), stored}});
                // The user's own choice for other columns still counts.
                ini.WriteSection(user + QStringLiteral("\\Columns\\RecvTel"), {{QStringLiteral("Visible"), QStringLiteral("0")}});
            }
            AppParam()->SetTaobaoActive(taobao);
            TfrmCustAddr *s = open();
            TykDBGrid *g = s->grdCustAddr;
            for (const char *f : {"DeliveryCode", "SenderName"}) {
                EXPECT_EQ(g->ColumnByField(QLatin1String(f))->Visible, taobao) << f;
                // The column's flag and the header's real state are compared separately, since one
                // could change without the other.
                EXPECT_EQ(g->isColumnHidden(s->dstCustAddr->FindField(QLatin1String(f))), !taobao) << f;
            }
            EXPECT_FALSE(g->ColumnByField(QStringLiteral("RecvTel"))->Visible);

            // The rule stays out of what is stored.
            g->SaveLayout(g->UserSection());
            TykIniFile ini(gridIni());
            // The value was written at the start of the round, so saving has to remove it and not
            // just skip it. RecvTel is an ordinary column and keeps its value.
            EXPECT_FALSE(ini.ValueExists(user + QStringLiteral("\\Columns\\DeliveryCode"), QStringLiteral("Visible")));
            EXPECT_TRUE(ini.ValueExists(user + QStringLiteral("\\Columns\\RecvTel"), QStringLiteral("Visible")));
            // The screen is closed so that the next round opens it anew and reads the layout and
            // setting written there.
            host->CloseWindow();
            ASSERT_TRUE(host->FormList().isEmpty());
        }
    }
}

TEST_F(CustAddrFixture, QueryFieldsAndTheFirstRunPrintFollowTheUsersLayout)
{
    addAddress(QStringLiteral("甲"));
    addAddress(QStringLiteral("乙"));
    addAddress(QStringLiteral("丙"));
    {
        // 收件人 moved to the front and sorted: 丙 (bing) is the top row.
        const QString user = QStringLiteral("\\frmCustAddr_grdCustAddr_0");
        TykIniFile ini(gridIni());
        ini.WriteSection(user, {{QStringLiteral("AutoWidth"), QStringLiteral("1")}});
        ini.WriteSection(user + QStringLiteral("\\Columns\\RecvName"),
                         {{QStringLiteral("Index"), QStringLiteral("-1")}, {QStringLiteral("Sorted"), QStringLiteral("1")}});
    }
    AppParam()->SetGuideReportID(1); // the seed template, left by the first-run guide
    TfrmCustAddr *s = open();
    // Runs what opening the screen has queued before the print buffer is looked at.
    QApplication::processEvents();

    EXPECT_EQ(s->QueryForm()->cbxFields->ValueAt(0), QStringLiteral("RecvName"));
    EXPECT_EQ(s->QueryForm()->lbxFields->item(0)->text(), QStringLiteral("收件人"));
    TykDataSet *buf = dm->cdsCustAddr();
    // The buffer holds one record, the row at the top of the sorted grid, though 丙 was added last.
    ASSERT_EQ(buf->RecordCount(), 1);
    EXPECT_EQ(buf->Value(0, buf->FindField(QStringLiteral("RecvName"))).toString(), QStringLiteral("丙"));
    // The template id is cleared once used, so the first-run print is not asked for again.
    EXPECT_EQ(AppParam()->GuideReportID(), 0);

    // A column dragged to the front in the header leads the list too.
    QHeaderView *h = s->grdCustAddr->horizontalHeader();
    // moveSection() takes visual positions, while a field's index is the logical one, so it is
    // converted first.
    h->moveSection(h->visualIndex(s->dstCustAddr->FindField(QStringLiteral("RecvMobile"))), 0);
    EXPECT_EQ(s->QueryForm()->cbxFields->ValueAt(0), QStringLiteral("RecvMobile"));
}
