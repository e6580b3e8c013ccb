// The update description from the maker's server: notice, file list,
// change log. The paths it lists decide where downloaded files land, so
// every one of them is checked to stay inside the program folder.
#include "tests/fuzz/FuzzSupport.h"

#include "updater/UpdateCore.h"
#include "util/ykErrors.h"
#include "web/UpdateHelper.h"

#include <QDir>

namespace {

QString gProgramDir;

void checkContained(const QString &relativePath)
{
    const QString path = ContainedPath(gProgramDir, relativePath);
    if (path.isEmpty())
        return;
    FUZZ_CHECK(QDir::cleanPath(path).startsWith(gProgramDir + QLatin1Char('/')), relativePath + QStringLiteral(" -> ") + path);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    gProgramDir = QDir::cleanPath(FuzzScratchPath(QStringLiteral("program")));
    QDir().mkpath(gProgramDir + QStringLiteral("/plugins"));
    FuzzWriteFile(gProgramDir + QStringLiteral("/Brivane"), "x");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString xml = QString::fromUtf8(FuzzBytes(data, size));
    const TUpdateHelper helper(xml, gProgramDir + QLatin1Char('/'));
    QStringList files;
    helper.GetNewFiles(files);
    for (const QString &line : files)
        checkContained(line.section(QLatin1Char('='), 0, 0));
    checkContained(helper.UpdatedExec().trimmed());
    for (const TListedUpdateFile &f : helper.ListedFiles()) {
        checkContained(f.RelativePath);
        FUZZ_CHECK(f.Sha256.isEmpty() || f.Sha256.size() == 32, f.RelativePath);
        FUZZ_CHECK(f.Size >= -1, f.RelativePath);
    }
    FUZZ_CHECK(helper.Release() >= -1, QStringLiteral("release counter"));
    try {
        (void)helper.GetInfo();
    } catch (const EConvertError &) {
    }
    try {
        (void)helper.ExpertUser();
    } catch (const EConvertError &) {
    }
    (void)helper.ChangeLog();
    (void)helper.DownloadUrl();
    return 0;
}
