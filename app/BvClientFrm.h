#pragma once
// The program's main window: tool bar, actions, start-up work and the
// reactions to notifications from worker threads.

#include "ui/SDiMainFrm.h"
#include "web/UpdateHelper.h"

#include <QTimer>

#include <functional>
#include <memory>

class QEvent;
class TBackupRunner;
class TTbPlugin;
class TWebService;

class TfrmBvClient : public TfrmSDiMain {
    Q_OBJECT
public:
    // Starts a program detached; true when it started.
    using ProcessLauncher = std::function<bool(const QString &program, const QStringList &args)>;

    explicit TfrmBvClient(QWidget *parent = nullptr);
    ~TfrmBvClient() override;

    QAction *actCustAddr;
    QAction *actDesign;
    QAction *actOption;
    QAction *actUpgrade;
    QAction *actCreateShortCut;
    QAction *actOpenDbFolder;
    QAction *actExit;
    QAction *actAppInit;
    QLabel *lbNotify;
    QLabel *lbTaskMsg = nullptr; // the order task's state, beside lbNotify
    QLabel *lbStartNote;         // the database made on the first start
    QLabel *lbTbAccount;         // the authorised shop account
    QLabel *lbBackupMsg;         // how the automatic backup of this start went
    QTimer *tmrRunOnce;

    bool VerOutdate() const { return FVerOutdate; }
    // The automatic backup of the first start of a day, on a worker thread:
    // false when none is due (or there is no local database file). Started
    // once the window is shown when the AutoBackup setting is on; its end
    // (BackupRunner()->Finished) is shown in lbBackupMsg and logged.
    bool StartDailyBackup();
    TBackupRunner *BackupRunner() const { return FBackupRunner.get(); }
    // Why the address book is read-only (an outdated version that cannot
    // be updated here); empty when it is not.
    QString BookReadOnly() const { return FBookReadOnly; }
    TUpdateItem &UpdateItem() { return FUpdateItem; }
    // Whether the maker's service asked for early updates (the logon sets it).
    void SetPreUpdate(bool v) { FPreUpdate = v; }
    TWebService *WebService() const { return FWebService.get(); }

    void SetProcessLauncher(ProcessLauncher launcher) { FLauncher = std::move(launcher); }
    // Shows the first-run guide modally over the window; replaceable so that
    // a test can answer the guide instead of waiting on it.
    using GuideRunner = std::function<void(QWidget *owner)>;
    void SetGuideRunner(GuideRunner runner) { FGuideRunner = std::move(runner); }
    // The program and arguments actUpgrade starts the updater with.
    QString UpdaterProgram() const;
    QStringList UpdaterArguments() const;
    void RunUpdaterOnce();

    // An authorisation result passed on the command line ("code=..." or
    // "top_session=..."), split at "&" into name=value pairs with the values
    // URL-decoded in the system code page. Empty for other arguments.
    static QStringList ParseTaobaoCallbackArgs(const QString &arg);
    void ApplyTaobaoCallbackArgs(const QStringList &arguments);
    const QStringList &TaobaoCallbackArgs() const { return FTaobaoCallbackArgs; }

    // The text of the order hint of code 4.
    static QString OrderHintText(quint32 value, bool refreshAfterDownload);

public Q_SLOTS:
    // The restore request of a second instance.
    void RestoreFromRequest(quint32 dataWord = 1);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void UpdateHostActions() override;
    // Reaction to one notification, before it is passed to the screens.
    void HandleNotify(int code, quint32 value);
    void ShowNotice();
    void ShowTbAccount();

private:
    void createActions();
    void createToolBar();
    void onRunOnce();
    void onAppInit();
    void onCreateShortCut(bool quiet);
    void onOpenDbFolder();
    void onUpgrade();

    bool FVerOutdate = false;
    QString FBookReadOnly;
    void OutdatedReadOnly(const QString &blocked);
    bool FPreUpdate = false;
    bool FFirstShown = false;
    TUpdateItem FUpdateItem;
    // After FUpdateItem: it goes first and waits for the check writing there.
    std::unique_ptr<TWebService> FWebService;
    ProcessLauncher FLauncher;
    GuideRunner FGuideRunner;
    QStringList FTaobaoCallbackArgs;
    // Null when a plug-in existed before this window.
    std::unique_ptr<TTbPlugin> FTbPlugin;
    // Last, so it goes first: it waits for a backup under way, whose result
    // lands in widgets of this window.
    std::unique_ptr<TBackupRunner> FBackupRunner;
};
