/*
 * Fetches a select's whole result into memory, moves a cursor over it and turns edits into
 * parameterised statements, run at once by Post and Delete or held back until ApplyUpdates. A row
 * carries its present values, the values it was read with and a status, which decide what is sent.
 * Navigation and new records first post an open edit, so even moving the cursor can throw. Open
 * and the row statements share one statement object, which is tied to the connection and dropped
 * when that changes. The model at the end follows the row set's signals and writes through its
 * edit calls.
 */
#include "data/ykDataSet.h"
#include "data/ykEntityFB.h"
#include "util/SysUtils.h"

#include <QDateTime>

TykDataSet::TykDataSet(QObject *parent) : QObject(parent) {}

TykDataSet::~TykDataSet()
{
    // Takes this row set off the connection's list, so that the connection is not left with a
    // pointer to a destroyed object.
    SetDatabase(nullptr);
}

// Only the link changes: rows already loaded, the cursor and the state stay as they are.
void TykDataSet::SetDatabase(TykIBConn *conn)
{
    // Assigning the same connection again must neither list the row set twice nor throw away its
    // statement.
    if (conn == FConn)
        return;
    if (FConn)
        FConn->FRowSets.removeOne(this);
    FConn = conn;
    // The statement was built on the old connection's database and cannot serve the new one; the
    // next use builds another.
    FStmt.reset();
    if (FConn)
        FConn->FRowSets.append(this);
}

// Leaves the loaded rows readable and the state as it was. It does not take itself off the
// connection's list, unlike SetDatabase.
void TykDataSet::connectionGone()
{
    // A count still to be made would run on a closed (or freed)
    // connection; the loaded rows are what is known to match.
    if (FTagSource) {
        FTagSource = nullptr;
        FTag = int(FRows.size());
    }
    FStmt.reset();
    FConn = nullptr;
}

// Nothing is checked here; the names are first used when a record is added. An empty field name
// switches key generation off.
void TykDataSet::SetGeneratorField(const QString &field, const QString &generator, int increment)
{
    FGenField = field;
    FGenName = generator;
    FGenIncrement = increment;
}

void TykDataSet::AddFieldDef(const QString &name, FieldType type, int size)
{
    TykFieldDef f;
    f.Name = name;
    f.Type = type;
    f.Size = size;
    FFields << f;
}

// Drops rows and cached deletes but keeps the field definitions, so the same table can be created
// again for the next use.
void TykDataSet::CreateDataSet()
{
    FRows.clear();
    FDeleted.clear();
    FCurrent = -1;
    FEof = FBof = true;
    setState(TykDataSetState::Browse);
    Q_EMIT dataReset();
}

// A linear search that returns the first match, so of two columns with the same name only the
// first can be reached by name.
int TykDataSet::FindField(const QString &name) const
{
    for (int i = 0; i < FFields.size(); ++i)
        if (FFields[i].Name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TykDataSet::FieldIndex(const QString &name) const
{
    const int i = FindField(name);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("%1: Field '%2' not found").arg(Name(), name));
    return i;
}

// An index out of range is ignored. The new name also becomes the one that statement parameters
// are matched with. After a new Open it survives only if it differs in case: QTY renamed to Qty
// stays Qty, but renamed to Amount it comes back as QTY.
void TykDataSet::RenameField(int index, const QString &name)
{
    if (index >= 0 && index < FFields.size())
        FFields[index].Name = name;
}

void TykDataSet::SetDisplayLabel(const QString &field, const QString &label)
{
    const int i = FindField(field);
    if (i >= 0)
        FFields[i].DisplayLabel = label;
}

// Signals only a real change. Callers update rows and cursor first, so that a slot reading them
// from stateChanged finds the new situation.
void TykDataSet::setState(TykDataSetState s)
{
    if (s == FState)
        return;
    FState = s;
    Q_EMIT stateChanged();
}

void TykDataSet::checkActive() const
{
    if (FState == TykDataSetState::Inactive)
        throw EDatabaseError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(Name()));
}

// The gate for calls that need a settled row. An open edit is posted, and if that throws, the
// caller stops before it has moved anything.
void TykDataSet::checkBrowse()
{
    checkActive();
    if (FState == TykDataSetState::Edit || FState == TykDataSetState::Insert)
        Post();
}

// Also serves as a refresh. An active row set is closed first, so cached changes are dropped, and
// a failure on the way leaves the state Inactive.
void TykDataSet::Open()
{
    // Closing also drops a tag source still waiting, so a source for the new rows has to be set
    // after Open.
    if (Active())
        Close();
    if (SelectSQL.isEmpty()) {
        CreateDataSet();
        return;
    }
    if (!FConn || !FConn->Connected())
        throw EDatabaseError(QStringLiteral("%1: Database not assigned").arg(Name()));
    if (!FStmt)
        FStmt = std::make_unique<FbStatement>(&FConn->Database());
    FStmt->Prepare(SelectSQL);
    // Stops at the shorter of the two lists: surplus values are ignored, and parameters without a
    // value are not set here.
    for (int i = 0; i < Params.size() && i < FStmt->ParamCount(); ++i)
        FStmt->SetParam(i, Params[i]);
    FStmt->Execute();

    // Keep names the caller already gave (e.g. mixed case) when the columns
    // are the same; otherwise take the statement's.
    const QVector<FbColumn> &cols = FStmt->Columns();
    QVector<TykFieldDef> fields;
    fields.reserve(cols.size());
    for (const FbColumn &c : cols) {
        TykFieldDef f;
        // Starting from the known definition also carries over its display label and read-only
        // flag; type and size are then taken from the statement.
        const int known = FindField(c.name);
        if (known >= 0) {
            f = FFields[known];
        } else {
            f.Name = c.name;
        }
        f.Type = c.type;
        f.Size = c.size;
        fields << f;
    }
    FFields = fields;

    FRows.clear();
    FDeleted.clear();
    const int n = cols.size();
    while (FStmt->Next()) {
        Row r;
        r.cur.resize(n);
        for (int i = 0; i < n; ++i)
            r.cur[i] = FStmt->Value(i);
        // Both copies start equal. The old one later fills the OLD_ parameters and is what
        // CancelUpdates goes back to.
        r.old = r.cur;
        FRows << std::move(r);
    }
    // All rows are in memory by now, so the cursor can be closed; the statement object itself is
    // kept for the row statements.
    FStmt->Close();
    // An empty result has no current row (-1) and both end flags set, so a loop that runs until
    // Eof does not start.
    FCurrent = FRows.isEmpty() ? -1 : 0;
    FBof = true;
    FEof = FRows.isEmpty();
    setState(TykDataSetState::Browse);
    Q_EMIT dataReset();
    Q_EMIT currentChanged(FCurrent);
}

// Const for callers, though the first read may run the source and store its result, which later
// reads return.
int TykDataSet::Tag() const
{
    if (FTagSource) {
        // Taken first: a source that throws is not asked again.
        const std::function<int()> source = std::move(FTagSource);
        // A moved-from function has no guaranteed content, so it is emptied explicitly; otherwise
        // the next read might call it again.
        FTagSource = nullptr;
        FTag = source();
    }
    return FTag;
}

void TykDataSet::Close()
{
    // Comes before the state check so that a waiting source is dropped even on a closed row set. A
    // tag set as a plain number is kept.
    if (FTagSource) {
        FTagSource = nullptr;
        FTag = 0;
    }
    if (FState == TykDataSetState::Inactive)
        return;
    FRows.clear();
    FDeleted.clear();
    FCurrent = -1;
    FEof = FBof = true;
    setState(TykDataSetState::Inactive);
    Q_EMIT dataReset();
}

// Clears memory only: no delete statement runs, an open edit is discarded without being posted,
// and cached deletes are forgotten.
void TykDataSet::EmptyDataSet()
{
    checkActive();
    FRows.clear();
    FDeleted.clear();
    FCurrent = -1;
    FEof = FBof = true;
    setState(TykDataSetState::Browse);
    Q_EMIT dataReset();
    Q_EMIT currentChanged(-1);
}

void TykDataSet::moved()
{
    Q_EMIT currentChanged(FCurrent);
}

// Out-of-range rows are clamped: with 5 rows, 9 goes to row 4 and -3 to row 0. Both end flags are
// cleared, even when the cursor lands on the first or last row.
void TykDataSet::SetRecNo(int row)
{
    checkBrowse();
    if (FRows.isEmpty())
        return;
    FCurrent = qBound(0, row, int(FRows.size()) - 1);
    FEof = FBof = false;
    moved();
}

void TykDataSet::First()
{
    checkBrowse();
    FCurrent = FRows.isEmpty() ? -1 : 0;
    FBof = true;
    FEof = FRows.isEmpty();
    moved();
}

void TykDataSet::Last()
{
    checkBrowse();
    FCurrent = int(FRows.size()) - 1;
    FEof = true;
    FBof = FRows.isEmpty();
    moved();
}

// Eof is set only by a step past the last row, and the cursor stays on that row. With 3 rows, two
// calls go from 0 to 2, and the third sets Eof without signalling a move.
void TykDataSet::Next()
{
    checkBrowse();
    FBof = false;
    if (FCurrent + 1 < FRows.size()) {
        ++FCurrent;
        FEof = false;
        moved();
    } else {
        FEof = true;
    }
}

// Mirrors Next: Bof is set by trying to step before row 0, not by arriving there.
void TykDataSet::Prior()
{
    checkBrowse();
    FEof = false;
    if (FCurrent > 0) {
        --FCurrent;
        FBof = false;
        moved();
    } else {
        FBof = true;
    }
}

// Searches from row 0, wherever the cursor is. When nothing matches, cursor and end flags stay
// put.
bool TykDataSet::Locate(const QString &field, const QVariant &value)
{
    checkBrowse();
    const int f = FieldIndex(field);
    for (int r = 0; r < FRows.size(); ++r) {
        const QVariant &v = FRows[r].cur[f];
        // If either side is text, both are compared as text, case-sensitively, so the number 5
        // finds "5". Otherwise the variants are compared directly.
        const bool eq = (v.typeId() == QMetaType::QString || value.typeId() == QMetaType::QString)
                            ? v.toString() == value.toString()
                            : v == value;
        // Cells without a value are skipped, so searching for null finds nothing.
        if (v.isValid() && eq) {
            FCurrent = r;
            FEof = FBof = false;
            moved();
            return true;
        }
    }
    return false;
}

// No current row and a bad index give the same invalid value as a null field; callers cannot tell
// them apart here.
QVariant TykDataSet::FieldValue(int field) const
{
    if (FCurrent < 0 || FCurrent >= FRows.size() || field < 0 || field >= FFields.size())
        return QVariant();
    return FRows[FCurrent].cur[field];
}

QVariant TykDataSet::OldValue(int field) const
{
    if (FCurrent < 0 || FCurrent >= FRows.size() || field < 0 || field >= FFields.size())
        return QVariant();
    return FRows[FCurrent].old[field];
}

// Date-times get a fixed format instead of Qt's default ISO text, the same one coerce uses for
// text fields.
QString TykDataSet::AsString(const QString &field) const
{
    const QVariant v = FieldValue(field);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return v.toString();
}

// Null, and text that is no number, read as 0.
int TykDataSet::AsInteger(const QString &field) const
{
    return FieldValue(field).toInt();
}

double TykDataSet::AsFloat(const QString &field) const
{
    return FieldValue(field).toDouble();
}

QVariant TykDataSet::Value(int row, int field) const
{
    if (row < 0 || row >= FRows.size() || field < 0 || field >= FFields.size())
        return QVariant();
    return FRows[row].cur[field];
}

QVariant TykDataSet::OldValue(int row, int field) const
{
    if (row < 0 || row >= FRows.size() || field < 0 || field >= FFields.size())
        return QVariant();
    return FRows[row].old[field];
}

TykUpdateStatus TykDataSet::UpdateStatus(int row) const
{
    if (row < 0 || row >= FRows.size())
        return TykUpdateStatus::Unmodified;
    return FRows[row].status;
}

// Brings a value to the field's type before it is stored. Every kind of null becomes an invalid
// variant, which is what IsNull tests.
QVariant TykDataSet::coerce(int field, const QVariant &v) const
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    const TykFieldDef &f = FFields[field];
    switch (f.Type) {
    case FieldType::String: {
        QString s = v.typeId() == QMetaType::QDateTime
                        ? v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                        : v.toString();
        // Only the in-memory table cuts text to its field size; a database
        // row keeps what was typed and lets the post report the overflow.
        // The size counts characters as the database's columns do: a rare
        // name character (𠮷) is two UTF-16 units but one character, and a
        // cut never leaves half of it.
        if (SelectSQL.isEmpty() && f.Size > 0 && s.size() > f.Size) {
            // Walks over whole characters and counts units: for "𠮷ab" and size 2, the first step
            // takes 2 units and the second 1, so the text is cut at 3 and "𠮷a" remains.
            qsizetype at = 0;
            for (int chars = 0; chars < f.Size && at < s.size(); ++chars)
                at += s.at(at).isHighSurrogate() && at + 1 < s.size() && s.at(at + 1).isLowSurrogate() ? 2 : 1;
            s.truncate(at);
        }
        return s;
    }
    case FieldType::Integer: return v.toInt();
    case FieldType::BigInt: return v.toLongLong();
    case FieldType::Float: return v.toDouble();
    case FieldType::Boolean: return v.toBool();
    case FieldType::DateTime: {
        const QDateTime dt = VariantToDateTime(v);
        if (!dt.isValid())
            throw EDatabaseError(
                QStringLiteral("%1: 字段 %2 的日期时间值无效：\"%3\"").arg(Name(), f.Name, v.toString()));
        return dt;
    }
    case FieldType::Blob: return v.toByteArray();
    case FieldType::Memo: return v.toString();
    default: return v;
    }
}

void TykDataSet::SetFieldValue(int field, const QVariant &value)
{
    if (FState != TykDataSetState::Edit && FState != TykDataSetState::Insert)
        throw EDatabaseError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(Name()));
    if (field < 0 || field >= FFields.size())
        throw EDatabaseError(QStringLiteral("%1: Field index out of range").arg(Name()));
    // If coerce throws, nothing is assigned: the cell keeps its value and no signal goes out.
    FRows[FCurrent].cur[field] = coerce(field, value);
    Q_EMIT rowChanged(FCurrent);
}

// Calling it during an edit or insert changes nothing, so the backup taken at the start of the
// edit is not overwritten.
void TykDataSet::Edit()
{
    checkActive();
    if (FState == TykDataSetState::Edit || FState == TykDataSetState::Insert)
        return;
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(Name()));
    // With no row to change, editing means adding one, so the state becomes Insert rather than
    // Edit.
    if (FRows.isEmpty()) {
        Append();
        return;
    }
    FEditBackup = FRows[FCurrent].cur;
    FEditRowWasNew = false;
    setState(TykDataSetState::Edit);
}

// Shared by Append and Insert. The row is in place and the state is Insert before the key is
// fetched and the hook runs, so OnNewRecord can set fields.
void TykDataSet::newRecord(int at)
{
    checkBrowse();
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(Name()));
    Row r;
    r.cur.resize(FFields.size());
    // The old values stay null, since nothing was read from the database for this row.
    r.old.resize(FFields.size());
    r.status = TykUpdateStatus::Inserted;
    FRows.insert(at, r);
    FCurrent = at;
    FEof = FBof = false;
    FEditRowWasNew = true;
    setState(TykDataSetState::Insert);
    Q_EMIT rowInserted(at);
    Q_EMIT currentChanged(at);
    if (!FGenField.isEmpty() && FConn) {
        const int f = FindField(FGenField);
        if (f >= 0) {
            FbStatement st(&FConn->Database());
            // The generator advances outside transaction control, so a cancelled record leaves a
            // gap in the keys.
            st.Prepare(QStringLiteral("SELECT GEN_ID(%1, %2) FROM RDB$DATABASE").arg(FGenName).arg(FGenIncrement));
            st.Execute();
            if (st.Next())
                FRows[FCurrent].cur[f] = coerce(f, st.Value(0));
            st.Close();
        }
    }
    if (OnNewRecord)
        OnNewRecord(*this);
}

void TykDataSet::Append()
{
    newRecord(int(FRows.size()));
}

void TykDataSet::Insert()
{
    newRecord(FCurrent < 0 ? 0 : FCurrent);
}

// Runs one row's statement, filling its parameters by name. The result keeps two cases apart: -1
// means nothing was run, 0 that it ran and touched no row.
qint64 TykDataSet::execRowStatement(const QString &sql, const QVector<QVariant> &cur, const QVector<QVariant> &old)
{
    if (sql.isEmpty() || !FConn)
        return -1; // in-memory table
    if (!FStmt)
        FStmt = std::make_unique<FbStatement>(&FConn->Database());
    FStmt->Prepare(sql);
    const QStringList &names = FStmt->ParamNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString &n = names[i];
        QVariant v;
        // "OLD_Qty" takes the old value of Qty and "Qty" the present one. A name that matches no
        // field is bound as null.
        if (n.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive)) {
            const int f = FindField(n.mid(4));
            v = f >= 0 ? old[f] : QVariant();
        } else {
            const int f = FindField(n);
            v = f >= 0 ? cur[f] : QVariant();
        }
        FStmt->SetParam(i, v);
    }
    FStmt->Execute();
    const qint64 affected = FStmt->AffectedRows();
    FStmt->Close();
    return affected;
}

void TykDataSet::execModify(const QVector<QVariant> &cur, const QVector<QVariant> &old)
{
    const qint64 affected = execRowStatement(ModifySQL, cur, old);
    // Only 0 counts as a conflict; the -1 of an in-memory table passes.
    if (affected == 0 && !ConflictText.isEmpty())
        throw EDatabaseError(ConflictText, kRowConflictCode);
}

// Does nothing outside Edit and Insert, so callers may use it without checking the state.
void TykDataSet::Post()
{
    checkActive();
    if (FState != TykDataSetState::Edit && FState != TykDataSetState::Insert)
        return;
    Row &r = FRows[FCurrent];
    const bool inserting = FState == TykDataSetState::Insert;
    if (!CachedUpdates) {
        // Throws on failure: the row stays in edit state with what was typed.
        if (inserting)
            execRowStatement(InsertSQL, r.cur, r.old);
        else
            execModify(r.cur, r.old);
        // What was written is now the row's database state, so the next modify statement has to
        // look for these values.
        r.old = r.cur;
        r.status = TykUpdateStatus::Unmodified;
    } else if (!inserting && r.status == TykUpdateStatus::Unmodified && r.cur != r.old) {
        // A cached insert edited again stays Inserted and is sent as one insert with its final
        // values. A row already Modified stays so, with its old values untouched, because they
        // still describe the row in the database.
        r.status = TykUpdateStatus::Modified;
    }
    FEditBackup.clear();
    setState(TykDataSetState::Browse);
    Q_EMIT rowChanged(FCurrent);
    // Runs last, in Browse state, so the hook may itself move or edit.
    if (AfterPost)
        AfterPost(*this);
}

void TykDataSet::Cancel()
{
    if (FState == TykDataSetState::Insert) {
        const int at = FCurrent;
        FRows.removeAt(at);
        // Stays at the same position, or moves to the last row if that position is gone:
        // cancelling an append to 3 rows removes row 3 and selects row 2.
        FCurrent = FRows.isEmpty() ? -1 : qMin(at, int(FRows.size()) - 1);
        setState(TykDataSetState::Browse);
        Q_EMIT rowRemoved(at);
        Q_EMIT currentChanged(FCurrent);
    } else if (FState == TykDataSetState::Edit) {
        FRows[FCurrent].cur = FEditBackup;
        FEditBackup.clear();
        setState(TykDataSetState::Browse);
        Q_EMIT rowChanged(FCurrent);
    }
}

// During an insert this only takes back the new row. During an edit the typed values are undone
// first, so the row is deleted as last posted.
void TykDataSet::Delete()
{
    checkActive();
    if (FState == TykDataSetState::Insert) {
        Cancel();
        return;
    }
    if (FState == TykDataSetState::Edit)
        Cancel();
    if (FRows.isEmpty() || FCurrent < 0)
        return;
    if (ReadOnly)
        throw EDatabaseError(QStringLiteral("%1: Cannot modify a read-only dataset").arg(Name()));
    // A copy, because the row is needed for the cache while its original is taken out of the list.
    Row r = FRows[FCurrent];
    if (!CachedUpdates) {
        // Runs before the row leaves memory, so if the statement throws, the row is still there
        // and still current.
        execRowStatement(DeleteSQL, r.cur, r.old);
    } else if (r.status != TykUpdateStatus::Inserted) {
        // A cached insert never reached the database, so it is simply dropped; other rows are kept
        // for ApplyUpdates.
        r.status = TykUpdateStatus::Deleted;
        FDeleted << r;
    }
    const int at = FCurrent;
    FRows.removeAt(at);
    FCurrent = FRows.isEmpty() ? -1 : qMin(at, int(FRows.size()) - 1);
    FEof = FRows.isEmpty();
    Q_EMIT rowRemoved(at);
    Q_EMIT currentChanged(FCurrent);
    if (AfterDelete)
        AfterDelete(*this);
}

void TykDataSet::RefreshRecord()
{
    checkBrowse();
    if (FCurrent < 0 || RefreshSQL.isEmpty() || !FConn)
        return;
    FbStatement st(&FConn->Database());
    st.Prepare(RefreshSQL);
    const QStringList &names = st.ParamNames();
    Row &r = FRows[FCurrent];
    for (int i = 0; i < names.size(); ++i) {
        QString n = names[i];
        if (n.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive))
            n = n.mid(4);
        // The refresh looks the row up by its present values, even for OLD_ parameters. Columns
        // that match no field are ignored, and when no row comes back the values stay.
        const int f = FindField(n);
        st.SetParam(i, f >= 0 ? r.cur[f] : QVariant());
    }
    st.Execute();
    if (st.Next()) {
        for (int c = 0; c < st.ColumnCount(); ++c) {
            const int f = FindField(st.Columns()[c].name);
            if (f >= 0)
                r.cur[f] = st.Value(c);
        }
        // A row with cached changes keeps its old values, which its modify statement still needs.
        if (r.status == TykUpdateStatus::Unmodified)
            r.old = r.cur;
    }
    st.Close();
    Q_EMIT rowChanged(FCurrent);
}

// An edit that has not been posted does not count unless the row already has a cached status.
bool TykDataSet::UpdatesPending() const
{
    if (!FDeleted.isEmpty())
        return true;
    for (const Row &r : FRows)
        if (r.status != TykUpdateStatus::Unmodified)
            return true;
    return false;
}

void TykDataSet::ApplyUpdates()
{
    // Posting first turns an open edit into a cached change; checking for pending work before that
    // could miss it.
    checkBrowse();
    if (!UpdatesPending())
        return;
    if (!FConn)
        throw EDatabaseError(QStringLiteral("%1: Database not assigned").arg(Name()));
    FbDatabase &db = FConn->Database();
    db.ExecuteImmediate(QStringLiteral("SAVEPOINT YK_APPLY"));
    try {
        // Deletes go first, so that a new row may reuse the key of a deleted one.
        for (const Row &r : std::as_const(FDeleted))
            execRowStatement(DeleteSQL, r.cur, r.old);
        for (const Row &r : std::as_const(FRows)) {
            if (r.status == TykUpdateStatus::Modified)
                execModify(r.cur, r.old);
            else if (r.status == TykUpdateStatus::Inserted)
                execRowStatement(InsertSQL, r.cur, r.old);
        }
        db.ExecuteImmediate(QStringLiteral("RELEASE SAVEPOINT YK_APPLY"));
    } catch (const EDatabaseError &) {
        // A failure while rolling back is swallowed so that the caller gets the first error, the
        // one that says what went wrong.
        try {
            db.ExecuteImmediate(QStringLiteral("ROLLBACK TO SAVEPOINT YK_APPLY"));
            db.ExecuteImmediate(QStringLiteral("RELEASE SAVEPOINT YK_APPLY"));
        } catch (const EDatabaseError &) {
        }
        throw;
    }
    // Reached only after the savepoint was released. Until then rows and statuses are untouched,
    // so a failed call can be repeated.
    FDeleted.clear();
    for (Row &r : FRows) {
        r.old = r.cur;
        r.status = TykUpdateStatus::Unmodified;
    }
}

// Works in memory alone. Deleted rows come back at the end, not in their old place: rows 1, 2, 3
// with 2 deleted become 1, 3, 2. The cursor returns to the first row.
void TykDataSet::CancelUpdates()
{
    if (FState == TykDataSetState::Edit || FState == TykDataSetState::Insert)
        Cancel();
    QVector<Row> rows;
    for (Row &r : FRows) {
        if (r.status == TykUpdateStatus::Inserted)
            continue;
        r.cur = r.old;
        r.status = TykUpdateStatus::Unmodified;
        rows << r;
    }
    for (Row &r : FDeleted) {
        r.status = TykUpdateStatus::Unmodified;
        rows << r;
    }
    FDeleted.clear();
    FRows = rows;
    FCurrent = FRows.isEmpty() ? -1 : 0;
    Q_EMIT dataReset();
}

// ---------------------------------------------------------------- model

TykDataSetModel::TykDataSetModel(TykDataSet *ds, QObject *parent) : QAbstractTableModel(parent), FDs(ds)
{
    connect(ds, &TykDataSet::dataReset, this, [this] {
        beginResetModel();
        endResetModel();
    });
    connect(ds, &TykDataSet::rowChanged, this, [this](int row) {
        // Reports the whole row, since the signal does not say which field changed.
        Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
    });
    // Row insertions and removals are rare next to reads; a reset keeps the
    // views consistent without bookkeeping of the row positions here.
    connect(ds, &TykDataSet::rowInserted, this, [this](int) {
        beginResetModel();
        endResetModel();
    });
    connect(ds, &TykDataSet::rowRemoved, this, [this](int) {
        beginResetModel();
        endResetModel();
    });
}

int TykDataSetModel::rowCount(const QModelIndex &parent) const
{
    // Table cells have no children, so a valid parent gets 0; otherwise the cells would look like
    // branches of a tree.
    return parent.isValid() ? 0 : FDs->RecordCount();
}

int TykDataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : FDs->FieldCount();
}

// Both roles return the stored variant rather than text, so the view does the formatting and an
// editor gets the real type.
QVariant TykDataSetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    return FDs->Value(index.row(), index.column());
}

// Further cells of the same row join the open edit. Moving to another row posts the previous one
// first, and an error from that post leaves the cursor where it was.
bool TykDataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || FDs->ReadOnly)
        return false;
    if (FDs->RecNo() != index.row()) {
        FDs->Post();
        FDs->SetRecNo(index.row());
    }
    FDs->Edit();
    FDs->SetFieldValue(index.column(), value);
    return true;
}

QVariant TykDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headers fall through to Qt's default, which numbers them from 1.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= FDs->FieldCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    const TykFieldDef &f = FDs->Fields()[section];
    return f.DisplayLabel.isEmpty() ? f.Name : f.DisplayLabel;
}

Qt::ItemFlags TykDataSetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags fl = QAbstractTableModel::flags(index);
    // Editing needs both the row set and the field to be writable; one read-only flag is enough to
    // block it.
    if (index.isValid() && !FDs->ReadOnly && !FDs->Fields()[index.column()].ReadOnly)
        fl |= Qt::ItemIsEditable;
    return fl;
}
