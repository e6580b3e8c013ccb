#pragma once
// The progress window of a batch: one at a time, program-wide. While it is
// shown every other window of the program is disabled, so only its 取消
// button (or Esc) can act while the batch pumps events between rows.

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

class TfrmProgress : public QWidget {
    Q_OBJECT
public:
    // Clears the cancelled flag; with AShow shows the window at 0 of nMax.
    static void Start(bool AShow, int nMax);
    static void StepIt();
    // Enables the other windows again and closes the window.
    static void CloseMe();
    static void Terminate();
    static bool Terminated();
    // The window of the running batch, or null.
    static TfrmProgress *Instance();

    QLabel *lblProgress() const { return FlblProgress; }
    QProgressBar *pbProgress() const { return FpbProgress; }
    QPushButton *btnCancel() const { return FbtnCancel; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    TfrmProgress();
    void updateLabel();

    QLabel *FlblProgress;
    QProgressBar *FpbProgress;
    QPushButton *FbtnCancel;
    bool FClosing = false;
    QList<QPointer<QWidget>> FDisabled;
};
