#pragma once
// Driving the designer's modal dialogs from inside their own event loops.
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

// Runs `act` on the modal dialog as soon as one is up, inside its event
// loop, and closes the dialog afterwards if `act` left it open, so that a
// failing check never leaves a test waiting on a window.
inline void OnNextModal(std::function<void(QDialog *)> act)
{
    auto *poll = new QTimer;
    poll->setInterval(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act = std::move(act)] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act(dlg);
        if (dlg->isVisible())
            dlg->reject();
    });
    poll->start();
}
