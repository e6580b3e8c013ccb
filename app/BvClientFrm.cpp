#include "app/BvClientFrm.h"
#include "addressbook/CustAddrFrm.h"
#include "designer/RptDesignFrm.h"
#include "import/GuideFrm.h"
#include "options/OptionFrm.h"
#include "app/ToolbarIcons.h"
#include "util/EventNotify.h"
#include "ui/PopHintFrm.h"
#include "widgets/BackupGuard.h"
#include "data/BackupRunner.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/Tasker.h"
#include "taobao/TbPlugin.h"
#include "util/AnsiText.h"
#include "util/ChildProcess.h"
#include "util/InstallLayout.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykLogging.h"
#include "web/WebHost.h"
#include "web/UpdateHelper.h"
#include "web/WebService.h"

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QMenu>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

TfrmBvClient::TfrmBvClient(QWidget *parent) : TfrmSDiMain(parent)
{
    setObjectName(QStringLiteral("frmBvClient"));
    setWindowTitle(QStringLiteral("博万单务"));
    // The program's icon (the menu entry's) where it is installed.
    if (QGuiApplication::windowIcon().isNull())
        setWindowIcon(MakeToolbarIcon(ToolbarIcon::AddressBook));

    // Header colours.
    QPalette hp = pnlHeader->palette();
    hp.setColor(QPalette::Window, QColor(0xD3, 0xE5, 0xF9));
    pnlHeader->setPalette(hp);
    QPalette tp = lbTitle->palette();
    tp.setColor(QPalette::WindowText, Qt::black);
    lbTitle->setPalette(tp);
    QPalette dp = lbDesc->palette();
    dp.setColor(QPalette::WindowText, QColor(0x3E, 0x6A, 0xAA));
    lbDesc->setPalette(dp);
    lbDesc->setText(QStringLiteral("欢迎使用『博万单务』！"));

    // The client panel shows the product name and a link to its home page
    // while no screen is open.
    auto *welcome = new QWidget(pnlSDI);
    welcome->setObjectName(QStringLiteral("pnlWelcome"));
    auto *wl = new QVBoxLayout(welcome);
    wl->addStretch(2);
    auto *product = new QLabel(QStringLiteral("博万单务"), welcome);
    QFont pf = product->font();
    pf.setPointSize(30);
    pf.setBold(true);
    product->setFont(pf);
    product->setStyleSheet(QStringLiteral("color: #9bb3d1;"));
    product->setAlignment(Qt::AlignCenter);
    wl->addWidget(product);
    const QString home = HomePageUrl();
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#3e6aaa\">%1</a>").arg(home.toHtmlEscaped()), welcome);
    link->setObjectName(QStringLiteral("lbHomePage"));
    link->setAlignment(Qt::AlignCenter);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(link, &QLabel::linkActivated, this, [](const QString &url) { OpenDocument(url); });
    link->setVisible(!home.isEmpty());
    wl->addWidget(link);
    wl->addStretch(3);
    pnlSDI->layout()->addWidget(welcome);

    lbNotify = new QLabel(pnlNotify);
    lbNotify->setObjectName(QStringLiteral("lbNotify"));
    lbNotify->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbNotify->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline;"));
    lbNotify->setCursor(Qt::PointingHandCursor);
    lbNotify->hide();
    lbNotify->installEventFilter(this);
    pnlNotify->layout()->addWidget(lbNotify);

    // What this start did for the user that they should know of: the
    // database made on the first start.
    lbStartNote = new QLabel(pnlNotify);
    lbStartNote->setObjectName(QStringLiteral("lbStartNote"));
    lbStartNote->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    if (const TdmMain *dm = TdmMain::Instance())
        lbStartNote->setText(dm->SeedCopiedText());
    lbStartNote->setVisible(!lbStartNote->text().isEmpty());
    static_cast<QBoxLayout *>(pnlNotify->layout())->insertWidget(0, lbStartNote);

    // Which shop account the downloads are for, as the settings screen says.
    lbTbAccount = new QLabel(pnlNotify);
    lbTbAccount->setObjectName(QStringLiteral("lbTbAccount"));
    lbTbAccount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    static_cast<QBoxLayout *>(pnlNotify->layout())->insertWidget(0, lbTbAccount);
    ShowTbAccount();
    lbBackupMsg = new QLabel(pnlNotify);
    lbBackupMsg->setObjectName(QStringLiteral("lbBackupMsg"));
    lbBackupMsg->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    static_cast<QBoxLayout *>(pnlNotify->layout())->insertWidget(0, lbBackupMsg);
    FBackupRunner = std::make_unique<TBackupRunner>();
    connect(FBackupRunner.get(), &TBackupRunner::Finished, this,
            [this](bool ok, const QString &file, const QString &error) {
                // Nobody waits on the daily backup: a box would only stop
                // the seller for something they can do nothing about now.
                lbBackupMsg->setText(ok ? QStringLiteral("今天的数据已备份：%1").arg(QFileInfo(file).fileName())
                                        : QStringLiteral("今天的自动备份没有成功：%1").arg(error));
                lbBackupMsg->setToolTip(ok ? file : error);
                try {
                    Logger().Debug(ok ? QStringLiteral("Automatic backup: %1").arg(file)
                                      : QStringLiteral("Automatic backup failed: %1").arg(error));
                } catch (const std::exception &) {
                }
            });

    createActions();
    createToolBar();

    FLauncher = [](const QString &program, const QStringList &args) {
        return StartDetachedProgram(program, args);
    };
    FGuideRunner = [](QWidget *owner) { TfrmLocalizeDlg::Enter<TfrmGuide>(owner); };

    tmrRunOnce = new QTimer(this);
    tmrRunOnce->setObjectName(QStringLiteral("tmrRunOnce"));
    tmrRunOnce->setInterval(1000);
    tmrRunOnce->setSingleShot(true);
    connect(tmrRunOnce, &QTimer::timeout, this, &TfrmBvClient::onRunOnce);
    tmrRunOnce->start();

    EventNotify().SetTarget(this);

    FWebService = std::make_unique<TWebService>();
    FWebService->GetNotify(&FUpdateItem);

    // The platform plug-in lives as long as this window (one made before,
    // by a test, is used as it is).
    if (!TTbPlugin::Instance())
        FTbPlugin = std::make_unique<TTbPlugin>(TTaobaoEnv::FromConf());
    if (TAppParam *param = AppParam(); param && param->TaobaoActive())
        TTbPlugin::Instance()->ApplyApiToken(param->TbAccessToken());

    // The background order download reports its state in the notice area
    // and runs while the platform integration is on.
    if (TTaskController *tasks = TTaskController::Instance()) {
        lbTaskMsg = new QLabel(pnlNotify);
        lbTaskMsg->setObjectName(QStringLiteral("lbTaskMsg"));
        lbTaskMsg->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        static_cast<QBoxLayout *>(pnlNotify->layout())->insertWidget(0, lbTaskMsg);
        QPointer<QLabel> label = lbTaskMsg;
        tasks->Checker()->SetMsgPanel([label](const QString &caption) {
            if (label)
                label->setText(caption);
        });
        if (TAppParam *param = AppParam(); param && param->TaobaoActive() && !param->TbAccessToken().isEmpty())
            tasks->Checker()->SetActive(true);
        QPointer<TfrmBvClient> self(this);
        TTbPlugin::Instance()->ActivateTaskChecker = [self] {
            if (self && !self->FBookReadOnly.isEmpty())
                return;
            if (TTaskController *controller = TTaskController::Instance())
                controller->Checker()->SetActive(true);
        };
    }
    UpdateHostActions();
}

TfrmBvClient::~TfrmBvClient()
{
    // Workers must stop posting here before the window goes.
    EventNotify().SetTarget(nullptr);
    if (TTaskController *tasks = TTaskController::Instance()) {
        // An empty callback replaces the one that writes to the label.
        tasks->Checker()->SetMsgPanel({});
        // A download in progress uses the plugin that goes with us.
        if (FTbPlugin)
            tasks->Shutdown();
    }
    // A plug-in that was made elsewhere outlives this window, so the hook set in the constructor
    // is taken back.
    if (TTbPlugin *plugin = TTbPlugin::Instance())
        plugin->ActivateTaskChecker = nullptr;
}

void TfrmBvClient::createActions()
{
    auto make = [this](const char *name, const QString &caption, const QString &hint) {
        auto *a = new QAction(caption, this);
        a->setObjectName(QString::fromLatin1(name));
        if (!hint.isEmpty()) {
            a->setToolTip(hint);
            a->setStatusTip(hint);
        }
        addAction(a);
        return a;
    };
    actCustAddr = make("actCustAddr", QStringLiteral("客户地址"), QStringLiteral("管理客户地址和打印快递单"));
    actCustAddr->setIcon(MakeToolbarIcon(ToolbarIcon::AddressBook));
    actDesign = make("actDesign", QStringLiteral("设计器"), QStringLiteral("快递单模板设计器"));
    actDesign->setIcon(MakeToolbarIcon(ToolbarIcon::Designer));
    actOption = make("actOption", QStringLiteral("系统设置"), QStringLiteral("发件人信息和其他设置"));
    actOption->setIcon(MakeToolbarIcon(ToolbarIcon::Settings));
    actUpgrade = make("actUpgrade", QStringLiteral("检查更新"), QString());
    actUpgrade->setData(0); // the tag: 1 once started automatically this run
    actCreateShortCut = make("actCreateShortCut", QStringLiteral("创建桌面快捷方式"), QString());
    actOpenDbFolder = make("actOpenDbFolder", QStringLiteral("打开数据库位置"), QString());
    actExit = make("actExit", QStringLiteral("退出"), QString());
    actExit->setIcon(MakeToolbarIcon(ToolbarIcon::Exit));
    actAppInit = make("actAppInit", QStringLiteral("AppInit"), QString());
    actAppInit->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));

    connect(actCustAddr, &QAction::triggered, this, [this] {
        if (FVerOutdate && FBookReadOnly.isEmpty())
            return;
        TfrmCustAddr *book = ShowSDIForm<TfrmCustAddr>();
        if (book && !FBookReadOnly.isEmpty())
            book->SetReadOnlyBook(FBookReadOnly);
    });
    connect(actDesign, &QAction::triggered, this, [this] { ShowSDIForm<TfrmRptDesign>(); });
    connect(actOption, &QAction::triggered, this, [this] { ShowSDIForm<TfrmOption>(); });
    connect(actUpgrade, &QAction::triggered, this, &TfrmBvClient::onUpgrade);
    connect(actCreateShortCut, &QAction::triggered, this, [this] { onCreateShortCut(false); });
    connect(actOpenDbFolder, &QAction::triggered, this, &TfrmBvClient::onOpenDbFolder);
    connect(actExit, &QAction::triggered, this, &QWidget::close);
    connect(actAppInit, &QAction::triggered, this, &TfrmBvClient::onAppInit);
}

void TfrmBvClient::createToolBar()
{
    atbPrinter->setIconSize(QSize(24, 24));
    atbPrinter->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    atbPrinter->addAction(actCustAddr);
    atbPrinter->addAction(actDesign);
    auto *menu = new QMenu(this);
    menu->addAction(actUpgrade);
    menu->addAction(actCreateShortCut);
    menu->addAction(actOpenDbFolder);
    // Not bound to actOption as its default action: the drop-down items must
    // stay reachable even while the settings screen is unavailable.
    auto *optionButton = new QToolButton(atbPrinter);
    optionButton->setObjectName(QStringLiteral("btnOption"));
    // Text, icon and tooltip are copied once, so later changes to actOption do not reach the
    // button. A click still goes through actOption, and triggering it while it is disabled does
    // nothing.
    optionButton->setText(actOption->text());
    optionButton->setIcon(actOption->icon());
    optionButton->setToolTip(actOption->toolTip());
    connect(optionButton, &QToolButton::clicked, actOption, &QAction::trigger);
    optionButton->setMenu(menu);
    optionButton->setPopupMode(QToolButton::MenuButtonPopup);
    optionButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    optionButton->setIconSize(QSize(24, 24));
    atbPrinter->addWidget(optionButton);
    atbPrinter->addSeparator();
    atbPrinter->addAction(actExit);
}

void TfrmBvClient::UpdateHostActions()
{
    TfrmSDiMain::UpdateHostActions();
    // A negative FCurrForm means that no screen is open, which is when the welcome panel shows.
    if (auto *welcome = pnlSDI->findChild<QWidget *>(QStringLiteral("pnlWelcome")))
        welcome->setVisible(FCurrForm < 0);
}

// ---------------------------------------------------------------- start-up work

void TfrmBvClient::showEvent(QShowEvent *event)
{
    TfrmSDiMain::showEvent(event);
    if (FFirstShown)
        return;
    FFirstShown = true;
    ApplyTaobaoCallbackArgs(QCoreApplication::arguments().mid(1));
    TAppParam *param = AppParam();
    if (param && !param->FirstUse() && actCustAddr->isEnabled())
        actCustAddr->trigger();
    if (param && param->AutoBackup())
        StartDailyBackup();
}

bool TfrmBvClient::StartDailyBackup()
{
    const QString dbFile = BackupDatabaseFile();
    if (dbFile.isEmpty() || FBackupRunner->Busy())
        return false;
    const QString folder = BackupFolderSetting();
    const std::optional<TBackupKind> kind = TBackupRunner::DueKind(TDbBackup::List(folder), QDateTime::currentDateTime());
    if (!kind)
        return false;
    return FBackupRunner->Start(dbFile, folder, *kind);
}

// Splits a callback argument into name=value entries, or returns an empty list when it holds
// neither marker. For example "code=abc&state=1&x" gives "code=abc", "state=1" and "x"; an item
// without an equals sign is kept whole.
QStringList TfrmBvClient::ParseTaobaoCallbackArgs(const QString &arg)
{
    if (!arg.contains(QLatin1String("top_session="), Qt::CaseInsensitive) &&
        !arg.contains(QLatin1String("code="), Qt::CaseInsensitive))
        return {};
    QStringList pairs;
    // Splitting comes before decoding, so an escaped & or = inside a value is not taken for a
    // separator.
    for (const QString &item : arg.split(QLatin1Char('&'))) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq < 0) {
            pairs << item;
            continue;
        }
        const QString name = item.left(eq);
        // Only the first equals sign divides the item: "a=b=c" has the name "a" and the value
        // "b=c".
        QString value = item.mid(eq + 1);
        try {
            value = AnsiToQString(UrlDecode(QStringToAnsi(value)));
        } catch (const EykError &) {
            // A malformed escape keeps the value as it came.
        }
        pairs << name + QLatin1Char('=') + value;
    }
    return pairs;
}

void TfrmBvClient::ApplyTaobaoCallbackArgs(const QStringList &arguments)
{
    // Only the first argument is examined, and the stored list is replaced even when nothing is
    // found in it.
    FTaobaoCallbackArgs = arguments.isEmpty() ? QStringList() : ParseTaobaoCallbackArgs(arguments.first());
    TTbPlugin *plugin = TTbPlugin::Instance();
    if (FTaobaoCallbackArgs.isEmpty() || !plugin)
        return;
    // AuthParse answers with an error text; an empty one means there is nothing to report.
    const QString error = plugin->AuthParse(FTaobaoCallbackArgs);
    if (!error.isEmpty())
        ShowPopHint(QStringLiteral("淘宝授权失败：") + error, QStringLiteral("IDB_Taobao"));
}

void TfrmBvClient::onRunOnce()
{
    tmrRunOnce->stop();
    // The outcome changes nothing but the updater's early-update flag; a
    // failure is for the log only (a missing key would leave no other trace).
    if (!WebHostUrl().isEmpty()) {
        if (FWebService->Logon()) {
            SetPreUpdate(FWebService->PreUpdate());
        } else if (!FWebService->ErrorMsg().isEmpty()) {
            // Writing the log may itself throw, and that must not keep the first-use steps below
            // from running.
            try {
                Logger().Debug(QStringLiteral("Logon failed: %1").arg(FWebService->ErrorMsg()));
            } catch (const std::exception &) {
            }
        }
    }
    TAppParam *param = AppParam();
    if (param && param->FirstUse()) {
        // The quiet form leaves out the success message, so the guide follows without a box in
        // between.
        onCreateShortCut(true);
        actAppInit->trigger();
    }
}

// Runs the guide, then opens the address screen, then records the first date. It is reached from
// onRunOnce on first use and from the action's shortcut at any time.
void TfrmBvClient::onAppInit()
{
    // Whatever the guide ends with, the first use is over: a cancelled guide
    // is not offered again (the settings screen holds all it sets).
    if (FGuideRunner)
        FGuideRunner(this);
    if (actCustAddr->isEnabled())
        actCustAddr->trigger();
    if (TAppParam *param = AppParam()) {
        // Settings that could not be read refuse the value already: nothing
        // may leave this slot, whose caller (the action) cannot unwind.
        try {
            param->SetFirstDate(QDateTime::currentDateTime());
            param->UpdateFile();
        } catch (const std::exception &e) {
            ShowError(QString::fromUtf8(e.what()));
        }
    }
}

void TfrmBvClient::onCreateShortCut(bool quiet)
{
    const bool ok = CreateShortcut(QApplication::applicationFilePath(), AppTitle(), ShellFolderKind::Desktop,
                                   QString(), QStringLiteral("brivane"));
    if (ok && !quiet)
        ShowInfo(QStringLiteral("桌面快捷方式建立成功！"));
}

void TfrmBvClient::onOpenDbFolder()
{
    // The desktop has no "select this file" request; open its folder.
    OpenUrlOnDesktop(QUrl::fromLocalFile(QFileInfo(TDBHelper::GetDBFile()).absolutePath()));
}

// ---------------------------------------------------------------- updater

QString TfrmBvClient::UpdaterProgram() const
{
    return HelperDir() + QStringLiteral("Update");
}

// The values are positional, so their order must match what the updater expects: process id,
// early-update flag, file version, program path and update address. With process id 4120 and no
// early update the list starts "4120", "0".
QStringList TfrmBvClient::UpdaterArguments() const
{
    const QString self = QApplication::applicationFilePath();
    // The updater closes this program by its process: a window handle means
    // nothing to another process here.
    return {QString::number(QCoreApplication::applicationPid()), FPreUpdate ? QStringLiteral("1") : QStringLiteral("0"),
            FileVersionText(self), self, UpdateXmlUrl()};
}

void TfrmBvClient::onUpgrade()
{
    // The new version may change the database on its first start.
    if (!BackupBeforeOperation(QStringLiteral("starting the update")))
        return;
    // A failed start goes unnoticed, as a missing updater would.
    if (FLauncher)
        FLauncher(UpdaterProgram(), UpdaterArguments());
}

void TfrmBvClient::RunUpdaterOnce()
{
    // The tag on the action is shared by the outdated and the offer notifications, so whichever
    // comes first starts the updater and the other does not. Choosing the menu item bypasses this
    // check and can start it again.
    if (actUpgrade->data().toInt() != 0)
        return;
    actUpgrade->setData(1);
    actUpgrade->trigger();
}

// ---------------------------------------------------------------- notifications

QString TfrmBvClient::OrderHintText(quint32 value, bool refreshAfterDownload)
{
    QString text = EventNotify().GetText(int(value)) + QStringLiteral("。");
    if (!refreshAfterDownload)
        text += QStringLiteral("请按 F5 刷新数据。");
    return text;
}

void TfrmBvClient::OutdatedReadOnly(const QString &blocked)
{
    FBookReadOnly = QStringLiteral("程序版本过期，升级后才能添加、修改和导入地址。") + blocked;
    for (TfrmLocalizeSDI *screen : std::as_const(FFormList))
        if (auto *book = qobject_cast<TfrmCustAddr *>(screen))
            book->SetReadOnlyBook(FBookReadOnly);
    // No new orders come into a book that cannot take them.
    if (TTaskController *tasks = TTaskController::Instance())
        tasks->Checker()->SetActive(false);
    const QString url = FUpdateItem.DownloadUrl;
    QString text = QStringLiteral("程序版本过期，必须升级后才能继续添加、修改和导入地址；已有的地址仍可查看、查询和打印。\r\n") +
                   blocked;
    if (url.isEmpty()) {
        ShowWarning(text + QStringLiteral("\r\n请向软件的提供方索取新版本。"));
        return;
    }
    text += QStringLiteral("\r\n新版本的下载地址：%1\r\n\r\n现在打开下载地址吗？").arg(url);
    if (Confirm(text))
        OpenDocument(url);
}

void TfrmBvClient::ShowNotice()
{
    lbNotify->setText(FUpdateItem.NotifyTitle);
    // The tooltip doubles as storage for the address: eventFilter opens whatever it holds.
    lbNotify->setToolTip(FUpdateItem.NotifyUrl);
    lbNotify->setVisible(true);
    TAppParam *param = AppParam();
    // The label is refreshed each time, but the box and the page appear only for a notice id not
    // yet recorded. Without settings there is nowhere to record it, so the label is all the user
    // gets.
    if (!param || param->NotifyID() == FUpdateItem.NotifyID)
        return;
    // Recorded before the box opens, so the same notice handled meanwhile does not bring up a
    // second one.
    param->SetNotifyID(FUpdateItem.NotifyID);
    ShowInfo(FUpdateItem.NotifyTitle);
    if (!FUpdateItem.NotifyUrl.isEmpty())
        OpenDocument(FUpdateItem.NotifyUrl);
}

void TfrmBvClient::HandleNotify(int code, quint32 value)
{
    switch (code) {
    case ncText:
        ShowPopHint(EventNotify().GetText(int(value)), QStringLiteral("IDB_Brivane"));
        break;
    case ncNotice:
        ShowNotice();
        break;
    case ncOutdated: {
        FVerOutdate = true;
        const QString blocked = InPlaceUpdateBlocked(QCoreApplication::applicationDirPath() + QLatin1Char('/'));
        if (blocked.isEmpty()) {
            ShowPopHint(QStringLiteral("程序版本过期。\r\n您必须升级后才能继续使用！"), QStringLiteral("IDB_Brivane"));
            RunUpdaterOnce();
            actCustAddr->setEnabled(false);
            tabTaskBar->setEnabled(false);
            actSwitchForm->setEnabled(false);
            break;
        }
        // The updater would refuse here, at every start: locked, the book
        // could never be opened again. It stays readable and printable, and
        // the seller is told what to do.
        OutdatedReadOnly(blocked);
        break;
    }
    case ncUpdateOffer: {
        TAppParam *param = AppParam();
        if (param && FUpdateItem.UpdateID != param->UpdateID()) {
            param->SetUpdateID(FUpdateItem.UpdateID);
            RunUpdaterOnce();
        }
        break;
    }
    case ncSettingsSaved:
        ShowTbAccount();
        break;
    case ncOrders:
        PlayNotifySound();
        ShowPopHint(OrderHintText(value, RefreshAfterDownload), QStringLiteral("IDB_Taobao"));
        break;
    default:
        break;
    }
}

// Takes the two custom event types and leaves the rest to the base class. The window handles a
// notification before broadcasting it, so state such as FVerOutdate is already current when the
// others are told.
bool TfrmBvClient::event(QEvent *event)
{
    if (event->type() == TNotifyEvent::EventType()) {
        auto *e = static_cast<TNotifyEvent *>(event);
        HandleNotify(e->Code(), e->Value());
        BroadcastNotify(e->Code(), e->Value());
        return true;
    }
    if (event->type() == TRestoreEvent::EventType()) {
        RestoreFromRequest(static_cast<TRestoreEvent *>(event)->DataWord());
        return true;
    }
    return TfrmSDiMain::event(event);
}

bool TfrmBvClient::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here; everything else on the watched widgets goes on to the
    // base class.
    if (watched == lbNotify && event->type() == QEvent::MouseButtonRelease) {
        OpenDocument(lbNotify->toolTip());
        return true;
    }
    return TfrmSDiMain::eventFilter(watched, event);
}

void TfrmBvClient::ShowTbAccount()
{
    const TAppParam *param = AppParam();
    const QString user = param && param->TaobaoActive() && !param->TbAccessToken().isEmpty() ? param->TbUsername()
                                                                                          : QString();
    lbTbAccount->setText(user.isEmpty() ? QString() : QStringLiteral("淘宝已授权：%1").arg(user));
    lbTbAccount->setVisible(!user.isEmpty());
}

void TfrmBvClient::RestoreFromRequest(quint32 dataWord)
{
    // A finished authorisation brings the window back.
    ShowTbAccount();
    if (dataWord == 1 && isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}
