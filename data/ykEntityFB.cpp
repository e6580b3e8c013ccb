/*
 * Maps the rows of one database table to an entity that keeps a value, a type character and a null
 * flag per field in parallel lists. A row operation builds its SQL from the field list, makes a
 * cached statement current through prepare(), fills the parameters by position, executes and
 * closes. The same text builders supply the statements a row set later runs by itself when it
 * posts. Automatic commits go through the connection, which holds them back while a batch scope is
 * open, so that the outermost scope decides. Database errors mostly end as a false result with the
 * text in FErrMsg, while broken preconditions and generator failures are thrown.
 */
#include "data/ykEntityFB.h"
#include "util/MsgBox.h"
#include "util/SysUtils.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QRegularExpression>

#include <chrono>

namespace {
// Used by entities and batch scopes that are created without a connection. Nothing here deletes
// it, so whoever registers it through SetDBConn() stays its owner.
TykIBConn *g_defaultConn = nullptr;
}

// Milliseconds of a clock that is not set back when the system time changes. Its starting point is
// unspecified, so the number serves for names and differences and not as a time of day.
qint64 TickCount()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

QStringList SplitFieldText(const QString &fields)
{
    // A run of commas and white space counts as one separator: "ID, Name  Qty" gives ID, Name and
    // Qty. Empty parts are dropped, so a trailing comma or space does no harm.
    static const QRegularExpression sep(QStringLiteral("[,\\s]+"));
    return fields.split(sep, Qt::SkipEmptyParts);
}

// ---------------------------------------------------------------- connection

TykIBConn::TykIBConn(const TykIBConnString &connRec)
    : FConnRec(connRec), FName(QStringLiteral("DB%1").arg(TickCount()))
{
}

TykIBConn::~TykIBConn()
{
    // Row sets hold a plain pointer to this connection, so they must be let go before it
    // disappears.
    Disconnect();
}

// Attaches and opens the transaction that the later retaining commits and rollbacks keep going. If
// either step fails, the result is false, with the reason in FErrMsg and FErrCode.
bool TykIBConn::ConnectDB(bool AUtf8)
{
    FErrMsg.clear();
    FErrCode = 0;
    FbConnectParams p;
    p.server = FConnRec.Server;
    p.fileName = FConnRec.FileName;
    p.userName = FConnRec.UserName;
    p.password = FConnRec.Password;
    p.utf8 = AUtf8;
    try {
        FDB.Attach(p);
        FDB.StartTransaction();
        return true;
    } catch (const EDatabaseError &e) {
        // The reason is stored before the clean-up, whose own failure is swallowed: the caller
        // sees why connecting failed, not why detaching did. The detach is needed because Attach()
        // may have succeeded before StartTransaction() failed.
        FErrMsg = e.Message();
        FErrCode = e.GdsCode();
        try {
            FDB.Detach();
        } catch (const EDatabaseError &) {
        }
        return false;
    }
}

void TykIBConn::releaseRowSets()
{
    // A copy is walked, so the loop stays valid even if a row set takes itself off FRowSets while
    // it lets go.
    const QList<TykDataSet *> sets = FRowSets;
    for (TykDataSet *ds : sets)
        ds->connectionGone();
    FRowSets.clear();
}

// Does nothing inside a batch: a commit there would make the batch's writes permanent, and its
// scope could no longer undo them. The outermost TykBatchScope commits on the database directly.
void TykIBConn::CommitRetaining()
{
    if (!InBatch())
        FDB.CommitRetaining();
}

void TykIBConn::RollbackRetaining()
{
    // A rollback of the whole transaction would also take the writes of the enclosing scopes and
    // their savepoints. Inside a batch, undoing is left to TykBatchScope::Rollback().
    if (!InBatch())
        FDB.RollbackRetaining();
}

void TykIBConn::Disconnect()
{
    // The row sets go first, while the database is still attached, because their statements belong
    // to it.
    releaseRowSets();
    // Closing rolls back what is not committed, an unfinished batch included.
    try {
        FDB.Detach();
    } catch (const EDatabaseError &e) {
        // Recorded and not passed on, since the destructor comes through here and must not throw.
        FErrMsg = e.Message();
    }
}

// ---------------------------------------------------------------- entity

TykIBConn *TykEntityFB::DefaultConnection()
{
    return g_defaultConn;
}

void TykEntityFB::SetDBConn(TykIBConn *conn)
{
    g_defaultConn = conn;
}

// The default connection is looked up once, at construction; a later SetDBConn() does not move
// existing entities. It may still be null here, which ensureConnection() reports at the first
// operation.
TykEntityFB::TykEntityFB(TykIBConn *AIBConn) : FIBConn(AIBConn ? AIBConn : g_defaultConn)
{
}

TykEntityFB::~TykEntityFB() = default;

// Called ahead of the try blocks, so a broken precondition reaches the caller as an exception and
// not as a false result.
void TykEntityFB::assertThat(bool cond, const char *what) const
{
    if (!cond)
        throw EAssertionFailed(QStringLiteral("Assertion failure (%1.%2)").arg(FTableName, QLatin1String(what)));
}

// Appends to four parallel lists that must stay the same length, since one index addresses them
// all. The type characters are '1' text, '2' integer, '3' floating point, '4' date-time and '5'
// bytes. A new field starts out null.
void TykEntityFB::AddField(char typeChar, const QString &name)
{
    FFieldList << name;
    FTypeFlag += QLatin1Char(typeChar);
    FNullFlag += QLatin1Char('1');
    FValues << QVariant();
    // emptyValue() reads the type flag at the new index, so the flag has to be appended before
    // this. For the third field the index is 2.
    FValues.last() = emptyValue(int(FValues.size()) - 1);
}

QString TykEntityFB::KeyField() const
{
    // Without an explicit key name the first field added is the key. An entity without fields gets
    // an empty name.
    if (!FKeyFieldName.isEmpty())
        return FKeyFieldName;
    return FFieldList.value(0);
}

// Ignores case. The -1 for an unknown name can be passed on as it is: the getters treat it as null
// and SetFieldValue() ignores it.
int TykEntityFB::FieldIndex(const QString &name) const
{
    for (int i = 0; i < FFieldList.size(); ++i)
        if (FFieldList[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// The typed value stored beside a set null flag. Callers of GetFieldValue() do not see it, because
// the flag is checked first.
QVariant TykEntityFB::emptyValue(int index) const
{
    switch (FTypeFlag[index].toLatin1()) {
    case '1': return QString();
    case '2': return 0;
    case '3': return 0.0;
    case '4': return QDateTime();
    case '5': return QByteArray();
    }
    return QVariant();
}

QVariant TykEntityFB::GetFieldValue(int index) const
{
    // A null field and an unknown index both give an invalid variant, so a misspelt field name
    // reads just like a null.
    if (index < 0 || index >= FValues.size() || FNullFlag[index] == QLatin1Char('1'))
        return QVariant();
    return FValues[index];
}

QVariant TykEntityFB::GetFieldValue(const QString &name) const
{
    return GetFieldValue(FieldIndex(name));
}

bool TykEntityFB::IsNull(int index) const
{
    return index < 0 || index >= FNullFlag.size() || FNullFlag[index] == QLatin1Char('1');
}

bool TykEntityFB::IsNull(const QString &name) const
{
    return IsNull(FieldIndex(name));
}

// Stores without conversion or range check: the caller must pass a valid index and a value of the
// field's own type. The field counts as not null afterwards, whatever the value is.
void TykEntityFB::setAt(int i, const QVariant &v)
{
    FValues[i] = v;
    FNullFlag[i] = QLatin1Char('0');
}

// Converts the value to the field's type and clears the null flag; an invalid or null value sets
// the flag instead. An index out of range is ignored, so unknown names have no effect.
void TykEntityFB::SetFieldValue(int index, const QVariant &value)
{
    if (index < 0 || index >= FValues.size())
        return;
    if (!value.isValid() || value.isNull()) {
        FValues[index] = emptyValue(index);
        FNullFlag[index] = QLatin1Char('1');
        return;
    }
    switch (FTypeFlag[index].toLatin1()) {
    case '1':
        // Date-times get a fixed text form, so 5 March 2024, 7:08 becomes "2024-03-05 07:08:00".
        // Fractions of a second are dropped.
        FValues[index] = value.typeId() == QMetaType::QDateTime
                             ? value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                             : value.toString();
        break;
    case '2': FValues[index] = value.toInt(); break;
    case '3': FValues[index] = value.toDouble(); break;
    case '4': {
        // Refused here, with the field named, rather than as a value the
        // database cannot take at the next write.
        const QDateTime dt = VariantToDateTime(value);
        // The exception leaves before the value and the null flag are touched, so the field keeps
        // what it had.
        if (!dt.isValid())
            throw EConvertError(QStringLiteral("%1.%2 的日期时间值无效：\"%3\"")
                                    .arg(FTableName, FFieldList[index], value.toString()));
        FValues[index] = dt;
        break;
    }
    case '5':
        // Only a non-empty byte array replaces the bytes.
        if (value.typeId() == QMetaType::QByteArray && !value.toByteArray().isEmpty())
            FValues[index] = value.toByteArray();
        break;
    }
    FNullFlag[index] = QLatin1Char('0');
}

void TykEntityFB::SetFieldValue(const QString &name, const QVariant &value)
{
    SetFieldValue(FieldIndex(name), value);
}

void TykEntityFB::Clear()
{
    for (int i = 0; i < FValues.size(); ++i)
        SetFieldValue(i, QVariant());
}

void TykEntityFB::SetNull(const QString &fieldName)
{
    SetFieldValue(fieldName, QVariant());
}

// Fields are matched by name, not by position, so the two entities may differ in order and extent.
// Nulls are copied as nulls, and a field the other entity lacks keeps its value here. With
// bExcludeKey this entity keeps its own key.
void TykEntityFB::Assign(const TykEntityFB &other, bool bExcludeKey)
{
    for (int i = 0; i < FFieldList.size(); ++i) {
        if (bExcludeKey && i == FKeyIndex)
            continue;
        const int j = other.FieldIndex(FFieldList[i]);
        if (j >= 0)
            SetFieldValue(i, other.GetFieldValue(j));
    }
}

// ---------------------------------------------------------------- SQL texts

QString TykEntityFB::FieldListText(const QString &fields, bool exclude) const
{
    // An empty list stands for the complete field list, also with exclude set, where it means that
    // nothing is left out.
    if (fields.isEmpty())
        return FFieldList.join(QLatin1Char(','));
    if (!exclude)
        return fields;
    QStringList excluded = SplitFieldText(fields);
    QString text;
    for (const QString &f : FFieldList) {
        bool skip = false;
        for (const QString &x : excluded)
            if (x.compare(f, Qt::CaseInsensitive) == 0)
                skip = true;
        if (!skip)
            text += f + QLatin1Char(',');
    }
    // Turns the last comma into a space: leaving Qty out of ID, Name, Qty gives "ID,Name ".
    // SplitFieldText() drops that space when the text is taken apart again.
    if (!text.isEmpty())
        text[text.size() - 1] = QLatin1Char(' ');
    return text;
}

QString TykEntityFB::BuildSelectSQL(const QString &fields) const
{
    return QStringLiteral("SELECT ") + FieldListText(fields) + QStringLiteral(" FROM ") + FTableName;
}

// The fields a write may touch, in the order of their parameters. The SQL builders and writeRow()
// both take the list from here, which keeps placeholders and values in step. removeAll() compares
// with case, so read-only names must be spelled as in the list.
QStringList TykEntityFB::workingList(const QString &fields) const
{
    QStringList list = fields.isEmpty() ? FFieldList : SplitFieldText(fields);
    for (const QString &ro : FReadonlyField)
        list.removeAll(ro);
    return list;
}

// For a table T and the fields "ID,Name" this gives INSERT INTO T (ID,Name) VALUES (:ID,:Name). A
// row set fills the parameters by name, writeRow() by position.
QString TykEntityFB::BuildInsertSQL(const QString &fields) const
{
    const QStringList list = workingList(fields);
    QStringList params;
    for (const QString &f : list)
        params << QLatin1Char(':') + f;
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(FTableName, list.join(QLatin1Char(',')), params.join(QLatin1Char(',')));
}

QString TykEntityFB::BuildUpdateSQL(const QString &fields) const
{
    QString sql = QStringLiteral("UPDATE %1 SET ").arg(FTableName);
    for (const QString &f : workingList(fields))
        sql += QStringLiteral("%1 = :%1,").arg(f);
    // Replaces the comma after the last assignment, so "Name = :Name," runs on into the WHERE
    // clause.
    sql[sql.size() - 1] = QLatin1Char(' ');
    // The OLD_ prefix makes a row set bind the key as it was fetched, so the row is still found
    // after its key was edited.
    sql += QStringLiteral("WHERE %1 = :OLD_%1").arg(KeyField());
    return sql;
}

// The update for row sets: besides the key, the written fields must still hold the values the row
// was read with. If another user has changed one of them, the statement touches no row, which the
// row set reports with its ConflictText.
QString TykEntityFB::BuildCheckedUpdateSQL(const QString &fields) const
{
    QString sql = BuildUpdateSQL(fields);
    const QString key = KeyField();
    for (const QString &f : workingList(fields)) {
        // The key is already in the WHERE clause that BuildUpdateSQL() wrote.
        if (f.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        const int i = FieldIndex(f);
        // A name the entity does not know is compared like text.
        const char type = i >= 0 ? FTypeFlag[i].toLatin1() : '1';
        if (type == '5')
            continue; // binary content cannot be compared; none of it is edited in a grid
        // Two nulls match through the first half. With a null on one side only, DATEDIFF gives
        // null, the condition is not true and the row counts as changed. The casts give the
        // parameters a type, which a bare parameter in IS NULL would lack.
        if (type == '4') {
            // Values the old program stored may carry fractions of a
            // millisecond that a read gives back cut off.
            sql += QStringLiteral(" AND (%1 IS NULL AND CAST(:OLD_%1 AS TIMESTAMP) IS NULL"
                                  " OR ABS(DATEDIFF(MILLISECOND FROM %1 TO CAST(:OLD_%1 AS TIMESTAMP))) < 1)")
                       .arg(f);
        } else {
            // Unlike "=", this holds for two nulls; with "=" a row with an empty field could not
            // be updated at all.
            sql += QStringLiteral(" AND %1 IS NOT DISTINCT FROM :OLD_%1").arg(f);
        }
    }
    return sql;
}

QString TykEntityFB::BuildDeleteSQL() const
{
    return QStringLiteral("DELETE FROM %1 WHERE %2 = :OLD_%2").arg(FTableName, KeyField());
}

QString TykEntityFB::BuildRefreshSQL() const
{
    // Looks the row up by its present key, not the fetched one, so a row is found again after its
    // key was changed and posted.
    return QStringLiteral("%1 WHERE %2 = :%2").arg(BuildSelectSQL(), KeyField());
}

// ---------------------------------------------------------------- helpers

static void ensureConnection(TykIBConn *conn)
{
    // Thrown as a database error, so that a missing connection takes the same way through the
    // callers' catch blocks as an error of the engine.
    if (!conn || !conn->Connected())
        throw EDatabaseError(QStringLiteral("Database not connected"));
}

// Makes the statement for this text current in FIBSQL, where bind() and the callers pick it up.
// The cache is ordered by last use: with A, B, C cached, a request for C leaves C, A, B. The
// returned reference is good only until the statement drops out of the cache. Texts must match
// exactly, so values belong in parameters and not in the SQL.
FbStatement &TykEntityFB::prepare(const QString &sql)
{
    // Row operations alternate between a few texts (the generator, then the
    // insert, ...); keeping the last few prepared saves a round of parsing
    // per row.
    for (int i = 0; i < FStmtCache.size(); ++i) {
        if (FStmtCache[i].first == sql) {
            if (i != 0)
                FStmtCache.move(i, 0);
            FIBSQL = FStmtCache[0].second.get();
            FIBSQL->Prepare(sql);
            return *FIBSQL;
        }
    }
    ensureConnection(FIBConn);
    auto st = std::make_shared<FbStatement>(&FIBConn->Database());
    // Prepared before it enters the cache: a text the engine refuses throws here and leaves the
    // cache as it was.
    st->Prepare(sql);
    FStmtCache.prepend(qMakePair(sql, st));
    // The last entry is the one unused for longest. The new statement sits at the front and is not
    // the one dropped.
    if (FStmtCache.size() > kStatementCacheSize)
        FStmtCache.removeLast();
    FIBSQL = st.get();
    return *FIBSQL;
}

void TykEntityFB::bind(const QVariantList &values)
{
    // Values go in by position, whatever the placeholders are called. Surplus values are ignored,
    // so three values for two parameters bind the first two; with too few, the remaining
    // parameters are not touched.
    const int n = std::min(int(values.size()), FIBSQL->ParamCount());
    for (int i = 0; i < n; ++i)
        FIBSQL->SetParam(i, values[i]);
}

void TykEntityFB::commitIfAuto()
{
    // The flag is read through a shared pointer that the hooks of opened row sets hold as well.
    // Inside a batch the connection skips this commit.
    if (*FAutoCommit && FIBConn)
        FIBConn->CommitRetaining();
}


// ---------------------------------------------------------------- rows

bool TykEntityFB::GetObject(const QString &fields, const QString &condition, const QVariantList &values)
{
    // Without a condition the select would load whichever row the database returned first.
    assertThat(!condition.isEmpty(), "GetObject");
    try {
        ensureConnection(FIBConn);
        QString sql = BuildSelectSQL(fields);
        // Position 6 is just behind the word SELECT, giving "SELECT FIRST 1 ID,...".
        sql.insert(6, QStringLiteral(" FIRST 1"));
        sql += QStringLiteral("\r\nWHERE ") + condition;
        prepare(sql);
        bind(values);
        FIBSQL->Execute();
        if (!FIBSQL->Next()) {
            FIBSQL->Close();
            // No matching row empties the entity, whereas a database error before the row is read
            // leaves the fields as they were. Both return false; only the error writes FErrMsg.
            Clear();
            return false;
        }
        for (int i = 0; i < FFieldList.size(); ++i) {
            const int col = FIBSQL->ColumnIndex(FFieldList[i]);
            // Fields that were not selected keep their present values, so a partial load can
            // complete an entity.
            if (col < 0)
                continue;
            const QVariant v = FIBSQL->Value(col);
            // SetFieldValue() ignores empty byte arrays, so going through it would leave the bytes
            // of the row loaded before in place of an empty blob.
            const char t = FTypeFlag[i].toLatin1();
            if ((t == '1' || t == '5') && v.isValid()) {
                // Text and bytes take the column's content even when empty.
                FValues[i] = t == '1' ? QVariant(v.toString()) : QVariant(v.toByteArray());
                FNullFlag[i] = QLatin1Char('0');
            } else {
                SetFieldValue(i, v);
            }
        }
        FIBSQL->Close();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = QStringLiteral("Error on GetObject:\r\n") + e.Message();
        return false;
    }
}

bool TykEntityFB::GetObject(const QString &condition, const QVariantList &values)
{
    return GetObject(QString(), condition, values);
}

bool TykEntityFB::GetObject(int keyValue)
{
    // The name :ID is only a placeholder, as bind() goes by position; the key field may have
    // another name.
    return GetObject(KeyField() + QStringLiteral(" = :ID"), QVariantList{keyValue});
}

bool TykEntityFB::GetObject(const QString &keyValue)
{
    return GetObject(KeyField() + QStringLiteral(" = :ID"), QVariantList{keyValue});
}

// Copies the row set's current row. Fields it does not have keep their values, but without a
// current row the entity is emptied. Errors give false and leave FErrMsg alone.
bool TykEntityFB::GetObject(TykDataSet &ds)
{
    try {
        if (!ds.Active() || ds.RecNo() < 0 || ds.RecNo() >= ds.RecordCount()) {
            Clear();
            return false;
        }
        for (int i = 0; i < FFieldList.size(); ++i) {
            const int f = ds.FindField(FFieldList[i]);
            if (f >= 0)
                SetFieldValue(i, ds.FieldValue(f));
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool TykEntityFB::SetObject(TykDataSet &ds, bool bExcludeKey)
{
    // The caller must have called Edit, Append or Insert on the row set, and posts the row itself
    // afterwards.
    if (ds.State() != TykDataSetState::Edit && ds.State() != TykDataSetState::Insert)
        return false;
    try {
        for (int i = 0; i < FFieldList.size(); ++i) {
            if (bExcludeKey && i == FKeyIndex)
                continue;
            const int f = ds.FindField(FFieldList[i]);
            // Read-only columns are passed over. Nulls are written too, so a field that is null
            // here empties the row's field.
            if (f >= 0 && !ds.Fields()[f].ReadOnly)
                ds.SetFieldValue(f, GetFieldValue(i));
        }
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Insert and update bind the working fields in order; an update binds the
// key after them for its WHERE.
bool TykEntityFB::writeRow(const QString &sql, const QString &fields, bool keyLast, const QString &what,
                           bool bErrNotify)
{
    try {
        ensureConnection(FIBConn);
        prepare(sql);
        const QStringList list = workingList(fields);
        // An update of three fields has four parameters: n is 3, the values go to 0 to 2 and the
        // key to 3. An insert has no key at the end, so n is the full count.
        const int n = FIBSQL->ParamCount() - (keyLast ? 1 : 0);
        for (int i = 0; i < n && i < list.size(); ++i)
            FIBSQL->SetParam(i, GetFieldValue(list[i]));
        if (keyLast && n >= 0)
            FIBSQL->SetParam(n, KeyValue());
        FIBSQL->Execute();
        // Inside the try, so a commit that fails is reported as a failed write.
        commitIfAuto();
        FIBSQL->Close();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = QStringLiteral("Error on %1:\r\n").arg(what) + e.Message();
        if (bErrNotify)
            ShowError(FErrMsg);
        return false;
    }
}

bool TykEntityFB::Insert(const QString &fields, bool bErrNotify)
{
    // The generated key stays in the entity, where the caller can read it after the insert.
    // GetGenValue() runs outside a try block, so its errors are thrown.
    if (IsNull(FKeyIndex))
        SetFieldValue(FKeyIndex, GetGenValue());
    // Also catches a key index that matches no field: IsNull() is true for it and the assignment
    // above had no effect.
    assertThat(!IsNull(FKeyIndex), "Insert");
    return writeRow(BuildInsertSQL(fields), fields, false, QStringLiteral("Insert"), bErrNotify);
}

bool TykEntityFB::InsertEx(const QString &excludeFields, bool bErrNotify)
{
    return Insert(FieldListText(excludeFields, true), bErrNotify);
}

bool TykEntityFB::Update(const QString &fields, bool bErrNotify)
{
    assertThat(!IsNull(FKeyIndex), "Update");
    return writeRow(BuildUpdateSQL(fields), fields, true, QStringLiteral("Update"), bErrNotify);
}

bool TykEntityFB::UpdateEx(const QString &excludeFields, bool bErrNotify)
{
    return Update(FieldListText(excludeFields, true), bErrNotify);
}

bool TykEntityFB::Delete(const QString &condition, const QVariantList &values)
{
    // An empty condition would delete the whole table. A condition that matches no row is still a
    // success.
    assertThat(!condition.isEmpty(), "Delete");
    try {
        ensureConnection(FIBConn);
        prepare(QStringLiteral("DELETE FROM ") + FTableName + QStringLiteral("\r\nWHERE ") + condition);
        bind(values);
        FIBSQL->Execute();
        commitIfAuto();
        FIBSQL->Close();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return false;
    }
}

bool TykEntityFB::Delete(int nID)
{
    // 0 stands for the entity's own key value.
    const QVariant id = nID == 0 ? KeyValue() : QVariant(nID);
    return Delete(KeyField() + QStringLiteral(" = :ID"), QVariantList{id});
}

static QString aggregateSQL(const QString &func, const QString &field, const QString &table, const QString &cond)
{
    QString sql = QStringLiteral("SELECT %1(%2) FROM %3").arg(func, field, table);
    if (!cond.isEmpty())
        sql += QStringLiteral("\r\nWHERE ") + cond;
    return sql;
}

int TykEntityFB::Count(const QString &condition, const QVariantList &values)
{
    const QVariant v = ExecFetch(aggregateSQL(QStringLiteral("COUNT"), KeyField(), FTableName, condition), values);
    // COUNT gives a number even for an empty table, so no value means that the query failed.
    // Throwing keeps callers, Exists() among them, from taking a failure for zero rows.
    if (!v.isValid())
        throw EConvertError(QStringLiteral("Could not convert variant of type (Null) into type (Integer)"));
    return v.toInt();
}

bool TykEntityFB::Exists(const QString &condition, const QVariantList &values)
{
    return Count(condition, values) > 0;
}

QVariant TykEntityFB::Max(const QString &field, const QString &condition, const QVariantList &values)
{
    // An invalid result can mean no matching row, only nulls, or a failed query.
    return ExecFetch(aggregateSQL(QStringLiteral("MAX"), field, FTableName, condition), values);
}

double TykEntityFB::Sum(const QString &field, const QString &condition, const QVariantList &values)
{
    const QVariant v = ExecFetch(aggregateSQL(QStringLiteral("SUM"), field, FTableName, condition), values);
    bool ok = false;
    const double d = v.toDouble(&ok);
    // SUM over no rows is null in SQL and becomes 0.0 here, as does a failed query, which leaves
    // its text in FErrMsg.
    return v.isValid() && ok ? d : 0.0;
}

// Returns the first column of the first row. An empty result and an error both come back as an
// invalid variant.
QVariant TykEntityFB::ExecFetch(const QString &sql, const QVariantList &values)
{
    try {
        ensureConnection(FIBConn);
        prepare(sql);
        bind(values);
        FIBSQL->Execute();
        QVariant result;
        if (FIBSQL->Next())
            result = FIBSQL->Value(0);
        FIBSQL->Close();
        return result;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return QVariant();
    }
}

bool TykEntityFB::ExecSQL(const QString &sql, const QVariantList &values, qint64 *affected)
{
    try {
        ensureConnection(FIBConn);
        prepare(sql);
        bind(values);
        FIBSQL->Execute();
        // Read before Close(), while the statement still stands for this execution.
        if (affected)
            *affected = FIBSQL->AffectedRows();
        FIBSQL->Close();
        commitIfAuto();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return false;
    }
}

int TykEntityFB::GetGenValue()
{
    // Not caught: a missing generator is a fault of the schema.
    ensureConnection(FIBConn);
    // The generator is named after the key field: key ID gives GEN_ID(Gen_ID, 1). RDB$DATABASE
    // holds exactly one row, so the generator advances once per call. Generators stand outside
    // transactions, so a rolled back insert leaves a gap in the keys.
    prepare(QStringLiteral("SELECT GEN_ID(%1, %2) FROM RDB$DATABASE")
                        .arg(QStringLiteral("Gen_") + KeyField())
                        .arg(1));
    FIBSQL->Execute();
    qlonglong v = 0;
    if (FIBSQL->Next())
        v = FIBSQL->Value(0).toLongLong();
    FIBSQL->Close();
    return int(v);
}

void TykEntityFB::Commit()
{
    if (FIBConn)
        FIBConn->CommitRetaining();
}

void TykEntityFB::Rollback()
{
    if (FIBConn)
        FIBConn->RollbackRetaining();
}

// ---------------------------------------------------------------- batches

TykBatchScope::TykBatchScope(TykIBConn *conn) : FConn(conn ? conn : TykEntityFB::DefaultConnection())
{
    // A scope that could not start stays inactive: its Commit() returns false with this text and
    // its Rollback() does nothing.
    if (!FConn || !FConn->Connected()) {
        FErrMsg = QStringLiteral("数据库没有连接，无法开始批量保存！");
        return;
    }
    // The outermost scope has level 0 and savepoint YK_BATCH_0, one nested in it level 1 and
    // YK_BATCH_1.
    FLevel = FConn->FBatchDepth;
    FSavepoint = QStringLiteral("YK_BATCH_%1").arg(FLevel);
    try {
        FConn->Database().ExecuteImmediate(QStringLiteral("SAVEPOINT ") + FSavepoint);
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return;
    }
    // Counted only once the savepoint exists, so a failed start leaves the depth balanced.
    ++FConn->FBatchDepth;
    FActive = true;
}

TykBatchScope::~TykBatchScope()
{
    // Leaving the scope without a successful Commit(), by an early return or an exception, undoes
    // its writes. After a commit the scope is inactive and this does nothing.
    Rollback();
}

bool TykBatchScope::Commit()
{
    if (!FActive) {
        if (FErrMsg.isEmpty())
            FErrMsg = QStringLiteral("批量保存已经结束，无法再提交。");
        return false;
    }
    // An outer scope at level 0 expects depth 1; with an inner scope still open the depth is 2.
    // The scope stays active after this refusal, so it can be committed once the inner one has
    // ended.
    if (FConn->FBatchDepth != FLevel + 1) {
        // Releasing this savepoint would take the inner scope's with it,
        // and that scope could then neither keep nor undo its writes.
        FErrMsg = QStringLiteral("内层的批量保存尚未结束，无法提交。");
        return false;
    }
    try {
        FConn->Database().ExecuteImmediate(QStringLiteral("RELEASE SAVEPOINT ") + FSavepoint);
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        // The scope is still active here, so the rollback takes effect and lowers the depth.
        Rollback();
        return false;
    }
    --FConn->FBatchDepth;
    FActive = false;
    // The inner writes now belong to the enclosing savepoint, and a rollback of the outer scope
    // takes them along.
    if (FLevel > 0)
        return true; // the outer scope decides
    try {
        FConn->Database().CommitRetaining();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
    }
    // The savepoint is gone but the commit failed: the batch's writes must
    // not linger in the transaction for a later commit to store.
    try {
        FConn->Database().RollbackRetaining();
    } catch (const EDatabaseError &) {
    }
    return false;
}

void TykBatchScope::Rollback()
{
    if (!FActive)
        return;
    // Marked as ended before the database is called, so that a failure below does not bring the
    // destructor back for a second try with the depth lowered twice.
    FActive = false;
    --FConn->FBatchDepth;
    try {
        // Going back to a savepoint undoes the writes but keeps the savepoint itself, hence the
        // release after it.
        FConn->Database().ExecuteImmediate(QStringLiteral("ROLLBACK TO SAVEPOINT ") + FSavepoint);
        FConn->Database().ExecuteImmediate(QStringLiteral("RELEASE SAVEPOINT ") + FSavepoint);
    } catch (const EDatabaseError &e) {
        // An error already noted, such as the failed release that led here from Commit(), is the
        // cause and is kept.
        if (FErrMsg.isEmpty())
            FErrMsg = e.Message();
    }
}

// ---------------------------------------------------------------- row sets

void TykEntityFB::prepareRowSet(TykDataSet &ds)
{
    if (ds.Name().isEmpty())
        ds.SetName(QStringLiteral("%1_%2").arg(FTableName).arg(TickCount()));
    // The row set is closed before it gets the connection, because closing lets the connection go
    // and Database() would then be null.
    ds.Close();
    ds.SetDatabase(FIBConn);
}

bool TykEntityFB::openRowSet(TykDataSet &ds, const QString &fields, int topCount, const QString &order,
                             const QVariantList &values, const QString &condition, bool view, bool bRefresh)
{
    try {
        prepareRowSet(ds);
        // The row set's own connection, not one captured here: the flag is
        // shared with the entity so that a later SetAutoCommit counts.
        const std::shared_ptr<bool> autoCommit = FAutoCommit;
        // The copied pointer keeps the flag alive even when the entity is gone before the row set.
        // With cached updates a post has written nothing yet, so there is nothing to commit.
        ds.AfterPost = ds.AfterDelete = [autoCommit](TykDataSet &d) {
            TykIBConn *conn = d.Database();
            if (!d.CachedUpdates && *autoCommit && conn)
                conn->CommitRetaining();
        };
        QString select = BuildSelectSQL(fields);
        if (topCount > 0)
            select.insert(6, QStringLiteral(" FIRST ") + QString::number(topCount));
        if (view) {
            const QString dummy = QStringLiteral("UPDATE Dual SET ID = 0 WHERE ID = 1");
            ds.ModifySQL = ds.InsertSQL = ds.DeleteSQL = dummy;
            ds.RefreshSQL = bRefresh ? BuildRefreshSQL() : QStringLiteral("SELECT ID FROM Dual WHERE ID = 1");
            ds.ConflictText.clear();
        } else {
            // Several seats may work on one database: a post that finds the
            // row changed since it was read fails instead of overwriting.
            ds.ModifySQL = BuildCheckedUpdateSQL(fields);
            ds.ConflictText = FConflictText;
            ds.InsertSQL = BuildInsertSQL(fields);
            ds.DeleteSQL = BuildDeleteSQL();
            ds.RefreshSQL = BuildRefreshSQL();
        }
        if (!condition.isEmpty())
            select += QStringLiteral("\r\nWHERE ") + condition;
        if (!order.isEmpty())
            select += QStringLiteral("\r\nORDER BY ") + order;
        ds.SelectSQL = select;
        // Without a condition the select has no placeholder for the values to go to.
        ds.Params = condition.isEmpty() ? QVariantList() : values;
        ds.Open();
        if (topCount > 0) {
            // Fewer rows than asked for are all the matching rows. When the
            // list is cut, the count is a second scan of the table for an
            // unindexed condition: it runs when somebody reads the tag, not
            // before the rows are on screen.
            if (ds.RecordCount() < topCount) {
                // With topCount 100, 40 loaded rows mean 40 matches. Exactly 100 may be a cut
                // list, so that case goes to the deferred count.
                ds.SetTag(ds.RecordCount());
            } else {
                const QString sql = aggregateSQL(QStringLiteral("COUNT"), KeyField(), FTableName, condition);
                TykDataSet *set = &ds;
                // The SQL and the parameters are copied, as the entity may be gone by the time the
                // tag is read. The plain pointer to the row set holds because the row set itself
                // owns this function and drops it on closing.
                ds.SetTagSource([sql, params = ds.Params, set]() {
                    TykQuery count;
                    count.SetDatabase(set->Database());
                    count.SelectSQL = sql;
                    count.Params = params;
                    try {
                        count.Open();
                        return count.RecordCount() > 0 ? count.Value(0, 0).toInt() : 0;
                    } catch (const EDatabaseError &e) {
                        // At least the loaded rows match.
                        qWarning("Counting the rows of %s failed: %s", qUtf8Printable(set->Name()),
                                 qUtf8Printable(e.Message()));
                        return set->RecordCount();
                    }
                });
            }
        }
        // Show the entity's own spelling of the field names.
        for (int i = 0; i < ds.FieldCount(); ++i) {
            // The engine reports unquoted names in capitals, so NAME becomes Name if the entity
            // spells it so. Columns the entity does not know keep their names.
            const int e = FieldIndex(ds.Fields()[i].Name);
            if (e >= 0)
                ds.RenameField(i, FFieldList[e]);
        }
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return false;
    } catch (const EConvertError &e) {
        FErrMsg = QString::fromStdString(e.what());
        return false;
    }
}

bool TykEntityFB::OpenDataSet(TykDataSet &ds, const QString &fields, int topCount, const QString &order,
                              const QVariantList &values, const QString &condition)
{
    return openRowSet(ds, fields, topCount, order, values, condition, false, false);
}

bool TykEntityFB::OpenDataSet(TykDataSet &ds, const QString &order, int topCount)
{
    // The text is the ORDER BY list without the keywords; an empty one leaves the order to the
    // database.
    return OpenDataSet(ds, QString(), topCount, order, {}, QString());
}

bool TykEntityFB::OpenDataSet(TykDataSet &ds, const QString &condition, int topCount, const QString &order,
                              const QVariantList &values)
{
    return OpenDataSet(ds, QString(), topCount, order, values, condition);
}

bool TykEntityFB::OpenDataSetEx(TykDataSet &ds, const QString &excludeFields, int topCount, const QString &order,
                                const QVariantList &values, const QString &condition)
{
    return OpenDataSet(ds, FieldListText(excludeFields, true), topCount, order, values, condition);
}

bool TykEntityFB::OpenView(TykDataSet &ds, const QString &fields, int topCount, bool bRefresh, const QString &order,
                           const QVariantList &values, const QString &condition)
{
    return openRowSet(ds, fields, topCount, order, values, condition, true, bRefresh);
}

bool TykEntityFB::OpenView(TykDataSet &ds, const QString &order, int topCount)
{
    return OpenView(ds, QString(), topCount, true, order, {}, QString());
}

bool TykEntityFB::OpenViewEx(TykDataSet &ds, const QString &excludeFields, int topCount, bool bRefresh,
                             const QString &order, const QVariantList &values, const QString &condition)
{
    return OpenView(ds, FieldListText(excludeFields, true), topCount, bRefresh, order, values, condition);
}

bool TykEntityFB::OpenQuery(TykQuery &q, const QString &fieldsOrSelect, const QString &order,
                            const QVariantList &values, const QString &condition)
{
    try {
        prepareRowSet(q);
        // A text containing FROM in capitals is taken as a complete select, anything else as a
        // field list. A condition is appended with its own WHERE, so a complete select passed
        // together with one must not have a WHERE already.
        QString sql = (!fieldsOrSelect.isEmpty() && fieldsOrSelect.contains(QLatin1String("FROM"), Qt::CaseSensitive))
                          ? fieldsOrSelect
                          : BuildSelectSQL(fieldsOrSelect);
        if (!condition.isEmpty())
            sql += QStringLiteral("\r\nWHERE ") + condition;
        if (!order.isEmpty())
            sql += QStringLiteral("\r\nORDER BY ") + order;
        q.SelectSQL = sql;
        // Passed on even without a condition, unlike in openRowSet(), because a complete select
        // may have parameters of its own.
        q.Params = values;
        q.Open();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return false;
    }
}

bool TykEntityFB::OpenQuery(TykQuery &q, const QString &condition, const QString &order, const QVariantList &values)
{
    return OpenQuery(q, QString(), order, values, condition);
}

bool TykEntityFB::OpenQuery(TykQuery &q, const QString &order)
{
    return OpenQuery(q, QString(), order, {}, QString());
}

void TykEntityFB::SetGenField(TykDataSet &ds, const QString &genName)
{
    // Row sets draw their keys from the generator named here, while Insert() uses the one named
    // after the key field.
    ds.SetGeneratorField(KeyField(), genName.toUpper(), 1);
}

// ---------------------------------------------------------------- blobs

bool TykEntityFB::BlobRead(const QString &fieldName, QByteArray &data)
{
    assertThat(!fieldName.isEmpty(), "BlobSaveToStream");
    try {
        ensureConnection(FIBConn);
        prepare(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 = :ID")
                            .arg(KeyField(), fieldName, FTableName, KeyField()));
        FIBSQL->SetParam(0, KeyValue());
        FIBSQL->Execute();
        // Without a row for the key, data is left as it was and the result is false. A null blob
        // counts as found and gives empty data.
        const bool found = FIBSQL->Next();
        if (found)
            data = FIBSQL->Value(1).toByteArray();
        FIBSQL->Close();
        return found;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return false;
    }
}

bool TykEntityFB::BlobWrite(const QString &fieldName, const QByteArray &data)
{
    assertThat(!IsNull(FKeyIndex), "BlobLoadFromStream");
    try {
        ensureConnection(FIBConn);
        // Writes straight to the table; the entity's own copy of the field does not change.
        // Parameter 0 is the content, 1 the key.
        prepare(QStringLiteral("UPDATE %1 SET %2 = :Stream WHERE %3 = :ID").arg(FTableName, fieldName, KeyField()));
        FIBSQL->SetParam(0, data);
        FIBSQL->SetParam(1, KeyValue());
        FIBSQL->Execute();
        commitIfAuto();
        FIBSQL->Close();
        return true;
    } catch (const EDatabaseError &e) {
        FErrMsg = e.Message();
        return false;
    }
}

bool TykEntityFB::BlobSaveToStream(const QString &fieldName, QIODevice &stream)
{
    QByteArray data;
    if (!BlobRead(fieldName, data))
        return false;
    // A short write counts as a failure.
    return stream.write(data) == data.size();
}

bool TykEntityFB::BlobLoadFromStream(const QString &fieldName, QIODevice &stream)
{
    // The whole stream, wherever a writer left it: a stream handed over
    // straight after being filled sits at its end, and reading from there
    // would store an empty blob over the row's content.
    if (!stream.isSequential() && !stream.seek(0)) {
        FErrMsg = stream.errorString();
        return false;
    }
    // A sequential stream cannot be rewound and is read from where it stands.
    return BlobWrite(fieldName, stream.readAll());
}

bool TykEntityFB::BlobSaveToFile(const QString &fieldName, const QString &fileName, bool bFailIfEmpty)
{
    QByteArray data;
    if (!BlobRead(fieldName, data))
        return false;
    // Leaves before the file is opened, so an existing file stays. FErrMsg is not set, as no error
    // occurred.
    if (bFailIfEmpty && data.isEmpty())
        return false;
    // Written beside the target and renamed over it: a write that fails
    // half-way (a full disk) leaves the old file as it was.
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) {
        FErrMsg = QStringLiteral("无法写入文件 %1：%2").arg(fileName, f.errorString());
        return false;
    }
    // commit() alone misses a failure to write the last buffered bytes.
    if (f.write(data) != data.size() || !f.flush() || !f.commit()) {
        FErrMsg = QStringLiteral("无法写入文件 %1：%2").arg(fileName, f.errorString());
        // Discards the temporary file, so the target is not replaced.
        f.cancelWriting();
        return false;
    }
    return true;
}

bool TykEntityFB::BlobLoadFromFile(const QString &fieldName, const QString &fileName, bool bFailIfEmpty)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        FErrMsg = f.errorString();
        return false;
    }
    // An empty file is turned away before anything is written, so the row keeps its content.
    if (bFailIfEmpty && f.size() == 0)
        return false;
    return BlobLoadFromStream(fieldName, f);
}
