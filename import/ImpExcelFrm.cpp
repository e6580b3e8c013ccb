/*
 * Builds the pages of the import wizard and runs the work due when the user leaves one. State
 * builds up page by page: the chosen file gives an open workbook, the chosen worksheet gives a
 * reader and its column names, and the drop-down lists give the column mapping that the import is
 * called with. Each step answers whether the wizard may move on, so a failed or declined step
 * leaves the user where they are. The import runs in the window's own thread and pumps events from
 * its callbacks, which is how a cancel or a close reaches the running loop, through one shared
 * flag.
 */
#include "import/ImpExcelFrm.h"
#include "import/ykWizard.h"
#include "ui/DupQuestion.h"
#include "widgets/BackupGuard.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Pages get their tab index from the order of these calls, and NextClick switches on that index,
// so adding or moving a page means renumbering the cases there.
QWidget *makePage(QTabWidget *pages, const QString &caption, const char *name)
{
    auto *page = new QWidget(pages);
    page->setObjectName(QLatin1String(name));
    pages->addTab(page, caption);
    return page;
}

const QString kFormatHint = QStringLiteral("请使用 Excel 打开此文件并另存为 Excel 工作簿（*.xlsx 或 *.xls）或 CSV 文件，然后重新导入。");

} // namespace

TfrmImpExcel::TfrmImpExcel(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmImpExcel"));
    setWindowTitle(QStringLiteral("从Excel导入客户地址"));
    // The wizard bar at the bottom does the navigating, so the dialog's own button row and its OK
    // and Cancel buttons are put away.
    SetButtonRowPlace(ButtonRowPlace::None);
    btnOK()->hide();
    btnCancel()->hide();
    resize(520, 400);

    pcImp = new QTabWidget(this);
    pcImp->setObjectName(QStringLiteral("pcImp"));

    // Page 0: the file.
    QWidget *p0 = makePage(pcImp, QStringLiteral("选择文件"), "tsFile");
    auto *l0 = new QVBoxLayout(p0);
    l0->addWidget(new QLabel(QStringLiteral("Excel文件位置:"), p0));
    auto *fileRow = new QHBoxLayout;
    edtExcelFile = new QLineEdit(p0);
    edtExcelFile->setObjectName(QStringLiteral("edtExcelFile"));
    btnBrowse = new QPushButton(QStringLiteral("浏览"), p0);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    fileRow->addWidget(edtExcelFile, 1);
    fileRow->addWidget(btnBrowse);
    l0->addLayout(fileRow);
    lblNote = new QLabel(QStringLiteral("注意：\n可以导入 Excel 工作簿（*.xls、*.xlsx）和 CSV 文件（*.csv），"
                                        "工作表的第一行须为列名。其他格式的文件请先用 Excel 打开，"
                                        "另存为以上格式再导入。"),
                         p0);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    l0->addSpacing(12);
    l0->addWidget(lblNote);
    l0->addStretch(1);

    // Page 1: the worksheet.
    QWidget *p1 = makePage(pcImp, QStringLiteral("选择工作表"), "tsSheet");
    auto *l1 = new QVBoxLayout(p1);
    l1->addWidget(new QLabel(QStringLiteral("选择数据所在工作表:"), p1));
    lstSheets = new QListWidget(p1);
    lstSheets->setObjectName(QStringLiteral("lstSheets"));
    l1->addWidget(lstSheets, 1);

    // Page 2: which column feeds which field.
    QWidget *p2 = makePage(pcImp, QStringLiteral("字段对应"), "tsFields");
    auto *l2 = new QGridLayout(p2);
    const QVector<TImpField> &fields = ImpFields();
    // Rounds up so that an odd field count puts the extra one on the left: 12 fields give 6 per
    // column, 11 would also give 6.
    const int perColumn = (fields.size() + 1) / 2;
    for (int i = 0; i < fields.size(); ++i) {
        auto *label = new QLabel(fields[i].Label, p2);
        auto *cbx = new QComboBox(p2);
        cbx->setObjectName(fields[i].Combo);
        cbx->setMinimumWidth(140);
        label->setBuddy(cbx);
        // Each field takes two grid columns, label then list. With 6 per column, field 7 lands in
        // row 1 with its label in column 2 and its list in column 3.
        const int row = i % perColumn, col = (i / perColumn) * 2;
        l2->addWidget(label, row, col, Qt::AlignRight);
        l2->addWidget(cbx, row, col + 1);
        cbxFields << cbx;
    }
    // Columns 1 and 3 hold the lists and share the spare width; the empty row below the last field
    // takes the spare height.
    l2->setColumnStretch(1, 1);
    l2->setColumnStretch(3, 1);
    l2->setRowStretch(perColumn, 1);

    // Page 3: the import.
    QWidget *p3 = makePage(pcImp, QStringLiteral("开始导入"), "tsImport");
    auto *l3 = new QVBoxLayout(p3);
    l3->addWidget(new QLabel(QStringLiteral("点击“下一步”开始导入地址。"), p3));
    pbImp = new QProgressBar(p3);
    pbImp->setObjectName(QStringLiteral("pbImp"));
    pbImp->setTextVisible(false);
    pbImp->setRange(0, 0);
    // Qt shows a 0 to 0 range as a moving busy bar; a maximum of 1 gives an empty, resting one.
    pbImp->setMaximum(1);
    pbImp->setValue(0);
    l3->addWidget(pbImp);
    lblPos = new QLabel(QStringLiteral("(0/0)"), p3);
    lblPos->setObjectName(QStringLiteral("lblPos"));
    l3->addWidget(lblPos);
    l3->addStretch(1);

    // Page 4: done.
    QWidget *p4 = makePage(pcImp, QStringLiteral("导入成功"), "tsDone");
    auto *l4 = new QVBoxLayout(p4);
    l4->addWidget(new QLabel(QStringLiteral("客户地址导入成功！"), p4));
    lblSummary = new QLabel(p4);
    lblSummary->setObjectName(QStringLiteral("lblSummary"));
    l4->addWidget(lblSummary);
    memSkipped = new QPlainTextEdit(p4);
    memSkipped->setObjectName(QStringLiteral("memSkipped"));
    memSkipped->setReadOnly(true);
    memSkipped->hide();
    l4->addWidget(memSkipped, 1);
    l4->addStretch(0);

    ClientLayout()->addWidget(pcImp, 1);
    wizImp = new TykWizard(this);
    wizImp->setObjectName(QStringLiteral("wizImp"));
    wizImp->SetHelpVisible(false);
    ClientLayout()->addWidget(wizImp);
    wizImp->OnNextClick = [this](bool &allow) { NextClick(allow); };
    wizImp->OnCancelClick = [this] { FCancelled = true; };
    wizImp->SetPageControl(pcImp);

    connect(btnBrowse, &QPushButton::clicked, this, &TfrmImpExcel::BrowseClick);
    // A double click on a worksheet goes through the wizard's Next, so it takes the same path as
    // the button.
    connect(lstSheets, &QListWidget::itemDoubleClicked, wizImp, [this] { wizImp->Next(); });
}

TfrmImpExcel::~TfrmImpExcel() = default;

QString TfrmImpExcel::FileFilter()
{
    return QStringLiteral("Excel 文件 (*.xls *.xlsx);;CSV 文件 (*.csv)");
}

void TfrmImpExcel::reject()
{
    // Closing the window while rows go in stops the import after the row
    // at hand; what was inserted stays.
    FCancelled = true;
    TfrmLocalizeDlg::reject();
}

void TfrmImpExcel::BrowseClick()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("导入客户地址"), edtExcelFile->text(),
                                                      FileFilter());
    if (!file.isEmpty())
        edtExcelFile->setText(file);
}

// The current index is still the page being left when this runs. Cases that do not assign
// allowChange keep the value the wizard passed in.
void TfrmImpExcel::NextClick(bool &allowChange)
{
    switch (pcImp->currentIndex()) {
    case 0:
        allowChange = OpenFile();
        break;
    case 1:
        allowChange = OpenSheet();
        break;
    case 2:
        pbImp->setValue(0);
        break;
    case 3:
        allowChange = RunImport();
        break;
    default:
        break;
    }
}

bool TfrmImpExcel::OpenFile()
{
    const QString file = edtExcelFile->text().trimmed();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        ShowError(QStringLiteral("请选择要导入的 Excel 文件！"));
        return false;
    }
    TBusyCursor busy;
    // The reader was obtained from the workbook, so it goes first. Dropping both before opening
    // means that a failed open leaves no workbook and an empty list, which OpenSheet and RunImport
    // refuse, rather than the previous file's data.
    FSheet.reset();
    FBook.reset();
    lstSheets->clear();
    QString error;
    FBook = TWorkbook::Open(file, error);
    if (!FBook) {
        // The wait cursor is released before the message box, which would otherwise block with it
        // still showing.
        busy.Release();
        // The advice on saving in another format is added for this one error, recognised by its
        // exact text; rewording the message in TWorkbook::Open without changing it here would
        // silently lose the advice.
        ShowError(error == QStringLiteral("文件格式不能识别！") ? error + QStringLiteral("\r\n") + kFormatHint
                                                                 : error);
        return false;
    }
    lstSheets->addItems(FBook->SheetNames());
    if (lstSheets->count() > 0)
        lstSheets->setCurrentRow(0);
    return true;
}

bool TfrmImpExcel::OpenSheet()
{
    QListWidgetItem *item = lstSheets->currentItem();
    if (!item || !FBook) {
        ShowError(QStringLiteral("请选择数据所在的工作表！"));
        return false;
    }
    TBusyCursor busy;
    QString error;
    std::unique_ptr<TSheetReader> sheet = FBook->OpenSheet(item->text(), error);
    if (!sheet) {
        busy.Release();
        ShowError(QStringLiteral("文件格式不能识别！\r\n") + kFormatHint);
        return false;
    }
    FColumns = sheet->ColumnNames();
    // Ownership passes to the member here, so the column names have to be read from the local
    // pointer before this line.
    FSheet = std::move(sheet);
    const QVector<int> defaults = DefaultMapping(FColumns);
    for (int i = 0; i < cbxFields.size(); ++i) {
        QComboBox *cbx = cbxFields[i];
        cbx->clear();
        cbx->addItem(NoImportText());
        cbx->addItems(FColumns);
        // Entry 0 is the "no import" text, so list positions are one above column indexes: column
        // 3 is entry 4, and the -1 of an unmatched field selects entry 0.
        cbx->setCurrentIndex(defaults[i] + 1);
    }
    return true;
}

// Answers true when every record was gone through and stored, which lets the wizard reach the last
// page. Cancelling, an error or an incomplete run keeps it on this page, where Next starts another
// run.
bool TfrmImpExcel::RunImport()
{
    QListWidgetItem *item = lstSheets->currentItem();
    if (!item || !FBook)
        return false;
    // The sheet read for the mapping page goes in; after going back to
    // this page it is read afresh, and the import runs again.
    std::unique_ptr<TSheetReader> sheet = std::move(FSheet);
    QString error;
    if (!sheet)
        sheet = FBook->OpenSheet(item->text(), error);
    if (!sheet) {
        ShowError(QStringLiteral("文件格式不能识别！\r\n") + kFormatHint);
        return false;
    }
    QVector<int> mapping;
    for (QComboBox *cbx : cbxFields)
        mapping << cbx->currentIndex() - 1;

    const int total = sheet->RecordCount();
    // Receivers the book already has are counted on a reading of their
    // own before anything goes in, so the seller decides with the number
    // in front of them. A sheet that cannot be read here fails below.
    // With none found, repeats are skipped all the same: one that turns up
    // now is another seat's import of the same receivers at this moment.
    bool skipDuplicates = true;
    if (std::unique_ptr<TSheetReader> scan = FBook->OpenSheet(item->text(), error)) {
        TBusyCursor busy;
        // A failed count gives -1, which asks no question and leaves skipping switched on.
        const int same = CountDuplicateRows(*scan, mapping, error);
        busy.Release();
        if (same > 0) {
            const TDupChoice choice = AskDuplicates(
                this, QStringLiteral("要导入的 %1 行中，有 %2 行的收件人已在地址簿中（或在表中前面出现过）。\r\n"
                                     "跳过重复：只导入新的收件人；全部导入：每一行都导入。")
                          .arg(total)
                          .arg(same));
            if (choice == TDupChoice::Cancel)
                return false;
            skipDuplicates = choice == TDupChoice::Skip;
        }
    }
    // Comes after the duplicates question, so declining there costs no backup, and before the
    // first row is stored.
    if (!BackupBeforeOperation(QStringLiteral("importing a workbook")))
        return false;
    // An empty sheet has a total of 0, which would turn the bar into a busy indicator, hence at
    // least 1.
    pbImp->setMaximum(qMax(1, total));
    pbImp->setValue(0);
    lblPos->setText(QStringLiteral("(0/%1)").arg(total));
    // Cleared right before the run, because a cancel left over from earlier would stop it at the
    // first callback.
    FCancelled = false;
    FImporting = true;
    // The callbacks pump events, so a click on Next during the run would enter RunImport again,
    // and Back would change pages under it.
    wizImp->btnNext()->setEnabled(false);
    wizImp->btnBack()->setEnabled(false);
    QElapsedTimer sinceRepaint;
    sinceRepaint.start();
    TAddressImporter importer;
    importer.SetSkipDuplicates(skipDuplicates);
    // While another seat imports, the page says so and the cancel button
    // stays alive.
    importer.SetWaiting([&](const QString &holder) {
        lblPos->setText(QStringLiteral("%1正在导入地址，等它导入完成……").arg(ImportHolderText(holder)));
        // Lets a click on cancel, or closing the window, set FCancelled before it is read on the
        // next line.
        QCoreApplication::processEvents();
        return !FCancelled;
    });
    FResult = importer.Run(*sheet, mapping, [&](int done, int count) {
        pbImp->setValue(done);
        lblPos->setText(QStringLiteral("(%1/%2)").arg(done).arg(count));
        // Painting every row would cost more than storing it; the label
        // and the cancel button are kept alive a few times a second.
        if (done == count || sinceRepaint.elapsed() >= 40) {
            lblPos->repaint();
            pbImp->repaint();
            QCoreApplication::processEvents();
            sinceRepaint.restart();
        }
        return !FCancelled;
    });
    FImporting = false;
    wizImp->btnNext()->setEnabled(true);
    wizImp->btnBack()->setEnabled(true);

    // The summary and the skipped rows are filled in before the outcome is checked, so they match
    // FResult after a stopped run as well.
    lblSummary->setText(FResult.Summary());
    memSkipped->clear();
    for (int i = 0; i < FResult.SkippedRows.size(); ++i)
        memSkipped->appendPlainText(
            QStringLiteral("第 %1 行：%2").arg(FResult.SkippedRows[i]).arg(FResult.SkipReasons.value(i)));
    memSkipped->setVisible(!FResult.SkippedRows.isEmpty());
    // Tested before the error, so a user who cancelled or closed the window gets no message box.
    if (FCancelled)
        return false;
    if (!FResult.Error.isEmpty()) {
        ShowError(QStringLiteral("导入没有完成，已导入的 %1 个地址已保存。\r\n%2").arg(FResult.Inserted).arg(FResult.Error));
        return false;
    }
    return FResult.Completed;
}
