// A recipient pasted as one line of free text from a chat.
#include "tests/fuzz/FuzzSupport.h"

#include "util/AddressParser.h"

#include <QJsonDocument>
#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    const TParsedAddress a = TAddressParser::Parse(text);
    static const QRegularExpression mobile(QStringLiteral("^[0-9]{11}$"));
    FUZZ_CHECK(a.Mobile.isEmpty() || mobile.match(a.Mobile).hasMatch(), a.Mobile);
    const int end = TAddressParser::DivisionsEnd(text);
    FUZZ_CHECK(end >= 0 && end <= text.size(), text);
    // The command line prints this line; it must stay one JSON object.
    const QByteArray json = TAddressParser::ToJson(a);
    FUZZ_CHECK(!json.contains('\n'), text);
    FUZZ_CHECK(QJsonDocument::fromJson(json).isObject(), text);
    return 0;
}
