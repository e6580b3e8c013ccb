#pragma once
#include <QLabel>
#include <QWidget>

// The start-up window: borderless, 480 × 360, centred, no task-bar button.
class TfrmSplash : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSplash(QWidget *parent = nullptr);
    QLabel *lbProgress;
    QLabel *lbVersion;
    QLabel *lbNotice;
    // Fades out over 400 ms, then hides.
    void FadeClose();

protected:
    void paintEvent(QPaintEvent *event) override;
};
