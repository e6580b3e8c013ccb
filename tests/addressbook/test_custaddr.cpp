/*
 * Drives the address book screen against a real database: its labels, print menus, query,
 * printing, deletion and editing. Tests usually store addresses and templates first and then open
 * the screen, since it loads its rows on opening. Message boxes do not appear but collect in
 * `boxes`, and `answer` decides what a confirmation returns. Results are checked on the screen's
 * widgets and dataset, and often again through a separate record object, which shows what really
 * reached the database.
 */
#include "printing/RptPreviewFrm.h"
#include "tests/addressbook/CustAddrFixture.h"

#include "addressbook/QueryFrm.h"

#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QStatusBar>

namespace {
// A separator becomes "-", so order and grouping can be compared as one list.
QStringList menuTexts(const QMenu *m)
{
    QStringList t;
    for (QAction *a : m->actions())
        t << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return t;
}
// The dataset counts records and the grid counts view rows, which sorting may set apart; ViewRow
// translates, so the result fits the grid's model and selection. Gives -1 when the id is not among
// the loaded records.
int rowOfId(TfrmCustAddr *s, int id)
{
    TykDataSet *ds = s->dstCustAddr;
    for (int r = 0; r < ds->RecordCount(); ++r)
        if (ds->Value(r, ds->FindField(QStringLiteral("CustAddrID"))).toInt() == id)
            return s->grdCustAddr->ViewRow(r);
    return -1;
}
} // namespace

TEST_F(CustAddrFixture, LabelsShowByNameAndUnnamedOnesAreNotOffered)
{
    // Three cases: 0 is no label, 2 has a name, and 7 has a colour but no name, so it must be
    // missing from both the menu and the typed list, which end at 6.
    addAddress(QStringLiteral("甲"), 0);
    addAddress(QStringLiteral("乙"), 2);
    addAddress(QStringLiteral("丙"), 7);
    TfrmCustAddr *s = open();
    TykGridColumn *col = s->grdCustAddr->ColumnByField(QStringLiteral("ALabel"));
    ASSERT_NE(col, nullptr);
    EXPECT_EQ(col->OnGetText(0), QString());
    EXPECT_EQ(col->OnGetText(2), QStringLiteral("已打印"));
    EXPECT_EQ(s->LabelColor(7), QColor(0x80, 0x00, 0x00));
    const QStringList offered = menuTexts(s->mnuSetLabel);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("<无>"), QStringLiteral("-"), QStringLiteral("已付款"),
                                    QStringLiteral("已打印"), QStringLiteral("已填单"), QStringLiteral("已发货"),
                                    QStringLiteral("退货"), QStringLiteral("完成")}));
    EXPECT_EQ(s->LabelTypedList(), QStringLiteral("0=<无>,1=已付款,2=已打印,3=已填单,4=已发货,5=退货,6=完成"));

    // The row of label 7 is drawn in its colour; label 0 keeps the default.
    QStyleOptionViewItem opt;
    // The drawing hook is called directly, without painting; it only has to change the palette of
    // the option passed in. Index 2 is the third address added, the one with label 7.
    s->grdCustAddr->OnCustomDrawCell(2, col, opt);
    EXPECT_EQ(opt.palette.color(QPalette::Text), QColor(0x80, 0x00, 0x00));
    QStyleOptionViewItem plain;
    const QColor before = plain.palette.color(QPalette::Text);
    s->grdCustAddr->OnCustomDrawCell(0, col, plain);
    EXPECT_EQ(plain.palette.color(QPalette::Text), before);

    // Current record, then the number of records; an empty list gives 0/0.
    EXPECT_EQ(s->lbRowCount->text(), QStringLiteral("1/3"));
    EXPECT_EQ(s->FormDesc(), QStringLiteral("管理客户地址，批量打印各种快递单、标签等"));
}

TEST_F(CustAddrFixture, WithoutTemplatesThePrintMenuSaysWhereTheyComeFrom)
{
    TfrmCustAddr *s = open();
    const QList<QAction *> items = s->mnuPrint->actions();
    // The menu is not left empty: one disabled entry tells the user what to do. It is no template,
    // so it must not turn up in TemplateActions.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->text(), QStringLiteral("还没有快递单模板，请先打开设计器"));
    EXPECT_FALSE(items.first()->isEnabled());
    EXPECT_TRUE(s->TemplateActions.isEmpty());
}

// The menus are read when they open: a template made, renamed, reordered
// or removed anywhere (designer, manager, import, another seat) shows at
// once, without reopening the screen.
TEST_F(CustAddrFixture, ThePrintMenusFollowTemplateChangesAtOnce)
{
    TfrmCustAddr *s = open();
    // popup() emits aboutToShow, as a click would, but returns at once where exec() would wait for
    // a choice. The texts are read after that signal and the menu is hidden again.
    auto opened = [](QMenu *m) {
        m->popup(QPoint(0, 0));
        const QStringList texts = menuTexts(m);
        m->hide();
        return texts;
    };
    EXPECT_EQ(opened(s->mnuPrint), QStringList{QStringLiteral("还没有快递单模板，请先打开设计器")});

    const int a = addTemplate(QStringLiteral("甲"), 2);
    // Stored second but with sort value 1 against 2, so it has to come first; order by id would
    // fail here.
    addTemplate(QStringLiteral("乙"), 1);
    EXPECT_EQ(opened(s->mnuPrint), (QStringList{QStringLiteral("乙"), QStringLiteral("甲")}));
    TxA_Report r;
    ASSERT_TRUE(r.GetObject(QStringLiteral("ReportID = :ID"), {a}));
    r.SetRptName(QStringLiteral("甲改"));
    // Sort value 0 moves it ahead of the other template's 1, so one update tests both the new name
    // and the new order.
    r.SetASort(0);
    ASSERT_TRUE(r.Update(QStringLiteral("RptName,ASort")));
    EXPECT_EQ(opened(s->mnuPrint), (QStringList{QStringLiteral("甲改"), QStringLiteral("乙")}));
    const QStringList ctx = opened(s->pmCustAddr);
    // The templates stand at the end of the context menu, after its fixed entries, hence the last
    // two. The count of 1 catches entries of an earlier opening that were not cleared.
    EXPECT_EQ(ctx.mid(ctx.size() - 2), (QStringList{QStringLiteral("甲改"), QStringLiteral("乙")}));
    EXPECT_EQ(ctx.count(QStringLiteral("乙")), 1);

    TxA_Report all;
    ASSERT_TRUE(all.Delete(QStringLiteral("RptType = 1")));
    EXPECT_EQ(opened(s->mnuPrint), QStringList{QStringLiteral("还没有快递单模板，请先打开设计器")});
    EXPECT_TRUE(s->TemplateActions.isEmpty());
}

// The guide promised a test waybill; a seller who has no address yet gets
// one for a sample receiver, and nothing is stored for it.
TEST_F(CustAddrFixture, TheGuidesTestPrintWithAnEmptyBookPrintsASample)
{
    const int tpl = addTemplate(QStringLiteral("甲"), 1);
    // Has to be set before the screen opens, because opening it is what starts the pending test
    // print.
    AppParam()->SetGuideReportID(tpl);
    open();
    QApplication::processEvents();
    TykDataSet *buf = dm->cdsCustAddr();
    ASSERT_EQ(buf->RecordCount(), 1);
    // The print buffer carries the id of its template in Tag, next to the rows to print.
    EXPECT_EQ(buf->Tag(), tpl);
    EXPECT_EQ(buf->Value(0, buf->FindField(QStringLiteral("RecvName"))).toString(), QStringLiteral("测试收件人"));
    EXPECT_TRUE(buf->Value(0, buf->FindField(QStringLiteral("RecvAddr"))).toString().contains(QStringLiteral("测试快递单")));
    // Opening has used up the request, so the id is back at 0 and does not ask for another test
    // print.
    EXPECT_EQ(AppParam()->GuideReportID(), 0);
    EXPECT_EQ(TxA_CustAddr().Count(), 0);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CustAddrFixture, TheItemsHintIsOnTheSplittersHandleOnly)
{
    TfrmCustAddr *s = open();
    // Qt passes a tooltip request on to the parent when a widget has no tooltip, so a hint on the
    // splitter itself would also pop up over the grid.
    EXPECT_TRUE(s->splItems->toolTip().isEmpty());
    EXPECT_TRUE(s->grdCustAddr->toolTip().isEmpty());
    // Handle 1 lies between the first and second pane; handle 0 exists in Qt but is always hidden.
    ASSERT_NE(s->splItems->handle(1), nullptr);
    EXPECT_EQ(s->splItems->handle(1)->toolTip(), QStringLiteral("显示/隐藏订单明细"));
}

// A shorter list than the seller expects says why, until 撤销查询.
TEST_F(CustAddrFixture, TheQueryInEffectShowsInTheStatusLine)
{
    addAddress(QStringLiteral("张三"));
    addAddress(QStringLiteral("李四"));
    TfrmCustAddr *s = open();
    s->show();
    EXPECT_FALSE(s->lbQuery->isVisible());
    // Queued before the action is triggered, because trigger() does not return until the query
    // dialog is closed; the timer fires in the dialog's own event loop.
    QTimer::singleShot(0, [s] {
        TfrmQuery *q = s->QueryForm();
        q->SetDefaultField(QStringLiteral("RecvName"));
        QLineEdit *e = q->edtValue->edtText;
        e->setText(QStringLiteral("张"));
        QTest::keyClick(e, Qt::Key_Return);
        // If Return did not close the dialog it is rejected here, so the test fails at the checks
        // below instead of hanging.
        if (q->isVisible())
            q->reject();
    });
    s->actQuery->trigger();
    EXPECT_EQ(s->dstCustAddr->RecordCount(), 1);
    EXPECT_TRUE(s->lbQuery->isVisible());
    EXPECT_EQ(s->lbQuery->text(), QStringLiteral("查询：收件人 包含 张"));
    // Refresh also drops the condition: the list grows from 1 row back to 2 and the status text
    // disappears.
    s->actRefresh->trigger();
    EXPECT_EQ(s->dstCustAddr->RecordCount(), 2);
    EXPECT_FALSE(s->lbQuery->isVisible());
}

TEST_F(CustAddrFixture, TwelveTemplatesGiveTenDirectAndTwoMore)
{
    // Created from 12 down to 1, so ids and sort values run in opposite directions and only
    // ordering by the sort value gives the expected list.
    for (int i = 12; i >= 1; --i)
        addTemplate(QStringLiteral("模板%1").arg(i), i);
    TfrmCustAddr *s = open();
    QStringList direct;
    for (QAction *a : s->mnuPrint->actions())
        if (!a->menu())
            direct << a->text();
    QStringList expected;
    for (int i = 1; i <= 10; ++i)
        expected << QStringLiteral("模板%1").arg(i);
    EXPECT_EQ(direct, expected);
    ASSERT_NE(s->mnuMoreTemplatesTool, nullptr);
    EXPECT_EQ(s->mnuMoreTemplatesTool->title(), QStringLiteral("更多打印模板..."));
    EXPECT_EQ(menuTexts(s->mnuMoreTemplatesTool), (QStringList{QStringLiteral("模板11"), QStringLiteral("模板12")}));
    ASSERT_NE(s->mnuMoreTemplatesCtx, nullptr);
    EXPECT_EQ(menuTexts(s->mnuMoreTemplatesCtx), (QStringList{QStringLiteral("模板11"), QStringLiteral("模板12")}));
    const QStringList ctx = menuTexts(s->pmCustAddr);
    // indexOf compares whole texts, so 模板1 does not match 模板10; the ten entries from there on must
    // be the direct ones in order.
    EXPECT_EQ(ctx.mid(ctx.indexOf(QStringLiteral("模板1")), 10), expected);
}

TEST_F(CustAddrFixture, PrintingPutsRowsTopDownAndRecordsTheTemplate)
{
    // All four address parts are filled here and only the last two for 丙, to show how the printed
    // address is joined: PCDS and DS, with empty parts leaving no gap.
    const int a = addAddress(QStringLiteral("甲"), 0, QStringLiteral("P"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("S"));
    addAddress(QStringLiteral("乙"));
    const int c = addAddress(QStringLiteral("丙"), 0, QString(), QString(), QStringLiteral("D"), QStringLiteral("S"));
    const int d = addAddress(QStringLiteral("丁"));
    {
        TxA_CustAddr x;
        ASSERT_TRUE(x.GetObject(a));
        // The template below has no courier code, so printing must leave this one alone and not
        // blank it.
        x.SetSenderCode(QStringLiteral("KEEP"));
        ASSERT_TRUE(x.Update(QStringLiteral("SenderCode")));
    }
    const int tpl = addTemplate(QStringLiteral("顺丰模板"), 1); // no courier code bound
    TfrmCustAddr *s = open();
    // Selected bottom-up.
    auto *sel = s->grdCustAddr->selectionModel();
    for (int id : {d, c, a})
        sel->select(s->grdCustAddr->model()->index(rowOfId(s, id), 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(s->grdCustAddr->SelectedCount(), 3);
    // The value must differ after printing, which tells the new batch from the one before.
    const qint64 before = dm->G_TickPreview;
    s->PrintSelected(tpl);

    TykDataSet *buf = dm->cdsCustAddr();
    EXPECT_EQ(buf->Tag(), tpl);
    EXPECT_NE(dm->G_TickPreview, before);
    ASSERT_EQ(buf->RecordCount(), 3);
    QStringList names;
    for (int r = 0; r < 3; ++r)
        names << buf->Value(r, buf->FindField(QStringLiteral("RecvName"))).toString();
    // 乙 was not selected and is missing; the others follow the grid's order, not the order of
    // selection.
    EXPECT_EQ(names, (QStringList{QStringLiteral("甲"), QStringLiteral("丙"), QStringLiteral("丁")}));
    // The buffer holds the street by itself as well as the joined address.
    EXPECT_EQ(buf->Value(0, buf->FindField(QStringLiteral("RecvStreet"))).toString(), QStringLiteral("S"));
    EXPECT_EQ(buf->Value(0, buf->FindField(QStringLiteral("RecvAddr"))).toString(), QStringLiteral("PCDS"));
    EXPECT_EQ(buf->Value(1, buf->FindField(QStringLiteral("RecvAddr"))).toString(), QStringLiteral("DS"));

    TxA_CustAddr x;
    ASSERT_TRUE(x.GetObject(a));
    EXPECT_EQ(x.ReportID(), tpl);
    // The template was made without a sender name, so its own name is recorded instead.
    EXPECT_EQ(x.SenderName(), QStringLiteral("顺丰模板"));
    EXPECT_EQ(x.SenderCode(), QStringLiteral("KEEP"));
    // Three of the four addresses: the unselected one keeps its old template id.
    EXPECT_EQ(x.Count(QStringLiteral("ReportID = ?"), {tpl}), 3);

    // The preview is the shown screen now, with one page per row.
    auto *preview = qobject_cast<TfrmRptPreview *>(host->CurrentScreen());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 3);
}

TEST_F(CustAddrFixture, PrintingOpensNoPreviewWhenTheRowsCouldNotRecordTheirTemplate)
{
    addAddress(QStringLiteral("甲"));
    addAddress(QStringLiteral("乙"));
    const int tpl = addTemplate(QStringLiteral("顺丰模板"), 1);
    TfrmCustAddr *s = open();
    s->grdCustAddr->SelectAll();
    // The condition is false until a row carries this template, so the commit that records it is
    // the one refused. With a count of 1, the trigger lowers the sequence to 0 on that refusal and
    // lets later commits pass.
    failCommitsWhile(QStringLiteral("EXISTS(SELECT 1 FROM A_CustAddr WHERE ReportID = %1)").arg(tpl), 1);
    s->PrintSelected(tpl);
    EXPECT_EQ(qobject_cast<TfrmRptPreview *>(host->CurrentScreen()), nullptr);
    // The buffer must stay empty too, or it would hold rows whose template was never recorded.
    EXPECT_EQ(dm->cdsCustAddr()->RecordCount(), 0);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("批量保存失败，所选记录没有改变"))) << boxes[0].toStdString();
    TxA_CustAddr x;
    // Neither row may keep the template: the batch is undone as a whole, as the message claims.
    EXPECT_EQ(x.Count(QStringLiteral("ReportID = ?"), {tpl}), 0);

    // The same print once the commit goes through.
    boxes.clear();
    s->grdCustAddr->SelectAll();
    s->PrintSelected(tpl);
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    auto *preview = qobject_cast<TfrmRptPreview *>(host->CurrentScreen());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 2);
    EXPECT_EQ(x.Count(QStringLiteral("ReportID = ?"), {tpl}), 2);
}

TEST_F(CustAddrFixture, AThousandAddressesSelectedAllGiveAThousandPages)
{
    {
        // One prepared statement run in a single transaction keeps a thousand inserts quick. The
        // block ends the statement's life before the screen opens.
        FbStatement ins(&dm->IBConn()->Database());
        ins.Prepare(QStringLiteral("INSERT INTO A_CustAddr (CustAddrID, RecvName, RecvAddr, ReportID, ALabel) "
                                   "VALUES (GEN_ID(Gen_CustAddrID, 1), ?, ?, 0, 0)"));
        for (int i = 1; i <= 1000; ++i) {
            ins.SetParam(0, QStringLiteral("收件人%1").arg(i));
            ins.SetParam(1, QStringLiteral("人民路%1号").arg(i));
            ins.Execute();
        }
        // Commits the rows but keeps the transaction context open, and has to come before the
        // screen loads them.
        dm->IBConn()->CommitRetaining();
    }
    TfrmCustAddr *s = open();
    ASSERT_EQ(s->dstCustAddr->RecordCount(), 1000);
    s->grdCustAddr->SelectAll();
    ASSERT_EQ(s->grdCustAddr->SelectedCount(), 1000);
    s->PrintSelected(1); // the seed template
    auto *preview = qobject_cast<TfrmRptPreview *>(host->CurrentScreen());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 1000);
    TxA_CustAddr x;
    // The rows were inserted with template id 0, so each of the thousand must have been updated by
    // the print.
    EXPECT_EQ(x.Count(QStringLiteral("ReportID = 1"), {}), 1000);
}

TEST_F(CustAddrFixture, DeletingRemovesTheTradeItemsToo)
{
    const int a = addAddress(QStringLiteral("甲"));
    const int b = addAddress(QStringLiteral("乙"));
    // Two items for the address to be deleted and one for the other: of 3 items exactly 1 may
    // remain, which shows that the deletion follows the address and does not empty the table.
    for (int id : {a, a, b}) {
        TxA_TransItem t;
        t.SetCustAddrID(id);
        t.SetTransCode(QStringLiteral("T%1").arg(id));
        ASSERT_TRUE(t.Insert());
    }
    TfrmCustAddr *s = open();
    s->grdCustAddr->selectionModel()->select(s->grdCustAddr->model()->index(rowOfId(s, a), 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The confirmation is answered with yes, the fixture's default.
    s->actDel->trigger();
    EXPECT_EQ(boxes.last(), QStringLiteral("要删除您选择的 1 条记录吗？"));
    TxA_TransItem t;
    EXPECT_EQ(t.Count(), 1);
    TxA_CustAddr x;
    EXPECT_FALSE(x.GetObject(a));
    EXPECT_EQ(s->dstCustAddr->RecordCount(), 1);
}

TEST_F(CustAddrFixture, LabelChangeAsksAndWrites)
{
    const int a = addAddress(QStringLiteral("甲"));
    TfrmCustAddr *s = open();
    s->ChangeLabel(4, QStringLiteral("已发货")); // nothing selected: nothing happens
    EXPECT_TRUE(boxes.isEmpty());
    s->grdCustAddr->SelectAll();
    // A refused confirmation must leave the stored label at 0; the same call with yes then writes
    // 4.
    answer = false;
    s->ChangeLabel(4, QStringLiteral("已发货"));
    TxA_CustAddr x;
    ASSERT_TRUE(x.GetObject(a));
    EXPECT_EQ(x.ALabel(), 0);
    answer = true;
    s->ChangeLabel(4, QStringLiteral("已发货"));
    EXPECT_EQ(boxes.last(), QStringLiteral("您要把所选 1 条记录的标签改变为 [已发货] 吗？"));
    ASSERT_TRUE(x.GetObject(a));
    EXPECT_EQ(x.ALabel(), 4);
}

TEST_F(CustAddrFixture, RejectedConditionSaysSoAndFailedPostKeepsTheEdit)
{
    addAddress(QStringLiteral("甲"));
    TfrmCustAddr *s = open();
    // A condition the server rejects returns false and leaves an empty list, not the previous
    // rows.
    EXPECT_FALSE(s->OpenAddresses(QStringLiteral("NoSuchColumn = 1")));
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("查询条件有误")));
    EXPECT_EQ(s->lbRowCount->text(), QStringLiteral("0/0"));
    // Without a condition the whole list loads again; the edit below needs this current row.
    ASSERT_TRUE(s->OpenAddresses());
    EXPECT_EQ(s->lbRowCount->text(), QStringLiteral("1/1"));

    s->DataSetEdit1->trigger();
    // 400 characters are more than the field accepts, which makes the post fail.
    s->dstCustAddr->SetFieldValue(QStringLiteral("RecvAddr"), QString(400, QLatin1Char('x')));
    s->DataSetPost1->trigger();
    EXPECT_TRUE(boxes.last().startsWith(QStringLiteral("保存失败")));
    // The dataset stays in Edit with the long text intact, so the user can shorten it; the second
    // post below continues the same edit without starting a new one.
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Edit);
    EXPECT_EQ(s->dstCustAddr->AsString(QStringLiteral("RecvAddr")).size(), 400);
    s->dstCustAddr->SetFieldValue(QStringLiteral("RecvAddr"), QStringLiteral("短地址"));
    s->DataSetPost1->trigger();
    TxA_CustAddr x;
    ASSERT_TRUE(x.GetObject(QStringLiteral("RecvAddr = ?"), {QStringLiteral("短地址")}));
}

TEST_F(CustAddrFixture, AppendStampsTheTimeAndTaobaoPartsFollowTheSetting)
{
    TfrmCustAddr *s = open();
    EXPECT_FALSE(s->actTaobaoButton->isVisible());
    // isVisibleTo asks whether the panel would show if the screen did, so the answer does not
    // depend on the window around it.
    EXPECT_FALSE(s->pnlItems->isVisibleTo(s));
    s->actAppend->trigger();
    EXPECT_EQ(s->dstCustAddr->State(), TykDataSetState::Insert);
    // The time is filled in as soon as the row is appended, before any field is typed or posted.
    EXPECT_TRUE(s->dstCustAddr->FieldValue(QStringLiteral("CTime")).toDateTime().isValid());
    s->dstCustAddr->SetFieldValue(QStringLiteral("RecvName"), QStringLiteral("新客户"));
    s->DataSetPost1->trigger();
    TxA_CustAddr x;
    EXPECT_TRUE(x.GetObject(QStringLiteral("RecvName = ?"), {QStringLiteral("新客户")}));

    AppParam()->SetTaobaoActive(true);
    // Tells the open screen about the changed setting; the hidden parts must then appear without
    // reopening it.
    s->Notify(5, 0);
    EXPECT_TRUE(s->pnlItems->isVisibleTo(s));
    EXPECT_TRUE(s->actTbDeliveryCode->isVisible());
}
