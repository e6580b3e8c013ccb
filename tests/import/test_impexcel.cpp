// The import wizard and the importer on a fresh database: mappings, what is
// stored, what is skipped, what a cancel or a read error keeps.

#include "addressbook/CustAddrFrm.h"
#include "data/Entities.h"
#include "data/dmMain.h"
#include "import/ImpExcel.h"
#include "import/ImpExcelFrm.h"
#include "import/ykWizard.h"
#include "settings/U_Param.h"
#include "tests/TestSupport.h"
#include "tests/import/WorkbookFixtures.h"
#include "ui/SDiMainFrm.h"
#include "util/MsgBox.h"
#include "widgets/ykDBGrid.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Every TEST_F below gets a fresh seed database, its own temporary folders and a message box
// handler that records texts instead of showing them. The tests press the wizard's real buttons
// and then read the address table through stored() and count(), so a check covers both what the
// pages show and what reached the database.
class ImpExcelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The seed has to lie in place before TdmMain is built, because the connection is checked
        // right after its construction. A failed ASSERT here skips the test body, but TearDown
        // still runs, so it has to cope with a dm that was never made.
        ASSERT_TRUE(InstallSeedDatabase(TDBHelper::GetDBFile()));
        layoutDir = std::make_unique<QTemporaryDir>();
        // Grid layouts go to a folder of this test, so column settings from another run cannot
        // change what a form shows here.
        TykDBGrid::SetDefaultIniFileName(layoutDir->filePath(QStringLiteral("Grid.ini")));
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        ASSERT_TRUE(dm->DBConnected()) << dm->ErrMessage().toStdString();
        // Each box text is kept in order and the box is answered with false. The lambda holds
        // this, so TearDown has to take it out before the fixture is gone.
        SetMsgBoxHandler([this](MsgKind, const QString &, const QString &text) {
            boxes << text;
            return false;
        });
    }
    void TearDown() override
    {
        // The database module closes while the handler is still set, so a box raised during
        // closing is recorded rather than shown.
        dm.reset();
        SetMsgBoxHandler({});
        // The empty name replaces the path into layoutDir, whose folder is deleted together with
        // the fixture.
        TykDBGrid::SetDefaultIniFileName(QString());
    }

    QString path(const QString &name) const { return files.filePath(name); }

    // name|mobile|tel|addr|zip|corp|F1 of every stored address, by key.
    QStringList stored(const QString &condition = QString())
    {
        // An empty condition reads the whole table; otherwise it is SQL condition text such as
        // RecvName = '李四'. Sorting by CustAddrID gives the order of the keys, which is what lets
        // tests take first() and last() as the first and last address imported.
        TxA_CustAddr a;
        TykDataSet ds;
        EXPECT_TRUE(a.OpenDataSet(ds, condition, 0, QStringLiteral("CustAddrID")));
        QStringList out;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            a.GetObject(ds);
            // Empty fields keep their place between the bars, so 张三 without tel, zip and corp
            // reads "张三|13800001111||浙江省…|||老客户". Tests cut fields out with section('|', n, n),
            // where 0 is the name and 1 the mobile.
            out << QStringList{a.RecvName(), a.RecvMobile(), a.RecvTel(), a.RecvAddr(), a.RecvZip(), a.CorpName(), a.F1()}
                       .join(QLatin1Char('|'));
        }
        return out;
    }
    int count() { return TxA_CustAddr().Count(); }

    // Page 0 -> page 3, with the file and the first sheet (or `sheet`).
    void toImportPage(TfrmImpExcel &w, const QString &file, const QString &sheet = QString())
    {
        // The page indexes are 0 file, 1 sheet, 2 mapping, 3 import and 4 summary; this helper
        // stops at index 2. An ASSERT in here leaves only the helper, not the calling test, so
        // callers check the page index again later on.
        w.edtExcelFile->setText(file);
        w.wizImp->btnNext()->click();
        ASSERT_EQ(w.pcImp->currentIndex(), 1) << boxes.join(QLatin1Char('\n')).toStdString();
        if (!sheet.isEmpty()) {
            // The match has to be exact: a list holding both 旧地址 and 地址 would give two hits for 地址
            // if part of a name were enough.
            const auto items = w.lstSheets->findItems(sheet, Qt::MatchExactly);
            ASSERT_EQ(items.size(), 1);
            w.lstSheets->setCurrentItem(items.first());
        }
        w.wizImp->btnNext()->click();
        ASSERT_EQ(w.pcImp->currentIndex(), 2) << boxes.join(QLatin1Char('\n')).toStdString();
    }

    static QString combo(TfrmImpExcel &w, const char *name)
    {
        // The lists are looked up by object name. A name that is not found gives "?", which fails
        // the comparison with a readable text instead of crashing on a null pointer.
        auto *c = w.findChild<QComboBox *>(QLatin1String(name));
        return c ? c->currentText() : QStringLiteral("?");
    }

    std::unique_ptr<QTemporaryDir> layoutDir;
    std::unique_ptr<TdmMain> dm;
    QTemporaryDir files;
    // Texts of the boxes raised so far, oldest first. Tests that count boxes per step clear it
    // before the step.
    QStringList boxes;
};

// Rows[0] is the header, so Rows[i] is row i + 1 of the sheet: 李四 is Rows[2] and is reported as
// row 3. Tests append cells to single rows to add columns.
TFixtureSheet threeAddresses()
{
    TFixtureSheet s;
    s.Name = QStringLiteral("地址");
    s.Rows << TFixtureRow{QStringLiteral("收件人"), QStringLiteral("手机"), QStringLiteral("地址"), QStringLiteral("备注")};
    // The mobile is a number cell here and in the next row, as Excel makes of typed digits. Eleven
    // digits fit a double exactly, so the import can be held to the exact digits.
    s.Rows << TFixtureRow{QStringLiteral("张三"), double(13800001111LL), QStringLiteral("浙江省杭州市文三路 477 号"), QStringLiteral("老客户")};
    // The empty QVariant stands for a cell without a value; its field has to arrive empty.
    s.Rows << TFixtureRow{QStringLiteral("李四"), double(13900002222LL), QStringLiteral("江苏省南京市中山北路 105 号"), QVariant()};
    // This mobile is text with spaces, and the import is expected to store it as written.
    s.Rows << TFixtureRow{QStringLiteral("王五"), QStringLiteral("137 0000 3333"), QStringLiteral("北京市朝阳区建国路 88 号"), QStringLiteral("加急")};
    return s;
}

// A sheet reader that fails after a number of records, as a file cut off
// or a disk gone away while reading.
class FailingSheet : public TSheetReader {
public:
    // With failAfter below total the sheet breaks off with an error; with failAfter above total it
    // ends normally after total records.
    FailingSheet(int total, int failAfter) : FTotal(total), FFailAfter(failAfter) {}
    QStringList ColumnNames() const override { return {QStringLiteral("收件人")}; }
    int RecordCount() const override { return FTotal; }
    bool Next(TSheetRow &row) override
    {
        // Both ends return false alike, so a caller can tell a cut from a normal end only by
        // asking Error() afterwards.
        if (FDone >= FFailAfter || FDone >= FTotal)
            return false;
        ++FDone;
        // Record 1 carries row number 2, because row 1 of a sheet is the header.
        row = TSheetRow{FDone + 1, {QStringLiteral("客户%1").arg(FDone)}};
        return true;
    }
    // The text is there as soon as record FFailAfter has been handed out, not only after the
    // Next() that returns false.
    QString Error() const override { return FDone >= FFailAfter ? QStringLiteral("读取文件出错") : QString(); }

private:
    // FDone counts the records handed out and only grows, so a sheet object can be read once;
    // tests make a new one for each run.
    int FTotal, FFailAfter, FDone = 0;
};

} // namespace

// One plain run from file to finish, checking the lists, the position label, the stored rows and
// the dialog result in turn.
TEST_F(ImpExcelTest, HeaderPreselectsItsMappingsAndTheImportEndsAtTheLastRow)
{
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("three.xlsx")), {threeAddresses()}));
    TfrmImpExcel w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("从Excel导入客户地址 - 选择文件"));
    toImportPage(w, path(QStringLiteral("three.xlsx")));

    // The three columns with the default names are chosen; the rest wait.
    EXPECT_EQ(combo(w, "cbxName"), QStringLiteral("收件人"));
    EXPECT_EQ(combo(w, "cbxMobile"), QStringLiteral("手机"));
    EXPECT_EQ(combo(w, "cbxAddr"), QStringLiteral("地址"));
    for (const char *other : {"cbxCorpName", "cbxTel", "cbxPostcode", "cbxF1", "cbxF2", "cbxF3", "cbxF4", "cbxF5", "cbxF6"})
        EXPECT_EQ(combo(w, other), QStringLiteral("<不导入>")) << other;
    auto *f1 = w.findChild<QComboBox *>(QStringLiteral("cbxF1"));
    EXPECT_EQ(f1->count(), 5); // "<不导入>" and the four columns in order
    EXPECT_EQ(f1->itemText(4), QStringLiteral("备注"));
    // 备注 has no list of its own chosen for it, so the test maps it to F1 by hand; that is why the
    // notes turn up as the last field of the stored rows.
    f1->setCurrentIndex(4);

    // This click only moves to the import page, where the label still reads (0/0). The next click
    // runs the import and returns when it is over, with the summary page already showing.
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 3);
    EXPECT_EQ(w.lblPos->text(), QStringLiteral("(0/0)"));
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 4) << boxes.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(w.lblPos->text(), QStringLiteral("(3/3)"));
    EXPECT_EQ(w.wizImp->btnNext()->text(), QStringLiteral("完成"));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('\n')).toStdString();

    // Fields left at "<不导入>" are stored empty; the mobile typed as a
    // number is its digits.
    EXPECT_EQ(stored(), (QStringList{
                            QStringLiteral("张三|13800001111||浙江省杭州市文三路 477 号|||老客户"),
                            QStringLiteral("李四|13900002222||江苏省南京市中山北路 105 号|||"),
                            QStringLiteral("王五|137 0000 3333||北京市朝阳区建国路 88 号|||加急"),
                        }));
    TxA_CustAddr a;
    // The name is bound to the ? in the condition, so it needs no quoting.
    ASSERT_TRUE(a.GetObject(QStringLiteral("RecvName = ?"), {QStringLiteral("张三")}));
    EXPECT_TRUE(a.IsNull(QStringLiteral("CTime")));
    // The import keeps the address in one piece: 浙江省 stays at the front of RecvAddr and no
    // province is split off.
    EXPECT_EQ(a.RecvProv(), QString());

    // On the last page the same button reads 完成 and closes the dialog as accepted.
    w.wizImp->btnNext()->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
}

// Each refused step has to leave the page where it is and raise exactly one box; nothing may reach
// the table on the way.
TEST_F(ImpExcelTest, PagesStayWithTheirMessagesUntilTheirStepCanBeDone)
{
    ASSERT_TRUE(WriteFixtureXls(path(QStringLiteral("list.xls")), {threeAddresses()}));
    // The name says xlsx but the content is no workbook, so this file gets past the check for
    // existence and fails when its format is read.
    QFile junk(path(QStringLiteral("junk.xlsx")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a workbook");
    junk.close();

    TfrmImpExcel w;
    struct Case {
        QString file;
        QString messageStart;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("请选择要导入的 Excel 文件！")},
        {path(QStringLiteral("missing.xls")), QStringLiteral("请选择要导入的 Excel 文件！")},
        {path(QStringLiteral("junk.xlsx")), QStringLiteral("文件格式不能识别！\r\n请使用 Excel 打开此文件并另存为")},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so that the size of 1 below counts only the box of this click.
        boxes.clear();
        w.edtExcelFile->setText(c.file);
        w.wizImp->btnNext()->click();
        EXPECT_EQ(w.pcImp->currentIndex(), 0);
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_TRUE(boxes[0].startsWith(c.messageStart)) << boxes[0].toStdString();
    }

    boxes.clear();
    w.edtExcelFile->setText(path(QStringLiteral("list.xls")));
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 1);
    // The first sheet is selected on arrival, so a user with one sheet can go straight on.
    EXPECT_EQ(w.lstSheets->currentItem()->text(), QStringLiteral("地址"));
    // Taking the selection away is the only way here to reach the message about a missing sheet.
    w.lstSheets->setCurrentItem(nullptr);
    w.wizImp->btnNext()->click();
    EXPECT_EQ(w.pcImp->currentIndex(), 1);
    EXPECT_EQ(boxes, QStringList{QStringLiteral("请选择数据所在的工作表！")});

    // Back and on again refills the lists with their defaults.
    w.lstSheets->setCurrentRow(0);
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 2);
    // Index 0 is "<不导入>". If the page kept old choices, the name list would still show it after
    // going back and on; the header's default has to be there again.
    w.findChild<QComboBox *>(QStringLiteral("cbxName"))->setCurrentIndex(0);
    w.wizImp->btnBack()->click();
    EXPECT_EQ(w.pcImp->currentIndex(), 1);
    w.wizImp->btnNext()->click();
    EXPECT_EQ(combo(w, "cbxName"), QStringLiteral("收件人"));
    EXPECT_EQ(count(), 0);
}

// The rows are in the table once the summary page shows. Cancelling there changes only the dialog
// result to Rejected and takes no address back.
TEST_F(ImpExcelTest, CancelAfterTheImportKeepsTheAddresses)
{
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("three.xlsx")), {threeAddresses()}));
    TfrmImpExcel w;
    toImportPage(w, path(QStringLiteral("three.xlsx")));
    w.wizImp->btnNext()->click();
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 4);
    w.wizImp->btnCancel()->click();
    EXPECT_EQ(w.result(), QDialog::Rejected);
    EXPECT_EQ(count(), 3);
}

// The 3,000 rows make the import long enough for a click to arrive while it runs.
TEST_F(ImpExcelTest, CancelWhileRowsGoInKeepsWhatWasInserted)
{
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("many.xlsx")), {AddressSheet(QStringLiteral("Sheet1"), 3000)}));
    TfrmImpExcel w;
    w.show();
    toImportPage(w, path(QStringLiteral("many.xlsx")));
    w.wizImp->btnNext()->click();
    // The cancel button is pressed the first time the running import lets
    // the user's clicks through.
    QTimer::singleShot(0, &w, [&] {
        EXPECT_TRUE(w.Importing());
        w.wizImp->btnCancel()->click();
    });
    w.wizImp->btnNext()->click();
    // A reference into the wizard, valid while w lives; it is read after the dialog has closed but
    // before w is destroyed.
    const TImportResult &r = w.LastResult();
    EXPECT_TRUE(r.Cancelled);
    EXPECT_FALSE(r.Completed);
    EXPECT_EQ(w.result(), QDialog::Rejected);
    // A cancelled import stays on page 3 and never shows the summary.
    EXPECT_EQ(w.pcImp->currentIndex(), 3);
    EXPECT_GT(r.Inserted, 0);
    // AddressSheet has no row that is refused, so each row gone through must also be one inserted.
    EXPECT_EQ(r.Inserted, r.Done);
    // Every row the import went through is stored, and no other.
    EXPECT_EQ(count(), r.Inserted);
    dm.reset(); // a fresh connection sees only what was committed
    dm = std::make_unique<TdmMain>();
    EXPECT_EQ(count(), r.Inserted);
}

// The refused row is found again by its row number in the sheet, header included, and the rows
// around it are stored all the same.
TEST_F(ImpExcelTest, RowsThatCannotBeStoredAreListedByTheirRowNumber)
{
    TFixtureSheet s = threeAddresses();
    // A fifth column is added by its header alone; the rows without a fifth cell have an empty
    // postcode.
    s.Rows[0] << QStringLiteral("邮编");
    // These 24 characters are more than the postcode column takes, so the database refuses the row
    // of 李四.
    s.Rows[2] << QStringLiteral("这个邮编远远超过了二十个字符的长度限制，存不下的");
    ASSERT_TRUE(WriteFixtureXls(path(QStringLiteral("bad.xls")), {s}));
    TfrmImpExcel w;
    toImportPage(w, path(QStringLiteral("bad.xls")));
    EXPECT_EQ(combo(w, "cbxPostcode"), QStringLiteral("邮编"));
    w.wizImp->btnNext()->click();
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 4);
    EXPECT_TRUE(boxes.isEmpty()) << "no box per row";
    // The header is row 1, 张三 row 2 and 李四 row 3.
    EXPECT_EQ(w.LastResult().SkippedRows, QList<int>{3});
    EXPECT_EQ(w.lblSummary->text(), QStringLiteral("导入 2 个地址，跳过 1 行"));
    EXPECT_TRUE(w.memSkipped->toPlainText().startsWith(QStringLiteral("第 3 行："))) << w.memSkipped->toPlainText().toStdString();
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(stored(QStringLiteral("RecvName = '李四'")).size(), 0);
}

// Runs TAddressImporter without the wizard, so the row of the cut can be set exactly. Whatever was
// read before it has to be stored, also the part of a batch that was not yet full.
TEST_F(ImpExcelTest, ImporterCommitsWhatItReadBeforeAReadErrorOrAStop)
{
    struct Case {
        const char *what;
        int failAfter;
        int stopAt; // 0: never
        int stored;
        bool cancelled;
    };
    // Batches are 1,000 rows: the cut lands inside the second batch.
    for (const Case &c : {Case{"read error", 1700, 0, 1700, false}, Case{"stopped", 5000, 1620, 1620, true}}) {
        SCOPED_TRACE(c.what);
        // The condition holds for all rows, so each case starts from an empty table and its count
        // is its own.
        TxA_CustAddr().Delete(QStringLiteral("1 = 1"));
        TxA_CustAddr().Commit();
        // In the second case failAfter is 5,000 while the sheet has 3,000 records, so no read
        // error can come before the stop.
        FailingSheet sheet(3000, c.failAfter);
        TAddressImporter imp;
        // The callback is asked with the number of rows done, and false ends the run. For stopAt
        // 1620 it answers true up to 1619 and false from 1620 on, and exactly 1,620 rows have to
        // be stored. A stopAt of 0 never stops.
        const TImportResult r = imp.Run(sheet, DefaultMapping(sheet.ColumnNames()),
                                        [&](int done, int) { return c.stopAt == 0 || done < c.stopAt; });
        EXPECT_FALSE(r.Completed);
        EXPECT_EQ(r.Cancelled, c.cancelled);
        // A stop by the callback is no error and leaves Error empty; the read error has to fill
        // it.
        EXPECT_EQ(r.Error.isEmpty(), c.cancelled);
        EXPECT_EQ(r.Inserted, c.stored);
        EXPECT_EQ(count(), c.stored);
        // The records are named by their number, so the last name being 客户1700 or 客户1620 shows
        // that the stored rows end exactly at the cut.
        EXPECT_EQ(stored().last().section(QLatin1Char('|'), 0, 0), QStringLiteral("客户%1").arg(c.stored));
    }
}

TEST_F(ImpExcelTest, SheetChosenFromSeveral)
{
    // The unwanted sheet comes first, where the wizard's own preselection would land, so the right
    // addresses appear only if the choice in the list is followed.
    TFixtureSheet other = AddressSheet(QStringLiteral("旧地址"), 2);
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("two.xlsx")), {other, threeAddresses()}));
    TfrmImpExcel w;
    toImportPage(w, path(QStringLiteral("two.xlsx")), QStringLiteral("地址"));
    w.wizImp->btnNext()->click();
    w.wizImp->btnNext()->click();
    ASSERT_EQ(w.pcImp->currentIndex(), 4);
    EXPECT_EQ(stored().first().section(QLatin1Char('|'), 0, 0), QStringLiteral("张三"));
    EXPECT_EQ(count(), 3);
}

// The same text is imported once per encoding and the two results are compared as whole lists.
TEST_F(ImpExcelTest, GbkAndUtf8CsvGiveTheSameAddresses)
{
    const QString text = FixtureCsvText(threeAddresses().Rows);
    QStringList results;
    // The first bytes are GBK without any mark, the second UTF-8 behind its byte order mark, so
    // the reader has to tell the encoding from the content.
    for (const QByteArray &bytes : {ToGb2312(text), QByteArray("\xEF\xBB\xBF") + text.toUtf8()}) {
        QFile f(path(QStringLiteral("list.csv")));
        // Truncate matters in the second round, which writes the same file name again; nothing of
        // the first version may remain behind the new text.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        // Emptied before each round; otherwise the second result would also hold the addresses of
        // the first.
        TxA_CustAddr().Delete(QStringLiteral("1 = 1"));
        TxA_CustAddr().Commit();
        TfrmImpExcel w;
        toImportPage(w, path(QStringLiteral("list.csv")));
        w.wizImp->btnNext()->click();
        w.wizImp->btnNext()->click();
        ASSERT_EQ(w.pcImp->currentIndex(), 4);
        results << stored().join(QLatin1Char('\n'));
    }
    EXPECT_EQ(results[0], results[1]);
    // Comparing the two alone would also pass if both were empty or garbled in the same way, so
    // one result is held against the known text.
    EXPECT_TRUE(results[0].startsWith(QStringLiteral("张三|13800001111||浙江省杭州市文三路 477 号"))) << results[0].toStdString();
}

TEST_F(ImpExcelTest, FiveThousandRowsThroughTheWizard)
{
    const TFixtureSheet sheet = AddressSheet(QStringLiteral("Sheet1"), 5000);
    for (const QString &file : {QStringLiteral("big.xlsx"), QStringLiteral("big.xls")}) {
        SCOPED_TRACE(file.toStdString());
        // The last letter picks the writer: big.xlsx ends in x, big.xls in s.
        ASSERT_TRUE(file.endsWith(QLatin1String("x")) ? WriteFixtureXlsx(path(file), {sheet})
                                                      : WriteFixtureXls(path(file), {sheet}));
        TxA_CustAddr().Delete(QStringLiteral("1 = 1"));
        TxA_CustAddr().Commit();
        TfrmImpExcel w;
        w.show();
        toImportPage(w, path(file));
        EXPECT_EQ(combo(w, "cbxCorpName"), QStringLiteral("公司名称"));
        EXPECT_EQ(combo(w, "cbxPostcode"), QStringLiteral("邮编"));
        w.wizImp->btnNext()->click();
        w.wizImp->btnNext()->click();
        ASSERT_EQ(w.pcImp->currentIndex(), 4) << boxes.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(w.lblPos->text(), QStringLiteral("(5000/5000)"));
        EXPECT_EQ(count(), 5000);
        const QStringList rows = stored();
        // The mobiles count up from 13800000000 with 客户1, so row n has 13800000000 + n - 1; 客户5000
        // therefore ends in 4999 below.
        EXPECT_EQ(rows.first(), QStringLiteral("客户1|13800000000||浙江省杭州市西湖区文三路 477 号 100 室|310000|公司0|"));
        EXPECT_EQ(rows.last().section(QLatin1Char('|'), 0, 1), QStringLiteral("客户5000|13800004999"));
        w.wizImp->btnNext()->click();
        EXPECT_EQ(w.result(), QDialog::Accepted);
    }
}

// Saves a picture of the mapping page for people to look at, and checks by numbers that no list is
// cut off or hidden.
TEST_F(ImpExcelTest, MappingPageScreenshot)
{
    TFixtureSheet s = threeAddresses();
    // Two more headers without any cells below them are enough here, as nothing is imported.
    s.Rows[0] << QStringLiteral("公司名称") << QStringLiteral("字段1");
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("shot.xlsx")), {s}));
    TfrmImpExcel w;
    w.show();
    toImportPage(w, path(QStringLiteral("shot.xlsx")));
    // Lets pending layout and paint events run, so that the picture shows the finished page.
    QCoreApplication::processEvents();
    const QImage shot = w.grab().toImage();
    // QImage::save does not create folders, so the target has to exist first.
    QDir().mkpath(QStringLiteral(BRIVANE_SHOT_DIR));
    ASSERT_TRUE(shot.save(QStringLiteral(BRIVANE_SHOT_DIR "/impexcel-mapping.png")));
    // Twelve lists, in two columns, all inside the window.
    int inside = 0;
    // The position is turned into coordinates of the window before the test against its rectangle.
    // The bool counts as 0 or 1, and isVisible() needs the window shown and the mapping page in
    // front.
    for (QComboBox *c : w.cbxFields)
        inside += w.rect().contains(QRect(c->mapTo(&w, QPoint(0, 0)), c->size())) && c->isVisible();
    EXPECT_EQ(inside, 12);
    EXPECT_EQ(w.wizImp->btnNext()->geometry().left(), w.wizImp->width() - 170);
}

// The wizard is opened by the address book's own action, and the list has to show the new rows
// without further action.
TEST_F(ImpExcelTest, AddressBookOpensTheWizardAndReloadsAfterIt)
{
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("three.xlsx")), {threeAddresses()}));
    TfrmSDiMain host;
    host.resize(1000, 700);
    host.show();
    TfrmCustAddr *book = host.ShowSDIForm<TfrmCustAddr>();
    QCoreApplication::processEvents();
    ASSERT_TRUE(book->actImp->isEnabled());
    EXPECT_EQ(book->dstCustAddr->RecordCount(), 0);
    bool driven = false;
    // The wizard is driven once its modal loop runs (building it lets
    // earlier events through already).
    QTimer poll;
    // trigger() below blocks until the modal wizard closes, so everything that operates it has to
    // be set up beforehand and run from its event loop. The timer looks every 10 ms for the
    // wizard.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The cast gives null while no modal window is open or another kind of window is active,
        // and the timer simply tries again.
        auto *w = qobject_cast<TfrmImpExcel *>(QApplication::activeModalWidget());
        if (!w)
            return;
        // Stopped before the clicks, because the import processes events itself and would
        // otherwise let this handler start a second time inside the first.
        poll.stop();
        toImportPage(*w, path(QStringLiteral("three.xlsx")));
        w->wizImp->btnNext()->click();
        w->wizImp->btnNext()->click();
        // A failed ASSERT in toImportPage does not end this handler, so the page index decides
        // whether the import was reached.
        driven = w->pcImp->currentIndex() == 4;
        // 完成, or cancel when the wizard did not get there: never hang.
        (driven ? w->wizImp->btnNext() : w->wizImp->btnCancel())->click();
    });
    poll.start();
    book->actImp->trigger();
    EXPECT_TRUE(driven);
    EXPECT_EQ(book->dstCustAddr->RecordCount(), 3);
}

// Needs no database, so it is a plain TEST. A dialog, a tab widget and a label stand around the
// strip, and its callbacks write down their order for one comparison at the end.
TEST(ykWizard, StripDrivesThePagesAndTheOwner)
{
    QDialog owner;
    owner.setWindowTitle(QStringLiteral("向导"));
    owner.resize(500, 300);
    auto *pages = new QTabWidget(&owner);
    for (const char *c : {"一", "二", "三", "四"})
        pages->addTab(new QWidget, QString::fromUtf8(c));
    auto *wiz = new TykWizard(&owner);
    auto *tip = new QLabel(&owner);
    wiz->setGeometry(0, 252, 500, 48);
    QStringList events;
    bool allowNext = true;
    // The handler logs the call even when it refuses, so a refused step shows up as "next" without
    // a "page" behind it.
    wiz->OnNextClick = [&](bool &allow) {
        events << QStringLiteral("next");
        allow = allowNext;
    };
    wiz->OnPageChange = [&] { events << QStringLiteral("page%1").arg(wiz->ActivePage()); };
    wiz->OnFinishClick = [&] { events << QStringLiteral("finish"); };
    // The callbacks are set before the pages, because setting the pages already reports page 0,
    // the first entry of the expected events. The owner's title is set earlier too, as the page
    // caption is appended to it.
    wiz->SetPageControl(pages);
    wiz->SetTipPanel(tip);
    wiz->SetTips({QStringLiteral("tip0"), QStringLiteral("tip1"), QStringLiteral("tip2"), QStringLiteral("tip3")});
    owner.show();
    EXPECT_EQ(tip->text(), QStringLiteral("tip0"));

    EXPECT_FALSE(pages->tabBar()->isVisibleTo(&owner));
    EXPECT_EQ(owner.windowTitle(), QStringLiteral("向导 - 一"));
    EXPECT_FALSE(wiz->btnBack()->isEnabled());
    EXPECT_EQ(wiz->btnNext()->text(), QStringLiteral("下一步(&N) >"));
    EXPECT_EQ(wiz->btnBack()->text(), QStringLiteral("< 上一步(&B)"));
    EXPECT_EQ(wiz->btnCancel()->text(), QStringLiteral("取消"));
    EXPECT_EQ(wiz->btnHelp()->text(), QStringLiteral("帮助(&H)"));
    struct Geo {
        QPushButton *b;
        int left;
    };
    // Back, Next and Cancel are placed from the right edge: at width 500 they start at 253, 330
    // and 415, and with 75 for each button Cancel ends 10 short of the edge. Help stays at 10 from
    // the left.
    for (const Geo &g : {Geo{wiz->btnHelp(), 10}, Geo{wiz->btnBack(), 500 - 247}, Geo{wiz->btnNext(), 500 - 170},
                         Geo{wiz->btnCancel(), 500 - 85}})
        EXPECT_EQ(g.b->geometry(), QRect(g.left, 14, 75, 25));

    allowNext = false; // the form keeps the page
    wiz->Next();
    EXPECT_EQ(wiz->ActivePage(), 0);
    allowNext = true;
    // From page 0, Next must go to 2 and Prev from 2 back to 0, without stopping on the hidden
    // page 1.
    wiz->SetPageVisible(1, false); // skipped both ways
    wiz->Next();
    EXPECT_EQ(wiz->ActivePage(), 2);
    EXPECT_EQ(tip->text(), QStringLiteral("tip2"));
    EXPECT_TRUE(wiz->btnBack()->isEnabled());
    wiz->Prev();
    EXPECT_EQ(wiz->ActivePage(), 0);
    wiz->Next();
    wiz->Next();
    EXPECT_EQ(wiz->ActivePage(), 3);
    EXPECT_TRUE(wiz->Finished());
    EXPECT_EQ(wiz->btnNext()->text(), QStringLiteral("完成"));
    EXPECT_EQ(owner.windowTitle(), QStringLiteral("向导 - 四"));
    // On the last page Next() reports finish instead of next, and then accepts the owner.
    wiz->Next();
    EXPECT_EQ(owner.result(), QDialog::Accepted);
    // The refused step gives the first "next"; "next", "page2" is the jump over page 1. Prev()
    // adds only "page0", with no entry of its own, and the last two steps forward lead to "page3"
    // and "finish".
    EXPECT_EQ(events, (QStringList{"page0", "next", "next", "page2", "page0", "next", "page2", "next", "page3", "finish"}));

    // Cancel ends the owner with cancel, also by Esc.
    for (bool byKey : {false, true}) {
        QDialog o2;
        auto *p2 = new QTabWidget(&o2);
        p2->addTab(new QWidget, QStringLiteral("a"));
        auto *w2 = new TykWizard(&o2);
        bool cancelled = false;
        w2->OnCancelClick = [&] { cancelled = true; };
        w2->SetPageControl(p2);
        // Rejected is 0, which is also the result of a new dialog. Starting from -1 makes sure the
        // value checked below was really set by the cancel.
        o2.setResult(-1);
        o2.show();
        if (byKey) {
            // The key goes to the page, not to a button. The page does not use Esc, so the key
            // passes up to the dialog, and OnCancelClick has to be called on that way too.
            QTest::keyClick(p2->currentWidget(), Qt::Key_Escape);
        } else {
            w2->btnCancel()->click();
        }
        EXPECT_TRUE(cancelled) << byKey;
        EXPECT_EQ(o2.result(), QDialog::Rejected) << byKey;
    }
}

// The windowless command runs the program itself on the test's documents
// folder (the database lies there).
TEST_F(ImpExcelTest, WindowlessImportReportsWhatItDid)
{
    TFixtureSheet s = threeAddresses();
    s.Rows[0] << QStringLiteral("邮编");
    // Rows[3] is 王五, so the skipped row is number 4 in the program's output.
    s.Rows[3] << QStringLiteral("这个邮编远远超过了二十个字符的长度限制，存不下的");
    TFixtureSheet other = AddressSheet(QStringLiteral("另一表"), 2);
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("cli.xlsx")), {s, other}));
    // Refused whole although the rows before the long line would read.
    {
        QFile f(path(QStringLiteral("long-line.csv")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Two good lines, the header and 王五, come before the line that is too long, which makes
        // that line number 3 in the message.
        f.write(QStringLiteral("收件人,手机,地址\r\n王五,13800000009,北京\r\n").toUtf8());
        f.write(QByteArray(kMaxCsvLineChars + 1, ','));
    }
    // A valid workbook is written first and only its sheet part is replaced, so the reader gets as
    // far as the sheet before it meets a run one longer than kMaxXmlRunBytes.
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("bomb.xlsx")), {AddressSheet(QStringLiteral("Sheet1"), 3)}));
    ASSERT_TRUE(ReplaceXlsxPart(path(QStringLiteral("bomb.xlsx")), QStringLiteral("xl/worksheets/sheet1.xml"),
                                "<worksheet><sheetData>", " ", kMaxXmlRunBytes + 1, "</sheetData></worksheet>"));
    dm.reset(); // one process at a time opens the database

    // Runs the program to its end and returns exit code, standard output and standard error. The
    // two streams are kept apart because the summary is expected on the first and skipped rows and
    // errors on the second.
    auto run = [](const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BRIVANE_NONINTERACTIVE"), QStringLiteral("1"));
        // The offscreen platform lets the Qt program start on a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(BRIVANE_EXE), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                               QString::fromUtf8(p.readAllStandardError()));
    };
    {
        const auto [rc, out, err] = run({QStringLiteral("--import-addresses"), path(QStringLiteral("cli.xlsx"))});
        // A skipped row does not make the import fail: the exit code stays 0 and the row is only
        // named on standard error.
        EXPECT_EQ(rc, 0) << err.toStdString();
        EXPECT_EQ(out.trimmed(), QStringLiteral("导入 2 个地址，跳过 1 行"));
        EXPECT_TRUE(err.contains(QStringLiteral("跳过第 4 行："))) << err.toStdString();
    }
    {
        // Without --sheet the first sheet was taken; naming the second adds its two addresses to
        // the two already stored.
        const auto [rc, out, err] = run({QStringLiteral("--import-addresses"), path(QStringLiteral("cli.xlsx")),
                                         QStringLiteral("--sheet"), QStringLiteral("另一表")});
        EXPECT_EQ(rc, 0) << err.toStdString();
        EXPECT_EQ(out.trimmed(), QStringLiteral("导入 2 个地址，跳过 0 行"));
    }
    struct Bad {
        QStringList args;
        int rc;
        QString message;
    };
    // Exit code 1 means the import itself could not be done, 2 that the options were wrong.
    const Bad bads[] = {
        {{QStringLiteral("--import-addresses"), path(QStringLiteral("none.xlsx"))}, 1, QStringLiteral("无法导入")},
        {{QStringLiteral("--import-addresses"), path(QStringLiteral("cli.xlsx")), QStringLiteral("--sheet"), QStringLiteral("三月")},
         1, QStringLiteral("文件中没有工作表“三月”")},
        {{QStringLiteral("--import-addresses"), path(QStringLiteral("long-line.csv"))}, 1,
         QStringLiteral("无法导入“%1”：“long-line.csv”第 3 行超过").arg(path(QStringLiteral("long-line.csv")))},
        {{QStringLiteral("--import-addresses"), path(QStringLiteral("bomb.xlsx"))}, 1,
         QStringLiteral("“bomb.xlsx”中的 xl/worksheets/sheet1.xml 有一段超过 4 MB 的连续文字")},
        {{QStringLiteral("--import-addresses")}, 2, QStringLiteral("选项缺少值")},
        {{QStringLiteral("--sheet"), QStringLiteral("x")}, 2, QStringLiteral("--sheet 只能与 --import-addresses 一起使用")},
    };
    for (const Bad &b : bads) {
        const auto [rc, out, err] = run(b.args);
        EXPECT_EQ(rc, b.rc) << b.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(err.contains(b.message)) << err.toStdString();
    }

    // The database can be opened here again now that the started programs have ended.
    dm = std::make_unique<TdmMain>();
    // 2 from the first sheet and 2 from 另一表; the six refused runs must not have added anything.
    EXPECT_EQ(count(), 4);
    // 王五 stands in two files: in cli.xlsx with the postcode that is too long, and in long-line.csv
    // before the long line. Neither may have left him in the book.
    EXPECT_EQ(stored(QStringLiteral("RecvName = '王五'")).size(), 0);
}

// Receivers the book already has are counted before anything goes in; the
// seller skips them, takes them all, or goes back.
TEST_F(ImpExcelTest, DuplicatesAreCountedBeforeTheImportAndSkippedOnRequest)
{
    TFixtureSheet s = threeAddresses();
    // 李四 twice in the sheet, with the mobile written another way.
    s.Rows << TFixtureRow{QStringLiteral("李四"), QStringLiteral("139-0000-2222"), QStringLiteral("中山北路105号"), QVariant()};
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("dups.xlsx")), {s}));
    struct Case {
        const char *button;
        int page;           // where the wizard stands afterwards
        QStringList stored; // names in the book afterwards, by key
        QString summary;
    };
    // The book starts with 张三. Of the four rows, row 2 repeats him and row 5 repeats 李四 from row
    // 3, so skipping stores 2, taking all stores 4, and cancelling leaves the wizard on page 3
    // with the book unchanged.
    const Case cases[] = {
        {"btnSkipDuplicates", 4,
         {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五")},
         QStringLiteral("导入 2 个地址，跳过 2 行")},
        {"btnImportAll", 4,
         {QStringLiteral("张三"), QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五"), QStringLiteral("李四")},
         QStringLiteral("导入 4 个地址，跳过 0 行")},
        {"btnCancel", 3, {QStringLiteral("张三")}, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        TxA_CustAddr().Delete(QStringLiteral("1 = 1"));
        TxA_CustAddr known;
        // The same receiver as in row 2, but with the province in its own field and a shorter
        // address, so he must be recognised although the address texts differ.
        known.SetRecvName(QStringLiteral("张三"));
        known.SetRecvMobile(QStringLiteral("13800001111"));
        known.SetRecvProv(QStringLiteral("浙江省"));
        known.SetRecvAddr(QStringLiteral("文三路477号"));
        ASSERT_TRUE(known.Insert());

        TfrmImpExcel w;
        w.show();
        toImportPage(w, path(QStringLiteral("dups.xlsx")));
        w.wizImp->btnNext()->click();
        QString question;
        // The question is a modal box opened inside the click below, which returns only after it
        // is answered; the timer finds the box and presses the button of the case.
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box || box->objectName() != QStringLiteral("dlgDuplicates"))
                return;
            poll.stop();
            // qt_msgbox_label is the name QMessageBox gives its text label. The text has to be
            // read before the button closes the box.
            if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label")))
                question = label->text();
            if (auto *b = box->findChild<QPushButton *>(QLatin1String(c.button)))
                b->click();
        });
        poll.start();
        w.wizImp->btnNext()->click();
        // Also ends the polling when no question came up; the empty question then fails the next
        // check.
        poll.stop();
        EXPECT_TRUE(question.contains(QStringLiteral("要导入的 4 行中，有 2 行"))) << question.toStdString();
        EXPECT_EQ(w.pcImp->currentIndex(), c.page);
        QStringList names;
        for (const QString &row : stored())
            names << row.section(QLatin1Char('|'), 0, 0);
        EXPECT_EQ(names, c.stored);
        if (!c.summary.isEmpty()) {
            EXPECT_EQ(w.lblSummary->text(), c.summary);
        }
        // Of the three cases only the skipping one lists two rows. They are 2 and 5, and the
        // reason for row 2 names the data ID that Insert() gave to the known address.
        if (c.page == 4 && w.LastResult().SkippedRows.size() == 2) {
            EXPECT_EQ(w.LastResult().SkippedRows, (QList<int>{2, 5}));
            EXPECT_TRUE(w.memSkipped->toPlainText().contains(QStringLiteral("第 2 行：与数据ID %1 的地址重复").arg(known.CustAddrID())))
                << w.memSkipped->toPlainText().toStdString();
        }
    }
}

// The same file is imported three times by separate processes, so a later run can know of the
// earlier addresses only from what was stored in the database.
TEST_F(ImpExcelTest, WindowlessImportCountsDuplicatesAndSkipsThemOnRequest)
{
    ASSERT_TRUE(WriteFixtureXlsx(path(QStringLiteral("again.xlsx")), {threeAddresses()}));
    dm.reset(); // one process at a time opens the database
    auto run = [&](const QStringList &extra) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(BRIVANE_EXE), QStringList{QStringLiteral("--import-addresses"), path(QStringLiteral("again.xlsx"))} + extra);
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
                               QString::fromUtf8(p.readAllStandardError()));
    };
    struct Step {
        QStringList extra;
        QString out;
        QString errHas; // empty: no word of duplicates
    };
    // The order matters, as nothing is cleared in between. The first run meets none of its
    // receivers, the second stores all three again and only counts them, the third skips all
    // three.
    const Step steps[] = {
        {{}, QStringLiteral("导入 3 个地址，跳过 0 行"), QString()},
        {{}, QStringLiteral("导入 3 个地址，跳过 0 行"), QStringLiteral("其中 3 个地址的收件人在地址簿中已有")},
        {{QStringLiteral("--skip-duplicates")}, QStringLiteral("导入 0 个地址，跳过 3 行"), QStringLiteral("跳过第 2 行：与数据ID")},
    };
    for (const Step &s : steps) {
        const auto [rc, out, err] = run(s.extra);
        EXPECT_EQ(rc, 0) << err.toStdString();
        EXPECT_EQ(out, s.out);
        if (s.errHas.isEmpty()) {
            EXPECT_FALSE(err.contains(QStringLiteral("重复"))) << err.toStdString();
        } else {
            EXPECT_TRUE(err.contains(s.errHas)) << err.toStdString();
        }
    }
    dm = std::make_unique<TdmMain>();
    // 3 + 3 + 0 addresses from the three runs.
    EXPECT_EQ(count(), 6);
}

TEST_F(ImpExcelTest, AnImportTakesTheDataIdsAfterTheBookAndOnlyAsManyAsItStores)
{
    const QString tooLong = QStringLiteral("这个邮编远远超过了二十个字符的长度限制，存不下的");
    // The house number comes from the last three characters of the mobile, so 13900000001 and 139
    // 0000 0001 both give 文三路001号, and the second is a repeat of the first in everything but the
    // spelling of the mobile.
    auto row = [](const char *name, const char *mobile, const QString &zip = QString()) {
        const QString m = QString::fromUtf8(mobile);
        return TFixtureRow{QString::fromUtf8(name), m, QStringLiteral("文三路%1号").arg(m.right(3)), zip};
    };
    struct Case {
        const char *what;
        QVector<TFixtureRow> rows; // below the header
        bool skipDuplicates;
        // In the last case five keys, 6 to 10, are used up for five rows. The refused 乙 leaves no
        // gap in the middle: the four stored rows have 6 to 9, and 10 is the one that stays
        // unused.
        QList<int> ids; // of the stored rows, in sheet order
        // Shows how far the generator has moved: 11 after keys 6 to 10, but 9 when two of five
        // rows were skipped as repeats.
        int next;       // the data ID of the next address the entity layer adds
    };
    // The book holds 老客户1 .. 老客户5 with data IDs 1 .. 5.
    const Case cases[] = {
        {"five new receivers",
         {row("甲", "13900000001"), row("乙", "13900000002"), row("丙", "13900000003"), row("丁", "13900000004"),
          row("戊", "13900000005")},
         false, {6, 7, 8, 9, 10}, 11},
        // Skipped repeats take no key at all.
        {"repeats of the book and of the sheet skipped",
         {row("甲", "13900000001"), row("老客户2", "13800000002"), row("乙", "13900000002"),
          row("甲", "139 0000 0001"), row("丙", "13900000003")},
         true, {6, 7, 8}, 9},
        // A row the database refuses leaves its own key unused, no more.
        {"a row that cannot be stored",
         {row("甲", "13900000001"), row("乙", "13900000002", tooLong), row("丙", "13900000003"),
          row("丁", "13900000004"), row("戊", "13900000005")},
         false, {6, 7, 8, 9}, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TxA_CustAddr book;
        ASSERT_TRUE(book.Delete(QStringLiteral("1 = 1")));
        // Deleting rows does not turn the generator back. At 0 the next key is 1, so each case can
        // expect the same data IDs.
        ASSERT_TRUE(book.ExecSQL(QStringLiteral("SET GENERATOR Gen_CustAddrID TO 0"))) << book.ErrMsg().toStdString();
        for (int i = 1; i <= 5; ++i) {
            // The same object is used for all five, so the fields of the one before are emptied
            // first.
            book.Clear();
            book.SetRecvName(QStringLiteral("老客户%1").arg(i));
            book.SetRecvMobile(QStringLiteral("1380000000%1").arg(i));
            ASSERT_TRUE(book.Insert()) << book.ErrMsg().toStdString();
            // The expected lists are fixed numbers and mean something only if the five old
            // customers really have 1 to 5.
            ASSERT_EQ(book.CustAddrID(), i);
        }
        TFixtureSheet sheet;
        sheet.Name = QStringLiteral("Sheet1");
        sheet.Rows << TFixtureRow{QStringLiteral("收件人"), QStringLiteral("手机"), QStringLiteral("地址"), QStringLiteral("邮编")};
        sheet.Rows << c.rows;
        const QString file = path(QStringLiteral("five.xlsx"));
        ASSERT_TRUE(WriteFixtureXlsx(file, {sheet}));
        TImportResult r;
        QString error;
        // No sheet is named, as the file has only one. A refused row does not turn the result to
        // false; that case also has to return true with Completed set.
        ASSERT_TRUE(ImportAddressFile(file, QString(), r, error, nullptr, c.skipDuplicates)) << error.toStdString();
        EXPECT_TRUE(r.Completed) << r.Error.toStdString();
        EXPECT_EQ(r.Inserted, c.ids.size());

        TykDataSet ds;
        // Leaves out the five old customers, so only the keys given by the import are compared.
        ASSERT_TRUE(book.OpenDataSet(ds, QStringLiteral("CustAddrID > 5"), 0, QStringLiteral("CustAddrID")));
        QList<int> ids;
        for (ds.First(); !ds.Eof(); ds.Next()) {
            book.GetObject(ds);
            ids << book.CustAddrID();
        }
        EXPECT_EQ(ids, c.ids);
        book.Clear();
        book.SetRecvName(QStringLiteral("新客户"));
        // An ordinary insert after the import has to get the next free key, without running into
        // one the import gave out.
        ASSERT_TRUE(book.Insert()) << book.ErrMsg().toStdString();
        EXPECT_EQ(book.CustAddrID(), c.next);
    }
}
