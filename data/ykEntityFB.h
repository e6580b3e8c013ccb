#pragma once
// The program's small object-relational layer: an entity class describes one
// table (name, key, typed fields); the layer writes the SQL itself, callers
// add only a condition, an order and positional values. Database failures
// are returned as false/Null with the reason in ErrMsg; programming errors
// throw EAssertionFailed.

#include "data/FbClient.h"
#include "data/ykDataSet.h"
#include "util/ykErrors.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <stdexcept>

struct TykIBConnString {
    QString Server; // empty: local embedded database
    QString FileName;
    QString UserName;
    QString Password;
};

// One database connection with its single long-running transaction.
class TykIBConn {
public:
    explicit TykIBConn(const TykIBConnString &connRec);
    ~TykIBConn();
    TykIBConn(const TykIBConn &) = delete;
    TykIBConn &operator=(const TykIBConn &) = delete;

    // Opens the database (lc_ctype UTF8 or NONE) and starts the transaction
    // (read_committed, rec_version, nowait). False with ErrMsg on failure.
    bool ConnectDB(bool AUtf8 = true);
    // Closes the database. Row sets on the connection keep their rows but
    // lose their way to it (a pending row count becomes the loaded rows).
    // An open batch scope is rolled back, not committed.
    void Disconnect();
    bool Connected() const { return FDB.Attached(); }

    const TykIBConnString &ConnRec() const { return FConnRec; }
    void SetConnRec(const TykIBConnString &rec) { FConnRec = rec; }
    QString ErrMsg() const { return FErrMsg; }
    // The engine's error code of the last failed ConnectDB (0 when none).
    int ErrCode() const { return FErrCode; }
    QString Name() const { return FName; }
    // The database of the connection; its transaction is the connection's.
    FbDatabase &Database() { return FDB; }
    FbDatabase &Transaction() { return FDB; }

    // Both leave the transaction alone while a batch scope is open: the
    // scope decides what is kept.
    void CommitRetaining();
    void RollbackRetaining();

    // True while a TykBatchScope is open on this connection: single writes
    // and posts then leave committing to the scope.
    bool InBatch() const { return FBatchDepth > 0; }

private:
    friend class TykBatchScope;
    friend class TykDataSet;
    // Row sets attached to this connection; they are let go before the
    // database closes, so none keeps a way to a connection that is gone.
    void releaseRowSets();
    QList<TykDataSet *> FRowSets;
    int FBatchDepth = 0;
    TykIBConnString FConnRec;
    FbDatabase FDB;
    QString FErrMsg;
    int FErrCode = 0;
    QString FName;
};

// One explicit transaction scope for a batch of writes on a connection.
// While it is open, entity writes and row-set posts on the connection do not
// commit one by one; Commit ends the batch and says whether it was stored.
// A scope that ends without Commit rolls its writes back (only its own: it
// works through a savepoint), so nothing is ever committed by a destructor.
// Scopes nest; the outermost commit makes the work durable.
class TykBatchScope {
public:
    // Begins at once; Active() is false (reason in ErrMsg) when it could not.
    explicit TykBatchScope(TykIBConn *conn = nullptr);
    ~TykBatchScope();
    TykBatchScope(const TykBatchScope &) = delete;
    TykBatchScope &operator=(const TykBatchScope &) = delete;

    bool Active() const { return FActive; }
    // Keeps the batch's writes; false with ErrMsg when they could not be
    // committed (they are rolled back then). A scope that is not the
    // innermost open one cannot commit: false with ErrMsg, and it stays open.
    bool Commit();
    // Undoes the batch's writes.
    void Rollback();
    QString ErrMsg() const { return FErrMsg; }

private:
    TykIBConn *FConn;
    int FLevel = 0; // open scopes on the connection before this one
    QString FSavepoint;
    bool FActive = false;
    QString FErrMsg;
};

class TykEntityFB {
public:
    explicit TykEntityFB(TykIBConn *AIBConn = nullptr);
    virtual ~TykEntityFB();
    TykEntityFB(const TykEntityFB &) = delete;
    TykEntityFB &operator=(const TykEntityFB &) = delete;

    static TykIBConn *DefaultConnection();
    static void SetDBConn(TykIBConn *conn);

    TykIBConn *Connection() const { return FIBConn; }
    QString ErrMsg() const { return FErrMsg; }
    // Whether each write commits at once. Row sets opened by the entity read
    // the flag when they post, so a change made after opening counts.
    bool AutoCommit() const { return *FAutoCommit; }
    void SetAutoCommit(bool v) { *FAutoCommit = v; }
    QString Tag() const { return FTag; }
    void SetTag(const QString &v) { FTag = v; }

    QString TableName() const { return FTableName; }
    QString KeyField() const;
    int KeyIndex() const { return FKeyIndex; }
    const QStringList &FieldList() const { return FFieldList; }
    QString TypeFlag() const { return FTypeFlag; }
    QString NullFlag() const { return FNullFlag; }
    int FieldIndex(const QString &name) const; // -1 when absent (case-insensitive)

    // --- values
    QVariant GetFieldValue(int index) const;
    QVariant GetFieldValue(const QString &name) const;
    // A date-time field takes what VariantToDateTime converts (SysUtils.h);
    // any other value is refused with EConvertError.
    void SetFieldValue(int index, const QVariant &value);
    void SetFieldValue(const QString &name, const QVariant &value);
    bool IsNull(int index) const;
    bool IsNull(const QString &name) const;
    QVariant KeyValue() const { return GetFieldValue(FKeyIndex); }
    void Clear();
    void SetNull(const QString &fieldName);
    void Assign(const TykEntityFB &other, bool bExcludeKey);

    // --- SQL texts
    QString FieldListText(const QString &fields = QString(), bool exclude = false) const;
    QString BuildSelectSQL(const QString &fields = QString()) const;
    QString BuildInsertSQL(const QString &fields = QString()) const;
    QString BuildUpdateSQL(const QString &fields = QString()) const;
    // The update of a row set's row: besides the key, its condition holds
    // every written field's value as it was read (":OLD_Field"), so that a
    // row changed by another seat since is not overwritten.
    QString BuildCheckedUpdateSQL(const QString &fields = QString()) const;
    // What a post of a row set of this table says when the row was changed
    // elsewhere since it was read.
    QString ConflictText() const { return FConflictText; }
    QString BuildDeleteSQL() const;
    QString BuildRefreshSQL() const;

    // --- single rows
    bool GetObject(const QString &fields, const QString &condition, const QVariantList &values);
    bool GetObject(const QString &condition, const QVariantList &values);
    bool GetObject(int keyValue);
    bool GetObject(const QString &keyValue);
    bool GetObject(const char *keyValue) { return GetObject(QString::fromUtf8(keyValue)); }
    bool GetObject(TykDataSet &ds);
    bool SetObject(TykDataSet &ds, bool bExcludeKey);

    bool Insert(const QString &fields, bool bErrNotify = false);
    bool Insert(const char *fields, bool bErrNotify = false) { return Insert(QString::fromUtf8(fields), bErrNotify); }
    bool Insert(bool bErrNotify = false) { return Insert(QString(), bErrNotify); }
    bool InsertEx(const QString &excludeFields, bool bErrNotify = false);
    bool Update(const QString &fields, bool bErrNotify = false);
    bool Update(const char *fields, bool bErrNotify = false) { return Update(QString::fromUtf8(fields), bErrNotify); }
    bool Update(bool bErrNotify = false) { return Update(QString(), bErrNotify); }
    bool UpdateEx(const QString &excludeFields, bool bErrNotify = false);
    bool Delete(const QString &condition, const QVariantList &values = {});
    bool Delete(int nID = 0);

    int Count(const QString &condition = QString(), const QVariantList &values = {});
    bool Exists(const QString &condition, const QVariantList &values = {});
    QVariant Max(const QString &field, const QString &condition = QString(), const QVariantList &values = {});
    double Sum(const QString &field, const QString &condition = QString(), const QVariantList &values = {});
    QVariant ExecFetch(const QString &sql, const QVariantList &values = {});
    // `affected`, when given, receives the number of rows the statement
    // changed.
    bool ExecSQL(const QString &sql, const QVariantList &values = {}, qint64 *affected = nullptr);
    int GetGenValue();
    // Inside a batch scope these leave the transaction to the scope.
    void Commit();
    void Rollback();

    // --- row sets
    bool OpenDataSet(TykDataSet &ds, const QString &fields, int topCount, const QString &order,
                     const QVariantList &values, const QString &condition);
    bool OpenDataSet(TykDataSet &ds, const QString &order = QString(), int topCount = 0);
    bool OpenDataSet(TykDataSet &ds, const QString &condition, int topCount, const QString &order,
                     const QVariantList &values = {});
    bool OpenDataSetEx(TykDataSet &ds, const QString &excludeFields, int topCount, const QString &order,
                       const QVariantList &values, const QString &condition);
    bool OpenView(TykDataSet &ds, const QString &fields, int topCount, bool bRefresh, const QString &order,
                  const QVariantList &values, const QString &condition);
    bool OpenView(TykDataSet &ds, const QString &order = QString(), int topCount = 0);
    bool OpenViewEx(TykDataSet &ds, const QString &excludeFields, int topCount, bool bRefresh,
                    const QString &order, const QVariantList &values, const QString &condition);
    bool OpenQuery(TykQuery &q, const QString &fieldsOrSelect, const QString &order, const QVariantList &values,
                   const QString &condition);
    bool OpenQuery(TykQuery &q, const QString &condition, const QString &order, const QVariantList &values);
    bool OpenQuery(TykQuery &q, const QString &order = QString());
    void SetGenField(TykDataSet &ds, const QString &genName);

    // --- blobs (the entity's key selects the row)
    bool BlobSaveToStream(const QString &fieldName, QIODevice &stream);
    // Stores the whole stream from its start, whatever its position.
    bool BlobLoadFromStream(const QString &fieldName, QIODevice &stream);
    // Through a temporary file beside the target and a rename: a failed
    // write keeps the old file and says why in ErrMsg.
    bool BlobSaveToFile(const QString &fieldName, const QString &fileName, bool bFailIfEmpty = false);
    bool BlobLoadFromFile(const QString &fieldName, const QString &fileName, bool bFailIfEmpty = false);
    // In-memory forms of the two stream operations.
    bool BlobRead(const QString &fieldName, QByteArray &data);
    bool BlobWrite(const QString &fieldName, const QByteArray &data);

protected:
    void AddField(char typeChar, const QString &name);
    // Typed access for the entity classes.
    QString textAt(int i) const { return FValues[i].toString(); }
    int intAt(int i) const { return FValues[i].toInt(); }
    double floatAt(int i) const { return FValues[i].toDouble(); }
    QDateTime dateTimeAt(int i) const { return FValues[i].toDateTime(); }
    QByteArray bytesAt(int i) const { return FValues[i].toByteArray(); }
    void setAt(int i, const QVariant &v);

    QString FTableName;
    QString FKeyFieldName;
    int FKeyIndex = 0;
    QStringList FFieldList;
    QStringList FReadonlyField;
    QString FConflictText = QStringLiteral("该记录已被其他电脑修改，请刷新后重试");

private:
    QStringList workingList(const QString &fields) const;
    QVariant emptyValue(int index) const;
    void bind(const QVariantList &values);
    void commitIfAuto();
    bool writeRow(const QString &sql, const QString &fields, bool keyLast, const QString &what, bool bErrNotify);
    void assertThat(bool cond, const char *what) const;
    bool openRowSet(TykDataSet &ds, const QString &fields, int topCount, const QString &order,
                    const QVariantList &values, const QString &condition, bool view, bool bRefresh);
    void prepareRowSet(TykDataSet &ds);

    TykIBConn *FIBConn;
    FbStatement &prepare(const QString &sql);
    static constexpr int kStatementCacheSize = 6;
    QVector<QPair<QString, std::shared_ptr<FbStatement>>> FStmtCache;
    FbStatement *FIBSQL = nullptr; // the statement of the current operation
    QString FErrMsg;
    std::shared_ptr<bool> FAutoCommit = std::make_shared<bool>(true);
    QString FTag;
    QString FTypeFlag;
    QString FNullFlag;
    QVector<QVariant> FValues;
};

// Splits a field text given by a caller at commas and blanks.
QStringList SplitFieldText(const QString &fields);
// The system tick count (milliseconds) used to name components.
qint64 TickCount();
