// Settings files (Config.ini and the other INI files the program keeps):
// every section and key read, the escaped values of the settings store
// decoded, then one value written, which must leave every other value as
// it read.
#include "tests/fuzz/FuzzSupport.h"

#include "settings/ykIniFile.h"
#include "settings/ykParam.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = FuzzScratchPath(QStringLiteral("Config.ini"));
    FuzzWriteFile(path, FuzzBytes(data, size));

    TykIniFile ini(path);
    const QStringList sections = ini.ReadSections();
    QList<TykIniPairs> before;
    for (const QString &section : sections) {
        FUZZ_CHECK(ini.SectionExists(section), section);
        const TykIniPairs values = ini.ReadSectionValues(section);
        FUZZ_CHECK(ini.ReadSection(section).size() == values.size(), section);
        for (const auto &[key, value] : values)
            (void)ini.ReadString(section, key);
        before << values;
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
    for (int i = 0; i < sections.size(); ++i) {
        if (sections[i].compare(probe, Qt::CaseInsensitive) == 0)
            continue;
        FUZZ_CHECK(ini.ReadSectionValues(sections[i]) == before[i], sections[i]);
    }
    return 0;
}
