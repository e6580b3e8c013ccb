/*
 * Turns typed settings into text and back, and keeps them in INI files through TykIniFile.
 * TxIniFile works on a section of a named file; TxRegIniFile works on one per-user file whose
 * sections are named by registry path. A write formats the value, escapes free text so that it
 * stays on one line, and hands it on. A read undoes this, and the textTo helpers report whether
 * the text converts, so that the caller can fall back on its default. The two stores escape
 * differently, so text written through one must not be read through the other.
 */
#include "settings/ykParam.h"
#include "util/SysUtils.h"

#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kCrLfEsc = QStringLiteral("[#13#10]");
const QString kCrEsc = QStringLiteral("[#13]");
const QString kLfEsc = QStringLiteral("[#10]");
const QString kBlankEsc = QStringLiteral("[#32]");

// A lone CR or LF (the usual line break on this platform) would end the
// line in the file and let the rest of the value pose as a key of its own,
// so it is escaped too.
QString escapeIni(QString v, bool blanks)
{
    // The pair goes first so that it becomes one "[#13#10]"; replaced singly, it would be stored
    // as "[#13][#10]".
    v.replace(kCrLf, kCrLfEsc);
    v.replace(QLatin1Char('\r'), kCrEsc);
    v.replace(QLatin1Char('\n'), kLfEsc);
    // Writer and reader must agree on this flag: with blanks escaped on writing only, "a b" would
    // come back as "a[#32]b".
    if (blanks)
        v.replace(QLatin1Char(' '), kBlankEsc);
    return v;
}

QString unescapeIni(QString v, bool blanks)
{
    v.replace(kCrLfEsc, kCrLf);
    v.replace(kCrEsc, QStringLiteral("\r"));
    v.replace(kLfEsc, QStringLiteral("\n"));
    if (blanks)
        v.replace(kBlankEsc, QStringLiteral(" "));
    return v;
}

// Decimal, or hexadecimal after "0x" or "$": "0x1F" and "$1F" both give 31, while "010" gives 10.
// Empty text and numbers outside the int range return false; value is then 0, so callers must test
// the result before using it.
bool textToInt(const QString &text, int &value)
{
    const QString t = text.trimmed();
    bool ok = false;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = t.mid(2).toInt(&ok, 16);
    else if (t.startsWith(QLatin1Char('$')))
        value = t.mid(1).toInt(&ok, 16);
    else
        value = t.toInt(&ok, 10);
    return ok;
}

bool textToFloat(const QString &text, double &value)
{
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

QString floatToText(double value)
{
    // The shortest text that reads back as the same double.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

bool textToDateTime(const QString &text, QDateTime &value)
{
    const QString t = text.trimmed();
    // Each format must match the whole text, so the order runs from the most to the least
    // detailed: a time of "14:07" fails the first two and gets zero seconds from the third.
    for (const char *fmt : {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm"}) {
        value = QDateTime::fromString(t, QString::fromLatin1(fmt));
        if (value.isValid())
            return true;
    }
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid()) {
        // A bare date means the first moment of that day in local time, which need not be 00:00
        // where the clocks change at midnight.
        value = d.startOfDay();
        return true;
    }
    return false;
}

// The registry kept text exactly; here a backslash escape keeps line breaks
// off the file's lines.
QString escapeReg(const QString &v)
{
    QString out;
    out.reserve(v.size());
    for (const QChar c : v) {
        // The escape character is itself doubled. Otherwise "C:\new" would be read back with a
        // line break in place of "\n"; stored as "C:\\new" it returns unchanged.
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

QString unescapeReg(const QString &v)
{
    QString out;
    out.reserve(v.size());
    for (int i = 0; i < v.size(); ++i) {
        const QChar c = v[i];
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 >= v.size()) {
            out += c;
            continue;
        }
        // Stepping over the second character here keeps the latter half of "\\" from starting
        // another escape. An unknown pair loses its backslash: "\q" gives "q".
        const QChar n = v[++i];
        if (n == QLatin1Char('n'))
            out += QLatin1Char('\n');
        else if (n == QLatin1Char('r'))
            out += QLatin1Char('\r');
        else
            out += n;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------- TxParam

TxParam::TxParam(const QString &AFileName, const QString &ASection) : FFileName(AFileName), FSection(ASection) {}

qint64 TxParam::ReadInt64(const QString &Ident, qint64 Default)
{
    // ReadFloat is the derived store's own, so the value passes through a double, which holds
    // every whole number up to 2^53 exactly. A Default of 9223372036854775807 becomes 2^63 on the
    // way, fails the range check below and is returned unchanged.
    const double v = std::round(ReadFloat(Ident, double(Default)));
    // 2^63 itself is out of range; anything below converts exactly.
    if (!std::isfinite(v) || v < -9223372036854775808.0 || v >= 9223372036854775808.0)
        return Default;
    return qint64(v);
}

void TxParam::WriteInt64(const QString &Ident, qint64 Value)
{
    WriteFloat(Ident, double(Value));
}

// ---------------------------------------------------------------- TxIniFile

QString TxIniFile::ResolveFileName(const QString &AFileName)
{
    QString name = AFileName;
    if (!name.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive))
        name += QLatin1String(".ini");
    // "print" ends up as "print.ini" in the writable folder, while "/a/print" only gets the
    // ending. The folder is put in front with no separator added.
    if (!name.contains(QLatin1Char('/')))
        name.prepend(WritableExeDir());
    return name;
}

// The base class is built first, so FIni receives the resolved name. The section is passed on with
// each call instead, which lets SetSection take effect at once.
TxIniFile::TxIniFile(const QString &AFileName, const QString &ASection)
    : TxParam(ResolveFileName(AFileName), ASection), FIni(FFileName)
{
}

QString TxIniFile::ReadString(const QString &Ident, const QString &Default)
{
    QString v;
    // A key that is present but empty gives empty text, not the default.
    return FIni.TryReadString(FSection, Ident, v) ? unescapeIni(v, true) : Default;
}

void TxIniFile::WriteString(const QString &Ident, const QString &Value)
{
    FIni.WriteString(FSection, Ident, escapeIni(Value, true));
}

QString TxIniFile::ReadLongString(const QString &Ident, const QString &Default)
{
    QString v;
    return FIni.TryReadString(FSection, Ident, v) ? unescapeIni(v, false) : Default;
}

void TxIniFile::WriteLongString(const QString &Ident, const QString &Value)
{
    FIni.WriteString(FSection, Ident, escapeIni(Value, false));
}

int TxIniFile::ReadInteger(const QString &Ident, int Default)
{
    int v = 0;
    // A missing key reads as empty text, which does not convert, so absent and malformed values
    // both end in the default.
    return textToInt(FIni.ReadString(FSection, Ident), v) ? v : Default;
}

void TxIniFile::WriteInteger(const QString &Ident, int Value)
{
    FIni.WriteString(FSection, Ident, QString::number(Value));
}

double TxIniFile::ReadFloat(const QString &Ident, double Default)
{
    double v = 0;
    return textToFloat(FIni.ReadString(FSection, Ident), v) ? v : Default;
}

void TxIniFile::WriteFloat(const QString &Ident, double Value)
{
    FIni.WriteString(FSection, Ident, floatToText(Value));
}

bool TxIniFile::ReadBool(const QString &Ident, bool Default)
{
    // Any integer other than 0 counts as true; a word such as "true" does not convert and gives
    // the default.
    return ReadInteger(Ident, Default ? 1 : 0) != 0;
}

void TxIniFile::WriteBool(const QString &Ident, bool Value)
{
    FIni.WriteString(FSection, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

QDateTime TxIniFile::ReadDateTime(const QString &Ident, const QDateTime &Default)
{
    QDateTime v;
    return textToDateTime(FIni.ReadString(FSection, Ident), v) ? v : Default;
}

void TxIniFile::WriteDateTime(const QString &Ident, const QDateTime &Value)
{
    // An invalid date-time is stored as empty text, so a later read gives that reader's default.
    FIni.WriteString(FSection, Ident, Value.isValid() ? FormatDateTime(Value) : QString());
}

// ---------------------------------------------------------------- TxRegIniFile

namespace {
QString registryPath(const QString &APath)
{
    if (APath.startsWith(QLatin1String("SOFTWARE"), Qt::CaseInsensitive))
        return APath;
    return QStringLiteral("SOFTWARE\\") + APath;
}
} // namespace

QString TxRegIniFile::StoreFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/Registry.ini");
}

// FFileName holds the registry path here, not a file on disk; the file is fixed by StoreFileName
// when the object is built.
TxRegIniFile::TxRegIniFile(const QString &APath, const QString &ASection)
    : TxParam(registryPath(APath), ASection), FIni(StoreFileName())
{
}

QString TxRegIniFile::KeyPath() const
{
    return FFileName + QLatin1Char('\\') + FSection;
}

// Leaves value untouched when the key is absent; ReadLongString relies on this to return empty
// text.
bool TxRegIniFile::readRaw(const QString &Ident, QString &value)
{
    QString raw;
    if (!FIni.TryReadString(KeyPath(), Ident, raw))
        return false;
    value = unescapeReg(raw);
    return true;
}

void TxRegIniFile::writeRaw(const QString &Ident, const QString &value)
{
    FIni.WriteString(KeyPath(), Ident, escapeReg(value));
}

QString TxRegIniFile::ReadString(const QString &Ident, const QString &Default)
{
    QString v;
    return readRaw(Ident, v) ? v : Default;
}

void TxRegIniFile::WriteString(const QString &Ident, const QString &Value)
{
    writeRaw(Ident, Value);
}

QString TxRegIniFile::ReadLongString(const QString &Ident, const QString &)
{
    QString v;
    readRaw(Ident, v);
    return v;
}

void TxRegIniFile::WriteLongString(const QString &Ident, const QString &Value)
{
    writeRaw(Ident, Value);
}

int TxRegIniFile::ReadInteger(const QString &Ident, int Default)
{
    QString t;
    int v = 0;
    return readRaw(Ident, t) && textToInt(t, v) ? v : Default;
}

void TxRegIniFile::WriteInteger(const QString &Ident, int Value)
{
    writeRaw(Ident, QString::number(Value));
}

double TxRegIniFile::ReadFloat(const QString &Ident, double Default)
{
    QString t;
    double v = 0;
    return readRaw(Ident, t) && textToFloat(t, v) ? v : Default;
}

void TxRegIniFile::WriteFloat(const QString &Ident, double Value)
{
    writeRaw(Ident, floatToText(Value));
}

bool TxRegIniFile::ReadBool(const QString &Ident, bool Default)
{
    return ReadInteger(Ident, Default ? 1 : 0) != 0;
}

void TxRegIniFile::WriteBool(const QString &Ident, bool Value)
{
    writeRaw(Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

QDateTime TxRegIniFile::ReadDateTime(const QString &Ident, const QDateTime &Default)
{
    QString t;
    QDateTime v;
    return readRaw(Ident, t) && textToDateTime(t, v) ? v : Default;
}

void TxRegIniFile::WriteDateTime(const QString &Ident, const QDateTime &Value)
{
    // This is the first format textToDateTime tries, so milliseconds survive the round trip.
    writeRaw(Ident, Value.isValid() ? Value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QString());
}
