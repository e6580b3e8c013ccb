#pragma once
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <mutex>

// What a TNotifyEvent reports; the value's meaning depends on the code.
enum NotifyCode : quint8 {
    ncText = 0,          // value: slot of the text in EventNotify()
    ncNotice = 1,        // value: 0
    ncOutdated = 2,      // value: 0
    ncUpdateOffer = 3,   // value: 0
    ncOrders = 4,        // value: slot of the download's report text in EventNotify()
    ncSettingsSaved = 5, // value: 0
};

// A report for the main window, posted from any thread.
class TNotifyEvent : public QEvent
{
public:
    TNotifyEvent(quint8 code, quint32 value);
    static QEvent::Type EventType();

    quint8 Code() const { return FCode; }
    quint32 Value() const { return FValue; }
    quint16 HighWord() const { return quint16(FValue >> 16); }
    quint16 LowWord() const { return quint16(FValue & 0xFFFF); }

private:
    quint8 FCode;
    quint32 FValue;
};

// Asks the main window to come back: data word 1 restores a minimised
// window, any other word just brings it to the front.
class TRestoreEvent : public QEvent
{
public:
    explicit TRestoreEvent(quint32 dataWord);
    static QEvent::Type EventType();

    quint32 DataWord() const { return FDataWord; }

private:
    quint32 FDataWord;
};

class IEventNotify
{
public:
    virtual ~IEventNotify() = default;
    // Stores the text in the next of the ring's slots and posts ncText with
    // that slot's number. Any thread.
    virtual void PostText(const QString &text) = 0;
    // Posts a TNotifyEvent to the target. Any thread.
    virtual void PostCode(quint8 code, quint32 value) = 0;
    // Stores the text in the next of the ring's slots, as PostText does, and
    // posts the code with that slot's number as its value: a report that
    // carries more than two numbers. Any thread.
    virtual void PostCodeWithText(quint8 code, const QString &text) = 0;
    // Text of slot 1..SlotCount; empty for other numbers.
    virtual QString GetText(int slot) const = 0;
    // Posts a TRestoreEvent to the target. Any thread.
    virtual void SendRestore(quint32 dataWord = 1) = 0;
    // The object that receives the events (the main window); nullptr stops
    // delivery. Events posted without a target are dropped.
    virtual void SetTarget(QObject *target) = 0;
};

class TEventNotify final : public IEventNotify
{
public:
    // A slot is overwritten only by the SlotCount-th text after it, which
    // gives the UI thread that much headroom to read it.
    static constexpr int SlotCount = 20;

    void PostText(const QString &text) override;
    void PostCode(quint8 code, quint32 value) override;
    void PostCodeWithText(quint8 code, const QString &text) override;
    QString GetText(int slot) const override;
    void SendRestore(quint32 dataWord = 1) override;
    void SetTarget(QObject *target) override;

private:
    void post(QEvent *event);

    mutable std::mutex FLock;
    int FTop = 0; // slot written last; 0 before the first text
    std::array<QString, SlotCount> FMsgQueue;
    // Guarded by FLock as well: workers read it while the UI thread changes
    // it. The QPointer only protects the UI thread; a target must clear
    // itself with SetTarget(nullptr) before it is destroyed.
    QPointer<QObject> FTarget;
};

// The program-wide notifier; lives as long as the process.
IEventNotify &EventNotify();
