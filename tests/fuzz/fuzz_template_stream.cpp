// Template streams as the database keeps them and as .prp files carry them
// from one installation to another: a length, then a zlib stream of the
// XML document. A file from someone else's computer is outside input.
#include "tests/fuzz/FuzzSupport.h"

#include "templates/TemplateData.h"
#include "util/ykErrors.h"

#include <QtEndian>

#include <zlib.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

namespace {

// The stream around a document, as the writer makes it.
QByteArray compressed(const QByteArray &doc)
{
    uLongf size = compressBound(uLong(doc.size()));
    QByteArray out(4 + qsizetype(size), Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(doc.size()), out.data());
    if (compress2(reinterpret_cast<Bytef *>(out.data() + 4), &size, reinterpret_cast<const Bytef *>(doc.constData()),
                  uLong(doc.size()), Z_BEST_SPEED) != Z_OK)
        FuzzFail("cannot compress");
    out.truncate(4 + qsizetype(size));
    return out;
}

void tryStream(const QByteArray &stream)
{
    TTemplateData loaded;
    try {
        loaded = TTemplateData::Load(stream);
    } catch (const EStreamError &) {
        return;
    }
    // Whatever loads must save and load again unchanged, or the designer
    // would write a template it cannot open.
    const QByteArray saved = loaded.Save();
    TTemplateData again;
    try {
        again = TTemplateData::Load(saved);
    } catch (const EStreamError &e) {
        FuzzFail("a loaded template does not load after saving", e.message());
    }
    FUZZ_CHECK(again.PageWidth == loaded.PageWidth && again.PageHeight == loaded.PageHeight, QString());
    FUZZ_CHECK(again.XOffset == loaded.XOffset && again.YOffset == loaded.YOffset, QString());
    FUZZ_CHECK(again.Landscape == loaded.Landscape && again.ShowBackPicture == loaded.ShowBackPicture, QString());
    FUZZ_CHECK(again.BackFileExt == loaded.BackFileExt, again.BackFileExt + QStringLiteral(" / ") + loaded.BackFileExt);
    FUZZ_CHECK(!loaded.HasBackground() || again.Background == loaded.Background, QString());
    FUZZ_CHECK(again.Labels == loaded.Labels, QString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    tryStream(bytes);
    // A mutated zlib stream almost never inflates, so the document inside
    // would go untried: every input is also taken as that document.
    tryStream(compressed(bytes));
    return 0;
}
