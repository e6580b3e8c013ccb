#include "app/Startup.h"
#include "ui/MessageBoxes.h"
#include "app/BvApplication.h"
#include "app/BvClientFrm.h"
#include "app/SingleInstance.h"
#include "util/ProgramChannel.h"
#include "app/SplashFrm.h"
#include "util/EventNotify.h"
#include "import/ImpExcel.h"
#include "printing/PrintRequest.h"
#include "data/dmMain.h"
#include "settings/U_Param.h"
#include "util/MsgBox.h"
#include "util/PendingReplacements.h"
#include "util/SysUtils.h"

#include <QApplication>

#include <functional>
#include <QFontDatabase>
#include <QPointer>
#include <QScreen>
#include <QRandomGenerator>

#include <memory>


QString ConnectFailureText(const QString &reason)
{
    return QStringLiteral("数据库文件被占用，连接数据库失败！\r\n请检查您是否已经运行了另一个博万单务。") +
           QStringLiteral("\r\n") + reason;
}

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

} // namespace

int RunBrivane(int argc, char **argv)
{
    TBvApplication app(argc, argv);
    ApplyUiFont();
    QApplication::setApplicationName(QStringLiteral("Brivane"));
    QApplication::setApplicationDisplayName(QStringLiteral("博万单务"));
    QApplication::setApplicationVersion(QStringLiteral(BRIVANE_VERSION_TEXT));
    QApplication::setQuitOnLastWindowClosed(true);
    InstallMessageBoxes();

    // Scripts and tests run without anyone to answer a box.
    if (qEnvironmentVariableIsSet("BRIVANE_NONINTERACTIVE")) {
        SetMsgBoxHandler([](MsgKind, const QString &caption, const QString &text) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
            return false;
        });
    }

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
        QObject::connect(&channel, &TProgramChannel::closeRequested, qApp,
                         [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
        RegisterAppParamService();
        dm = std::make_unique<TdmMain>();
        if (dm->DBConnected()) {
            mainForm = std::make_unique<TfrmBvClient>();
            // The request travels like every other notification to the window.
            QObject::connect(&instance, &TSingleInstance::restoreRequested, mainForm.get(),
                             [] { EventNotify().SendRestore(1); });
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
        if (mainForm)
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
int RunWindowless(int argc, char **argv, const std::function<int()> &work)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TBvApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brivane"));
    SetMsgBoxHandler([](MsgKind, const QString &caption, const QString &text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        return false;
    });
    RegisterAppParamService();
    TdmMain dm;
    if (!dm.DBConnected()) {
        std::fprintf(stderr, "%s\n", qPrintable(ConnectFailureText(dm.ErrMessage())));
        return 1;
    }
    return work();
}

} // namespace

int RunPrintPdf(int argc, char **argv, const QString &pdfFile, int templateId, const QList<int> &ids)
{
    return RunWindowless(argc, argv, [&] {
        const QString err = PrintAddressesToPdf(pdfFile, templateId, ids);
        if (!err.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(err));
            return 1;
        }
        return 0;
    });
}

int RunImportAddresses(int argc, char **argv, const QString &file, const QString &sheet, bool skipDuplicates)
{
    return RunWindowless(argc, argv, [&] {
        TImportResult result;
        QString error;
        if (!ImportAddressFile(file, sheet, result, error, nullptr, skipDuplicates)) {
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
