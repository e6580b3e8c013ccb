#pragma once
// An editable row set: the fetched rows held in memory, edits, inserts and
// deletes posted through modify/insert/delete statements whose parameters are
// filled by name (":Field" the row's value, ":OLD_Field" the fetched value),
// optionally cached until ApplyUpdates. Without a select statement it is a
// plain in-memory table (the print buffer).

#include "data/FbClient.h"

#include <QAbstractTableModel>
#include <QObject>

#include <functional>
#include <memory>

class TykIBConn;

struct TykFieldDef {
    QString Name;
    FieldType Type = FieldType::String;
    int Size = 0; // characters for text; 0 = unlimited
    QString DisplayLabel;
    bool ReadOnly = false;
};

enum class TykDataSetState { Inactive, Browse, Edit, Insert };
enum class TykUpdateStatus { Unmodified, Modified, Inserted, Deleted };

class TykDataSet : public QObject {
    Q_OBJECT
public:
    explicit TykDataSet(QObject *parent = nullptr);
    ~TykDataSet() override;

    QString Name() const { return objectName(); }
    void SetName(const QString &name) { setObjectName(name); }
    int Tag() const;
    void SetTag(int tag)
    {
        FTag = tag;
        FTagSource = nullptr;
    }
    // The tag is worked out by `source` on its first read. For counts that
    // cost a second scan of a table, which most screens never look at.
    // Dropped when the row set closes.
    void SetTagSource(std::function<int()> source) { FTagSource = std::move(source); }

    // The row set registers with the connection, which lets it go when it
    // closes: Database() is then null.
    void SetDatabase(TykIBConn *conn);
    TykIBConn *Database() const { return FConn; }

    QString SelectSQL, ModifySQL, InsertSQL, DeleteSQL, RefreshSQL;
    // Values bound to the select's parameters by position.
    QVariantList Params;

    bool CachedUpdates = false;
    bool ReadOnly = false;
    // When set, a modify statement that touches no row fails with this text
    // (EDatabaseError with code kRowConflictCode): its condition carries the
    // values the row was read with, so no row means that somebody else has
    // changed or deleted it since. The row stays in edit state with what
    // was typed, and nothing is overwritten.
    QString ConflictText;
    static constexpr int kRowConflictCode = -901; // outside the engine's codes

    // Called after a successful Post or Delete (the commit hook of the entity layer).
    std::function<void(TykDataSet &)> AfterPost;
    std::function<void(TykDataSet &)> AfterDelete;
    // Called for every new record after defaults and the generator key.
    std::function<void(TykDataSet &)> OnNewRecord;

    // The key of each new record comes from this generator.
    void SetGeneratorField(const QString &field, const QString &generator, int increment = 1);

    // --- structure
    // In-memory table: define fields, then CreateDataSet.
    void AddFieldDef(const QString &name, FieldType type, int size = 0);
    void CreateDataSet();
    const QVector<TykFieldDef> &Fields() const { return FFields; }
    int FieldCount() const { return FFields.size(); }
    int FindField(const QString &name) const; // -1 when absent (case-insensitive)
    int FieldIndex(const QString &name) const; // throws when absent
    void RenameField(int index, const QString &name);
    void SetDisplayLabel(const QString &field, const QString &label);

    // --- lifecycle
    void Open();  // throws EDatabaseError
    void Close();
    bool Active() const { return FState != TykDataSetState::Inactive; }
    TykDataSetState State() const { return FState; }
    // Empties an in-memory table (keeps it open).
    void EmptyDataSet();

    // --- navigation (0-based rows)
    int RecordCount() const { return FRows.size(); }
    int RecNo() const { return FCurrent; }
    void SetRecNo(int row);
    void First();
    void Last();
    void Next();
    void Prior();
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    bool IsEmpty() const { return FRows.isEmpty(); }
    bool Locate(const QString &field, const QVariant &value);

    // --- values of the current row
    QVariant FieldValue(int field) const;
    QVariant FieldValue(const QString &field) const { return FieldValue(FieldIndex(field)); }
    QVariant OldValue(int field) const;
    QString AsString(const QString &field) const;
    int AsInteger(const QString &field) const;
    double AsFloat(const QString &field) const;
    bool IsNull(const QString &field) const { return !FieldValue(field).isValid(); }
    // Only in Edit or Insert state. A date-time field refuses a value that
    // is no date-time (see VariantToDateTime) with EDatabaseError.
    void SetFieldValue(int field, const QVariant &value);
    void SetFieldValue(const QString &field, const QVariant &value) { SetFieldValue(FieldIndex(field), value); }
    // Row access without moving the cursor.
    QVariant Value(int row, int field) const;
    // The value a row was read with (null for a new row).
    QVariant OldValue(int row, int field) const;
    TykUpdateStatus UpdateStatus(int row) const;

    // --- editing
    void Edit();
    void Append();
    void Insert(); // before the current row
    void Post();   // throws EDatabaseError; the row stays in edit state
    void Cancel();
    void Delete(); // throws EDatabaseError
    // Re-reads the current row through the refresh statement.
    void RefreshRecord();

    // --- cached updates
    bool UpdatesPending() const;
    // Writes every cached change inside a savepoint; on an error nothing of
    // it stays in the database and the cache keeps every change.
    void ApplyUpdates();
    void CancelUpdates();

Q_SIGNALS:
    void dataReset();
    void rowChanged(int row);
    void rowInserted(int row);
    void rowRemoved(int row);
    void currentChanged(int row);
    void stateChanged();

private:
    friend class TykIBConn;
    // Called by the connection before it closes.
    void connectionGone();

    struct Row {
        QVector<QVariant> cur;
        QVector<QVariant> old;
        TykUpdateStatus status = TykUpdateStatus::Unmodified;
    };

    void setState(TykDataSetState s);
    void checkActive() const;
    void checkBrowse();
    void newRecord(int at);
    // Returns the rows the statement touched (-1 when it ran nowhere).
    qint64 execRowStatement(const QString &sql, const QVector<QVariant> &cur, const QVector<QVariant> &old);
    void execModify(const QVector<QVariant> &cur, const QVector<QVariant> &old);
    QVariant coerce(int field, const QVariant &v) const;
    void moved();

    TykIBConn *FConn = nullptr;
    std::unique_ptr<FbStatement> FStmt;
    QVector<TykFieldDef> FFields;
    QVector<Row> FRows;
    QVector<Row> FDeleted; // cached deletes
    int FCurrent = -1;
    bool FEof = true;
    bool FBof = true;
    mutable int FTag = 0;
    mutable std::function<int()> FTagSource;
    TykDataSetState FState = TykDataSetState::Inactive;
    QVector<QVariant> FEditBackup;
    bool FEditRowWasNew = false;
    QString FGenField, FGenName;
    int FGenIncrement = 1;
};

// A read-only row set (a query).
class TykQuery : public TykDataSet {
    Q_OBJECT
public:
    explicit TykQuery(QObject *parent = nullptr) : TykDataSet(parent) { ReadOnly = true; }
};

// Table model over a row set for the grids: one column per field, display and
// edit roles; edits put the row into edit state and leave posting to the view.
class TykDataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TykDataSetModel(TykDataSet *ds, QObject *parent = nullptr);
    TykDataSet *DataSet() const { return FDs; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    TykDataSet *FDs;
};
