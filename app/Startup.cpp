#include "app/Startup.h"
#include "data/PendingRestore.h"
#include "app/TermSignals.h"
#include "ui/MessageBoxes.h"
#include "app/BvApplication.h"
#include "app/BvClientFrm.h"
#include "app/SingleInstance.h"
#include "util/ProgramChannel.h"
#include "app/SplashFrm.h"
#include "util/EventNotify.h"
#include "import/ImpExcel.h"
#include "printing/PrintRequest.h"
#include "data/DbLease.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "taobao/OrderImport.h"
#include "taobao/Tasker.h"
#include "taobao/TbPlugin.h"
#include "util/MsgBox.h"
#include "util/PendingReplacements.h"
#include "util/InstallLayout.h"
#include "util/QtLanguage.h"
#include "util/SysUtils.h"

#include <QApplication>
#include <QEvent>

#include <functional>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QRandomGenerator>

#include <cstdio>
#include <memory>


void ApplyUiFont()
{
    // A Latin face with Chinese drawn from a fallback gives uneven lines and
    // wide digits that no longer fit the grid's columns (a mobile number in
    // 手机).
    static const char *const faces[] = {"Microsoft YaHei", "Noto Sans CJK SC", "Source Han Sans SC",
                                        "WenQuanYi Micro Hei", "WenQuanYi Zen Hei", "Noto Sans SC"};
    for (const char *face : faces) {
        const QString name = QString::fromUtf8(face);
        if (QFontDatabase::hasFamily(name)) {
            QFont f(name);
            f.setPointSize(9);
            QApplication::setFont(f);
            return;
        }
    }
}

namespace {

// While it lives, every message first puts the splash away: the splash
// stays above all windows, and a box waiting for an answer behind it would
// look like a program that hangs.
class TSplashBoxGuard {
public:
    explicit TSplashBoxGuard(QWidget *splash) : FSplash(splash)
    {
        FPrevious = SetMsgBoxHandler(
            [this](MsgKind kind, const QString &caption, const QString &text) { return Show(kind, caption, text); });
        FInstalled = true;
    }
    ~TSplashBoxGuard() { Release(); }
    TSplashBoxGuard(const TSplashBoxGuard &) = delete;
    TSplashBoxGuard &operator=(const TSplashBoxGuard &) = delete;

    void Release()
    {
        if (FInstalled)
            SetMsgBoxHandler(FPrevious);
        FInstalled = false;
    }

private:
    bool Show(MsgKind kind, const QString &caption, const QString &text)
    {
        if (FSplash)
            FSplash->hide();
        return FPrevious ? FPrevious(kind, caption, text) : PresentMessageBox(kind, caption, text);
    }

    QPointer<QWidget> FSplash;
    MsgBoxHandler FPrevious;
    bool FInstalled = false;
};

// For the start-up benchmark: once the address list has been painted the
// first time, say so on standard output and end as the window's closing
// would. Nothing else watches for it.
class TFirstPaintProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !FSeen && watched->parent() &&
            watched->parent()->objectName() == QLatin1String("grdCustAddr")) {
            FSeen = true;
            // After this paint has been done.
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("painted\n", stdout);
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool FSeen = false;
};

} // namespace

int RunBrivane(int argc, char **argv)
{
    TBvApplication app(argc, argv);
    ApplyUiFont();
    // The name is the windows' class (the desktop entry's StartupWMClass);
    // no display name, which the window library would append to every title.
    QApplication::setApplicationName(QStringLiteral("Brivane"));
    QApplication::setApplicationVersion(QStringLiteral(BRIVANE_VERSION_TEXT));
    QGuiApplication::setDesktopFileName(QStringLiteral(BRIVANE_DESKTOP_ID));
    InstallQtTranslations();
    ApplyProgramIcon();
    QApplication::setQuitOnLastWindowClosed(true);
    InstallMessageBoxes();

    // Scripts and tests run without anyone to answer a box.
    if (qEnvironmentVariableIsSet("BRIVANE_NONINTERACTIVE")) {
        SetMsgBoxHandler([](MsgKind, const QString &caption, const QString &text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
            return false;
        });
    }

    TFirstPaintProbe probe;
    if (qEnvironmentVariableIsSet("BRIVANE_FIRST_PAINT_PROBE"))
        app.installEventFilter(&probe);
    return RunProgramBody();
}

int RunProgramBody()
{
    auto splash = std::make_unique<TfrmSplash>();
    splash->show();
    splash->repaint();
    QApplication::processEvents();
    TSplashBoxGuard boxGuard(splash.get());

    int rc = 0;
    std::unique_ptr<TdmMain> dm;
    std::unique_ptr<TfrmBvClient> mainForm;
    TSingleInstance instance(TDBHelper::GetDBFile());
    TProgramChannel channel;
    if (!instance.Acquire()) {
        ShowError(QStringLiteral("程序已经有一个实例在运行！"));
        instance.SendRestore();
    } else {
        // Files an earlier update found in use; nothing of ours holds them
        // before the database and the window are up.
        ApplyPendingReplacements(ExeDir());
        // An update run from a script asks us to make way; we end as on a
        // termination signal, the window saving what it keeps.
        channel.Listen(ExeDir());
        QObject::connect(&channel, &TProgramChannel::closeRequested, qApp, [] { RequestTermination(); });
        RegisterAppParamService();
        TTaskController::RegisterService();
        // A restore chosen in 系统设置 could not replace the file we had
        // open; now nothing holds it yet.
        if (!TDBHelper::ServerMode()) {
            const TPendingRestoreResult restore = ApplyPendingRestore(TDBHelper::GetDBFile());
            if (restore.done) {
                if (restore.ok)
                    ShowInfo(restore.message);
                else
                    ShowError(restore.message);
            }
        }
        dm = std::make_unique<TdmMain>();
        if (dm->DBConnected()) {
            mainForm = std::make_unique<TfrmBvClient>();
            // The request travels like every other notification to the window.
            QObject::connect(&instance, &TSingleInstance::restoreRequested, mainForm.get(),
                             [] { EventNotify().SendRestore(1); });
            // A windowless download while we hold the database: ours runs
            // it, as the address book's 下载订单 would.
            instance.SetDownloadGate([] { return DownloadOrdersRefusal(AppParam()); });
            QObject::connect(&instance, &TSingleInstance::downloadOrdersRequested, mainForm.get(), [] {
                if (TTaskController *tasks = TTaskController::Instance())
                    tasks->Checker()->ExecAtOnce(TTaskID::tiTbOrder);
            });
            // Without a window manager "maximised" means nothing; start at
            // the size of the work area either way.
            if (QScreen *screen = QGuiApplication::primaryScreen())
                mainForm->setGeometry(screen->availableGeometry());
            mainForm->showMaximized();
            // Once, after the window is up: the program runs on, but every
            // waybill would carry the default sender.
            if (const TAppParam *param = AppParam(); param && !param->LoadErrorText().isEmpty())
                ShowError(param->LoadErrorText());
        } else {
            ShowError(ConnectFailureText(dm->ErrMessage()));
            rc = 1;
        }
        splash->FadeClose();
        if (mainForm && !TerminationRequested())
            rc = QApplication::exec();
    }

    // Screens go before the data module they work on.
    boxGuard.Release();
    splash.reset();
    channel.Close();
    instance.Release();
    mainForm.reset();
    dm.reset();
    return rc;
}

namespace {

// The frame of a command without a window: no display needed, messages on
// standard error, the database open before the work runs.
// whenRunning, when given, runs instead of the work while the program's
// window holds the database.
int RunWindowless(int argc, char **argv, const std::function<int()> &work,
                  const std::function<int(TSingleInstance &)> &whenRunning = {})
{
    DrawOffscreenWithoutDisplay();
    TBvApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brivane"));
    SendMessagesToStandardError();
    // Held while the work runs, so that a window started meanwhile is
    // turned away instead of finding its database taken.
    TSingleInstance instance(TDBHelper::GetDBFile());
    if (whenRunning && !instance.Acquire())
        return whenRunning(instance);
    RegisterAppParamService();
    TdmMain dm;
    if (!dm.DBConnected()) {
        std::fprintf(stderr, "%s\n", qPrintable(ConnectFailureText(dm.ErrMessage())));
        return 1;
    }
    if (!dm.SeedCopiedText().isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(dm.SeedCopiedText()));
    return work();
}

} // namespace

int RunImportAddresses(int argc, char **argv, const QString &file, const QString &sheet, bool skipDuplicates)
{
    return RunWindowless(argc, argv, [&] {
        TImportResult result;
        QString error;
        // Said once per holder: a script's log should show why the command
        // sits still, not a line per try.
        QString toldHolder;
        const auto waiting = [&toldHolder](const QString &holder) {
            if (holder != toldHolder) {
                toldHolder = holder;
                std::fprintf(stderr, "%s\n",
                             qPrintable(QStringLiteral("%1正在导入地址，等它导入完成后再导入……").arg(ImportHolderText(holder))));
                std::fflush(stderr);
            }
            return true;
        };
        if (!ImportAddressFile(file, sheet, result, error, nullptr, skipDuplicates, waiting)) {
            std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("无法导入“%1”：%2").arg(file, error)));
            return 1;
        }
        std::printf("%s\n", qPrintable(result.Summary()));
        std::fflush(stdout);
        for (int i = 0; i < result.SkippedRows.size(); ++i)
            std::fprintf(stderr, "%s\n",
                         qPrintable(QStringLiteral("跳过第 %1 行：%2").arg(result.SkippedRows[i]).arg(result.SkipReasons.value(i))));
        if (!skipDuplicates && result.Duplicates > 0)
            std::fprintf(stderr, "%s\n",
                         qPrintable(QStringLiteral("其中 %1 个地址的收件人在地址簿中已有（用 --skip-duplicates 可跳过重复）")
                                        .arg(result.Duplicates)));
        if (!result.Error.isEmpty()) {
            // Stopped early: what went in before stays, but the file was not
            // read to its end.
            std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("导入没有完成：%1").arg(result.Error)));
            return 1;
        }
        return 0;
    });
}

QString DownloadOrdersRefusal(const TAppParam *param)
{
    if (!param || param->TbAccessToken().isEmpty())
        return QStringLiteral("还未进行淘宝授权。请在【系统设置】中进行授权！");
    // The window hands its plug-in the token only with the platform on.
    if (!param->TaobaoActive())
        return QStringLiteral("淘宝功能没有开启。请在【系统设置】→【淘宝】中勾选“开启淘宝功能”。");
    return QString();
}

int RunDownloadOrders(int argc, char **argv)
{
    const auto handOver = [](TSingleInstance &instance) {
        QString refusal;
        if (!instance.SendDownloadOrders(5000, &refusal)) {
            // A window with nothing to download with says why, as this
            // command would itself.
            std::fprintf(stderr, "%s\n",
                         qPrintable(!refusal.isEmpty() ? refusal
                                                       : QStringLiteral("博万单务正在运行，但没有响应下载订单的请求。")));
            return 1;
        }
        std::printf("%s\n", qPrintable(QStringLiteral("博万单务正在运行，已交给它立即下载订单。")));
        std::fflush(stdout);
        return 0;
    };
    return RunWindowless(argc, argv, [] {
        TAppParam *param = AppParam();
        if (!param || param->TbAccessToken().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("还未进行淘宝授权。请在【系统设置】中进行授权！")));
            return 1;
        }
        TTbPlugin plugin(TTaobaoEnv::FromConf());
        plugin.ApplyApiToken(param->TbAccessToken());
        // Like the program's own task: never two seats of a shop at once.
        TDbLease lease(TdmMain::Instance()->IBConnStr(), kOrderLeaseName, TDbLease::SeatId(), OrderLeaseSecs());
        if (!lease.Acquire()) {
            const QString why = lease.ErrMsg().isEmpty()
                                    ? OrderLeaseHeldText(lease.OtherHolder())
                                    : QStringLiteral("无法确定由哪台电脑下载订单：%1").arg(lease.ErrMsg());
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return 1;
        }
        TOrderImportResult result;
        bool lost = false;
        try {
            result = ImportOrders(
                plugin, *TdmMain::Instance()->IBConn(), *param,
                [&lease, &lost] {
                    lost = lost || !lease.RenewIfDue();
                    return lost;
                },
                &lease);
        } catch (const std::exception &e) {
            result.Ok = false;
            result.Error = QString::fromUtf8(e.what());
        }
        lease.Release();
        if (lost && !result.LeaseLost) {
            result.Ok = false;
            result.Error = QStringLiteral("下载时间过长，另一台电脑已接手订单下载。");
        }
        if (!result.Ok) {
            std::fprintf(stderr, "%s\n", qPrintable(QStringLiteral("下载淘宝订单失败：%1").arg(result.Error)));
            return 1;
        }
        std::printf("%s\n", qPrintable(result.Summary()));
        std::fflush(stdout);
        for (const QString &failure : std::as_const(result.Failures))
            std::fprintf(stderr, "%s\n", qPrintable(failure));
        // Trades left out wait for the next download; this one is not done.
        return result.Failures.isEmpty() ? 0 : 1;
    }, handOver);
}
