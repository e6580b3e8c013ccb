// Saved queries as the database row keeps them: the comma form of a list
// of "name=condition" lines, written by this or an older version.
#include "tests/fuzz/FuzzSupport.h"

#include "addressbook/CustomQuery.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    const QStringList lines = CommaTextToStrings(text);
    // Whatever was read must survive the next save.
    FUZZ_CHECK(CommaTextToStrings(StringsToCommaText(lines)) == lines, text);

    TCustomQueryStrings queries(nullptr, QStringLiteral("TfrmCustAddr"));
    queries.SetCommaText(text);
    for (int i = 0; i < queries.Count(); ++i) {
        const QString name = queries.Name(i);
        (void)queries.Filter(i);
        const int found = queries.IndexOfName(name);
        FUZZ_CHECK(found >= 0 && found <= i, name);
    }
    // A new query is always told apart from those already there.
    const QString added = queries.AddItem(queries.Count() ? queries.Name(0) : QStringLiteral("a=b"), QStringLiteral("1=1"));
    FUZZ_CHECK(queries.IndexOfName(added) == queries.Count() - 1, added);
    return 0;
}
