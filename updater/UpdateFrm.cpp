/*
 * Shows a release's notes and drives the update from a window, leaving the work itself to
 * TUpdateCore. The first show queues CheckForUpdate, which keeps its result in FCheck and enables
 * the update button when an update is offered; RunUpdate then downloads, closes the main program,
 * installs and restarts. All this runs on the window's own thread, so the transfer hooks process
 * events to keep Cancel working. FDownloading, FCancelRequested and FCloseRequested carry a click
 * or a close from those nested events back to RunUpdate.
 */
#include "updater/UpdateFrm.h"

#include "util/MsgBox.h"
#include "util/PendingReplacements.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QString kLatest = QStringLiteral("您已经在使用最新版本。");
}

TfrmUpdate::TfrmUpdate(const QStringList &args, const QString &programDir, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
    , FCore(programDir)
{
    // The process number is the one argument that must be valid, and a missing one throws as well.
    // The others fall back to an empty string when absent, and the third, at index 2, is not read.
    bool ok = false;
    FMainPid = args.value(0).toLongLong(&ok);
    if (!ok)
        throw EykError(QStringLiteral("'%1' is not a valid integer value").arg(args.value(0)));
    FEarly = args.value(1) == QStringLiteral("1");
    FRestartProgram = args.value(3);
    FUrl = args.value(4);
    // Not in a folder that is not ours (a package's): nothing is staged there.
    if (FCore.ProgramDirWritable())
        QDir().mkpath(FCore.StagingDir());

    setWindowTitle(QStringLiteral("自动升级"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("更新内容:"), this));
    FText = new QPlainTextEdit(kLatest, this);
    FText->setReadOnly(true);
    FText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(FText);
    FDownloadLink = new QLabel(QStringLiteral("<a href=\"#\">下载最新安装包</a>"), this);
    FDownloadLink->hide();
    // FCheck is read at the moment of the click, so the link follows the latest check.
    connect(FDownloadLink, &QLabel::linkActivated, this, [this] { OpenDocument(PackageDownloadUrl(FCheck)); });
    layout->addWidget(FDownloadLink);
    // A folder we may not change (a package's): the new package is
    // installed the package's way, from the address given here.
    FReadOnlyNote = new QLabel(this);
    FReadOnlyNote->setObjectName(QStringLiteral("lbReadOnlyNote"));
    FReadOnlyNote->setWordWrap(true);
    FReadOnlyNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FReadOnlyNote->hide();
    layout->addWidget(FReadOnlyNote);
    FProgress = new QProgressBar(this);
    FProgress->hide();
    layout->addWidget(FProgress);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    FUpdateButton = new QPushButton(QStringLiteral("升级"), this);
    FUpdateButton->setEnabled(false);
    FCancelButton = new QPushButton(QStringLiteral("取消"), this);
    FOpenPackageButton = new QPushButton(QStringLiteral("打开下载地址"), this);
    FOpenPackageButton->setObjectName(QStringLiteral("btnOpenPackage"));
    FOpenPackageButton->hide();
    connect(FOpenPackageButton, &QPushButton::clicked, this, [this] { OpenDocument(PackageDownloadUrl(FCheck)); });
    buttons->addWidget(FOpenPackageButton);
    buttons->addWidget(FUpdateButton);
    buttons->addWidget(FCancelButton);
    layout->addLayout(buttons);
    connect(FUpdateButton, &QPushButton::clicked, this, &TfrmUpdate::RunUpdate);
    // During a download the button only sets a flag, which the abort hook in RunUpdate reports to
    // the transfer; the window stays open, so the update can be tried again.
    connect(FCancelButton, &QPushButton::clicked, this, [this] {
        if (FDownloading)
            FCancelRequested = true;
        else
            close();
    });
    resize(420, 320);
    // Done after resize(), since rect() must already have the final size for the window to be
    // centred.
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QString TfrmUpdate::Text() const
{
    return FText->toPlainText();
}

void TfrmUpdate::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window can be shown more than once, but the check belongs to the first time only.
    if (FActivated)
        return;
    FActivated = true;
    // Queued instead of called, because Check blocks: the show event has to finish first.
    QTimer::singleShot(0, this, &TfrmUpdate::CheckForUpdate);
}

void TfrmUpdate::closeEvent(QCloseEvent *event)
{
    if (FDownloading) {
        // The download is on the stack below: end it, and close after.
        FCancelRequested = true;
        FCloseRequested = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmUpdate::CheckForUpdate()
{
    FText->setPlainText(QStringLiteral("正在检查更新..."));
    // Painted at once, since no paint event is handled while Check blocks this thread.
    FText->repaint();
    FCheck = FCore.Check(FUrl, FEarly);
    FUpdateButton->setEnabled(FCheck.Allowed);
    // Must come before the test of Allowed, which is false here too; otherwise the notes and the
    // package's address would not be shown.
    if (FCheck.ProgramDirReadOnly) {
        FText->setPlainText(FCheck.ChangeLog.trimmed().isEmpty() ? FCheck.Error : FCheck.ChangeLog);
        FReadOnlyNote->setText(ReadOnlyAdvice(FCheck));
        FReadOnlyNote->show();
        FOpenPackageButton->setVisible(!PackageDownloadUrl(FCheck).isEmpty());
        FUpdateButton->hide();
        FCancelButton->setText(QStringLiteral("关闭"));
        return;
    }
    if (!FCheck.Allowed) {
        // A refused description is no news of being current.
        FText->setPlainText(FCheck.Refused ? FCheck.Error : kLatest);
        if (!FCheck.Error.isEmpty())
            ShowError(FCheck.Error);
        return;
    }
    // The description's program replaces the one given on the command line only when it names a
    // usable path.
    if (!FCheck.RestartExec.isEmpty())
        FRestartProgram = FCheck.RestartExec;
    FDownloadLink->setVisible(!PackageDownloadUrl(FCheck).isEmpty());
    FText->setPlainText(FCheck.ChangeLog);
    // The first report of a file, with nothing read yet, sets the bar's range, so each file starts
    // the bar anew. The bar counts in int, so larger values are capped: 3 GiB is shown as
    // 2147483647.
    FCore.Http().SetOnProgress([this](TxHTTP *, qint64 total, qint64 readed) {
        if (readed == 0)
            FProgress->setMaximum(int(qMin<qint64>(total, INT_MAX)));
        FProgress->setValue(int(qMin<qint64>(readed, INT_MAX)));
        QApplication::processEvents();
    });
}

void TfrmUpdate::RunUpdate()
{
    TBusyCursor busy;
    FProgress->show();
    // The hooks process events during the download, so a second click on an enabled button would
    // start RunUpdate again inside this one.
    FUpdateButton->setEnabled(false);
    repaint();
    QApplication::processEvents();

    QString error;
    FDownloading = true;
    FCancelRequested = false;
    // Asked about once a second even while a stalled server sends nothing,
    // so Cancel is seen at once.
    FCore.Http().SetAbortCheck([this] {
        QApplication::processEvents();
        return FCancelRequested;
    });
    const bool downloaded = FCore.Download(FCheck.Files, error);
    // The hook is taken off as soon as the download ends, so a late Cancel cannot abort a later
    // transfer.
    FCore.Http().SetAbortCheck({});
    // Has to be false before close() is called below, as closeEvent ignores a close while it is
    // set.
    FDownloading = false;
    if (!downloaded) {
        busy.Release();
        // Read before the flag is reset: after a Cancel, the transfer's own error would only say
        // that the file is incomplete.
        if (FCancelRequested)
            error = QStringLiteral("下载已中止。");
        FCancelRequested = false;
        ShowWarning(QStringLiteral("升级已取消，没有安装任何文件。\n%1").arg(error));
        // The check's result is still valid, so the user can start the download again.
        FUpdateButton->setEnabled(FCheck.Allowed);
        // Carries out the close that closeEvent put off while the download was on the stack.
        if (FCloseRequested)
            close();
        return;
    }
    // Past this point the update runs to its end: half an installation
    // would be worse than a late Cancel.
    FCancelButton->setEnabled(false);
    // The files are replaced only after the program was asked to end and given up to FCloseWait to
    // do so.
    CloseMainProgram(FMainPid, FCloseWait);
    const TInstallResult installed = FCore.Install(FCheck.Files);
    busy.Release();
    // With files still waiting the program is not restarted, since it would run with a mix of old
    // and new files.
    if (!installed.Pending.isEmpty()) {
        ShowWarning(QStringLiteral("文件被占用，请重启计算机，升级将自动完成！"));
    } else {
        ShowInfo(QStringLiteral("更新成功！"));
        QProcess::startDetached(FRestartProgram, {});
    }
    FUpdateButton->setEnabled(true);
    FCancelButton->setEnabled(true);
    close();
}
