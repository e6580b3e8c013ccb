/*
 * Drives a database grid with simulated clicks and key presses and checks batch work on selected
 * rows, saved column layouts, sorting, painting and export. A grid test inserts its rows first and
 * then calls openGrid, which opens the dataset, builds the window and shows it, so that later
 * clicks have real geometry to hit. Rows are counted in two ways, by position on screen and by
 * record in the dataset, and SourceRow turns the first into the second. Exported workbooks are
 * unzipped and parsed again by readFirstSheet, so the checks rest on the file's contents. The
 * fixture answers message boxes itself and gives each test its own settings folder.
 */
#include "widgets/ExportXLSFrm.h"
#include "widgets/GridCustomFrm.h"
#include "widgets/ProgressFrm.h"
#include "widgets/ykDBGrid.h"
#include "widgets/ykGridExport.h"
#include "settings/ykIniFile.h"
#include "tests/data/DbFixture.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <zip.h>

namespace {

// Section names are a backslash, the window's object name, the grid's object name and a suffix.
// The suffix is the layout number for a user section (0 unless SetLayoutID is called) and A for
// the designed layout, which the dialog test finds under the same name with layout 1.
const QString kUser = QStringLiteral("\\frmTest_grdTest_0");
const QString kDefault = QStringLiteral("\\frmTest_grdTest_A");

// An invalid value means the sheet had no content at that position, which differs from a cell
// holding an empty string.
struct Cell {
    QVariant value; // QString or double
    bool styled = false;
};
using Sheet = QVector<QVector<Cell>>;

// Returns an empty array when the entry is missing or can't be opened. The XML reader then stops
// with an error at once, so a workbook without shared strings just gives an empty string table.
QByteArray zipEntry(zip_t *z, const char *name)
{
    zip_stat_t st;
    if (zip_stat(z, name, 0, &st) != 0)
        return QByteArray();
    zip_file_t *f = zip_fopen(z, name, 0);
    if (!f)
        return QByteArray();
    QByteArray data(qsizetype(st.size), Qt::Uninitialized);
    const zip_int64_t n = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // zip_fread may return fewer bytes than asked for, or -1 on failure. Cutting the buffer to the
    // real count keeps uninitialised bytes away from the parser.
    data.resize(n < 0 ? 0 : qsizetype(n));
    return data;
}

// Turns the letters of a cell reference into a zero-based column, as base 26 with A as 1. For
// "AB12", A gives 1, B gives 1 * 26 + 2 = 28, and the result is 27. A reference without letters
// gives -1, which readFirstSheet skips. Letters must be upper case.
int columnOf(QStringView ref)
{
    int col = 0;
    for (QChar ch : ref) {
        if (!ch.isLetter())
            break;
        col = col * 26 + (ch.unicode() - 'A' + 1);
    }
    return col - 1;
}

// Just enough of a workbook reader to see what a spreadsheet program would.
Sheet readFirstSheet(const QString &path)
{
    int err = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    // An unreadable file gives an empty sheet, so callers must check the size before indexing
    // rows.
    if (!z)
        return {};
    QStringList shared;
    {
        QXmlStreamReader x(zipEntry(z, "xl/sharedStrings.xml"));
        QString cur;
        bool inSi = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && x.name() == QLatin1String("si")) {
                inSi = true;
                cur.clear();
            } else if (x.isStartElement() && x.name() == QLatin1String("t") && inSi) {
                // One shared string can be split into several text runs, so the pieces are joined
                // until the closing si tag. The list position then matches the index that cells
                // refer to.
                cur += x.readElementText();
            } else if (x.isEndElement() && x.name() == QLatin1String("si")) {
                shared << cur;
                inSi = false;
            }
        }
    }
    Sheet sheet;
    QXmlStreamReader x(zipEntry(z, "xl/worksheets/sheet1.xml"));
    // The archive can be closed before parsing because zipEntry has already copied the sheet's
    // bytes into memory.
    zip_close(z);
    int row = -1, col = -1;
    QString type;
    bool styled = false;
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (x.name() == QLatin1String("row")) {
            // Row numbers in the file start at 1. A row without a number becomes -1, and its
            // values are then ignored. Rows the file leaves out become empty vectors.
            row = x.attributes().value(QLatin1String("r")).toInt() - 1;
            if (sheet.size() <= row)
                sheet.resize(row + 1);
        } else if (x.name() == QLatin1String("c")) {
            col = columnOf(x.attributes().value(QLatin1String("r")));
            // Type and style sit on the c element but the value comes in a later v element, so
            // both are kept until then. A cell without a v element stores nothing.
            type = x.attributes().value(QLatin1String("t")).toString();
            styled = x.attributes().value(QLatin1String("s")).toInt() != 0;
        } else if (x.name() == QLatin1String("v") && row >= 0 && col >= 0) {
            const QString v = x.readElementText();
            Cell c;
            c.styled = styled;
            // Type "s" holds an index into the shared strings, not text. No type at all means a
            // number, which is why an untyped cell is read as a double.
            if (type == QLatin1String("s"))
                c.value = shared.value(v.toInt());
            else if (type.isEmpty() || type == QLatin1String("n"))
                c.value = v.toDouble();
            else
                c.value = v;
            // Growing the row fills skipped columns with default cells. The export test relies on
            // this when it expects the missing name to be an invalid value.
            if (sheet[row].size() <= col)
                sheet[row].resize(col + 1);
            sheet[row][col] = c;
        }
    }
    return sheet;
}

// Lists the visible fields from left to right as the user sees them. The header's logical section
// number is used directly as an index into Fields(), so model columns and dataset fields must stay
// in the same order.
QStringList headerOrder(TykDBGrid *grid, TykDataSet &ds)
{
    QStringList out;
    QHeaderView *h = grid->horizontalHeader();
    for (int vi = 0; vi < h->count(); ++vi) {
        const int l = h->logicalIndex(vi);
        if (!h->isSectionHidden(l))
            out << ds.Fields()[l].Name;
    }
    return out;
}

} // namespace

class GridTest : public DbFixture {
protected:
    void SetUp() override
    {
        DbFixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        iniDir = std::make_unique<QTemporaryDir>();
        messages.clear();
        // Every text is recorded and no box waits for a user. Confirm questions get confirmAnswer;
        // other kinds get true. The handler captures this, so TearDown has to remove it before the
        // fixture is gone.
        SetMsgBoxHandler([this](MsgKind kind, const QString &, const QString &text) {
            messages << text;
            return kind == MsgKind::Confirm ? confirmAnswer : true;
        });
    }

    void TearDown() override
    {
        SetMsgBoxHandler(nullptr);
        // The grid was given a plain pointer to the dataset, so the window that owns the grid goes
        // first, then the dataset, then the database fixture.
        window.reset();
        ds.reset();
        DbFixture::TearDown();
    }

    // Inserts one address for each name, with codes C000, C001 and so on. A null QString leaves
    // the name unset, while an empty one is stored as given. The ASSERT ends only this helper, so
    // a calling test carries on after a failed insert.
    void addAddresses(const QStringList &names)
    {
        TxA_CustAddr a;
        for (int i = 0; i < names.size(); ++i) {
            a.Clear();
            a.SetCustCode(QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0')));
            if (!names[i].isNull())
                a.SetRecvName(names[i]);
            a.SetRecvProv(QStringLiteral("广东省"));
            a.SetRecvAddr(QStringLiteral("人民路%1号").arg(i + 1));
            // The day runs from 1 to 28 and then repeats, so it stays valid in March for long
            // lists. The first row gets 2024-03-01 09:30:15, which the CSV test expects literally.
            a.SetCTime(QDateTime(QDate(2024, 3, 1 + i % 28), QTime(9, 30, 15)));
            ASSERT_TRUE(a.Insert()) << a.ErrMsg().toStdString();
        }
    }

    void addNumbered(int n)
    {
        QStringList names;
        for (int i = 0; i < n; ++i)
            names << QStringLiteral("收件人%1").arg(i);
        addAddresses(names);
    }

    // The window and the grid as a screen builds them.
    TykDBGrid *makeGrid(QWidget *win)
    {
        // The window owns the grid. It must come from makeWindow, because the grid is added to its
        // layout at the end and the window's object name is part of the layout section name.
        auto *g = new TykDBGrid(win);
        g->setObjectName(QStringLiteral("grdTest"));
        // All grids built in one test share this settings file, which is how a second window can
        // pick up the layout saved by the first.
        g->SetIniFileName(iniDir->filePath(QStringLiteral("Grid.ini")));
        g->SetDataSet(ds.get());
        g->SetKeyField(QStringLiteral("CustAddrID"));
        g->SetShowProgress(false);
        g->AddColumn(QStringLiteral("CustAddrID"), QStringLiteral("数据ID"), 42);
        g->AddColumn(QStringLiteral("CustCode"), QStringLiteral("客户代码"), 76);
        g->AddColumn(QStringLiteral("RecvName"), QStringLiteral("收件人"), 60);
        // The last argument hides the column at first. That leaves six visible columns out of
        // seven, and the counts in the dialog and export tests depend on it.
        g->AddColumn(QStringLiteral("RecvCountry"), QStringLiteral("国家"), 47, false);
        g->AddColumn(QStringLiteral("RecvProv"), QStringLiteral("省份"), 50);
        g->AddColumn(QStringLiteral("RecvAddr"), QStringLiteral("地址"), 150);
        g->AddColumn(QStringLiteral("CTime"), QStringLiteral("创建时间"), 90)->DisplayFormat =
            QStringLiteral("MM-dd HH:mm");
        win->layout()->addWidget(g);
        return g;
    }

    std::unique_ptr<QWidget> makeWindow()
    {
        auto w = std::make_unique<QWidget>();
        w->setObjectName(QStringLiteral("frmTest"));
        new QVBoxLayout(w.get());
        w->resize(700, 420);
        return w;
    }

    // Call this after the rows are inserted. Showing the window and running the event loop lays
    // out the grid; before that, the cell and header positions used for clicks are not settled.
    void openGrid()
    {
        ds = std::make_unique<TykDataSet>();
        TxA_CustAddr a;
        ASSERT_TRUE(a.OpenDataSet(*ds, QStringLiteral("CustAddrID"), 0)) << a.ErrMsg().toStdString();
        window = makeWindow();
        grid = makeGrid(window.get());
        window->show();
        QApplication::processEvents();
    }

    int field(const char *name) const { return ds->FieldIndex(QString::fromLatin1(name)); }
    // Maps a screen row to its record first, so it gives the right ID after sorting too. currentId
    // instead reads the record the dataset itself stands on.
    int idAtView(int r) const { return ds->Value(grid->SourceRow(r), field("CustAddrID")).toInt(); }
    int currentId() const { return ds->FieldValue(QStringLiteral("CustAddrID")).toInt(); }

    void clickRow(int r, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The row is a screen position and must be scrolled into view, because visualRect has no
        // usable area for a cell outside the viewport. The click lands in the address column,
        // which therefore has to be visible.
        const QRect rc = grid->visualRect(grid->model()->index(r, field("RecvAddr")));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, rc.center());
    }

    void clickHeader(const char *fieldName)
    {
        QHeaderView *h = grid->horizontalHeader();
        const int l = field(fieldName);
        // Clicks the middle of the section, since a press near its edge would start a resize
        // instead of a sort.
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(h->sectionViewportPosition(l) + h->sectionSize(l) / 2, h->height() / 2));
    }

    std::unique_ptr<QTemporaryDir> iniDir;
    std::unique_ptr<TykDataSet> ds;
    std::unique_ptr<QWidget> window;
    TykDBGrid *grid = nullptr;
    QStringList messages;
    bool confirmAnswer = true;
};

TEST_F(GridTest, BatchVisitsSelectionInDisplayOrderAndReturnsToFirstRow)
{
    addNumbered(12);
    openGrid();
    for (const bool descending : {false, true}) {
        SCOPED_TRACE(descending ? "sorted descending" : "key order");
        if (descending)
            grid->sortByColumn(field("CustAddrID"), Qt::DescendingOrder);
        // The clicks go 5, 2, 9 while the batch is expected to visit 2, 5, 9, so click order can't
        // pass for display order. The last click leaves the cursor on row 9, so the return to row
        // 2 is a real move.
        clickRow(5);
        clickRow(2, Qt::ControlModifier);
        clickRow(9, Qt::ControlModifier);
        ASSERT_EQ(grid->SelectedCount(), 3);
        ASSERT_EQ(currentId(), idAtView(9));

        // Created after the clicks so that their own row changes are not counted.
        QSignalSpy scrolled(grid, &TykDBGrid::AfterScroll);
        QList<int> visited;
        grid->ForEachSelect([&](const QVariantList &) { visited << currentId(); }, false);

        EXPECT_EQ(visited, (QList<int>{idAtView(2), idAtView(5), idAtView(9)}));
        EXPECT_EQ(currentId(), idAtView(2));
        EXPECT_EQ(grid->currentIndex().row(), 2);
        EXPECT_EQ(grid->SelectedCount(), 3);
        // The screen's row-change work runs once for the batch, not per row.
        EXPECT_EQ(scrolled.count(), 1);
    }

    // Nothing selected: nothing visited, the cursor stays.
    ds->SetRecNo(7);
    // Cleared after the cursor move, so that a row selected by the move doesn't count as part of
    // the selection.
    grid->ClearSelection();
    int visits = 0;
    grid->ForEachSelect([&](const QVariantList &) { ++visits; }, false);
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(ds->RecNo(), 7);
    EXPECT_EQ(grid->SelectedCount(), 0);
}

TEST_F(GridTest, DeletingTheSelectionReturnsToTheRowAboveOrTheTop)
{
    addNumbered(12);
    openGrid();
    const struct {
        QList<int> rows;
        // With 12 rows, deleting 3, 4 and 7 leaves the cursor on row 2, just above the first
        // deleted one. The second case works on the 9 rows left: there is nothing above row 0, so
        // the old row 2 moves up to row 0 and becomes current.
        int expectedViewRow; // where the cursor ends, counted after the delete
    } cases[] = {
        {{3, 4, 7}, 2},
        {{0, 1}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows.first());
        const int before = ds->RecordCount();
        // The expected ID is read before the delete, while the screen rows still have their old
        // numbers. Taking last + 1 is right only because a case that starts at row 0 has no gaps.
        const int expectedId = c.rows.first() > 0 ? idAtView(c.rows.first() - 1) : idAtView(c.rows.last() + 1);
        clickRow(c.rows.first());
        for (int r : c.rows.mid(1))
            clickRow(r, Qt::ControlModifier);
        grid->ForEachSelect([&](const QVariantList &) { ds->Delete(); }, false);

        EXPECT_EQ(ds->RecordCount(), before - int(c.rows.size()));
        // Counts in the table itself, so a delete that changed only the loaded rows would be
        // noticed.
        EXPECT_EQ(TxA_CustAddr().Count(), before - int(c.rows.size()));
        EXPECT_EQ(currentId(), expectedId);
        EXPECT_EQ(grid->currentIndex().row(), c.expectedViewRow);
        EXPECT_TRUE(grid->selectionModel()->isRowSelected(c.expectedViewRow, QModelIndex()));
    }
}

TEST_F(GridTest, CancellingTheProgressWindowStopsAfterTheCurrentRow)
{
    addNumbered(12);
    openGrid();
    grid->SetShowProgress(true);
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Esc" : "取消");
        clickRow(0);
        clickRow(9, Qt::ShiftModifier);
        ASSERT_EQ(grid->SelectedCount(), 10);

        int done = 0;
        bool othersDisabled = false;
        QString label;
        grid->ForEachSelect(
            [&](const QVariantList &) {
                ++done;
                TfrmProgress *p = TfrmProgress::Instance();
                ASSERT_TRUE(p && p->isVisible());
                othersDisabled = !window->isEnabled();
                // Cancelling happens inside the callback for the third row. That row still
                // completes and the batch stops before the fourth. The label reads "2 / 10" at
                // this point because it counts finished rows, not the one in progress.
                if (done == 3) {
                    label = p->lblProgress()->text();
                    if (byEscape)
                        QTest::keyClick(p, Qt::Key_Escape);
                    else
                        p->btnCancel()->click();
                }
            },
            false);

        EXPECT_EQ(done, 3); // seven rows left unprocessed
        EXPECT_EQ(label, QStringLiteral("2 / 10"));
        EXPECT_TRUE(othersDisabled);
        // After a cancel the progress window must be gone and the main window usable again, or the
        // second pass could not click its rows.
        EXPECT_EQ(TfrmProgress::Instance(), nullptr);
        EXPECT_TRUE(window->isEnabled());
    }
}

TEST_F(GridTest, AFailingBatchCleansUpAndPassesTheErrorOn)
{
    addNumbered(8);
    openGrid();
    grid->SetShowProgress(true);
    for (const bool noKeyField : {false, true}) {
        SCOPED_TRACE(noKeyField ? "no key field" : "row procedure throws");
        grid->SetKeyField(noKeyField ? QString() : QStringLiteral("CustAddrID"));
        clickRow(0);
        clickRow(4, Qt::ShiftModifier);
        int done = 0;
        // The callback fails on its second row. In the pass without a key field, the grid's own
        // assertion must therefore come before that row, or the wrong exception type would arrive.
        auto proc = [&](const QVariantList &) {
            if (++done == 2)
                throw EykError(QStringLiteral("坏了"));
        };
        if (noKeyField)
            EXPECT_THROW(grid->ForEachSelect(proc, false), EAssertionFailed);
        else
            EXPECT_THROW(grid->ForEachSelect(proc, false), EykError);

        EXPECT_EQ(TfrmProgress::Instance(), nullptr);
        EXPECT_TRUE(window->isEnabled());
        EXPECT_TRUE(grid->updatesEnabled());
        // Scroll handlers and the view's cursor follow the row set again.
        QSignalSpy scrolled(grid, &TykDBGrid::AfterScroll);
        // Record 6 lies outside the clicked rows 0 to 4, so this is a real move and must give
        // exactly one signal. A batch that left its signals blocked would give none.
        ds->SetRecNo(6);
        EXPECT_EQ(scrolled.count(), 1);
        EXPECT_EQ(grid->SourceRow(grid->currentIndex().row()), 6);
    }
}

TEST_F(GridTest, ColumnDialogKeepsTheDesignedLayoutForReset)
{
    addNumbered(3);
    openGrid();
    grid->SetLayoutID(1);
    // This name is also the beginning of the "_10" section written below, so a reset that compared
    // only the first characters would delete the other layout as well.
    const QString user = QStringLiteral("\\frmTest_grdTest_1");
    TykIniFile ini(grid->IniFileName());
    // Another layout of the same grid whose name starts like this one's.
    ini.WriteString(QStringLiteral("\\frmTest_grdTest_10\\Columns\\RecvName"), QStringLiteral("Visible"),
                    QStringLiteral("0"));
    const QStringList designed = headerOrder(grid, *ds);
    const bool designedAlternate = grid->AlternateRow();

    {
        TfrmGridCustom dlg(grid);
        // Opening the dialog stores the designed layout under the default section at once. The
        // user section must not appear yet, since nothing has been accepted.
        EXPECT_TRUE(ini.SectionExists(kDefault));
        EXPECT_FALSE(ini.SectionExists(user));
        ASSERT_EQ(dlg.lstCurrent()->count(), 6);
        ASSERT_EQ(dlg.lstAvailable()->count(), 1);
        EXPECT_EQ(dlg.lstAvailable()->item(0)->text(), QStringLiteral("国家"));

        // Leaves exactly the named entry selected, because the buttons clicked next act on the
        // list's selection.
        auto pick = [](QListWidget *l, const QString &caption) {
            l->clearSelection();
            QListWidgetItem *it = l->findItems(caption, Qt::MatchExactly).value(0);
            ASSERT_TRUE(it);
            l->setCurrentItem(it, QItemSelectionModel::ClearAndSelect);
        };
        pick(dlg.lstCurrent(), QStringLiteral("收件人"));
        dlg.btnRemove()->click();
        pick(dlg.lstAvailable(), QStringLiteral("国家"));
        dlg.btnAdd()->click();
        pick(dlg.lstCurrent(), QStringLiteral("地址"));
        // The added country is expected between CustCode and RecvProv, not at the end of the list.
        // Moving the address up one place then swaps it with the province, which gives the order
        // checked below.
        dlg.btnUp()->click();
        dlg.chkAlternate()->setChecked(!designedAlternate);

        // Every change is on screen while the dialog is open.
        EXPECT_EQ(headerOrder(grid, *ds),
                  (QStringList{"CustAddrID", "CustCode", "RecvCountry", "RecvAddr", "RecvProv", "CTime"}));
        EXPECT_EQ(grid->AlternateRow(), !designedAlternate);
        dlg.btnOK()->click();
    }
    EXPECT_EQ(ini.ReadString(user + QStringLiteral("\\Columns\\RecvName"), QStringLiteral("Visible")),
              QStringLiteral("0"));

    {
        // The grid now shows a changed layout. Opening the dialog again must not save that over
        // the default section, or Reset would have nothing to go back to.
        TfrmGridCustom dlg(grid);
        // The default section still holds the designed layout.
        EXPECT_EQ(ini.ReadString(kDefault + QStringLiteral("\\Columns\\RecvName"), QStringLiteral("Visible")),
                  QStringLiteral("1"));
        dlg.btnReset()->click();
    }
    // Looks for the section itself or any section below it. The backslash after the name keeps
    // "_10" from being counted as part of "_1".
    for (const QString &s : ini.ReadSections())
        EXPECT_FALSE(s.startsWith(user + QLatin1Char('\\'), Qt::CaseInsensitive) ||
                     s.compare(user, Qt::CaseInsensitive) == 0)
            << s.toStdString();
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("\\frmTest_grdTest_10\\Columns\\RecvName")));
    EXPECT_EQ(headerOrder(grid, *ds), designed);
    EXPECT_EQ(grid->AlternateRow(), designedAlternate);
}

TEST_F(GridTest, GridCustomWritesTheUserSectionOnlyOnClose)
{
    addNumbered(3);
    openGrid();
    TykIniFile ini(grid->IniFileName());
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "关闭" : "取消");
        // Must be queued before GridCustom is called: that call blocks in the dialog's own event
        // loop, and the timer fires there. Cancel is tried first, while the user section doesn't
        // exist yet; in the other order it would already be there.
        QTimer::singleShot(0, [close] {
            auto *dlg = qobject_cast<TfrmGridCustom *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dlg);
            dlg->chkAutoWidth()->setChecked(false);
            (close ? dlg->btnOK() : dlg->btnCancel())->click();
        });
        EXPECT_EQ(grid->GridCustom(), close);
        EXPECT_EQ(ini.SectionExists(kUser), close);
        EXPECT_FALSE(grid->AutoWidth()); // the change stays on screen either way
    }
}

TEST_F(GridTest, LayoutSurvivesAReopenedScreen)
{
    addNumbered(3);
    openGrid();
    grid->SetAutoWidth(false);
    grid->SetAlternateRow(false);
    grid->SetColumnVisible(grid->ColumnByField(QStringLiteral("CustCode")), false);
    // MoveColumn takes a position in the grid's column list, which can differ from the dataset
    // field number, so the index is looked up through the column object.
    grid->MoveColumn(grid->ColumnIndexOf(grid->ColumnByField(QStringLiteral("RecvAddr"))), 0);
    grid->horizontalHeader()->resizeSection(field("RecvName"), 123); // as a drag would
    // The first click sorts ascending and the second descending. The saved direction is therefore
    // not the one a single click would give.
    clickHeader("RecvName");
    clickHeader("RecvName");
    grid->SaveLayout(grid->UserSection());
    const QStringList order = headerOrder(grid, *ds);

    auto win2 = makeWindow();
    TykDBGrid *g2 = makeGrid(win2.get());
    // Before it is shown, the second grid still has its designed order. This proves that the match
    // further down comes from loading the saved layout. Both grids use the same object names and
    // so the same section.
    EXPECT_NE(headerOrder(g2, *ds), order);
    win2->show(); // loads the user layout
    QApplication::processEvents();

    EXPECT_EQ(headerOrder(g2, *ds), order);
    EXPECT_EQ(order.first(), QStringLiteral("RecvAddr"));
    EXPECT_FALSE(order.contains(QStringLiteral("CustCode")));
    EXPECT_EQ(g2->horizontalHeader()->sectionSize(field("RecvName")), 123);
    EXPECT_EQ(g2->horizontalHeader()->sortIndicatorSection(), field("RecvName"));
    EXPECT_EQ(g2->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_FALSE(g2->AlternateRow());
    EXPECT_FALSE(g2->AutoWidth());
    EXPECT_EQ(g2->GlobalName(), QStringLiteral("frmTest_grdTest_0"));
}

TEST_F(GridTest, HeaderClickSortsByPinyinAndKeepsTheCursorOnItsRow)
{
    // The names are chosen so that pinyin order (a, li, wang, zhang) differs from character code
    // order, which would put 张三 first and 阿明 last. The null name sorts as empty text, ahead of the
    // others.
    addAddresses({QStringLiteral("张三"), QStringLiteral("李四"), QString(), QStringLiteral("王五"),
                  QStringLiteral("阿明")});
    openGrid();
    ds->SetRecNo(1); // 李四
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            out << grid->model()->index(r, field("RecvName")).data().toString();
        return out;
    };
    clickHeader("RecvName");
    EXPECT_EQ(names(), (QStringList{"", "阿明", "李四", "王五", "张三"}));
    // 李四 is the middle one of five rows and so sits at row 2 in both directions. The dataset check
    // after the second click confirms that the record stayed the same.
    EXPECT_EQ(grid->currentIndex().row(), 2);
    clickHeader("RecvName");
    EXPECT_EQ(names(), (QStringList{"张三", "王五", "李四", "阿明", ""}));
    EXPECT_EQ(ds->AsString(QStringLiteral("RecvName")), QStringLiteral("李四"));

    // A click on a row moves the row set there.
    QSignalSpy scrolled(grid, &TykDBGrid::AfterScroll);
    clickRow(0);
    EXPECT_EQ(ds->AsString(QStringLiteral("RecvName")), QStringLiteral("张三"));
    EXPECT_EQ(scrolled.count(), 1);
}

TEST_F(GridTest, CtrlASelectsEveryRowWithoutScrolling)
{
    addNumbered(6);
    openGrid();
    QSignalSpy scrolled(grid, &TykDBGrid::AfterScroll);
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(grid->SelectedCount(), 6);
    // Selecting everything must leave the current record alone, so a screen's row-change work
    // doesn't run.
    EXPECT_EQ(scrolled.count(), 0);
}

TEST_F(GridTest, AlternateRowsHeaderAndCustomDrawColours)
{
    addAddresses({QStringLiteral("甲"), QStringLiteral("乙"), QStringLiteral("丙"), QStringLiteral("丁"),
                  QStringLiteral("戊")});
    openGrid();
    grid->SetAlternateRow(true);
    grid->OnCustomDrawCell = [](int, const TykGridColumn *, QStyleOptionViewItem &opt) {
        // Selected rows are left out on purpose, which lets the test tell a selected row from a
        // plain one by its text colour.
        if (!(opt.state & QStyle::State_Selected))
            opt.palette.setColor(QPalette::Text, Qt::red);
    };
    // The cursor goes to record 0 and the selection to row 4, both clear of rows 2 and 3, whose
    // backgrounds are sampled. Selecting through the model avoids a click that would move the
    // cursor too.
    ds->SetRecNo(0);
    grid->ClearSelection();
    grid->selectionModel()->select(grid->model()->index(4, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QImage img = grid->viewport()->grab().toImage();
    const int addr = field("RecvAddr");
    auto blank = [&](int row) {
        const QRect rc = grid->visualRect(grid->model()->index(row, addr));
        // Samples close to the right edge at mid height to read the background rather than the
        // cell border. Using these coordinates on the image assumes one image pixel per widget
        // unit.
        return img.pixelColor(rc.right() - 3, rc.center().y());
    };
    auto hasRedText = [&](int row) {
        const QRect rc = grid->visualRect(grid->model()->index(row, addr));
        for (int x = rc.left(); x < rc.right(); ++x)
            for (int y = rc.top(); y < rc.bottom(); ++y) {
                const QColor c = img.pixelColor(x, y);
                // Smoothed text blends with the background, so a mostly red pixel is enough; an
                // exact match with pure red might find nothing.
                if (c.red() > 180 && c.green() < 90 && c.blue() < 90)
                    return true;
            }
        return false;
    };
    EXPECT_EQ(blank(2).name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(blank(3).name(), QStringLiteral("#eff3fb"));
    EXPECT_TRUE(hasRedText(3));
    EXPECT_FALSE(hasRedText(4)); // drawn selected

    QHeaderView *h = grid->horizontalHeader();
    const QImage head = h->grab().toImage();
    const int x = h->sectionViewportPosition(addr) + h->sectionSize(addr) - 6;
    EXPECT_EQ(head.pixelColor(x, h->height() / 2).name(), QStringLiteral("#dfe3e8"));
}

TEST_F(GridTest, ExportWritesAWorkbookWithTypedCells)
{
    addAddresses({QStringLiteral("张三"), QString(), QStringLiteral("李四")});
    openGrid();
    // Sorting backwards makes screen order differ from record order, so an export that walked the
    // dataset directly would fail the row checks.
    grid->sortByColumn(field("CustAddrID"), Qt::DescendingOrder);
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("地址.xlsx"));
    QFile::remove(file);
    ASSERT_TRUE(grid->ExportToFile(file, false));

    const Sheet s = readFirstSheet(file);
    ASSERT_EQ(s.size(), 4);
    QStringList head;
    for (const Cell &c : s[0])
        head << c.value.toString();
    EXPECT_EQ(head, (QStringList{"数据ID", "客户代码", "收件人", "省份", "地址", "创建时间"}));
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const int src = grid->SourceRow(r);
        const QVector<Cell> &line = s[r + 1];
        ASSERT_EQ(line.size(), 6);
        // IDs must arrive as numbers, not as text that looks like numbers.
        EXPECT_EQ(line[0].value.typeId(), QMetaType::Double);
        EXPECT_EQ(line[0].value.toInt(), ds->Value(src, field("CustAddrID")).toInt());
        const QString name = ds->Value(src, field("RecvName")).toString();
        EXPECT_EQ(line[2].value.toString(), name);
        EXPECT_EQ(line[4].value.toString(), ds->Value(src, field("RecvAddr")).toString());
        // Spreadsheets store a date and time as a number of days, so the tolerance of 1e-6 is a
        // little under a tenth of a second.
        EXPECT_NEAR(line[5].value.toDouble(), DateTimeToDouble(ds->Value(src, field("CTime")).toDateTime()), 1e-6);
        EXPECT_TRUE(line[5].styled); // shown as a date
    }
    // Sheet row 2 is grid row 1, because row 0 holds the captions. The record without a name is
    // the middle one of three and stays there in either sort order.
    EXPECT_FALSE(s[2][2].value.isValid()); // the empty name stays an empty cell

    // Only the selection, still in display order.
    clickRow(2);
    // Row 2 is clicked before row 0, yet row 0 must come first in the file. The export also
    // replaces the workbook written above, so leftovers from it would show in the row count.
    clickRow(0, Qt::ControlModifier);
    ASSERT_TRUE(grid->ExportToFile(file, true));
    const Sheet sel = readFirstSheet(file);
    ASSERT_EQ(sel.size(), 3);
    EXPECT_EQ(sel[1][0].value.toInt(), idAtView(0));
    EXPECT_EQ(sel[2][0].value.toInt(), idAtView(2));
}

// Excel holds at most 32767 UTF-16 units in a cell; a longer text is cut
// there, but never between the halves of a rare character such as 𠮷.
TEST(GridExport, LongCellsAreCutBeforeAWholeCharacter)
{
    // This character takes two UTF-16 units, so it can straddle the limit.
    const QString ji = QStringLiteral("𠮷");
    const struct {
        QString text, cell;
    } cases[] = {
        {QString(32766, u'a') + ji + QStringLiteral("b"), QString(32766, u'a')},
        {QString(32765, u'a') + ji + QStringLiteral("b"), QString(32765, u'a') + ji},
        {QString(32768, u'a'), QString(32767, u'a')},
    };
    TGridExportTable t;
    t.Captions << QStringLiteral("Text");
    for (const auto &c : cases)
        t.Rows.append({c.text});
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("long.xlsx"));
    QString error;
    ASSERT_TRUE(WriteGridXlsx(file, t, &error)) << error.toStdString();
    const Sheet s = readFirstSheet(file);
    ASSERT_EQ(s.size(), 1 + int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const QString cell = s[int(i) + 1].value(0).value.toString();
        EXPECT_EQ(cell.size(), cases[i].cell.size());
        // Compared inside EXPECT_TRUE so that a failure doesn't print tens of thousands of
        // characters; the size check before it already gives a readable number.
        EXPECT_TRUE(cell == cases[i].cell);
    }
}

TEST_F(GridTest, CsvExportOpensAsUtf8AndKeepsFormulasOut)
{
    addAddresses({QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("王, 五")});
    openGrid();
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("a.csv"));
    ASSERT_TRUE(grid->ExportToFile(file, false));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray data = f.readAll();
    // The three leading bytes are the UTF-8 byte order mark, by which spreadsheet programs
    // recognise the encoding. They are skipped before the text is split into lines.
    ASSERT_TRUE(data.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(data.mid(3)).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[0], QStringLiteral("数据ID,客户代码,收件人,省份,地址,创建时间"));
    // An apostrophe goes in front of the equals sign so that the cell is read as text. The value
    // contains quotes, so the field is quoted and each inner quote doubled. The commas on both
    // sides show that it is still a single field.
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"'=HYPERLINK(\"\"x\"\")\",")));
    // The file gets the full date and time, although the grid shows this column as "MM-dd HH:mm".
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",2024-03-01 09:30:15")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral(",\"王, 五\",")));
}

TEST_F(GridTest, ExportDialogProposesTheNameAndChecksThePath)
{
    addNumbered(2);
    openGrid();
    QTemporaryDir out;
    // Given without an extension on purpose: the workbook is read back below from the same name
    // with ".xlsx" added.
    const QString target = out.filePath(QStringLiteral("导出"));
    QString proposed;
    QTimer::singleShot(0, [&] {
        auto *dlg = qobject_cast<TfrmExportXLS *>(QApplication::activeModalWidget());
        ASSERT_TRUE(dlg);
        proposed = dlg->FileName();
        dlg->SetFileName(target);
        dlg->btnOK()->click();
    });
    EXPECT_TRUE(grid->ExportXLS(QStringLiteral("客户地址")));
    EXPECT_EQ(proposed, TykDBGrid::ExportFolder() + QStringLiteral("客户地址.xlsx"));
    EXPECT_EQ(readFirstSheet(target + QStringLiteral(".xlsx")).size(), 3);

    // The export above has just created this file, and the two overwrite cases need it to exist.
    const QString existing = target + QStringLiteral(".xlsx");
    const struct {
        QString name;
        bool answer;
        bool accepted;
        QString message;
    } cases[] = {
        {out.filePath(QStringLiteral("无此目录/a.xlsx")), true, false, QStringLiteral("您选择的文件路径不正确！")},
        {QStringLiteral("a.xlsx"), true, false, QStringLiteral("您选择的文件路径不正确！")},
        {out.path(), true, false, QStringLiteral("您选择的文件路径不正确！")},
        {existing, false, false, QStringLiteral("您选择的文件已经存在，要覆盖吗？")},
        {existing, true, true, QStringLiteral("您选择的文件已经存在，要覆盖吗？")},
        {out.filePath(QStringLiteral("新文件")), true, true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        messages.clear();
        confirmAnswer = c.answer;
        TfrmExportXLS dlg;
        dlg.SetFileName(c.name);
        // The dialog is not run modally here; the OK click alone has to turn this result into
        // Accepted.
        dlg.setResult(QDialog::Rejected);
        dlg.btnOK()->click();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(messages.value(0), c.message);
    }
}

TEST(GridFormat, DisplayFormats)
{
    const struct {
        QVariant value;
        const char *format;
        QString text;
    } cases[] = {
        {1234.5, "￥,0.##;-￥,0.##", QStringLiteral("￥1,234.5")},
        {-3.0, "￥,0.##;-￥,0.##", QStringLiteral("-￥3")},
        {0.0, "￥,0.##;-￥,0.##", QStringLiteral("￥0")},
        {-2.5, "0.00", QStringLiteral("-2.50")},
        {0.456, "#.#", QStringLiteral(".5")},
        {7, "000", QStringLiteral("007")},
        {QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), "MM-dd HH:mm", QStringLiteral("05-06 07:08")},
        {QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)), "", QStringLiteral("2024-05-06 07:08:09")},
        {QVariant(), "0.00", QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FormatDisplayValue(c.value, QString::fromUtf8(c.format)), c.text) << c.format;
}
