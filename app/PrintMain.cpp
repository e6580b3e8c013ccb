// BrivanePrint: Brivane's windowless print as a program of its own, for
// scripts that print many batches. It takes the same options as
// `Brivane --print-pdf` and does the same, but links only what printing
// needs, so it starts faster and in less memory.

#include "printing/PrintCommand.h"
#include "util/SysUtils.h"
#include "util/VersionRecord.h"
#include "util/ykDateUtils.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <malloc.h>

BRIVANE_DEFINE_VERSION_RECORD(BRIVANE_VERSION_MAJOR, BRIVANE_VERSION_MINOR, BRIVANE_VERSION_PATCH,
                              BRIVANE_VERSION_BUILD)

namespace {
const char kUsage[] = "Usage: @CMD@ --print-pdf OUT.pdf --template ID [--ids 1,2,3]\n\n"
                      "Prints waybills into a PDF file, as the main program's --print-pdf does: the\n"
                      "addresses with the given data IDs (all addresses when --ids is left\n"
                      "out) with the template ID; each address records the template as when\n"
                      "printed from the address book.\n"
                      "Data: ~/Documents/Brivane/UserData.fdb\n\n"
                      "  --help               show this text\n"
                      "  --version            show the program version\n";

// The command as it was started: BrivanePrint in the build tree,
// brivane-print when installed.
std::string gCommand = "BrivanePrint";

std::string usageText()
{
    return WithCommandName(kUsage, gCommand);
}

int usageError(const char *what, const char *arg = nullptr)
{
    std::fprintf(stderr, "%s: %s%s\n\n%s", gCommand.c_str(), what, arg ? arg : "", usageText().c_str());
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    PinLocalTimeZone();
    // Freed memory stays for reuse: a batch allocates and frees much the
    // same every page.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    gCommand = CommandName(argc > 0 ? argv[0] : nullptr, gCommand.c_str());
    const char *pdfFile = nullptr;
    const char *templateId = nullptr;
    const char *ids = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print-pdf") == 0 || std::strcmp(argv[i], "--template") == 0 ||
            std::strcmp(argv[i], "--ids") == 0) {
            if (i + 1 >= argc)
                return usageError("选项缺少值：", argv[i]);
            const char **slot = argv[i][2] == 'p' ? &pdfFile : argv[i][2] == 't' ? &templateId : &ids;
            *slot = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", gCommand.c_str(), BRIVANE_VERSION_TEXT);
            return 0;
        }
        return usageError(std::strncmp(argv[i], "--", 2) == 0 ? "未知的选项：" : "多余的参数：", argv[i]);
    }
    return RunPrintCommand(argc, argv, pdfFile, templateId, ids, [](const char *what) { return usageError(what); });
}
