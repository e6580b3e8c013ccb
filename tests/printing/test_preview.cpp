/*
 * Drives the waybill preview screen inside a real main window, over a seeded database. A request
 * fills the shared print buffer with addresses, puts the template id in the buffer's tag and a
 * stamp in the data module, then shows the screen, which builds its pages from these. The screen
 * remembers the stamp of its last successful build and builds again only for another one, so tests
 * pass a new tick to force a build. Results are read from the screen's own state, or printed into
 * a PDF through a hook set beforehand and examined with pdfinfo and pdftotext.
 */
#include "ui/SDiMainFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "printing/PrintRequest.h"
#include "printing/RptPreviewFrm.h"
#include "settings/U_Param.h"
#include "tests/TestSupport.h"
#include "tests/printing/CupsPrinter.h"
#include "tests/printing/PrintFixture.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGraphicsView>
#include <QMenu>
#include <QPrintPreviewWidget>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

// Another screen to switch to and back from.
class OtherScreen : public TfrmLocalizeSDI {
    Q_OBJECT
public:
    explicit OtherScreen(QWidget *parent = nullptr) : TfrmLocalizeSDI(parent) { setWindowTitle(QStringLiteral("其他")); }
};

// Records every zoom that is applied.
class CountingPreview : public TfrmRptPreview {
    Q_OBJECT
public:
    using TfrmRptPreview::TfrmRptPreview;
    // Choices in the order they were applied; a test clears the list before each action, so that a
    // zoom applied twice shows up as two entries.
    QList<int> applied;

protected:
    void ApplyZoom(int choice) override
    {
        applied << choice;
        TfrmRptPreview::ApplyZoom(choice);
    }
};

// Prints as if the chosen printer had the given name: there are no printers
// here, and a printer with an output file stands for a file.
class NamedPrinterPreview : public TfrmRptPreview {
    Q_OBJECT
public:
    using TfrmRptPreview::TfrmRptPreview;
    // Static because ShowSDIForm is given only the class and creates the screen itself. Set it
    // before printing; it keeps its value until set again.
    static inline QString name;

protected:
    // Ignores the printer it is given, so a print into a PDF is corrected with the calibration
    // stored under `name`.
    QString CalibrationPrinterName(const QPrinter &) const override { return name; }
};

// Common ground of the preview tests. gtest makes a new object for each test, so `errors` starts
// empty and no screen is carried over from the test before.
class PreviewTest : public ::testing::Test {
public:
    // The order matters: the seed database has to be in place before the data module opens it, and
    // the window comes last because its screens work on that module. A failed ASSERT leaves SetUp
    // early; gtest then skips the test body but still calls TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        ASSERT_NE(AppParam(), nullptr);
        // Messages are answered at once with false, so no box waits for a user. Only the error
        // texts are kept. The handler captures this object and must therefore be removed before
        // the object dies.
        SetMsgBoxHandler([this](MsgKind kind, const QString &, const QString &text) {
            if (kind == MsgKind::Error)
                errors << text;
            return false;
        });
        TxA_Report seed;
        // The seeded template is looked up by its type, so the tests don't depend on the id it has
        // in the seed.
        ASSERT_TRUE(seed.GetObject(QStringLiteral("RptType = :T"), {10}));
        seedId = seed.ReportID();
        host = std::make_unique<TfrmSDiMain>();
        host->resize(1000, 760);
        host->show();
    }
    // Takes down in the reverse order of SetUp: a closing preview empties the data module's print
    // buffer, so the window has to go while the module still exists. The handler goes last and
    // still catches errors raised on the way. After a SetUp that stopped early the pointers may be
    // null, which reset accepts.
    void TearDown() override
    {
        host.reset();
        dm.reset();
        SetMsgBoxHandler({});
    }

    // A print request as the address book makes it, from its own screen.
    template <class T = TfrmRptPreview>
    T *request(int rows, int reportId, qint64 tick)
    {
        // Leaves the preview first, so that the call further down really brings it back to the
        // front, as when a user prints from another screen.
        host->ShowSDIForm<OtherScreen>();
        TykDataSet *buf = dm->cdsCustAddr();
        // The buffer is shared and may still hold the rows of an earlier request; with `rows` 0 it
        // simply stays empty.
        buf->EmptyDataSet();
        for (int i = 1; i <= rows; ++i) {
            // The number in the name ties a page to its row: page 3 must show 收件人3. A field that
            // isn't in the map reads as an invalid QVariant.
            const QMap<QString, QVariant> addr{{QStringLiteral("CustAddrID"), i},
                                               {QStringLiteral("RecvName"), QStringLiteral("收件人%1").arg(i)},
                                               {QStringLiteral("RecvProv"), QStringLiteral("浙江省")},
                                               {QStringLiteral("RecvCity"), QStringLiteral("杭州市")},
                                               {QStringLiteral("RecvAddr"), QStringLiteral("文三路%1号").arg(i)}};
            AddPrintRow(*buf, [&addr](const QString &f) { return addr.value(f); });
        }
        // Tag and tick must both be set before the screen is shown, since showing it is what
        // starts the build.
        buf->SetTag(reportId);
        dm->G_TickPreview = tick;
        // Creates the screen the first time and returns the same one afterwards, so a pointer from
        // an earlier request stays usable.
        T *p = host->ShowSDIForm<T>();
        // Lets pending layout and paint events run, so that the checks see the finished screen.
        QCoreApplication::processEvents();
        return p;
    }
    // Leaves the buffer, its tag and the tick as they are, so whatever changes comes from the
    // showing alone.
    void switchAwayAndBack()
    {
        host->ShowSDIForm<OtherScreen>();
        host->ShowSDIForm<TfrmRptPreview>();
        QCoreApplication::processEvents();
    }
    // Stores a template in two steps, the row first and then its content as a blob, and returns
    // the new row's id. `content` is written as given, which lets a test store bytes that are no
    // template. EXPECT is used because ASSERT can't return from a function with a result.
    int insertTemplate(const QByteArray &content)
    {
        TxA_Report rpt;
        rpt.SetRptType(1);
        rpt.SetRptName(QStringLiteral("坏模板"));
        EXPECT_TRUE(rpt.InsertEx(QStringLiteral("Content"))) << rpt.ErrMsg().toStdString();
        EXPECT_TRUE(rpt.BlobWrite(QStringLiteral("Content"), content)) << rpt.ErrMsg().toStdString();
        return rpt.ReportID();
    }

    // Declared before `host`: members are destroyed in reverse order, so the window would go first
    // even without TearDown.
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmSDiMain> host;
    // Error texts in the order they were raised. A test that expects one clears the list first.
    QStringList errors;
    int seedId = 0;
};

TEST_F(PreviewTest, ReshowingOrSameTickDoesNotRebuild)
{
    // Set before the request, because the build takes over the settings and later changes don't
    // reach the finished report.
    AppParam()->SetSendName(QStringLiteral("张三"));
    TfrmRptPreview *p = request(5, seedId, 1000);
    EXPECT_EQ(p->Tick(), 1000);
    EXPECT_EQ(p->FormDesc(), QStringLiteral("空白模板"));
    EXPECT_EQ(host->lbDesc->text(), QStringLiteral("空白模板"));
    EXPECT_EQ(p->Report().Name, QStringLiteral("空白模板"));
    EXPECT_EQ(p->PageCount(), 5);
    p->actNext->trigger();
    // Two steps from page 1 lead to page 3, a position that a rebuild would lose by starting at
    // page 1 again.
    p->actNext->trigger();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 3 / 5"));

    // Neither a plain reshowing nor a second request with the same stamp
    // picks up the new settings or resets the page shown.
    AppParam()->SetSendName(QStringLiteral("李四"));
    switchAwayAndBack();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 3 / 5"));
    // The buffer now holds two rows, but the tick is unchanged: a total of 5 and the old sender
    // prove that nothing was built.
    request(2, seedId, 1000);
    EXPECT_EQ(p->Report().VariableValue(QStringLiteral("Var_SendName")), QStringLiteral("张三"));
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 3 / 5"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PreviewTest, NewRequestRebuildsWithCurrentSettings)
{
    TfrmRptPreview *p = request(5, seedId, 1000);
    // Starts from the last page, so the return to page 1 and the switched paging buttons can only
    // come from the new build.
    p->actLast->trigger();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 5 / 5"));
    EXPECT_FALSE(p->actNext->isEnabled());

    // The apostrophe and the mix of scripts check that the name arrives unaltered, both in the
    // variable and in the text on the waybill.
    AppParam()->SetSendName(QStringLiteral("O'Neil 王"));
    AppParam()->SetRptSignName(QStringLiteral("经手人乙"));
    // The second request must come back with the same screen, rebuilt in place, not with another
    // one beside it.
    EXPECT_EQ(request(3, seedId, 2000), p);
    EXPECT_EQ(p->Tick(), 2000);
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 1 / 3"));
    EXPECT_FALSE(p->actPrior->isEnabled());
    EXPECT_TRUE(p->actNext->isEnabled());
    const TykReport &r = p->Report();
    EXPECT_EQ(r.VariableValue(QStringLiteral("Var_SendName")), QStringLiteral("O'Neil 王"));
    EXPECT_EQ(r.VariableValue(QStringLiteral("Var_RptSignName")), QStringLiteral("经手人乙"));
    EXPECT_EQ(r.VariableValue(QStringLiteral("Var_Date")), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));

    // The sender's name lands on the waybill of the new build.
    const TykTextObject *name = nullptr;
    for (const TykTextObject &o : r.Pages().first().Band.Objects)
        if (o.Name == QStringLiteral("lbS_Name"))
            name = &o;
    // ASSERT, not EXPECT: the pointer is dereferenced next and stays null if the template has no
    // such label.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(r.ObjectText(*name, 0), QStringLiteral("O'Neil 王"));
}

TEST_F(PreviewTest, EmptyPrintBufferGivesNoPages)
{
    // After a request with pages, so that the earlier pages must go.
    TfrmRptPreview *p = request(3, seedId, 1000);
    ASSERT_EQ(p->PageCount(), 3);
    request(0, seedId, 2000);
    EXPECT_TRUE(errors.isEmpty());
    // An empty buffer counts as a completed build: the tick moves on to 2000 and no error is
    // raised, unlike with an unreadable template, where the old tick stays.
    EXPECT_EQ(p->Tick(), 2000);
    EXPECT_EQ(p->PageCount(), 0);
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 0 / 0"));
    EXPECT_FALSE(p->actPrint->isEnabled());
}

TEST_F(PreviewTest, UnreadableTemplateShowsErrorClearsPreviewAndRetriesNextShowing)
{
    struct Case {
        const char *what;
        // A function instead of a number, because the damaged template can only be inserted once
        // the running test has its database open.
        std::function<int(PreviewTest &)> reportId;
        // Only the start is compared, as the message for a damaged template goes on with details
        // after the colon.
        QString errorStart;
    };
    const QList<Case> cases = {
        {"deleted template", [](PreviewTest &) { return 987654; }, QStringLiteral("快递单模板不存在或已被删除，无法预览！")},
        {"damaged stream", [](PreviewTest &t) { return t.insertTemplate("not a template stream"); },
         QStringLiteral("快递单模板已损坏，无法预览：")},
    };
    // Runs on through both cases, so that no request repeats a stamp: the first case uses 1001 and
    // 1002, the second 1003 and 1004.
    qint64 tick = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A good build first, so there are four old pages that the failure has to clear away.
        TfrmRptPreview *p = request(4, seedId, ++tick);
        ASSERT_EQ(p->PageCount(), 4);
        const qint64 good = p->Tick();

        errors.clear();
        request(2, c.reportId(*this), ++tick);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors.first().startsWith(c.errorStart)) << errors.first().toStdString();
        // The failed build doesn't take over its tick. In the first case the screen stays at 1001
        // while the request says 1002, and this difference makes the next showing try again.
        EXPECT_EQ(p->Tick(), good);
        // The old waybills must not be shown or printed over the new rows.
        EXPECT_EQ(p->PageCount(), 0);
        EXPECT_FALSE(p->actPrint->isEnabled());

        // The same request tries again on the next showing.
        dm->cdsCustAddr()->SetTag(seedId);
        switchAwayAndBack();
        // Still the one error from before: the second try added none.
        EXPECT_EQ(errors.size(), 1);
        EXPECT_EQ(p->Tick(), tick);
        EXPECT_EQ(p->PageCount(), 2);
    }
}

TEST_F(PreviewTest, ZoomChoicesFromPopupMoveTheListAndApplyOnce)
{
    auto *p = request<CountingPreview>(4, seedId, 1000);
    ASSERT_EQ(p->cbZoom->count(), 9);
    EXPECT_EQ(p->cbZoom->currentText(), QStringLiteral("100%"));
    const QList<QAction *> items = p->pmPreview->actions();
    // Menu and list have the same nine choices in the same order, so one index serves for both and
    // for the table below.
    ASSERT_EQ(items.size(), 9);

    struct Expect {
        QPrintPreviewWidget::ViewMode view;
        QPrintPreviewWidget::ZoomMode zoom;
        double factor; // 0: not fixed
    };
    // Indexed by the zoom choice. The last two rows are alike because the widget is set up the
    // same way; they differ in what a sheet holds, one waybill or two.
    const Expect expected[9] = {
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::CustomZoom, 2.0},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::CustomZoom, 1.5},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::CustomZoom, 1.0},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::CustomZoom, 0.75},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::CustomZoom, 0.5},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::CustomZoom, 0.25},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::FitToWidth, 0},
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::FitInView, 0},
        // Sheets of two waybills, each sheet in view.
        {QPrintPreviewWidget::SinglePageView, QPrintPreviewWidget::FitInView, 0},
    };
    // Takes each choice once and never the one already set. The list starts at 100%, index 2, so 2
    // comes last; triggering it first would change nothing in the list and might not apply a zoom.
    for (int i : {8, 6, 0, 7, 3, 1, 5, 4, 2}) {
        SCOPED_TRACE(i);
        p->applied.clear();
        items[i]->trigger();
        // The menu entry moves the list as well as setting the zoom. If both paths applied it,
        // this would read {i, i}.
        EXPECT_EQ(p->applied, QList<int>{i});
        EXPECT_EQ(p->cbZoom->currentIndex(), i);
        EXPECT_EQ(p->cbZoom->currentText(), items[i]->text());
        EXPECT_EQ(p->rptPreview->viewMode(), expected[i].view);
        EXPECT_EQ(p->rptPreview->zoomMode(), expected[i].zoom);
        // When fitting to the window the factor depends on its size, so it is compared only for
        // the fixed choices.
        if (expected[i].factor > 0) {
            EXPECT_NEAR(p->rptPreview->zoomFactor(), expected[i].factor, 1e-9);
        }
    }

    // Choosing in the list itself applies once too.
    p->applied.clear();
    // The loop ended at index 2, so this is a real change; a combo box sends no change signal for
    // the index it already has.
    p->cbZoom->setCurrentIndex(1);
    EXPECT_EQ(p->applied, QList<int>{1});
    EXPECT_DOUBLE_EQ(p->rptPreview->zoomFactor(), 1.5);
}

TEST_F(PreviewTest, WheelAnywhereScrollsThePreviewWhichTakesTheFocus)
{
    TfrmRptPreview *p = request(6, seedId, 1000);
    // Qt reports a focus widget only within the active window, so without this hasFocus() would be
    // false whatever the screen does.
    QApplication::setActiveWindow(host.get());
    // QPrintPreviewWidget doesn't offer the view that draws and scrolls its pages, so it is looked
    // up among the children.
    auto *view = p->rptPreview->findChild<QGraphicsView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->hasFocus());
    QScrollBar *bar = view->verticalScrollBar();
    // With nothing to scroll, the checks below could not tell a wheel that works from one that is
    // lost.
    ASSERT_GT(bar->maximum(), 0);
    const int before = bar->value();

    // A wheel over the zoom list moves the pages and leaves the zoom alone.
    // As from the mouse: only such events travel up to the parents.
    auto wheelDown = [](QWidget *w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        // An angle of -120 is one notch of an ordinary wheel, turned towards the user, which
        // scrolls down.
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::sendEvent(w, &e);
    };
    wheelDown(p->cbZoom);
    EXPECT_GT(bar->value(), before);
    EXPECT_EQ(p->cbZoom->currentIndex(), TfrmRptPreview::zc100);
    const int afterCombo = bar->value();
    // Measured against the position after the first wheel, so this turn has to move the pages by
    // itself.
    wheelDown(p->sbStatus);
    EXPECT_GT(bar->value(), afterCombo);

    // Focus elsewhere; clicking the pages brings it back.
    p->cbZoom->setFocus();
    // Makes sure the focus has really left the pages; otherwise the check after the click would
    // pass without the click doing anything.
    ASSERT_FALSE(view->hasFocus());
    // Sent to the viewport, since that is the child of a scroll area that receives the mouse.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(view->hasFocus());
    // And so does coming back to the screen.
    p->cbZoom->setFocus();
    switchAwayAndBack();
    EXPECT_TRUE(view->hasFocus());
}

// At a small zoom several pages are in view at once; paging still goes one
// page at a time, forwards and back.
TEST_F(PreviewTest, PagingAtASmallZoomGoesOnePageAtATime)
{
    TfrmRptPreview *p = request(6, seedId, 1000);
    p->resize(900, 900);
    p->show();
    // At a quarter of the size the six pages no longer fill the window one by one, so the current
    // page can't be told from what is visible.
    p->cbZoom->setCurrentIndex(TfrmRptPreview::zc25);
    QCoreApplication::processEvents();
    QStringList seen;
    // Five steps lead from page 1 to page 6. The texts are gathered and compared as a whole, so a
    // failure shows the entire path, including a skipped page.
    for (int i = 0; i < 5; ++i) {
        p->actNext->trigger();
        seen << p->StatusText();
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("页 2 / 6"), QStringLiteral("页 3 / 6"), QStringLiteral("页 4 / 6"),
                                  QStringLiteral("页 5 / 6"), QStringLiteral("页 6 / 6")}));
    EXPECT_FALSE(p->actNext->isEnabled());
    p->actPrior->trigger();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 5 / 6"));
    p->actFirst->trigger();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 1 / 6"));
}

// 双页 shows two waybills side by side from the first one on, and pages a
// sheet at a time; leaving it keeps the page in view.
TEST_F(PreviewTest, TwoPagesShowsTheFirstWithTheSecond)
{
    TfrmRptPreview *p = request(5, seedId, 1000);
    p->resize(1000, 700);
    p->show();
    p->cbZoom->setCurrentIndex(TfrmRptPreview::zcTwoPages);
    QCoreApplication::processEvents();
    // The widget counts sheets and the status text counts waybills: five waybills, two to a sheet,
    // make three sheets.
    EXPECT_EQ(p->rptPreview->pageCount(), 3);
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 1-2 / 5"));
    // Saves a picture for looking at when the variable is set; no check depends on it.
    if (const char *dir = std::getenv("BRIVANE_SHOT_DIR"))
        p->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/preview-two-pages.png"));
    p->actNext->trigger();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 3-4 / 5"));
    p->actNext->trigger();
    // The last sheet holds only the fifth waybill, so the text names one page instead of a range.
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 5 / 5"));
    EXPECT_FALSE(p->actNext->isEnabled());
    p->actPrior->trigger();
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 3-4 / 5"));
    // Leaving from the sheet with 3 and 4 must land on waybill 3, the first of the two, and not on
    // page 2, the number of the sheet.
    p->cbZoom->setCurrentIndex(TfrmRptPreview::zc100);
    QCoreApplication::processEvents();
    EXPECT_EQ(p->rptPreview->pageCount(), 5);
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 3 / 5"));
}

TEST_F(PreviewTest, PrintsTheChosenPages)
{
    TfrmRptPreview *p = request(5, seedId, 1000);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    int offered = 0;
    // Takes the place of the print dialog: it sets up the printer, and returning true lets the
    // print go ahead. It refers to locals of this test, so nothing may be printed through it once
    // they are gone.
    p->SetPrintDialogHook([&](QPrinter &printer, int pageCount) {
        offered = pageCount;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPrintRange(QPrinter::PageRange);
        // Pages 2 to 4, both included, make three pages in the file.
        printer.setFromTo(2, 4);
        return true;
    });
    EXPECT_TRUE(p->PrintedText().isEmpty());
    p->actPrint->trigger();
    EXPECT_EQ(offered, 5);
    EXPECT_TRUE(errors.isEmpty());
    // Nothing else on the screen says where the file went.
    EXPECT_EQ(p->PrintedText(), QStringLiteral("已打印到文件：%1").arg(pdf));
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
    // The second page of the range carries the third address.
    const QString text = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("2"),
                                                               QStringLiteral("-l"), QStringLiteral("2"), pdf,
                                                               QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("收件人3"))) << text.toStdString();
}

// The scheduler comes first: CUPS clients read where it is once, and the
// preview's own printer asks at once.
class CupsPreviewTest : public PreviewTest {
public:
    void SetUp() override
    {
        // The reason is only stored here and the test itself skips, so the base SetUp runs in
        // either case and TearDown finds its usual state.
        cupsMissing = cups.Start();
        PreviewTest::SetUp();
    }
    // Lives until the test object is destroyed, which is after TearDown, so the scheduler outlasts
    // the window and its printer.
    TCupsPrinter cups;
    QString cupsMissing;
};

TEST_F(CupsPreviewTest, PrintsEveryPageToACupsPrinter)
{
    if (!cupsMissing.isEmpty())
        GTEST_SKIP() << cupsMissing.toStdString();
    constexpr int kPages = 5;
    TfrmRptPreview *p = request(kPages, seedId, 1000);
    bool chosen = false;
    // The printer has to be valid and in native format, which means the job goes to the print
    // system and not into a file. Otherwise false cancels the print, and the assertion after it
    // names the queue.
    p->SetPrintDialogHook([&](QPrinter &printer, int) {
        printer.setPrinterName(QString::fromLatin1(TCupsPrinter::kQueue));
        chosen = printer.isValid() && printer.outputFormat() == QPrinter::NativeFormat;
        return chosen;
    });
    p->actPrint->trigger();
    ASSERT_TRUE(chosen) << "CUPS offers no queue " << TCupsPrinter::kQueue;
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    // The job passes through the scheduler after the program has handed it over, so the test waits
    // for it, up to a minute.
    const QByteArray job = cups.WaitForJob(60000);
    ASSERT_FALSE(job.isEmpty()) << "the printer received nothing";
    // A raw queue passes on what the program sent.
    ASSERT_TRUE(job.startsWith("%PDF-")) << job.left(64).toStdString();
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(job) == job.size());
    // Closed before pdfinfo opens it, as bytes still in QFile's buffer would be missing for
    // another process.
    f.close();
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(kPages)))) << info.toStdString();
    const QStringList pages = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}).split(QLatin1Char('\f'));
    // pdftotext ends a page with a form feed, so five pages can split into six pieces with the
    // last one empty; hence at least, not exactly.
    ASSERT_GE(pages.size(), kPages);
    for (int i = 1; i <= kPages; ++i)
        EXPECT_TRUE(pages[i - 1].contains(QStringLiteral("收件人%1").arg(i))) << i << ": " << pages[i - 1].toStdString();
}

TEST_F(PreviewTest, PrintsThePagesShownWhateverBecomesOfThePrintBuffer)
{
    // The print buffer belongs to whoever makes the next request; the screen
    // must print what it shows, not what the buffer holds by then.
    const QList<std::pair<const char *, int>> cases = {{"emptied", 0}, {"refilled", 5}};
    // Counted up for each case, so the second one gets a fresh build from its own rows.
    qint64 tick = 1000;
    for (const auto &[what, refill] : cases) {
        SCOPED_TRACE(what);
        TfrmRptPreview *p = request(3, seedId, ++tick);
        ASSERT_EQ(p->PageCount(), 3);
        TykDataSet *buf = dm->cdsCustAddr();
        buf->EmptyDataSet();
        for (int i = 1; i <= refill; ++i) {
            // Names and ids unlike those of the request, here 101 to 105, so a row taken from the
            // buffer at print time would be recognised in the output.
            const QMap<QString, QVariant> addr{{QStringLiteral("CustAddrID"), 100 + i},
                                               {QStringLiteral("RecvName"), QStringLiteral("后来者%1").arg(i)}};
            AddPrintRow(*buf, [&addr](const QString &f) { return addr.value(f); });
        }

        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("shown.pdf"));
        // Sets no page range, so all the pages shown are printed.
        p->SetPrintDialogHook([&](QPrinter &printer, int) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(pdf);
            return true;
        });
        // Whether printing is possible depends on the pages shown: the action stays enabled even
        // with the buffer empty.
        EXPECT_TRUE(p->actPrint->isEnabled());
        p->actPrint->trigger();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
        const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.toStdString();
        // First and last page are given the same number, which limits the text to one page and
        // ties it to its row.
        for (int page = 1; page <= 3; ++page) {
            const QString text =
                runTool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                      QString::number(page), pdf, QStringLiteral("-")});
            EXPECT_TRUE(text.contains(QStringLiteral("收件人%1").arg(page))) << page << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("后来者"))) << page << ": " << text.toStdString();
        }
        // Printing must not have rebuilt the screen from the changed buffer, which would give 0 or
        // 5 pages.
        EXPECT_EQ(p->PageCount(), 3);
    }
}

TEST_F(PreviewTest, TemplateWithoutPaperSizeKeepsItsPagesAndSaysSoOnPrint)
{
    // A paper size of 0 by 0 stands for a template whose size was never set.
    TTemplateData t = blankTemplate(0, 0);
    labelOf(t, QStringLiteral("lbR_Name")).Visible = true;
    const int noPaper = insertTemplate(t.Save());
    // After a request with pages, which must not stay on screen.
    TfrmRptPreview *p = request(3, seedId, 1000);
    ASSERT_EQ(p->PageCount(), 3);
    request(2, noPaper, 2000);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(p->Tick(), 2000);
    // The pages are still counted, one for each row, although the preview widget is hidden.
    EXPECT_EQ(p->PageCount(), 2);
    EXPECT_EQ(p->StatusText(), QStringLiteral("页 1 / 2"));
    EXPECT_FALSE(p->rptPreview->isVisible());

    bool dialogShown = false;
    // An assignment, not a comparison: it notes that the hook was called and returns true.
    p->SetPrintDialogHook([&](QPrinter &, int) { return dialogShown = true; });
    // Printing isn't blocked by a disabled button: the refusal comes on the trigger, before the
    // hook is called, so that the user learns the reason.
    ASSERT_TRUE(p->actPrint->isEnabled());
    p->actPrint->trigger();
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(errors, QStringList{QStringLiteral("无法打印：模板没有设置纸张大小。")});
}

TEST_F(PreviewTest, ClosingTheScreenEmptiesThePrintBuffer)
{
    request(3, seedId, 1000);
    ASSERT_EQ(dm->cdsCustAddr()->RecordCount(), 3);
    host->CloseWindow();
    // Looked up through the window by class, since a pointer to the closed screen must not be used
    // any more; -1 means it is no longer among the screens.
    EXPECT_EQ(host->IndexOfScreenClass(TfrmRptPreview::staticMetaObject), -1);
    EXPECT_EQ(dm->cdsCustAddr()->RecordCount(), 0);
}

#include "test_preview.moc"

// Where each word of a PDF's first page starts, in millimetres.
static QMap<QString, QPointF> wordPositions(const QString &pdf)
{
    const QString html = runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"),
                                                               QStringLiteral("1"), QStringLiteral("-l"),
                                                               QStringLiteral("1"), pdf, QStringLiteral("-")});
    QMap<QString, QPointF> words;
    // Captures the left edge, the lower edge and the text of a word. The tool gives them in
    // points, 72 to the inch, so 72 becomes 25.4 mm.
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"[0-9.]+\" yMax=\"([0-9.]+)\">([^<]+)</word>"));
    for (auto it = word.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        // The left edge and the bottom of the word's box: the pen's start
        // and about its baseline, both moved exactly as the page is.
        words.insert(m.captured(3), QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()) * 25.4 / 72);
    }
    // A word that occurs twice keeps its last position, so callers should look for words that are
    // unique on the page. Without a match the map is empty.
    return words;
}

TEST_F(PreviewTest, PrintsOnACalibratedPrinterCorrectedAndIntoFilesUnchanged)
{
    TTemplateData t = blankTemplate();
    labelOf(t, QStringLiteral("lbR_Name")).Visible = true;
    labelOf(t, QStringLiteral("lbR_Name")).TextRect = QRect(60, 70, 200, 30);
    labelOf(t, QStringLiteral("lbS_Name")).Visible = true;
    // Far from the first label on both axes: an error in scale grows with the distance, so a
    // correction that fits one label by chance would miss at the other.
    labelOf(t, QStringLiteral("lbS_Name")).TextRect = QRect(380, 650, 150, 30);
    AppParam()->SetSendName(QStringLiteral("寄件人"));
    const int id = insertTemplate(t.Save());

    // Four different numbers, so that fields mixed up with each other don't go unnoticed.
    const TPrintCalibration printer{2.5, -1.5, 1.03, 0.97};
    NamedPrinterPreview::name = QStringLiteral("仓库 针式打印机");
    // Stored under the very name that NamedPrinterPreview reports, and before anything is printed.
    TPrintCalibrationStore().Set(NamedPrinterPreview::name, printer);

    QTemporaryDir dir;
    // Prints one screen into its own file and returns where the words are. The hook is set anew
    // for each call because it refers to that call's file name.
    auto print = [&](TfrmRptPreview *p, const QString &file) {
        p->SetPrintDialogHook([&](QPrinter &pr, int) {
            pr.setOutputFormat(QPrinter::PdfFormat);
            pr.setOutputFileName(dir.filePath(file));
            return true;
        });
        p->actPrint->trigger();
        return wordPositions(dir.filePath(file));
    };
    TfrmRptPreview *plain = request(1, id, 5000);
    const QMap<QString, QPointF> asDesigned = print(plain, QStringLiteral("file.pdf"));
    // Shows the other preview class without a new request: it builds from the same row, template
    // and tick, so the calibration is the only intended difference between the two prints.
    const QMap<QString, QPointF> corrected = print(host->ShowSDIForm<NamedPrinterPreview>(), QStringLiteral("printer.pdf"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();

    // The windowless PDF is no printer's either.
    const QString exported = dir.filePath(QStringLiteral("export.pdf"));
    ASSERT_TRUE(plain->Report().ExportPdf(exported));
    const QMap<QString, QPointF> fromExport = wordPositions(exported);

    for (const QString &w : {QStringLiteral("收件人1"), QStringLiteral("寄件人")}) {
        SCOPED_TRACE(w.toStdString());
        // A missing word would read as (0, 0) from value(), and two missing ones would then agree
        // with each other.
        ASSERT_TRUE(asDesigned.contains(w) && corrected.contains(w) && fromExport.contains(w));
        // Through the printer's error the corrected print lands as designed.
        const QPointF landed = printer.Landed(corrected.value(w));
        EXPECT_NEAR(landed.x(), asDesigned.value(w).x(), 0.2);
        EXPECT_NEAR(landed.y(), asDesigned.value(w).y(), 0.2);
        // Qt's printer rounds the paper to whole points and stretches the
        // page over it (0.08% here); the export keeps the millimetres.
        EXPECT_NEAR(fromExport.value(w).x(), asDesigned.value(w).x(), 0.15);
        EXPECT_NEAR(fromExport.value(w).y(), asDesigned.value(w).y(), 0.15);
    }
}
