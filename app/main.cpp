#include "app/Startup.h"
#include "app/TermSignals.h"
#include "data/FbClient.h"
#include "util/VersionRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstring>
#include <malloc.h>

BRIVANE_DEFINE_VERSION_RECORD(BRIVANE_VERSION_MAJOR, BRIVANE_VERSION_MINOR, BRIVANE_VERSION_PATCH,
                              BRIVANE_VERSION_BUILD)

namespace {
int usageError(const char *what)
{
    std::fprintf(stderr, "Brivane: %s (see --help)\n", what);
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    // Every PDF page compresses its content with a fresh zlib state of a
    // quarter megabyte. With the allocator's default thresholds each one is
    // a new mapping or a heap that grows and shrinks again, and the page
    // faults cost more than the drawing. Keep freed memory for reuse.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    const char *pdfFile = nullptr;
    const char *templateId = nullptr;
    const char *ids = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--print-pdf") == 0 || std::strcmp(argv[i], "--template") == 0 ||
            std::strcmp(argv[i], "--ids") == 0) {
            if (i + 1 >= argc)
                return usageError("missing value");
            const char **slot = argv[i][2] == 'p' ? &pdfFile : argv[i][2] == 't' ? &templateId : &ids;
            *slot = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: Brivane [authorisation-callback-query]\n"
                        "       Brivane --print-pdf OUT.pdf --template ID [--ids 1,2,3]\n\n"
                        "Address book and waybill printing for online sellers.\n"
                        "Data: ~/Documents/Brivane/UserData.fdb\n\n"
                        "  --print-pdf OUT.pdf  print waybills into a PDF file without a window:\n"
                        "                       the addresses with the given data IDs (all\n"
                        "                       addresses when --ids is left out) with the\n"
                        "                       template ID; each address records the template\n"
                        "                       as when printed from the address book\n"
                        "  --help               show this text\n"
                        "  --version            show the program version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Brivane %s\n", BRIVANE_VERSION_TEXT);
            return 0;
        }
    }
    if (pdfFile || templateId || ids) {
        if (!pdfFile || !templateId)
            return usageError("--print-pdf needs OUT.pdf and --template ID");
        bool ok = false;
        const int tpl = QByteArray(templateId).toInt(&ok);
        if (!ok || tpl <= 0)
            return usageError("--template needs a number");
        QList<int> idList;
        for (const QByteArray &part : QByteArray(ids ? ids : "").split(',')) {
            if (part.trimmed().isEmpty())
                continue;
            const int id = part.trimmed().toInt(&ok);
            if (!ok)
                return usageError("--ids needs numbers separated by commas");
            idList << id;
        }
        InitFirebirdEnvironment();
        const int rc = RunPrintPdf(argc, argv, QString::fromLocal8Bit(pdfFile), tpl, idList);
        ShutdownFirebird();
        return rc;
    }

    InstallTerminationHandling();
    // The engine's lock folder must be fixed before its first use.
    InitFirebirdEnvironment();
    const int rc = RunBrivane(argc, argv);
    ShutdownFirebird();
    RemoveTerminationHandling();
    return rc;
}
