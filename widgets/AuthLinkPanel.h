#pragma once
// The authorisation address under the 淘宝授权 button: a seller whose
// browser did not open (none installed, the desktop's opener failing)
// copies it into a browser instead of waiting for ever.
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

class TAuthLinkPanel : public QWidget {
    Q_OBJECT
public:
    explicit TAuthLinkPanel(QWidget *parent = nullptr);

    // Shows the address; browserStarted says whether a browser was started
    // with it (the hint differs). An empty address hides the panel.
    // Returns the state for the line beside the 淘宝授权 button.
    QString ShowUrl(const QString &url, bool browserStarted);

    QLabel *lbHint;
    QLineEdit *edtUrl;
    QPushButton *btnCopy;
};
