#pragma once
// Named settings behind one interface: callers read a value with a default
// and write a value; where and how it is kept is the store's business.
// Stores are shared through std::shared_ptr<IxParam> and live as long as a
// reference to them does.

#include "settings/ykIniFile.h"

#include <QDateTime>
#include <QString>

#include <memory>

class IxParam {
public:
    virtual ~IxParam() = default;

    virtual QString ReadString(const QString &Ident, const QString &Default) = 0;
    virtual void WriteString(const QString &Ident, const QString &Value) = 0;
    // Text that may be long or hold line breaks.
    virtual QString ReadLongString(const QString &Ident, const QString &Default) = 0;
    virtual void WriteLongString(const QString &Ident, const QString &Value) = 0;
    virtual int ReadInteger(const QString &Ident, int Default) = 0;
    virtual void WriteInteger(const QString &Ident, int Value) = 0;
    virtual double ReadFloat(const QString &Ident, double Default) = 0;
    virtual void WriteFloat(const QString &Ident, double Value) = 0;
    virtual qint64 ReadInt64(const QString &Ident, qint64 Default) = 0;
    virtual void WriteInt64(const QString &Ident, qint64 Value) = 0;
    virtual bool ReadBool(const QString &Ident, bool Default) = 0;
    virtual void WriteBool(const QString &Ident, bool Value) = 0;
    virtual QDateTime ReadDateTime(const QString &Ident, const QDateTime &Default) = 0;
    virtual void WriteDateTime(const QString &Ident, const QDateTime &Value) = 0;
    // Reload from the backing storage.
    virtual void Refresh() = 0;
    // Make written values durable.
    virtual void UpdateFile() = 0;
    // The section that later reads and writes use.
    virtual void SetSection(const QString &Value) = 0;
};

using IxParamPtr = std::shared_ptr<IxParam>;

// Common part of the stores: file (or path) and section, and the 64-bit
// integers, which every store keeps as floats.
class TxParam : public IxParam {
public:
    TxParam(const QString &AFileName, const QString &ASection);

    QString FileName() const { return FFileName; }
    QString Section() const { return FSection; }

    void SetSection(const QString &Value) override { FSection = Value; }
    qint64 ReadInt64(const QString &Ident, qint64 Default) override;
    void WriteInt64(const QString &Ident, qint64 Value) override;

protected:
    QString FFileName;
    QString FSection;
};

// Values in one section of an INI file. A name without ".ini" gets it; a
// name without a folder goes beside the program (WritableExeDir). Every
// write reaches the file at once.
//
// Text is written with line breaks as "[#13#10]" (a lone CR or LF as
// "[#13]" or "[#10]") and, by WriteString only, blanks as "[#32]"; reads
// undo both. Numbers and date-times are text in the program's formats;
// text that does not convert reads as the default.
class TxIniFile : public TxParam {
public:
    TxIniFile(const QString &AFileName, const QString &ASection);

    // The file a name given to the constructor stands for.
    static QString ResolveFileName(const QString &AFileName);
    // The file underneath, for stores that need its section operations.
    TykIniFile &Ini() { return FIni; }

    QString ReadString(const QString &Ident, const QString &Default) override;
    void WriteString(const QString &Ident, const QString &Value) override;
    QString ReadLongString(const QString &Ident, const QString &Default) override;
    void WriteLongString(const QString &Ident, const QString &Value) override;
    int ReadInteger(const QString &Ident, int Default) override;
    void WriteInteger(const QString &Ident, int Value) override;
    double ReadFloat(const QString &Ident, double Default) override;
    void WriteFloat(const QString &Ident, double Value) override;
    bool ReadBool(const QString &Ident, bool Default) override;
    void WriteBool(const QString &Ident, bool Value) override;
    QDateTime ReadDateTime(const QString &Ident, const QDateTime &Default) override;
    void WriteDateTime(const QString &Ident, const QDateTime &Value) override;
    void Refresh() override {}
    void UpdateFile() override {}

private:
    TykIniFile FIni;
};

// A registry key of the original program. Here every key is a section,
// named by its full path ("SOFTWARE\<path>\<section>"), of one per-user INI
// file in the application's configuration folder; values keep their text
// exactly (line breaks included).
class TxRegIniFile : public TxParam {
public:
    TxRegIniFile(const QString &APath, const QString &ASection);

    // The per-user file that holds every key.
    static QString StoreFileName();
    // "SOFTWARE\<path>\<section>".
    QString KeyPath() const;

    QString ReadString(const QString &Ident, const QString &Default) override;
    void WriteString(const QString &Ident, const QString &Value) override;
    // The stored text, or empty text when there is none (the default is
    // not applied).
    QString ReadLongString(const QString &Ident, const QString &Default) override;
    void WriteLongString(const QString &Ident, const QString &Value) override;
    int ReadInteger(const QString &Ident, int Default) override;
    void WriteInteger(const QString &Ident, int Value) override;
    double ReadFloat(const QString &Ident, double Default) override;
    void WriteFloat(const QString &Ident, double Value) override;
    bool ReadBool(const QString &Ident, bool Default) override;
    void WriteBool(const QString &Ident, bool Value) override;
    QDateTime ReadDateTime(const QString &Ident, const QDateTime &Default) override;
    void WriteDateTime(const QString &Ident, const QDateTime &Value) override;
    void Refresh() override {}
    void UpdateFile() override {}

private:
    bool readRaw(const QString &Ident, QString &value);
    void writeRaw(const QString &Ident, const QString &value);

    TykIniFile FIni;
};
