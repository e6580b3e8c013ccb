#pragma once
#include <QApplication>

// The application object. An error that escapes a user action is shown in
// an error box and the message loop goes on, instead of ending the program
// with the user's unsaved work.
class TBvApplication : public QApplication {
    Q_OBJECT
public:
    TBvApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};
