/*
 * Builds the settings screen, a window with four tab pages: sender details, data labels, Taobao,
 * and backup and restore. The constructor creates the pages, fills the label lists and then copies
 * the stored settings into the controls, an order that matters because loading touches controls
 * from the four pages. A text snapshot taken after loading is the baseline for telling whether the
 * user changed anything; a successful save replaces it, and closing compares against it. Backup,
 * restore requests, calibration and Taobao authorisation act at once, outside the save cycle, and
 * share their own state: the local database path, the backup runner and the authorisation flag.
 */
#include "options/OptionFrm.h"
#include "widgets/AuthLinkPanel.h"
#include "data/dmMain.h"
#include "printing/PrintCalibrationFrm.h"

#include "data/BackupRunner.h"
#include "data/DbBackup.h"
#include "data/PendingRestore.h"
#include "options/ColorButton.h"
#include "widgets/BackupGuard.h"
#include "settings/U_Param.h"
#include "taobao/TbPlugin.h"
#include "util/EventNotify.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"
#include "widgets/ykComboBoxTag.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The label page has no member per row. Its editors are named with a prefix plus the label number,
// as in edtLabelName3, and found again by that name, so creation and lookup must use the same
// prefixes.
const QString kLabelNamePrefix = QStringLiteral("edtLabelName");
const QString kLabelColorPrefix = QStringLiteral("cbxLabelColor");

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e_SelectAll(e);
    return e;
}

QCheckBox *makeCheck(QWidget *parent, const char *name, const QString &caption)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(QString::fromLatin1(name));
    return c;
}

TykComboBoxTag *makeLabelBox(QWidget *parent, const char *name)
{
    auto *b = new TykComboBoxTag(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumWidth(120);
    return b;
}

// Selects the entry of a stored label number; a number whose label has no
// name shows no selection, and is written back as 0.
void selectLabel(TykComboBoxTag *box, int number)
{
    if (!box->SetIntValue(number))
        box->setCurrentIndex(-1);
}

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }

// Has no default branch, so a compiler can warn when a new kind is not handled. BeforeOperation
// leaves the switch and takes the final text, which is also what a value outside the listed kinds
// would get.
QString kindText(TBackupKind kind)
{
    switch (kind) {
    case TBackupKind::Daily:
        return QStringLiteral("每日");
    case TBackupKind::Weekly:
        return QStringLiteral("每周");
    case TBackupKind::BeforeOperation:
        break;
    }
    return QStringLiteral("操作前");
}

// From 1 MB up the size has one decimal, so 1572864 bytes give 1.5 MB. Below that it is rounded up
// to whole KB: 1536 bytes give (1536 + 1023) / 1024 = 2 KB, and a file of 1 byte shows 1 KB rather
// than 0. An empty file still shows 0 KB.
QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

} // namespace

// The order here is binding: the pages create the controls and the backup runner, a refresh may
// renew the settings, the label lists get their entries, and LoadValues comes last because it uses
// the results of these steps.
TfrmOption::TfrmOption(QWidget *parent) : TfrmLocalizeSDI(parent)
{
    setObjectName(QStringLiteral("frmOption"));
    setWindowTitle(QStringLiteral("系统设置"));
    SetFormDesc(QStringLiteral("发件人信息等参数设置") +
                QStringLiteral(" [版本号: %1]").arg(FileVersionText(QCoreApplication::applicationFilePath())));

    actSave = new QAction(QStringLiteral("保存"), this);
    actSave->setObjectName(QStringLiteral("actSave"));
    actSave->setToolTip(QStringLiteral("保存设置"));
    actSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    // With this context Ctrl+S works while the focus is on this form or one of its children, so it
    // does not fire for other forms in the same window. It needs the action added to the form
    // itself, not just to the toolbar.
    actSave->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(actSave);
    tbOperate()->addAction(actSave);
    // The lambda drops both the checked flag that triggered passes and the result of Save, which
    // has already told the user about a refused save.
    connect(actSave, &QAction::triggered, this, [this] { Save(); });
    // Kept on this computer, apart from the settings that 保存 writes.
    actCalibration = new QAction(QStringLiteral("打印校准"), this);
    actCalibration->setObjectName(QStringLiteral("actCalibration"));
    actCalibration->setToolTip(QStringLiteral("按打印机修正打印位置和比例"));
    tbOperate()->addAction(actCalibration);
    connect(actCalibration, &QAction::triggered, this, [this] { TfrmPrintCalibration::Execute(this); });

    pgcOption = new QTabWidget(this);
    pgcOption->setObjectName(QStringLiteral("pgcOption"));
    // A few short values each: fields as wide as a maximised window only
    // make them harder to read, so the pages keep to a form's width.
    auto formWidth = [](QWidget *page) {
        // The holder fills the tab while the page inside stops at 560 pixels. The page has the
        // stretch factor and grows first; what is left goes to the spacer on its right. In a tab
        // 900 pixels wide the page takes 560 and the rest stays empty. The holder has no parent
        // here because addTab gives it one.
        auto *holder = new QWidget;
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        page->setMaximumWidth(560);
        row->addWidget(page, 1);
        row->addStretch(0);
        return holder;
    };
    pgcOption->addTab(formWidth(createSenderPage()), QStringLiteral("发件人信息"));
    pgcOption->addTab(formWidth(createLabelPage()), QStringLiteral("数据标签"));
    pgcOption->addTab(formWidth(createTaobaoPage()), QStringLiteral("淘宝"));
    pgcOption->addTab(formWidth(createBackupPage()), QStringLiteral("备份与恢复"));
    ClientLayout()->addWidget(pgcOption);

    // The seats of a shop save to one database: the screen starts from what
    // they saved last, not from what this seat read when it started.
    if (TAppParam *param = AppParam(); param && TDBHelper::ServerMode()) {
        try {
            // A failed read is reported but does not stop the screen from opening; the constructor
            // goes on with whatever the settings object then returns.
            param->Refresh();
        } catch (const EDatabaseError &) {
            ShowError(param->LoadErrorText());
        }
    }
    // Filled once: names changed on the label page reach these lists when
    // the screen is next opened.
    if (TAppParam *param = AppParam()) {
        // The entries must be in place before LoadValues, because selectLabel can only select a
        // number that the list holds.
        const TykTagPairs pairs = param->LabelPairs();
        for (TykComboBoxTag *box : {cbxLabelCreateIndex, cbxLabelPrintIndex, cbxLabelCodeIndex, cbxLabelDeliveryIndex})
            box->SetPairs(pairs);
    }
    LoadValues();
}

TfrmOption::~TfrmOption()
{
    // The plugin must not call into a closed screen.
    if (FAuthWaiting)
        if (TTbPlugin *plugin = TTbPlugin::Instance())
            plugin->OnAuthSuccess = nullptr;
}

QWidget *TfrmOption::createSenderPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsSender"));
    auto *form = new QFormLayout(page);
    edtSendCorp = makeEdit(page, "edtSendCorp");
    edtSendName = makeEdit(page, "edtSendName");
    edtSign = makeEdit(page, "edtSign");
    edtSendAddr = makeEdit(page, "edtSendAddr");
    edtSendZip = makeEdit(page, "edtSendZip");
    edtSendMobile = makeEdit(page, "edtSendMobile");
    edtSendTel = makeEdit(page, "edtSendTel");
    edtItemType = makeEdit(page, "edtItemType");
    edtCustomInfo = makeEdit(page, "edtCustomInfo");
    form->addRow(QStringLiteral("公司名称:"), edtSendCorp);
    form->addRow(QStringLiteral("发件人姓名:"), edtSendName);
    form->addRow(QStringLiteral("签名:"), edtSign);
    form->addRow(QStringLiteral("地址:"), edtSendAddr);
    form->addRow(QStringLiteral("邮编:"), edtSendZip);
    form->addRow(QStringLiteral("手机:"), edtSendMobile);
    form->addRow(QStringLiteral("联系电话:"), edtSendTel);
    form->addRow(QStringLiteral("物品类型:"), edtItemType);
    form->addRow(QStringLiteral("自定义:"), edtCustomInfo);
    return page;
}

QWidget *TfrmOption::createLabelPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsDataLabel"));
    auto *outer = new QVBoxLayout(page);
    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("标签名称"), page), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("颜色"), page), 0, 2);
    // Label numbers start at 1 and double as grid rows, with row 0 taken by the headings. The same
    // numbers go to GetDataLabel and SetDataLabel, so the loops over labels must keep the range 1
    // to kDataLabelCount.
    for (int n = 1; n <= TAppParam::kDataLabelCount; ++n) {
        grid->addWidget(new QLabel(QStringLiteral("%1:").arg(n), page), n, 0);
        auto *name = new QLineEdit(page);
        name->setObjectName(kLabelNamePrefix + QString::number(n));
        e_SelectAll(name);
        grid->addWidget(name, n, 1);
        auto *color = new TColorButton(page);
        color->setObjectName(kLabelColorPrefix + QString::number(n));
        grid->addWidget(color, n, 2);
    }
    grid->setColumnStretch(1, 1);
    outer->addLayout(grid);
    chkDataLabelColor = makeCheck(page, "chkDataLabelColor", QStringLiteral("启用标签颜色"));
    outer->addWidget(chkDataLabelColor);
    outer->addStretch(1);
    return page;
}

QWidget *TfrmOption::createTaobaoPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsTaobao"));
    auto *outer = new QVBoxLayout(page);
    chkTaobaoActive = makeCheck(page, "chkTaobaoActive", QStringLiteral("开启淘宝功能"));
    outer->addWidget(chkTaobaoActive);

    gbxTbAuth = new QGroupBox(QStringLiteral("开放接口"), page);
    gbxTbAuth->setObjectName(QStringLiteral("gbxTbAuth"));
    auto *authBox = new QVBoxLayout(gbxTbAuth);
    auto *auth = new QHBoxLayout;
    btnTbAuth = new QPushButton(QStringLiteral("淘宝授权"), gbxTbAuth);
    btnTbAuth->setObjectName(QStringLiteral("btnTbAuth"));
    lbTbAuth = new QLabel(gbxTbAuth);
    lbTbAuth->setObjectName(QStringLiteral("lbTbAuth"));
    auth->addWidget(btnTbAuth);
    auth->addWidget(lbTbAuth, 1);
    authBox->addLayout(auth);
    pnlAuthLink = new TAuthLinkPanel(gbxTbAuth);
    authBox->addWidget(pnlAuthLink);
    outer->addWidget(gbxTbAuth);

    gbxTbDataLabel = new QGroupBox(QStringLiteral("数据标签"), page);
    gbxTbDataLabel->setObjectName(QStringLiteral("gbxTbDataLabel"));
    auto *grid = new QGridLayout(gbxTbDataLabel);
    // Takes the member pointers by reference, so that the caller's check box and list members are
    // assigned here. Row 0, for example, fills chkLabelAfterCreate and cbxLabelCreateIndex and
    // places them side by side.
    auto addPair = [&](int row, QCheckBox *&chk, TykComboBoxTag *&box, const char *chkName, const char *boxName,
                       const QString &caption) {
        chk = makeCheck(gbxTbDataLabel, chkName, caption);
        box = makeLabelBox(gbxTbDataLabel, boxName);
        grid->addWidget(chk, row, 0);
        grid->addWidget(box, row, 1);
    };
    addPair(0, chkLabelAfterCreate, cbxLabelCreateIndex, "chkLabelAfterCreate", "cbxLabelCreateIndex",
            QStringLiteral("自动建单后标签设置为"));
    addPair(1, chkLabelAfterPrint, cbxLabelPrintIndex, "chkLabelAfterPrint", "cbxLabelPrintIndex",
            QStringLiteral("打印后标签设置为"));
    addPair(2, chkLabelAfterCode, cbxLabelCodeIndex, "chkLabelAfterCode", "cbxLabelCodeIndex",
            QStringLiteral("填单后标签设置为"));
    addPair(3, chkLabelAfterDelivery, cbxLabelDeliveryIndex, "chkLabelAfterDelivery", "cbxLabelDeliveryIndex",
            QStringLiteral("发货后标签设置为"));
    grid->setColumnStretch(2, 1);
    outer->addWidget(gbxTbDataLabel);
    outer->addStretch(1);

    // The clicked signal comes from the user's click and not from setChecked, so code that sets
    // this box must call UpdateTaobaoEnabled itself, as LoadValues does.
    connect(chkTaobaoActive, &QCheckBox::clicked, this, &TfrmOption::UpdateTaobaoEnabled);
    connect(btnTbAuth, &QPushButton::clicked, this, &TfrmOption::StartTbAuth);
    return page;
}

QWidget *TfrmOption::createBackupPage()
{
    // An empty path means that the database is on a server and this seat can neither back it up
    // nor restore it. The path must be known before the note below chooses its text, and the
    // buttons and both operations test it too.
    FDbFile = BackupDatabaseFile();
    // UpdateBackupEnabled uses the runner without a null check, so it has to exist before
    // LoadValues fills the list for the first time.
    FBackupRunner = std::make_unique<TBackupRunner>();
    connect(FBackupRunner.get(), &TBackupRunner::Finished, this, &TfrmOption::BackupFinished);

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsBackup"));
    auto *outer = new QVBoxLayout(page);

    grdBackups = new QTreeWidget(page);
    grdBackups->setObjectName(QStringLiteral("grdBackups"));
    grdBackups->setRootIsDecorated(false);
    grdBackups->setAllColumnsShowFocus(true);
    grdBackups->setSelectionMode(QAbstractItemView::SingleSelection);
    grdBackups->setHeaderLabels({QStringLiteral("时间"), QStringLiteral("类型"), QStringLiteral("大小"),
                                 QStringLiteral("地址数")});
    grdBackups->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    grdBackups->header()->setStretchLastSection(false);
    outer->addWidget(grdBackups, 1);

    auto *buttons = new QHBoxLayout;
    btnBackupNow = new QPushButton(QStringLiteral("立即备份"), page);
    btnBackupNow->setObjectName(QStringLiteral("btnBackupNow"));
    btnRestore = new QPushButton(QStringLiteral("恢复…"), page);
    btnRestore->setObjectName(QStringLiteral("btnRestore"));
    btnOpenBackupFolder = new QPushButton(QStringLiteral("打开备份文件夹"), page);
    btnOpenBackupFolder->setObjectName(QStringLiteral("btnOpenBackupFolder"));
    buttons->addWidget(btnBackupNow);
    buttons->addWidget(btnRestore);
    buttons->addStretch(1);
    buttons->addWidget(btnOpenBackupFolder);
    outer->addLayout(buttons);

    lbBackupResult = new QLabel(QStringLiteral("上次结果：本次还没有备份"), page);
    lbBackupResult->setObjectName(QStringLiteral("lbBackupResult"));
    lbBackupResult->setWordWrap(true);
    lbBackupResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(lbBackupResult);

    auto *gbxSettings = new QGroupBox(QStringLiteral("设置"), page);
    gbxSettings->setObjectName(QStringLiteral("gbxBackupSettings"));
    auto *settings = new QVBoxLayout(gbxSettings);
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(new QLabel(QStringLiteral("备份文件夹:"), gbxSettings));
    edtBackupFolder = makeEdit(gbxSettings, "edtBackupFolder");
    // An empty field stands for the default folder. The placeholder shows that path without making
    // it a typed value, so it does not enter the snapshot or the saved setting.
    edtBackupFolder->setPlaceholderText(TDbBackup::DefaultFolder());
    edtBackupFolder->setToolTip(QStringLiteral("留空则使用默认文件夹：%1").arg(TDbBackup::DefaultFolder()));
    folderRow->addWidget(edtBackupFolder, 1);
    btnBrowseBackupFolder = new QPushButton(QStringLiteral("浏览…"), gbxSettings);
    btnBrowseBackupFolder->setObjectName(QStringLiteral("btnBrowseBackupFolder"));
    folderRow->addWidget(btnBrowseBackupFolder);
    settings->addLayout(folderRow);
    chkAutoBackup = makeCheck(gbxSettings, "chkAutoBackup", QStringLiteral("每天第一次启动时自动备份"));
    settings->addWidget(chkAutoBackup);
    outer->addWidget(gbxSettings);

    lbBackupNote = new QLabel(page);
    lbBackupNote->setObjectName(QStringLiteral("lbBackupNote"));
    lbBackupNote->setWordWrap(true);
    lbBackupNote->setText(FDbFile.isEmpty()
                              ? QStringLiteral("数据库在服务器上，由服务器备份；这里不能备份或恢复。")
                              : QStringLiteral("恢复时，当前数据库会保留在原处，改名为 UserData-before-restore-…；"
                                               "恢复在程序下次启动时进行。"));
    outer->addWidget(lbBackupNote);

    connect(btnBackupNow, &QPushButton::clicked, this, &TfrmOption::StartBackupNow);
    connect(btnRestore, &QPushButton::clicked, this, &TfrmOption::RequestRestoreOfSelected);
    connect(btnOpenBackupFolder, &QPushButton::clicked, this, [this] {
        const QString folder = ShownBackupFolder();
        // The folder may not exist before a first backup, so it is created before it is opened.
        // The result is not checked here; a folder that cannot be made shows up as a failure to
        // open it.
        QDir().mkpath(folder);
        if (!OpenDocument(folder))
            ShowError(QStringLiteral("无法打开文件夹“%1”。").arg(folder));
    });
    connect(btnBrowseBackupFolder, &QPushButton::clicked, this, &TfrmOption::BrowseBackupFolder);
    // The list follows the folder once it is typed in full, not each key.
    connect(edtBackupFolder, &QLineEdit::editingFinished, this, &TfrmOption::RefreshBackupList);
    connect(grdBackups, &QTreeWidget::itemSelectionChanged, this, &TfrmOption::UpdateBackupEnabled);
    return page;
}

// Gives the folder as it stands in the field, saved or not. The list, a manual backup, the browse
// dialog and the open button use it, so they follow a typed path before 保存 is pressed. Blanks
// alone count as empty and give the default folder.
QString TfrmOption::ShownBackupFolder() const
{
    const QString folder = edtBackupFolder->text().trimmed();
    return folder.isEmpty() ? TDbBackup::DefaultFolder() : folder;
}

// Rebuilds the list from the folder and keeps the selection by file path, since the row objects do
// not survive. If the selected file is no longer listed, no row is selected again.
void TfrmOption::RefreshBackupList()
{
    // The path is copied before clear() deletes the items; the pointer to the current item would
    // be dangling afterwards.
    const QString selected = grdBackups->currentItem() ? grdBackups->currentItem()->data(0, Qt::UserRole).toString()
                                                       : QString();
    grdBackups->clear();
    for (const TBackupInfo &info : TDbBackup::List(ShownBackupFolder())) {
        auto *item = new QTreeWidgetItem(grdBackups);
        item->setText(0, info.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, kindText(info.kind));
        item->setText(2, sizeText(info.size));
        // A negative count means the number is not known and shows a dash, while 0 is a real count
        // and shows as 0.
        item->setText(3, info.addressCount < 0 ? QStringLiteral("-") : QString::number(info.addressCount));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        // The full path travels with the row in column 0. Restoring and reselecting read it from
        // there, because the visible columns do not identify the file.
        item->setData(0, Qt::UserRole, info.file);
        item->setToolTip(0, info.file);
        if (info.file == selected)
            grdBackups->setCurrentItem(item);
    }
    // Column 0 stretches over the remaining width, so the fitting starts at column 1. It runs
    // after the rows are in, since it measures their contents.
    for (int c = 1; c < grdBackups->columnCount(); ++c)
        grdBackups->resizeColumnToContents(c);
    // Called directly because the selection signal need not come, for instance when an empty list
    // stays empty. After a backup run this is also where the buttons are set again.
    UpdateBackupEnabled();
}

// Backing up needs a local database and an idle runner; restoring needs a local database and a
// current row. Call this after a change to one of these conditions.
void TfrmOption::UpdateBackupEnabled()
{
    const bool local = !FDbFile.isEmpty();
    btnBackupNow->setEnabled(local && !FBackupRunner->Busy());
    btnRestore->setEnabled(local && grdBackups->currentItem() != nullptr);
}

void TfrmOption::StartBackupNow()
{
    // The database test comes first, so the runner is never started with an empty path. If Start
    // refuses, the result label keeps its last text. A manual backup is filed as BeforeOperation,
    // which the list shows as 操作前.
    if (FDbFile.isEmpty() || !FBackupRunner->Start(FDbFile, ShownBackupFolder(), TBackupKind::BeforeOperation))
        return;
    lbBackupResult->setText(QStringLiteral("上次结果：正在备份……"));
    UpdateBackupEnabled();
}

// Receives the end of a run started by StartBackupNow. Success shows the time and the bare file
// name, failure the runner's error text. The list is rebuilt in both cases, which also updates the
// buttons.
void TfrmOption::BackupFinished(bool ok, const QString &file, const QString &error)
{
    lbBackupResult->setText(ok ? QStringLiteral("上次结果：%1 备份成功：%2")
                                     .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")),
                                          QFileInfo(file).fileName())
                               : QStringLiteral("上次结果：备份失败：%1").arg(error));
    RefreshBackupList();
}

void TfrmOption::BrowseBackupFolder()
{
    // The dialog returns an empty string when the user cancels, and the field is then left as it
    // was.
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("选择备份文件夹"), ShownBackupFolder());
    if (folder.isEmpty())
        return;
    // Qt's dialog returns forward slashes, so the path is converted before it is compared with the
    // default. Choosing the default folder clears the field rather than storing its path, so the
    // setting keeps meaning the default.
    edtBackupFolder->setText(QDir::toNativeSeparators(folder) == TDbBackup::DefaultFolder() ? QString() : folder);
    // Setting the text from code does not emit editingFinished, so the list has to be refreshed
    // here.
    RefreshBackupList();
}

// Only records which backup to use; the database in use is not touched here. The user has to
// restart the program for the restore to run.
void TfrmOption::RequestRestoreOfSelected()
{
    QTreeWidgetItem *item = grdBackups->currentItem();
    if (FDbFile.isEmpty() || !item)
        return;
    // The path is copied before the question is asked. If a backup finishes while the question is
    // open, the list is rebuilt and the item is deleted, but the copy stays valid.
    const QString backup = item->data(0, Qt::UserRole).toString();
    if (!Confirm(QStringLiteral("要用 %1 的备份（%2）恢复数据库吗？\n"
                                "当前的数据库会保留为 UserData-before-restore-…，不会删除。\n"
                                "数据库正在使用，恢复在程序重新启动时进行。")
                     .arg(item->text(0), item->text(1))))
        return;
    QString error;
    if (!RequestRestore(FDbFile, backup, error)) {
        ShowError(QStringLiteral("无法记下要恢复的备份：%1").arg(error));
        return;
    }
    ShowInfo(QStringLiteral("请关闭并重新启动程序，启动时将从所选备份恢复数据库。"));
}

// Searches the form's children at any depth and gives null if there is no such name. Callers use
// the result unchecked, so n must be between 1 and kDataLabelCount and the label page must exist.
QLineEdit *TfrmOption::LabelNameEdit(int n) const
{
    return findChild<QLineEdit *>(kLabelNamePrefix + QString::number(n));
}

TColorButton *TfrmOption::LabelColorButton(int n) const
{
    return findChild<TColorButton *>(kLabelColorPrefix + QString::number(n));
}

// Copies the stored settings into the controls and then takes the baseline for IsModified. Without
// a settings object it leaves the controls and the baseline untouched.
void TfrmOption::LoadValues()
{
    TAppParam *param = AppParam();
    if (!param)
        return;
    edtSendCorp->setText(param->SendCorp());
    edtSendName->setText(param->SendName());
    edtSign->setText(param->RptSignName());
    edtSendAddr->setText(param->SendAddr());
    edtSendZip->setText(param->SendZip());
    edtSendMobile->setText(param->SendMobile());
    edtSendTel->setText(param->SendTel());
    edtItemType->setText(param->RptItemType());
    edtCustomInfo->setText(param->RptCustomInfo());

    for (int n = 1; n <= TAppParam::kDataLabelCount; ++n) {
        const TAppParam::TDataLabel label = param->GetDataLabel(n);
        LabelNameEdit(n)->setText(label.Name);
        LabelColorButton(n)->SetColor(label.Color);
    }

    chkDataLabelColor->setChecked(param->DataLabelColor());
    chkTaobaoActive->setChecked(param->TaobaoActive());
    UpdateTaobaoEnabled();
    RefreshAuthStatus();

    chkLabelAfterCreate->setChecked(param->TbLabelAfterCreate());
    chkLabelAfterPrint->setChecked(param->TbLabelAfterPrint());
    chkLabelAfterCode->setChecked(param->TbLabelAfterCode());
    chkLabelAfterDelivery->setChecked(param->TbLabelAfterDelivery());
    selectLabel(cbxLabelCreateIndex, param->TbLabelCreateIndex());
    selectLabel(cbxLabelPrintIndex, param->TbLabelPrintIndex());
    selectLabel(cbxLabelCodeIndex, param->TbLabelCodeIndex());
    selectLabel(cbxLabelDeliveryIndex, param->TbLabelDeliveryIndex());

    const QString folder = param->BackupFolder();
    // A stored path equal to the default is shown as an empty field, the same form that
    // BrowseBackupFolder gives it.
    edtBackupFolder->setText(folder == TDbBackup::DefaultFolder() ? QString() : folder);
    chkAutoBackup->setChecked(param->AutoBackup());
    RefreshBackupList();

    // Taken last and from the controls, not from the settings object, so that what the controls
    // change on loading is not seen as an edit. A stored label number without a name selects
    // nothing and reads as 0, both here and in later snapshots.
    FLoaded = Snapshot();
}

void TfrmOption::UpdateTaobaoEnabled()
{
    const bool on = chkTaobaoActive->isChecked();
    // The element type is spelled out because the list mixes group boxes, labels, check boxes and
    // combo boxes, from which no common type can be deduced.
    for (QWidget *w : std::initializer_list<QWidget *>{
             gbxTbAuth, lbTbAuth, gbxTbDataLabel, chkLabelAfterCreate, cbxLabelCreateIndex, chkLabelAfterPrint,
             cbxLabelPrintIndex, chkLabelAfterCode, cbxLabelCodeIndex, chkLabelAfterDelivery, cbxLabelDeliveryIndex})
        w->setEnabled(on);
    btnTbAuth->setEnabled(on);
}

void TfrmOption::StartTbAuth()
{
    TTbPlugin *plugin = TTbPlugin::Instance();
    if (!plugin)
        return;
    plugin->OnAuthSuccess = [this](const QString &, const QString &) {
        if (TTbPlugin *p = TTbPlugin::Instance())
            p->OnAuthSuccess = nullptr;
        FAuthWaiting = false;
        pnlAuthLink->hide();
        RefreshAuthStatus();
    };
    // Goes with the callback: the destructor reads this flag to decide whether the plugin's
    // callback must be cleared. Both are set before AuthOpen is called.
    FAuthWaiting = true;
    const QString error = plugin->AuthOpen();
    // An empty string means that the authorisation was started. On an error the callback and the
    // flag are taken back together, so nothing waits for an answer that will not come.
    if (!error.isEmpty()) {
        plugin->OnAuthSuccess = nullptr;
        FAuthWaiting = false;
        ShowError(QStringLiteral("淘宝授权失败：") + error);
        return;
    }
    // The address either way: whether the page really opened, only the
    // seller can see.
    lbTbAuth->setText(pnlAuthLink->ShowUrl(plugin->AuthUrl(), plugin->BrowserStarted()));
}

// Shows the stored user name as the sign of authorisation; an empty name, or no settings object,
// reads as not authorised.
void TfrmOption::RefreshAuthStatus()
{
    const QString user = AppParam() ? AppParam()->TbUsername() : QString();
    lbTbAuth->setText(user.isEmpty() ? QStringLiteral("- 未授权")
                                     : QStringLiteral("- 已通过授权。用户名：%1").arg(user));
}

// Flattens the editable state into one list of strings, so that a plain list comparison finds a
// change. A new setting must be added here as well as in LoadValues and Save, otherwise closing
// the screen would drop an edit to it without asking.
QStringList TfrmOption::Snapshot() const
{
    QStringList s;
    for (const QLineEdit *e : {edtSendCorp, edtSendName, edtSign, edtSendAddr, edtSendZip, edtSendMobile, edtSendTel,
                               edtItemType, edtCustomInfo})
        s << e->text();
    // The colour is written with its alpha part, so opaque red becomes #ffff0000 and a change of
    // alpha alone also counts as a change.
    for (int n = 1; n <= TAppParam::kDataLabelCount; ++n)
        s << LabelNameEdit(n)->text() << LabelColorButton(n)->Color().name(QColor::HexArgb);
    for (const QCheckBox *c : {chkDataLabelColor, chkTaobaoActive, chkLabelAfterCreate, chkLabelAfterPrint,
                               chkLabelAfterCode, chkLabelAfterDelivery})
        s << flag(c->isChecked());
    for (const TykComboBoxTag *b : {cbxLabelCreateIndex, cbxLabelPrintIndex, cbxLabelCodeIndex, cbxLabelDeliveryIndex})
        s << QString::number(b->IntValue(0));
    // Trimmed in the same way as in Save, so blanks around the folder do not count as a change.
    // The sender fields and label names are compared and saved with their blanks.
    s << edtBackupFolder->text().trimmed() << flag(chkAutoBackup->isChecked());
    return s;
}

bool TfrmOption::IsModified() const
{
    // Compares contents rather than remembering that something was touched: a value changed and
    // then put back counts as unmodified.
    return Snapshot() != FLoaded;
}

// Hands the values to the settings object and then writes them with UpdateFile. Returns true only
// if that went through without an EykError; QueryClose passes the result on, so a failed save does
// not let the screen close.
bool TfrmOption::Save()
{
    TAppParam *param = AppParam();
    if (!param)
        return false;
    // Settings that could not be read refuse each value already: the
    // refusal is this screen's to report, not the caller's.
    try {
        param->SetSendCorp(edtSendCorp->text());
        param->SetSendName(edtSendName->text());
        param->SetRptSignName(edtSign->text());
        param->SetSendAddr(edtSendAddr->text());
        param->SetSendZip(edtSendZip->text());
        param->SetSendMobile(edtSendMobile->text());
        param->SetSendTel(edtSendTel->text());
        param->SetRptItemType(edtItemType->text());
        param->SetRptCustomInfo(edtCustomInfo->text());

        for (int n = 1; n <= TAppParam::kDataLabelCount; ++n)
            param->SetDataLabel(n, LabelColorButton(n)->Color(), LabelNameEdit(n)->text());

        param->SetDataLabelColor(chkDataLabelColor->isChecked());
        param->SetTaobaoActive(chkTaobaoActive->isChecked());

        param->SetTbLabelAfterCreate(chkLabelAfterCreate->isChecked());
        param->SetTbLabelAfterPrint(chkLabelAfterPrint->isChecked());
        param->SetTbLabelAfterCode(chkLabelAfterCode->isChecked());
        param->SetTbLabelAfterDelivery(chkLabelAfterDelivery->isChecked());
        // A list without a selection gives 0, the number saved for no label.
        param->SetTbLabelCreateIndex(cbxLabelCreateIndex->IntValue(0));
        param->SetTbLabelPrintIndex(cbxLabelPrintIndex->IntValue(0));
        param->SetTbLabelCodeIndex(cbxLabelCodeIndex->IntValue(0));
        param->SetTbLabelDeliveryIndex(cbxLabelDeliveryIndex->IntValue(0));
        param->SetBackupFolder(edtBackupFolder->text().trimmed());
        param->SetAutoBackup(chkAutoBackup->isChecked());
        param->UpdateFile();
    } catch (const EykError &e) {
        // An exception can come after some setters have already taken their values. The flag
        // remembers this until a later save succeeds, and QueryClose uses it to discard them.
        FCacheDirty = true;
        ShowError(QStringLiteral("保存设置失败：") + e.message());
        return false;
    }
    FCacheDirty = false;
    // The saved state becomes the new baseline, so closing right after a save asks nothing. A
    // failed save returns earlier and keeps the old baseline, leaving the edits marked as unsaved.
    FLoaded = Snapshot();

    // Posted after the write has succeeded, so that a listener reacting to it does not read
    // settings that were then refused.
    EventNotify().PostCode(ncSettingsSaved, 0);
    ShowInfo(QStringLiteral("操作成功！"));
    return true;
}

// Returns true if the screen may close. Unchanged values pass without a question, 'no' drops the
// edits, and 'cancel' leaves the switch and returns false.
bool TfrmOption::QueryClose()
{
    if (!IsModified())
        return true;
    switch (AskSaveChanges(QStringLiteral("设置已修改，是否保存？"))) {
    case MsgAnswer::Yes:
        // If the save fails, its message has been shown and false comes back, so the user's input
        // is still there to correct.
        return Save();
    case MsgAnswer::No:
        // Values of a failed save wait in the settings object's cache; a
        // later save elsewhere must not write what the user just dropped.
        if (FCacheDirty && AppParam())
            AppParam()->Refresh();
        return true;
    case MsgAnswer::Cancel:
        break;
    }
    return false;
}

// Switches the form's own two actions along with those the base class handles; an action added to
// this toolbar later needs a line here too.
void TfrmOption::ActionEnable(bool enabled)
{
    actSave->setEnabled(enabled);
    actCalibration->setEnabled(enabled);
    TfrmLocalizeSDI::ActionEnable(enabled);
}
