// A trade page the seller copied from the browser: the plain text and the
// HTML of the clipboard. An input holds both, the text before the first
// zero byte and the HTML after it.
#include "tests/fuzz/FuzzSupport.h"

#include "taobao/TbPlugin.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const qsizetype split = bytes.indexOf('\0');
    const QString text = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString html = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));
    (void)TTbPlugin::ParseClipData(text, html);
    return 0;
}
