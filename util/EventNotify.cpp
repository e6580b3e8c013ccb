#include "util/EventNotify.h"

#include <QCoreApplication>

TNotifyEvent::TNotifyEvent(quint8 code, quint32 value)
    : QEvent(EventType()), FCode(code), FValue(value)
{
}

QEvent::Type TNotifyEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

TRestoreEvent::TRestoreEvent(quint32 dataWord)
    : QEvent(EventType()), FDataWord(dataWord)
{
}

QEvent::Type TRestoreEvent::EventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void TEventNotify::PostText(const QString &text)
{
    std::lock_guard lock(FLock);
    // Slots run from 1 to 20: the initial 0 gives 1, and 20 wraps to 20 % 20 + 1 = 1.
    FTop = FTop % SlotCount + 1;
    FMsgQueue[FTop - 1] = text;
    post(new TNotifyEvent(ncText, quint32(FTop)));
}

void TEventNotify::PostCodeWithText(quint8 code, const QString &text)
{
    std::lock_guard lock(FLock);
    FTop = FTop % SlotCount + 1;
    FMsgQueue[FTop - 1] = text;
    post(new TNotifyEvent(code, quint32(FTop)));
}

void TEventNotify::PostCode(quint8 code, quint32 value)
{
    std::lock_guard lock(FLock);
    post(new TNotifyEvent(code, value));
}

QString TEventNotify::GetText(int slot) const
{
    if (slot < 1 || slot > SlotCount)
        return QString();
    std::lock_guard lock(FLock);
    return FMsgQueue[slot - 1];
}

void TEventNotify::SendRestore(quint32 dataWord)
{
    std::lock_guard lock(FLock);
    post(new TRestoreEvent(dataWord));
}

void TEventNotify::SetTarget(QObject *target)
{
    std::lock_guard lock(FLock);
    FTarget = target;
}

// Call with FLock held. Takes ownership of the event: Qt deletes it after delivery, or it is
// deleted here when undeliverable.
void TEventNotify::post(QEvent *event)
{
    if (FTarget && QCoreApplication::instance())
        QCoreApplication::postEvent(FTarget.data(), event);
    else
        delete event;
}

IEventNotify &EventNotify()
{
    static TEventNotify instance;
    return instance;
}
