#pragma once
#include <QMainWindow>

// The main window of the program.
class TfrmBvClient : public QMainWindow {
    Q_OBJECT
public:
    explicit TfrmBvClient(QWidget *parent = nullptr);
    ~TfrmBvClient() override;

public Q_SLOTS:
    // The restore request of a second instance: show the window again and
    // bring it to the front.
    void RestoreFromRequest();
};
