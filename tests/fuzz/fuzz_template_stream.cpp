// Template streams as the database keeps them and as .prp files carry them
// from one installation to another: a length, then a zlib stream of the
// XML document. A file from someone else's computer is outside input.
#include "tests/fuzz/FuzzSupport.h"

#include "templates/TemplateData.h"
#include "util/ykErrors.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TTemplateData loaded;
    try {
        loaded = TTemplateData::Load(FuzzBytes(data, size));
    } catch (const EStreamError &) {
        return 0;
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
    return 0;
}
