/*
 * Delivers events inside a try block; database errors show Message(), others what() read as UTF-8,
 * and the event then counts as not handled.
 */
#include "app/BvApplication.h"
#include "data/FbClient.h"
#include "util/MsgBox.h"

#include <exception>

TBvApplication::TBvApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TBvApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const EDatabaseError &e) {
        ShowError(e.Message());
    } catch (const std::exception &e) {
        ShowError(QString::fromUtf8(e.what()));
    }
    return false;
}
