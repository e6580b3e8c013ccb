#pragma once
// Settings in the database table A_Param: one flat name space, one row per
// name (the name in ParamCode, compared exactly), the value in ValueText,
// ValueFloat or ValueBlob. The whole table is read into memory; writes
// change only that copy until UpdateFile applies them and commits.

#include "settings/ykParam.h"

#include <QHash>

#include <memory>

class TykDataSet;
class TykIBConn;

// Stores that work on a database connection.
class IxDBConn {
public:
    virtual ~IxDBConn() = default;
    virtual void SetDBConn(TykIBConn *Value) = 0;
};

class TxDBIniFile : public TxParam, public IxDBConn {
public:
    // Both arguments are kept but not used: the table has no sections.
    explicit TxDBIniFile(const QString &AFileName = QString(), const QString &ASection = QString());
    ~TxDBIniFile() override;

    // Keeps the connection and loads the table (Refresh).
    void SetDBConn(TykIBConn *Value) override;
    // The table has been read (and no later load failed).
    bool Loaded() const;
    // Written values not yet applied by UpdateFile.
    bool UpdatesPending() const;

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
    // A stored number that is no date-time gives the default.
    QDateTime ReadDateTime(const QString &Ident, const QDateTime &Default) override;
    // EConvertError for a date-time outside 0001-01-01 … 9999-12-31 or invalid.
    void WriteDateTime(const QString &Ident, const QDateTime &Value) override;
    // Drops unapplied writes and reads the table again. EDatabaseError when
    // it cannot be read; the store is then not loaded: reads give their
    // defaults and writes are refused, so that defaults never overwrite
    // values that could not be seen.
    void Refresh() override;
    // Stores the values written since the last load that differ from what
    // was loaded, each value alone on the row of its name as the database
    // holds it now (other seats' values of the same name and row stay), in
    // one transaction scope; then reads the table again. EDatabaseError on
    // failure (a lock conflict, say); the cache keeps the writes, so a
    // later call can try again.
    void UpdateFile() override;

private:
    int findRow(const QString &Ident) const;
    void rebuildIndex();
    void writeField(const QString &Ident, int field, const QVariant &value);

    TykIBConn *FConn = nullptr;
    std::unique_ptr<TykDataSet> FDataSet;
    QHash<QString, int> FIndex; // ParamCode -> row; the first row of a name wins
    int FCodeField = -1;
    int FTextField = -1;
    int FFloatField = -1;
    int FBlobField = -1;
};
