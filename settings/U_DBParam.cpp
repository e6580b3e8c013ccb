#include "settings/U_DBParam.h"
#include "data/Entities.h"
#include "data/FbClient.h"
#include "data/ykDataSet.h"
#include "util/AnsiText.h"
#include "util/SysUtils.h"
#include "util/ykErrors.h"

#include <QStringDecoder>

#include <cmath>

namespace {

// Long text is written as UTF-8; blobs written by the old program hold its
// code page and are read as such.
QString blobToText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    return utf8.hasError() ? AnsiToQString(bytes) : text;
}

} // namespace

TxDBIniFile::TxDBIniFile(const QString &AFileName, const QString &ASection)
    : TxParam(AFileName, ASection), FDataSet(std::make_unique<TykDataSet>())
{
    FDataSet->CachedUpdates = true;
}

TxDBIniFile::~TxDBIniFile()
{
    FDataSet->Close();
}

void TxDBIniFile::SetDBConn(TykIBConn *Value)
{
    FConn = Value;
    Refresh();
}

bool TxDBIniFile::Loaded() const
{
    return FDataSet->Active();
}

bool TxDBIniFile::UpdatesPending() const
{
    return FDataSet->Active() && FDataSet->UpdatesPending();
}

void TxDBIniFile::Refresh()
{
    FIndex.clear();
    FDataSet->Close();
    if (!FConn)
        return;
    TxA_Param param(FConn);
    param.SetGenField(*FDataSet, QStringLiteral("Gen_ParamID"));
    if (!param.OpenDataSet(*FDataSet))
        throw EDatabaseError(param.ErrMsg());
    FCodeField = FDataSet->FieldIndex(QStringLiteral("ParamCode"));
    FTextField = FDataSet->FieldIndex(QStringLiteral("ValueText"));
    FFloatField = FDataSet->FieldIndex(QStringLiteral("ValueFloat"));
    FBlobField = FDataSet->FieldIndex(QStringLiteral("ValueBlob"));
    rebuildIndex();
}

void TxDBIniFile::rebuildIndex()
{
    FIndex.clear();
    for (int r = 0; r < FDataSet->RecordCount(); ++r) {
        const QVariant code = FDataSet->Value(r, FCodeField);
        if (code.isValid() && !FIndex.contains(code.toString()))
            FIndex.insert(code.toString(), r);
    }
}

void TxDBIniFile::UpdateFile()
{
    if (!FDataSet->Active())
        return;
    TykIBConn *conn = FDataSet->Database();
    // Only what this store changed goes out, value by value, onto the row
    // as the database holds it now: the other seats of a shop write to the
    // same table, and a whole row from this copy would put back their
    // values as this store last saw them.
    struct Change {
        QString code;
        QList<int> fields;
    };
    QList<Change> changes;
    const int valueFields[] = {FTextField, FFloatField, FBlobField};
    for (int r = 0; r < FDataSet->RecordCount(); ++r) {
        const TykUpdateStatus status = FDataSet->UpdateStatus(r);
        if (status == TykUpdateStatus::Unmodified || status == TykUpdateStatus::Deleted)
            continue;
        Change c{FDataSet->Value(r, FCodeField).toString(), {}};
        for (int f : valueFields) {
            const QVariant now = FDataSet->Value(r, f);
            const QVariant was = FDataSet->OldValue(r, f);
            if (now.isValid() != was.isValid() || (now.isValid() && now != was))
                c.fields << f;
        }
        if (!c.fields.isEmpty())
            changes << c;
    }
    if (changes.isEmpty()) {
        FDataSet->CancelUpdates();
        rebuildIndex();
        return;
    }
    if (!conn)
        throw EDatabaseError(QStringLiteral("A_Param: Database not assigned"));
    TykBatchScope scope(conn);
    if (!scope.Active())
        throw EDatabaseError(scope.ErrMsg());
    FbStatement st(&conn->Database());
    for (const Change &c : std::as_const(changes)) {
        const int row = findRow(c.code);
        QStringList sets;
        QVariantList values;
        for (int f : c.fields) {
            sets << FDataSet->Fields()[f].Name + QStringLiteral(" = ?");
            values << FDataSet->Value(row, f);
        }
        st.Prepare(QStringLiteral("UPDATE A_Param SET %1 WHERE ParamCode = ?").arg(sets.join(QStringLiteral(", "))));
        for (int i = 0; i < values.size(); ++i)
            st.SetParam(i, values[i]);
        st.SetParam(int(values.size()), c.code);
        st.Execute();
        const qint64 updated = st.AffectedRows();
        st.Close();
        if (updated > 0)
            continue;
        // Nobody has stored the name yet.
        QStringList names{QStringLiteral("ParamID"), QStringLiteral("ParamCode")};
        QStringList marks{QStringLiteral("GEN_ID(Gen_ParamID, 1)"), QStringLiteral("?")};
        for (int f : c.fields) {
            names << FDataSet->Fields()[f].Name;
            marks << QStringLiteral("?");
        }
        st.Prepare(QStringLiteral("INSERT INTO A_Param (%1) VALUES (%2)")
                       .arg(names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        st.SetParam(0, c.code);
        for (int i = 0; i < values.size(); ++i)
            st.SetParam(i + 1, values[i]);
        st.Execute();
        st.Close();
    }
    // A failed commit leaves this store's cache as it was, so that a later
    // call can try again.
    if (!scope.Commit())
        throw EDatabaseError(scope.ErrMsg());
    // What the other seats saved meanwhile is read along.
    Refresh();
}

int TxDBIniFile::findRow(const QString &Ident) const
{
    return FIndex.value(Ident, -1);
}

void TxDBIniFile::writeField(const QString &Ident, int field, const QVariant &value)
{
    if (!FDataSet->Active())
        throw EDatabaseError(QStringLiteral("A_Param: settings not loaded, \"%1\" not written").arg(Ident));
    const int row = findRow(Ident);
    try {
        if (row >= 0) {
            FDataSet->SetRecNo(row);
            FDataSet->Edit();
        } else {
            // The new row takes its key from the generator here.
            FDataSet->Append();
            FDataSet->SetFieldValue(FCodeField, Ident);
        }
        FDataSet->SetFieldValue(field, value);
        FDataSet->Post();
    } catch (...) {
        FDataSet->Cancel();
        throw;
    }
    if (row < 0)
        FIndex.insert(Ident, FDataSet->RecNo());
}

QString TxDBIniFile::ReadString(const QString &Ident, const QString &Default)
{
    const int row = findRow(Ident);
    return row < 0 ? Default : FDataSet->Value(row, FTextField).toString();
}

void TxDBIniFile::WriteString(const QString &Ident, const QString &Value)
{
    writeField(Ident, FTextField, Value);
}

QString TxDBIniFile::ReadLongString(const QString &Ident, const QString &Default)
{
    const int row = findRow(Ident);
    return row < 0 ? Default : blobToText(FDataSet->Value(row, FBlobField).toByteArray());
}

void TxDBIniFile::WriteLongString(const QString &Ident, const QString &Value)
{
    writeField(Ident, FBlobField, Value.toUtf8());
}

double TxDBIniFile::ReadFloat(const QString &Ident, double Default)
{
    const int row = findRow(Ident);
    return row < 0 ? Default : FDataSet->Value(row, FFloatField).toDouble();
}

void TxDBIniFile::WriteFloat(const QString &Ident, double Value)
{
    writeField(Ident, FFloatField, Value);
}

int TxDBIniFile::ReadInteger(const QString &Ident, int Default)
{
    const double v = std::round(ReadFloat(Ident, Default));
    if (!std::isfinite(v) || v < double(std::numeric_limits<int>::min()) ||
        v > double(std::numeric_limits<int>::max()))
        return Default;
    return int(v);
}

void TxDBIniFile::WriteInteger(const QString &Ident, int Value)
{
    WriteFloat(Ident, Value);
}

bool TxDBIniFile::ReadBool(const QString &Ident, bool Default)
{
    return ReadInteger(Ident, Default ? 1 : 0) != 0;
}

void TxDBIniFile::WriteBool(const QString &Ident, bool Value)
{
    WriteFloat(Ident, Value ? 1 : 0);
}

QDateTime TxDBIniFile::ReadDateTime(const QString &Ident, const QDateTime &Default)
{
    // The default is given back as it is, not through its number of days.
    if (findRow(Ident) < 0)
        return Default;
    // A number that is no date-time reads like a missing value.
    const QDateTime dt = DoubleToDateTime(ReadFloat(Ident, 0));
    return dt.isValid() ? dt : Default;
}

void TxDBIniFile::WriteDateTime(const QString &Ident, const QDateTime &Value)
{
    // An invalid date-time has no number; 0 would read back as 1899-12-30.
    if (!IsStorableDateTime(Value))
        throw EConvertError(QStringLiteral("设置 %1 的日期时间值无效").arg(Ident));
    WriteFloat(Ident, DateTimeToDouble(Value));
}
