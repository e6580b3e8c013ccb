// Settings files (Config.ini and the other INI files the program keeps):
// every section and key read, the escaped values of the settings store
// decoded, then one value written, which must leave every other value as
// it read.
#include "tests/fuzz/FuzzSupport.h"

#include "settings/ykIniFile.h"
#include "settings/ykParam.h"

#include <QSet>
#include <QStringDecoder>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

namespace {

// Text as a UTF-8 file can hold it: the file is rewritten in UTF-8, so a
// UTF-16 file's unpaired surrogates come back as replacement characters.
// That is the one change a write may make to the values it leaves alone.
// A name may begin with U+FEFF; QString::fromUtf8 would take that for a
// byte-order mark and drop it.
QString asUtf8(const QString &text)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return utf8(text.toUtf8());
}

TykIniPairs asUtf8(TykIniPairs pairs)
{
    for (auto &[key, value] : pairs) {
        key = asUtf8(key);
        value = asUtf8(value);
    }
    return pairs;
}

QString describe(const TykIniPairs &pairs)
{
    QStringList out;
    for (const auto &[key, value] : pairs)
        out << key + QLatin1Char('=') + value;
    return out.join(QLatin1Char('|'));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = FuzzScratchPath(QStringLiteral("Config.ini"));
    FuzzWriteFile(path, FuzzBytes(data, size));

    TykIniFile ini(path);
    // Sections are found by name without regard to case, the first of a
    // name answering for all.
    QList<QPair<QString, TykIniPairs>> before;
    QSet<QString> seen;
    for (const QString &section : ini.ReadSections()) {
        FUZZ_CHECK(ini.SectionExists(section), section);
        const TykIniPairs values = ini.ReadSectionValues(section);
        FUZZ_CHECK(ini.ReadSection(section).size() == values.size(), section);
        for (const auto &[key, value] : values)
            (void)ini.ReadString(section, key);
        const QString name = asUtf8(section);
        if (!seen.contains(name.toCaseFolded())) {
            seen << name.toCaseFolded();
            before.append({name, asUtf8(values)});
        }
    }

    TxIniFile store(path, QStringLiteral("Param"));
    for (const QString &key : ini.ReadSection(QStringLiteral("Param"))) {
        (void)store.ReadString(key, QString());
        (void)store.ReadLongString(key, QString());
        (void)store.ReadInteger(key, 0);
        (void)store.ReadInt64(key, 0);
        (void)store.ReadFloat(key, 0);
        (void)store.ReadBool(key, false);
        (void)store.ReadDateTime(key, QDateTime());
    }

    const QString probe = QStringLiteral("FuzzProbe");
    const QString value = QStringLiteral(" 值 \"x\" ");
    ini.WriteString(probe, QStringLiteral("Key"), value);
    FUZZ_CHECK(ini.ReadString(probe, QStringLiteral("Key")) == value, ini.ReadString(probe, QStringLiteral("Key")));
    for (const auto &[name, values] : before) {
        if (name.compare(probe, Qt::CaseInsensitive) == 0)
            continue;
        const TykIniPairs after = asUtf8(ini.ReadSectionValues(name));
        FUZZ_CHECK(after == values, name + QStringLiteral(": ") + describe(values) + QStringLiteral(" -> ") + describe(after));
    }
    return 0;
}
