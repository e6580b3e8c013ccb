#pragma once
// Thin layer over the Firebird client's object interface: one attachment with
// one transaction, statements with positional or named (":Name") parameters.
// Every failure is thrown as EDatabaseError carrying the engine's text, but
// for a row that another connection holds: that one is said in the seller's
// words (LockConflictText), the engine's text going to Debug.log.

#include "util/ykErrors.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
} // namespace Firebird

// The database's own errors (the "general error class" callers catch). One
// of the program's errors, so a caller that does not care which layer
// failed catches EykError alone.
class EDatabaseError : public EykError {
public:
    explicit EDatabaseError(const QString &message, int gdsCode = 0, bool diskFull = false);
    QString Message() const { return FMessage; }
    int GdsCode() const { return FGdsCode; }
    // The disk the database lies on is full: no later write can succeed
    // either, whatever it holds.
    bool DiskFull() const { return FDiskFull; }
    // Another connection holds a row this one wanted to change.
    bool LockConflict() const;

private:
    QString FMessage;
    int FGdsCode;
    bool FDiskFull;
};

// The engine's codes for a row that another connection's open transaction
// has changed (isc_lock_conflict, isc_update_conflict, isc_deadlock).
bool IsLockConflictCode(int gdsCode);
// What a seat is told when another seat holds the rows it works on.
QString LockConflictText();

// A statement that meets another connection's lock is run again this many
// times in all, with a short wait before each new try: the other seat's
// transaction is short (a print batch, a label change), so it has usually
// ended by then.
constexpr int kLockConflictTries = 5;
// Called on the waiting thread before each new try (1 for the second try);
// empty for none. For tests, which must act when a try has failed rather
// than guess how long it takes.
void SetLockConflictRetryHook(std::function<void(int retry)> hook);

// Points the engine's lock folder at a per-user place (unless FIREBIRD_LOCK is
// already set). Must run before the first Firebird call of a process.
// Returns why no safe folder could be had (empty when one was); databases
// then refuse to open with that text.
QString InitFirebirdEnvironment();
// The lock folder inside `runtimeDir` (the user's runtime folder), or, when
// there is none, inside "brivane-<uid>" in `tempDir`; every folder of ours
// on the way is private to this user (0700). A folder there that another
// user owns, or that is a link, is not used: `folder` stays empty and the
// reason is returned.
QString PrepareFirebirdLockFolder(const QString &runtimeDir, const QString &tempDir, QString &folder);
// Stops the engine's threads; call once at the very end of a process.
void ShutdownFirebird();
// Pages of the embedded engine's cache for a database this process opens
// from now on (0: the engine's default, 2048). A batch that reads each
// address once needs few; the default grows to 16 MB with the pages read.
void SetEmbeddedCachePages(int pages);

enum class FieldType { Unknown, String, Integer, BigInt, Float, DateTime, Date, Time, Blob, Memo, Boolean };

struct FbConnectParams {
    QString server; // empty: local file through the embedded engine
    QString fileName;
    QString userName;
    QString password;
    bool utf8 = true; // connection character set UTF8, else NONE
};

class FbDatabase {
public:
    FbDatabase();
    ~FbDatabase();
    FbDatabase(const FbDatabase &) = delete;
    FbDatabase &operator=(const FbDatabase &) = delete;

    void Attach(const FbConnectParams &params);
    // Creates a new database file with UTF8 as its default character set.
    void Create(const FbConnectParams &params, int pageSize = 8192);
    void Detach();
    bool Attached() const { return FAtt != nullptr; }
    bool Utf8() const { return FUtf8; }

    // read_committed + rec_version + nowait, read-write.
    void StartTransaction();
    bool InTransaction() const { return FTra != nullptr; }
    void CommitRetaining();
    void RollbackRetaining();
    void Commit();
    void Rollback();

    // Runs a statement without parameters or result (DDL, SAVEPOINT ...).
    void ExecuteImmediate(const QString &sql);

    Firebird::IAttachment *Handle() const { return FAtt; }
    Firebird::ITransaction *Trans() const { return FTra; }

private:
    void open(const FbConnectParams &params, bool create, int pageSize);

    Firebird::IAttachment *FAtt = nullptr;
    Firebird::ITransaction *FTra = nullptr;
    bool FUtf8 = true;
};

struct FbColumn {
    QString name;
    FieldType type = FieldType::Unknown;
    int size = 0; // characters for text columns
    unsigned sqlType = 0;
    int subType = 0;
    int scale = 0;
    unsigned length = 0;
    unsigned charSet = 0;
    unsigned offset = 0;
    unsigned nullOffset = 0;
};

class FbStatement {
public:
    explicit FbStatement(FbDatabase *db = nullptr);
    ~FbStatement();
    FbStatement(const FbStatement &) = delete;
    FbStatement &operator=(const FbStatement &) = delete;

    void SetDatabase(FbDatabase *db);
    FbDatabase *Database() const { return FDb; }

    // Prepares the text; the same text again keeps the prepared statement.
    // Either way every parameter is NULL afterwards.
    void Prepare(const QString &sql);
    const QString &SQL() const { return FSql; }
    bool Prepared() const { return FStmt != nullptr; }
    void Unprepare();

    int ParamCount() const { return FParamNames.size(); }
    // Name of each parameter position (empty for "?").
    const QStringList &ParamNames() const { return FParamNames; }
    void SetParam(int index, const QVariant &value);
    // Sets every position that carries this name (case-insensitive); false
    // when the statement has no such parameter.
    bool SetParamByName(const QString &name, const QVariant &value);
    void ClearParams();

    // Runs the statement; a select is then positioned before its first row.
    void Execute();
    bool Next();
    void Close();
    bool IsSelect() const { return FIsSelect; }
    // Rows the last executed insert, update or delete touched; -1 after a
    // select or before any execution.
    qint64 AffectedRows() const { return FAffected; }

    int ColumnCount() const { return FColumns.size(); }
    const QVector<FbColumn> &Columns() const { return FColumns; }
    int ColumnIndex(const QString &name) const;
    QVariant Value(int column) const;
    bool IsNull(int column) const;
    // The column's bytes as the engine handed them over, valid until the
    // next row: text without its length word (a CHAR without its padding),
    // other types as stored. A null view for NULL. For reading many rows of
    // which only a few will be looked at closely.
    QByteArrayView Raw(int column) const;

    // Splits ":Name" parameters out of a statement text; the result has "?"
    // in their place. Quoted text and comments are left alone.
    static QString ParseParams(const QString &sql, QStringList &names);

private:
    void fillInput();
    QVariant readColumn(const FbColumn &c) const;

    FbDatabase *FDb = nullptr;
    QString FSql;
    QStringList FParamNames;
    QVariantList FParamValues;
    Firebird::IStatement *FStmt = nullptr;
    Firebird::IResultSet *FCursor = nullptr;
    Firebird::IMessageMetadata *FInMeta = nullptr;
    Firebird::IMessageMetadata *FOutMeta = nullptr;
    QVector<FbColumn> FInCols;
    QVector<FbColumn> FColumns;
    QByteArray FInBuf;
    QByteArray FOutBuf;
    bool FIsSelect = false;
    bool FSingletonPending = false; // executed statement with output, row not yet taken
    bool FHaveRow = false;
    qint64 FAffected = -1;
};

// A TIMESTAMP column's raw bytes (FbStatement::Raw) as a local date and time.
QDateTime FbTimestampFromRaw(QByteArrayView raw);

QByteArray FbReadBlob(FbDatabase *db, const void *blobId);
