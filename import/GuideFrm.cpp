/*
 * Builds the setup dialog as a tab control whose pages a wizard control steps through, and does
 * the work behind the page buttons. The checkboxes on the first page decide which import pages are
 * shown. Results are kept in flags such as FDBImported and FTbAuthorized, which UpdatePageState
 * reads to enable the next button and NextClick reads again before a page is left. Sender data
 * goes into the AppParam() settings when its page is left, while the download and test print
 * choices are stored by FinishClick. The callback lent to the platform plugin points back into
 * this dialog, so it has to be withdrawn before the dialog is gone.
 */
#include "import/GuideFrm.h"
#include "widgets/BackupGuard.h"
#include "widgets/AuthLinkPanel.h"
#include "import/ImpExcelFrm.h"
#include "import/TarnwellImp.h"
#include "import/ykWizard.h"
#include "settings/U_Param.h"
#include "taobao/TbPlugin.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "web/WebHost.h"
#include "widgets/ykComboBoxTag.h"
#include "data/Entities.h"
#include "data/ykDataSet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

QLabel *makeText(QWidget *parent, const QString &text)
{
    auto *l = new QLabel(text, parent);
    l->setWordWrap(true);
    return l;
}

QLineEdit *makeEdit(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e_SelectAll(e);
    return e;
}

// The state is set before the caller can connect a signal, so creating a box that starts ticked
// triggers no slot.
QCheckBox *makeCheck(QWidget *parent, const char *name, const QString &caption, bool checked)
{
    auto *c = new QCheckBox(caption, parent);
    c->setObjectName(QLatin1String(name));
    c->setChecked(checked);
    return c;
}

// A form label with the red mark of a value every waybill needs.
QLabel *markedLabel(QWidget *parent, const QString &caption)
{
    // The caption becomes part of rich text, so characters such as < or & in it would be read as
    // markup.
    auto *l = new QLabel(caption + QStringLiteral(" <span style=\"color:red\">*</span>"), parent);
    l->setTextFormat(Qt::RichText);
    return l;
}

// An empty user name is what counts as not authorised here; there is no separate flag in the
// text's input.
QString tbStatusText(const QString &user)
{
    return user.isEmpty() ? QStringLiteral("- 未授权") : QStringLiteral("- 已通过授权。用户名：%1").arg(user);
}

} // namespace

TfrmGuide::TfrmGuide(QWidget *owner) : TfrmLocalizeDlg(owner)
{
    setObjectName(QStringLiteral("frmGuide"));
    setWindowTitle(QStringLiteral("使用向导"));
    // Navigation belongs to the wizard control below, so the base dialog's own button row is taken
    // out and its OK and cancel buttons are hidden.
    SetButtonRowPlace(ButtonRowPlace::None);
    btnOK()->hide();
    btnCancel()->hide();
    resize(560, 400);

    pcGuide = new QTabWidget(this);
    pcGuide->setObjectName(QStringLiteral("pcGuide"));
    // The tabs must be added in the order of TPage: the page flow compares currentIndex() with
    // those values, and ApplyVisibility addresses pages by them. A page inserted here without its
    // enum value in the same place would shift each check after it to the wrong page. The pages
    // are created without a parent; addTab gives them one, and with it an owner.
    pcGuide->addTab(createUserTypePage(), QStringLiteral("用户类型"));
    pcGuide->addTab(createTarnwellPage(), QStringLiteral("导入韦尔"));
    pcGuide->addTab(createTaobaoPage(), QStringLiteral("淘宝开放平台"));
    pcGuide->addTab(createExcelPage(), QStringLiteral("导入Excel"));
    pcGuide->addTab(createSenderPage(), QStringLiteral("发件人信息"));
    pcGuide->addTab(createPrintPage(), QStringLiteral("打印快递单"));
    ClientLayout()->addWidget(pcGuide, 1);

    wizGuide = new TykWizard(this);
    wizGuide->setObjectName(QStringLiteral("wizGuide"));
    wizGuide->SetHelpVisible(false);
    ClientLayout()->addWidget(wizGuide);
    // These callbacks capture this, which is sound because the wizard is a child of the dialog.
    // The bool references carry the answer back: false keeps the wizard where it is.
    wizGuide->OnNextClick = [this](bool &allow) { NextClick(allow); };
    wizGuide->OnCancelQuery = [this](bool &allow) { CancelQuery(allow); };
    wizGuide->OnFinishQuery = [this](bool &allow) { allow = FinishQuery(); };
    wizGuide->OnFinishClick = [this] { FinishClick(); };
    wizGuide->OnPageChange = [this] { UpdatePageState(); };

    ExcelImportRunner = [](QWidget *parent) { return TfrmLocalizeDlg::Enter<TfrmImpExcel>(parent); };
    FImp = std::make_unique<TTarnwellImp>();

    // The wizard gets its pages before ApplyVisibility shows or hides them by index.
    wizGuide->SetPageControl(pcGuide);
    ApplyVisibility();
    connect(chkTaobao, &QCheckBox::toggled, this, &TfrmGuide::ApplyVisibility);
    connect(chkTarnwell, &QCheckBox::toggled, this, &TfrmGuide::ApplyVisibility);
    // The skip boxes react to clicked, which a setChecked from code does not emit; code that ticks
    // one has to call UpdatePageState itself. The two boxes above use toggled and so follow
    // changes from code as well.
    connect(chkSkipDB, &QCheckBox::clicked, this, &TfrmGuide::UpdatePageState);
    connect(chkSkipExcel, &QCheckBox::clicked, this, &TfrmGuide::UpdatePageState);
    connect(chkSkipTaobao, &QCheckBox::clicked, this, &TfrmGuide::UpdatePageState);
    connect(btnBrowseDB, &QPushButton::clicked, this, &TfrmGuide::BrowseDB);
    connect(btnImpDB, &QPushButton::clicked, this, &TfrmGuide::ImportDB);
    connect(btnTbAuth, &QPushButton::clicked, this, &TfrmGuide::Authorize);
    connect(btnImpExcel, &QPushButton::clicked, this, &TfrmGuide::ImportExcel);
    FillTemplates();

    // Already authorised (a database brought along from another machine):
    // the platform page has nothing left to do.
    if (const TAppParam *param = AppParam(); param && !param->TbUsername().isEmpty()) {
        // The box keeps its tick and can no longer be cleared, so the platform page stays in the
        // path and the Excel page stays out of it. With FTbAuthorized set below, the next button
        // is enabled on that page without a new authorisation.
        chkTaobao->setEnabled(false);
        btnTbAuth->setEnabled(false);
        ShowTbStatus();
        FTbAuthorized = true;
    }
    UpdatePageState();

    // A quit of the whole program (a termination signal, an update making
    // way) closes this dialog too; it must not stop to ask then.
    qApp->installEventFilter(this);
}

TfrmGuide::~TfrmGuide()
{
    qApp->removeEventFilter(this);
    // The plugin may still hold a callback that captures this dialog, for instance when the wizard
    // is closed while the browser page is open. Left in place, a late success would call into a
    // destroyed object.
    DropAuthHandler();
}

// ---------------------------------------------------------------- pages

QWidget *TfrmGuide::createUserTypePage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsUserType"));
    auto *l = new QVBoxLayout(page);
    l->addWidget(makeText(page, QStringLiteral("本向导帮助您快速初始化设置，体验博万单务的主要功能，直到打印一张测试快递单。")));
    l->addSpacing(12);
    l->addWidget(makeText(page, QStringLiteral("选择以下选项，将引导您进行相关配置：")));
    // These two starting states fix the first path: with the platform box ticked and the other
    // clear, the pages shown are user type, platform, sender and print.
    chkTaobao = makeCheck(page, "chkTaobao", QStringLiteral("我是淘宝卖家"), true);
    chkTarnwell = makeCheck(page, "chkTarnwell", QStringLiteral("我在使用『塔恩韦尔』"), false);
    l->addWidget(chkTaobao);
    l->addWidget(chkTarnwell);
    l->addStretch(1);
    return page;
}

QWidget *TfrmGuide::createTarnwellPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsTarnwell"));
    auto *l = new QVBoxLayout(page);
    l->addWidget(makeText(page, QStringLiteral("本软件兼容其他常用快递单打印软件的数据格式。\r\n"
                                               "如果您正在使用 塔恩韦尔，本向导将协助您导入数据。")));
    l->addSpacing(12);
    l->addWidget(new QLabel(QStringLiteral("塔恩韦尔数据库位置:"), page));
    auto *row = new QHBoxLayout;
    edtExpDBFile = makeEdit(page, "edtExpDBFile");
    btnBrowseDB = new QPushButton(QStringLiteral("..."), page);
    btnBrowseDB->setObjectName(QStringLiteral("btnBrowseDB"));
    btnBrowseDB->setFixedWidth(30);
    btnImpDB = new QPushButton(QStringLiteral("导入"), page);
    btnImpDB->setObjectName(QStringLiteral("btnImpDB"));
    row->addWidget(edtExpDBFile, 1);
    row->addWidget(btnBrowseDB);
    row->addWidget(btnImpDB);
    l->addLayout(row);
    lblImpResult = makeText(page, QString());
    lblImpResult->setObjectName(QStringLiteral("lblImpResult"));
    lblImpResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Hidden until ImportDB has a result to show, whether the import succeeded or not.
    lblImpResult->hide();
    l->addWidget(lblImpResult);
    l->addStretch(1);
    chkSkipDB = makeCheck(page, "chkSkipDB", QStringLiteral("跳过此步骤"), false);
    l->addWidget(chkSkipDB);
    return page;
}

QWidget *TfrmGuide::createTaobaoPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsTaobao"));
    auto *l = new QVBoxLayout(page);
    l->addWidget(makeText(page, QStringLiteral("本软件为淘宝开放平台的合作伙伴。\r\n"
                                               "使用淘宝提供的开放接口，可轻松下载已付款订单，并直接打印快递单。\r\n"
                                               "简化您的交易流程，让您永远快人一步！")));
    l->addSpacing(12);
    l->addWidget(makeText(page, QStringLiteral("在本软件中使用淘宝功能不需要输入淘宝密码，最大程度保证了您的帐号安全。\r\n"
                                               "点击以下按钮，将打开淘宝官网的授权页面。")));
    auto *row = new QHBoxLayout;
    btnTbAuth = new QPushButton(QStringLiteral("淘宝授权"), page);
    btnTbAuth->setObjectName(QStringLiteral("btnTbAuth"));
    lbTbStatus = new QLabel(QStringLiteral("- 未授权"), page);
    lbTbStatus->setObjectName(QStringLiteral("lbTbStatus"));
    row->addWidget(btnTbAuth);
    row->addWidget(lbTbStatus, 1);
    l->addLayout(row);
    // Filled by Authorize through ShowUrl and hidden again by AuthSucceeded.
    pnlAuthLink = new TAuthLinkPanel(page);
    l->addWidget(pnlAuthLink);
    l->addStretch(1);
    // Only read when the wizard finishes, and then only counts together with a completed
    // authorisation; see FinishClick.
    chkTbDownOrders = makeCheck(page, "chkTbDownOrders", QStringLiteral("向导完成后自动下载最近 3 天的淘宝订单"), true);
    l->addWidget(chkTbDownOrders);
    // Like the other pages: a seller without the account at hand goes on,
    // and authorises later in the settings.
    chkSkipTaobao = makeCheck(page, "chkSkipTaobao", QStringLiteral("跳过此步骤（以后可在【系统设置】→【淘宝】中授权）"), false);
    l->addWidget(chkSkipTaobao);
    return page;
}

QWidget *TfrmGuide::createExcelPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsExcel"));
    auto *l = new QVBoxLayout(page);
    l->addWidget(makeText(page, QStringLiteral("从 Excel 导入您的客户地址，体验本软件强大的客户地址管理功能。")));
    l->addSpacing(12);
    auto *row = new QHBoxLayout;
    btnImpExcel = new QPushButton(QStringLiteral("导入 Excel"), page);
    btnImpExcel->setObjectName(QStringLiteral("btnImpExcel"));
    row->addWidget(btnImpExcel);
    row->addStretch(1);
    l->addLayout(row);
    l->addStretch(1);
    chkSkipExcel = makeCheck(page, "chkSkipExcel", QStringLiteral("跳过此步骤"), false);
    l->addWidget(chkSkipExcel);
    return page;
}

QWidget *TfrmGuide::createSenderPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsSender"));
    auto *form = new QFormLayout(page);
    edtSendCorp = makeEdit(page, "edtSendCorp");
    edtSendName = makeEdit(page, "edtSendName");
    edtSendAddr = makeEdit(page, "edtSendAddr");
    edtSendZip = makeEdit(page, "edtSendZip");
    edtSendMobile = makeEdit(page, "edtSendMobile");
    edtSendTel = makeEdit(page, "edtSendTel");
    edtItemType = makeEdit(page, "edtItemType");
    form->addRow(QStringLiteral("公司名称"), edtSendCorp);
    form->addRow(markedLabel(page, QStringLiteral("发件人姓名")), edtSendName);
    form->addRow(markedLabel(page, QStringLiteral("地址")), edtSendAddr);
    form->addRow(QStringLiteral("邮编"), edtSendZip);
    form->addRow(markedLabel(page, QStringLiteral("手机")), edtSendMobile);
    form->addRow(QStringLiteral("联系电话"), edtSendTel);
    form->addRow(QStringLiteral("物品类型"), edtItemType);
    // The list follows the order of the form rows; a new field belongs in both places, and in
    // LoadSender and SaveSender as well.
    for (QLineEdit *e : {edtSendCorp, edtSendName, edtSendAddr, edtSendZip, edtSendMobile, edtSendTel, edtItemType})
        e_NextControl(e);
    return page;
}

QWidget *TfrmGuide::createPrintPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("tsPrint"));
    auto *l = new QVBoxLayout(page);
    l->addWidget(makeText(page, QStringLiteral("快要完成了！请选择一个快递单模板，并在打印机中放好相应的快递单，"
                                               "马上体验『博万单务』给您带来的方便和专业吧！\r\n\r\n"
                                               "如果打印效果有偏移，可在向导完成后在【设计器】中进行调整，"
                                               "或联系我们的客服进行协助。")));
    l->addSpacing(8);
    chkPrintDemo = makeCheck(page, "chkPrintDemo", QStringLiteral("向导完成后打印一份测试快递单"), false);
    l->addWidget(chkPrintDemo);
    auto *row = new QHBoxLayout;
    lblTemplate = new QLabel(QStringLiteral("快递单模板:"), page);
    lblTemplate->setObjectName(QStringLiteral("lblTemplate"));
    cbxTemplateSelect = new TykComboBoxTag(page);
    cbxTemplateSelect->setObjectName(QStringLiteral("cbxTemplateSelect"));
    cbxTemplateSelect->setMinimumWidth(180);
    lblTemplate->setBuddy(cbxTemplateSelect);
    row->addWidget(lblTemplate);
    row->addWidget(cbxTemplateSelect);
    row->addStretch(1);
    l->addLayout(row);
    lblPrintHint = makeText(page, QStringLiteral("- 先在打印机中放好相应的快递单，然后在【打印快递单】窗口中按工具栏上的【打印】按钮"));
    lblPrintHint->setObjectName(QStringLiteral("lblPrintHint"));
    l->addWidget(lblPrintHint);
    l->addStretch(1);
    l->addWidget(makeText(page, QStringLiteral("本软件初始安装只内置了常用快递单模板。其他模板请到我们网站下载：")));
    // The address is escaped because it is placed inside an HTML attribute; a quote or an
    // ampersand in it would otherwise break the link.
    const QString home = HomePageUrl();
    lnkHomePage = new QLabel(QStringLiteral("<a href=\"%1\">『博万单务』官方网站 &gt;&gt;</a>").arg(home.toHtmlEscaped()), page);
    lnkHomePage->setObjectName(QStringLiteral("lnkHomePage"));
    lnkHomePage->setTextFormat(Qt::RichText);
    lnkHomePage->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Without a configured web host there is no page to open.
    lnkHomePage->setVisible(!home.isEmpty());
    // QLabel does not open external links by itself unless told to; it emits linkActivated, and
    // the address is passed on from here.
    connect(lnkHomePage, &QLabel::linkActivated, this, [](const QString &url) { OpenDocument(url); });
    l->addWidget(lnkHomePage);

    lblNoTemplate = makeText(page, QStringLiteral("- 还没有快递单模板：向导完成后请先在【设计器】中新建一个，"
                                                  "再从客户地址的【打印】菜单打印测试快递单。"));
    lblNoTemplate->setObjectName(QStringLiteral("lblNoTemplate"));
    lblNoTemplate->hide();
    // Inserted directly below the print hint, although created last. ShowTemplateChoice never
    // shows the two together, so one appears in the place of the other.
    l->insertWidget(l->indexOf(lblPrintHint) + 1, lblNoTemplate);
    connect(chkPrintDemo, &QCheckBox::toggled, this, &TfrmGuide::ShowTemplateChoice);
    return page;
}

void TfrmGuide::ShowTemplateChoice()
{
    // Three outcomes: box clear, everything hidden; box ticked with templates, the list and its
    // hint; box ticked with an empty list, only the line about the missing template. It has to run
    // after each change of the list as well as of the box, which is why FillTemplates ends with
    // it.
    const bool on = chkPrintDemo->isChecked();
    const bool any = cbxTemplateSelect->count() > 0;
    lblTemplate->setVisible(on && any);
    cbxTemplateSelect->setVisible(on && any);
    lblPrintHint->setVisible(on && any);
    // A ticked test print without a template would end in nothing at all.
    lblNoTemplate->setVisible(on && !any);
}

// ---------------------------------------------------------------- page flow

void TfrmGuide::ApplyVisibility()
{
    // The platform and Excel pages exclude each other: a seller on the platform gets the orders
    // from there, anyone else is offered the address import. The Tarnwell page is independent of
    // both. With both boxes ticked the path is pages 0, 1, 2, 4, 5; with both clear it is 0, 3, 4,
    // 5.
    wizGuide->SetPageVisible(pgTarnwell, chkTarnwell->isChecked());
    wizGuide->SetPageVisible(pgTaobao, chkTaobao->isChecked());
    wizGuide->SetPageVisible(pgExcel, !chkTaobao->isChecked());
}

void TfrmGuide::UpdatePageState()
{
    // Pages without a condition of their own keep the button enabled. An import or authorisation
    // page needs its step done or its skip box ticked, so a failed import with the box ticked
    // gives false || true and the seller can go on.
    bool next = true;
    switch (pcGuide->currentIndex()) {
    case pgTarnwell:
        next = FDBImported || chkSkipDB->isChecked();
        break;
    case pgTaobao:
        next = FTbAuthorized || chkSkipTaobao->isChecked();
        break;
    case pgExcel:
        next = FExcelDone || chkSkipExcel->isChecked();
        break;
    case pgSender:
        // Loaded on the first visit rather than in the constructor, so that settings changed by an
        // earlier page are seen. The flag is set even when there are no settings to load from.
        if (!FSenderLoaded) {
            LoadSender();
            FSenderLoaded = true;
        }
        break;
    default:
        break;
    }
    wizGuide->btnNext()->setEnabled(next);
}

void TfrmGuide::NextClick(bool &allowChange)
{
    // Repeats the conditions of UpdatePageState, so a page is held even if the button's state is
    // out of date. A change to one of the two switches needs the same change in the other.
    switch (pcGuide->currentIndex()) {
    case pgTarnwell:
        allowChange = FDBImported || chkSkipDB->isChecked();
        // The import may have brought templates along.
        if (allowChange)
            FillTemplates();
        break;
    case pgTaobao:
        allowChange = FTbAuthorized || chkSkipTaobao->isChecked();
        break;
    case pgExcel:
        allowChange = FExcelDone || chkSkipExcel->isChecked();
        break;
    case pgSender:
        allowChange = SaveSender();
        break;
    // The answer passed in by the wizard is left as it was.
    default:
        break;
    }
}

void TfrmGuide::CancelQuery(bool &allowCancel)
{
    allowCancel = FQuitting || Confirm(QStringLiteral("初始化还没有完成，确认关闭向导吗？"));
}

void TfrmGuide::reject()
{
    // The window's close button comes here; 取消 and Esc go through the
    // wizard, which asks the same question.
    bool allow = true;
    // A refusal leaves the dialog open because the base reject, which would close it, is simply
    // not called.
    CancelQuery(allow);
    if (allow)
        TfrmLocalizeDlg::reject();
}

bool TfrmGuide::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of every object in it, hence the check of
    // watched. The event is only noted and passed on, so the quit takes its normal course;
    // CancelQuery then agrees without a question.
    if (watched == qApp && event->type() == QEvent::Quit)
        FQuitting = true;
    return TfrmLocalizeDlg::eventFilter(watched, event);
}

bool TfrmGuide::FinishQuery()
{
    // Without a test print the template does not matter, and an empty list must not keep the
    // seller from finishing.
    if (!chkPrintDemo->isChecked())
        return true;
    // A ticked test print that cannot happen must not end in silence.
    if (cbxTemplateSelect->count() == 0) {
        ShowWarning(QStringLiteral("还没有快递单模板，无法打印测试快递单。\r\n"
                                   "请取消勾选“向导完成后打印一份测试快递单”，完成向导后先在【设计器】中新建一个模板。"));
        return false;
    }
    // An entry must be selected and carry a positive ID, since FinishClick stores 0 to mean that
    // no test print is wanted.
    if (cbxTemplateSelect->currentIndex() < 0 || cbxTemplateSelect->IntValue(0) <= 0) {
        ShowWarning(QStringLiteral("请选择打印测试快递单所用的快递单模板。"));
        cbxTemplateSelect->setFocus();
        return false;
    }
    return true;
}

void TfrmGuide::FinishClick()
{
    TAppParam *param = AppParam();
    if (!param)
        return;
    // Without an authorisation (the step skipped) a download could only fail.
    param->SetGuideTaobaoDown(chkTaobao->isChecked() && chkTbDownOrders->isChecked() && FTbAuthorized);
    // With template 12 selected, a ticked box stores 12 and a clear one stores 0. The qMax turns a
    // negative value into 0 too, so the stored ID is never below zero.
    const int report = cbxTemplateSelect->count() > 0 ? cbxTemplateSelect->IntValue(0) : 0;
    param->SetGuideReportID(chkPrintDemo->isChecked() ? qMax(report, 0) : 0);
}

// ---------------------------------------------------------------- the older product

void TfrmGuide::BrowseDB()
{
    QFileDialog dlg(this, QStringLiteral("请选择『塔恩韦尔』数据库"));
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setNameFilter(QStringLiteral("数据库文件(*.fdb) (%1)").arg(TTarnwellImp::DBFileName()));
    dlg.setDefaultSuffix(QStringLiteral("fdb"));
    // Only the folder of the typed path has to exist, not the file, so a mistyped file name still
    // opens the dialog in the right place. The emptiness check is needed because an empty path
    // would resolve to the program's working directory.
    const QFileInfo current(edtExpDBFile->text().trimmed());
    if (!edtExpDBFile->text().trimmed().isEmpty() && current.absoluteDir().exists())
        dlg.setDirectory(current.absoluteDir());
    // Comes after setDirectory, since a bare file name is looked up in the dialog's current
    // folder.
    dlg.selectFile(TTarnwellImp::DBFileName());
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        edtExpDBFile->setText(QDir::toNativeSeparators(dlg.selectedFiles().first()));
}

// The steps run from the harmless to the lasting: check the file, connect, back up, and only then
// import. Each early return leaves FDBImported as it was, so a wrong file picked after a
// successful import does not undo that success.
void TfrmGuide::ImportDB()
{
    const QString file = edtExpDBFile->text().trimmed();
    // Name and existence first: a wrong file is never opened by the engine.
    if (const QString refused = TTarnwellImp::CheckDBFile(file); !refused.isEmpty()) {
        ShowError(refused);
        return;
    }
    if (!FImp->ConnectDB(file)) {
        ShowError(QStringLiteral("数据库连接失败！错误：%1").arg(FImp->ErrMessage()));
        return;
    }
    // Asked for only once the source is known to open, so a failed connection costs no backup.
    // When this returns false nothing has been imported.
    if (!BackupBeforeOperation(QStringLiteral("importing an older database")))
        return;
    {
        // The inner block ends the busy cursor before a message box can appear.
        TBusyCursor busy;
        // Overwrites the earlier result: a second import that fails after a successful one
        // disables the next button again.
        FDBImported = FImp->DoImp();
    }
    // The template list is not refilled here; NextClick does that on leaving the page.
    UpdatePageState();
    lblImpResult->setText(FImp->ResultText());
    lblImpResult->setVisible(true);
    // Nothing was kept: say why, the next button stays off until the step
    // is skipped.
    if (!FDBImported)
        ShowError(FImp->ErrMessage());
}

// ---------------------------------------------------------------- platform

void TfrmGuide::Authorize()
{
    TTbPlugin *plugin = TTbPlugin::Instance();
    if (!plugin)
        return;
    // Set before AuthOpen, so a success reported at any time after the page is opened finds its
    // receiver. The two arguments are ignored; the user name is read from the settings by
    // ShowTbStatus.
    plugin->OnAuthSuccess = [this](const QString &, const QString &) { AuthSucceeded(); };
    FAuthWaiting = true;
    const QString error = plugin->AuthOpen();
    if (!error.isEmpty()) {
        // No answer is awaited any more, so the callback is taken back before the message box,
        // which runs its own event loop.
        DropAuthHandler();
        ShowError(QStringLiteral("淘宝授权失败：") + error);
        return;
    }
    // The address either way: whether the page really opened, only the
    // seller can see.
    lbTbStatus->setText(pnlAuthLink->ShowUrl(plugin->AuthUrl(), plugin->BrowserStarted()));
}

void TfrmGuide::AuthSucceeded()
{
    DropAuthHandler();
    pnlAuthLink->hide();
    if (TAppParam *param = AppParam()) {
        // A failure to save is reported but does not undo the authorisation: the flag below is set
        // regardless, and the page can be left.
        try {
            param->SetTaobaoActive(true);
            param->UpdateFile();
        } catch (const std::exception &e) {
            ShowError(QString::fromUtf8(e.what()));
        }
    }
    FTbAuthorized = true;
    UpdatePageState();
    ShowTbStatus();
}

void TfrmGuide::ShowTbStatus()
{
    // Without settings the name is empty, and the text reads as not authorised.
    lbTbStatus->setText(tbStatusText(AppParam() ? AppParam()->TbUsername() : QString()));
}

void TfrmGuide::DropAuthHandler()
{
    // The flag marks the plugin's callback as the one set by this dialog. It keeps the destructor
    // from clearing a callback that someone else has set on the shared plugin, and makes a second
    // call do nothing.
    if (!FAuthWaiting)
        return;
    FAuthWaiting = false;
    if (TTbPlugin *plugin = TTbPlugin::Instance())
        plugin->OnAuthSuccess = nullptr;
}

// ---------------------------------------------------------------- Excel

void TfrmGuide::ImportExcel()
{
    if (!ExcelImportRunner || !ExcelImportRunner(this))
        return;
    // Set once and never cleared, so cancelling a later import does not take back an earlier one.
    FExcelDone = true;
    UpdatePageState();
}

// ---------------------------------------------------------------- sender and templates

void TfrmGuide::LoadSender()
{
    const TAppParam *param = AppParam();
    if (!param)
        return;
    // The built-in samples ("您的姓名" …) are hints in grey, never the
    // seller's data: a 下一步 without typing must not make them the sender.
    const auto load = [](QLineEdit *e, const QString &value, const QString &sample) {
        // A stored value equal to its sample leaves the field empty with the sample showing as
        // placeholder. The required fields then have to be typed before SaveSender lets the page
        // go, and an optional one is saved back as empty text.
        e->setPlaceholderText(sample);
        e->setText(value == sample ? QString() : value);
    };
    load(edtSendCorp, param->SendCorp(), TAppParam::DefaultSendCorp());
    load(edtSendName, param->SendName(), TAppParam::DefaultSendName());
    load(edtSendAddr, param->SendAddr(), TAppParam::DefaultSendAddr());
    load(edtSendZip, param->SendZip(), TAppParam::DefaultSendZip());
    load(edtSendMobile, param->SendMobile(), TAppParam::DefaultSendMobile());
    load(edtSendTel, param->SendTel(), TAppParam::DefaultSendTel());
    load(edtItemType, param->RptItemType(), TAppParam::DefaultRptItemType());
}

bool TfrmGuide::SaveSender()
{
    TAppParam *param = AppParam();
    // With no settings to write to, the page does not hold the seller up.
    if (!param)
        return true;
    // What every waybill needs from the sender (the fields marked red).
    for (QLineEdit *required : {edtSendName, edtSendAddr, edtSendMobile}) {
        // Trimmed only for this test: a field of blanks counts as empty, but the text is stored
        // below as it was typed.
        if (required->text().trimmed().isEmpty()) {
            ShowWarning(QStringLiteral("请填写发件人姓名、地址和手机，它们会打印在每一张快递单上。"));
            required->setFocus();
            return false;
        }
    }
    // Settings that could not be read refuse each value already.
    try {
        param->SetSendCorp(edtSendCorp->text());
        param->SetSendName(edtSendName->text());
        param->SetSendAddr(edtSendAddr->text());
        param->SetSendZip(edtSendZip->text());
        param->SetSendMobile(edtSendMobile->text());
        param->SetSendTel(edtSendTel->text());
        param->SetRptItemType(edtItemType->text());
        // The sender's name is also used as the signing name, for which the page has no field; a
        // name set there earlier is replaced.
        param->SetRptSignName(edtSendName->text());
        // Reached only when each setter above has accepted its value; an exception from one of
        // them skips the write to the file.
        param->UpdateFile();
    } catch (const std::exception &e) {
        // Stay on the page: what was typed is still there to save again.
        ShowError(QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void TfrmGuide::FillTemplates()
{
    // Cleared before the query, so a failed refresh leaves no old templates on offer. The
    // selection is lost as well and goes back to the first entry below.
    cbxTemplateSelect->clear();
    try {
        TxA_Report report;
        TykQuery q;
        if (report.OpenQuery(q, QStringLiteral("ReportID, RptName"), QStringLiteral("ASort"), {},
                             QStringLiteral("RptType=1"))) {
            // Pair by pair: a template name may hold the list text's commas.
            for (int i = 0; i < q.RecordCount(); ++i)
                cbxTemplateSelect->AddPair(QString::number(q.Value(i, 0).toInt()), q.Value(i, 1).toString());
        }
    } catch (const std::exception &) {
        // No templates to offer; the page works without them.
    }
    if (cbxTemplateSelect->count() > 0)
        cbxTemplateSelect->setCurrentIndex(0);
    // In the constructor this call also gives the print page its first state, hiding the list and
    // the hint while the test print is not ticked.
    ShowTemplateChoice();
}
