#pragma once
// The updater's window: shows what the new release changes and, on the
// user's word, runs the update through TUpdateCore.
#include "updater/UpdateCore.h"

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TfrmUpdate : public QWidget
{
    Q_OBJECT
public:
    // args: the five arguments of the program's call. A first one that is
    // not a number throws EykError.
    TfrmUpdate(const QStringList &args, const QString &programDir, QWidget *parent = nullptr);

    // The first activation's check; public so a caller can run it without
    // showing the window.
    void CheckForUpdate();
    void RunUpdate();

    bool UpdateAllowed() const { return FCheck.Allowed; }
    QString Text() const;
    QPushButton *UpdateButton() const { return FUpdateButton; }
    TCloseWait &CloseWait() { return FCloseWait; }
    QLabel *DownloadLink() const { return FDownloadLink; }
    QLabel *ReadOnlyNote() const { return FReadOnlyNote; }
    QPushButton *OpenPackageButton() const { return FOpenPackageButton; }
    QProgressBar *Progress() const { return FProgress; }
    QPushButton *CancelButton() const { return FCancelButton; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    TUpdateCore FCore;
    qint64 FMainPid = 0;
    bool FEarly = false;
    QString FRestartProgram;
    QString FUrl;
    TUpdateCheck FCheck;
    TCloseWait FCloseWait;
    bool FActivated = false;
    // While the files download, Cancel (or closing the window) ends the
    // download; nothing is installed then.
    bool FDownloading = false;
    bool FCancelRequested = false;
    bool FCloseRequested = false;

    QPlainTextEdit *FText = nullptr;
    QLabel *FDownloadLink = nullptr;
    QLabel *FReadOnlyNote = nullptr;
    QPushButton *FOpenPackageButton = nullptr;
    QProgressBar *FProgress = nullptr;
    QPushButton *FUpdateButton = nullptr;
    QPushButton *FCancelButton = nullptr;
};
