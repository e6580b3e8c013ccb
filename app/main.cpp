/*
 * Turns the command line into one run: address parsing, PDF printing, address import, order
 * download or, when none of these is asked for, the window. main first collects the options into
 * local variables and picks the mode afterwards, so their order hardly matters and a contradictory
 * mix ends with status 2 before the database engine is set up. The modes are tested in the order
 * download, parsing, import, printing, and each of the first three refuses the options of those
 * tested after it. Download, import and window runs sit between InitFirebirdEnvironment and
 * ShutdownFirebird; only the window run also installs the termination handling.
 */
#include "app/AddressCommand.h"
#include "app/Startup.h"
#include "app/TermSignals.h"
#include "printing/PrintCommand.h"
#include "data/FbClient.h"
#include "util/SysUtils.h"
#include "util/VersionRecord.h"
#include "util/ykDateUtils.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstring>
#include <string>
#include <malloc.h>

BRIVANE_DEFINE_VERSION_RECORD(BRIVANE_VERSION_MAJOR, BRIVANE_VERSION_MINOR, BRIVANE_VERSION_PATCH,
                              BRIVANE_VERSION_BUILD)

namespace {
// @CMD@ stands for the command's name, which usageText supplies through WithCommandName, so show
// usageText() and not this array. Nothing ties the text to the loop in main: a new option needs an
// entry here and a branch there.
const char kUsage[] = "Usage: @CMD@ [authorisation-callback-query]\n"
                      "  or:  @CMD@ --print-pdf OUT.pdf --template ID [--ids 1,2,3]\n"
                      "  or:  @CMD@ --parse-address < lines.txt\n"
                      "  or:  @CMD@ --import-addresses FILE [--sheet NAME] [--skip-duplicates]\n"
                      "  or:  @CMD@ --download-orders\n\n"
                      "Address book and waybill printing for online sellers.\n"
                      "Data: ~/Documents/Brivane/UserData.fdb\n\n"
                      "  --print-pdf OUT.pdf  print waybills into a PDF file without a window:\n"
                      "                       the addresses with the given data IDs (all\n"
                      "                       addresses when --ids is left out) with the\n"
                      "                       template ID; each address records the template\n"
                      "                       as when printed from the address book\n"
                      "  --parse-address      read one address per line (UTF-8) from standard\n"
                      "                       input and write its fields as one JSON object\n"
                      "                       per line: name, mobile, phone, postcode,\n"
                      "                       province, city, district, street\n"
                      "  --import-addresses FILE\n"
                      "                       add the rows of a workbook (.xls, .xlsx) or CSV\n"
                      "                       file to the address book without a window; each\n"
                      "                       field comes from the column headed with its name\n"
                      "                       (收件人, 手机, 地址 ...); --sheet picks the\n"
                      "                       worksheet (the first by default); rows whose\n"
                      "                       receiver the address book already has (same\n"
                      "                       name and mobile, or name and street) go in\n"
                      "                       too and are counted on standard error, unless\n"
                      "                       --skip-duplicates leaves them out\n"
                      "  --download-orders    download the paid orders since the last download\n"
                      "                       into the address book, as the program does every\n"
                      "                       10 minutes; while the program runs, it is asked\n"
                      "                       to download at once\n"
                      "  --help               show this text\n"
                      "  --version            show the program version\n";

// The command as it was started: Brivane in the build tree, brivane
// when installed.
std::string gCommand = "Brivane";

std::string usageText()
{
    return WithCommandName(kUsage, gCommand);
}

// A command line we cannot follow: say why, show how, and start nothing.
int usageError(const char *what, const char *arg = nullptr)
{
    // `arg` follows `what` without a space, so a message that takes one ends in its own colon:
    // "未知的选项：" with "--foo" gives "未知的选项：--foo". The 2 becomes the exit status and stays distinct
    // from the 1 of an import or download that failed.
    std::fprintf(stderr, "%s: %s%s\n\n%s", gCommand.c_str(), what, arg ? arg : "", usageText().c_str());
    return 2;
}
} // namespace

int main(int argc, char **argv)
{
    // Every PDF page compresses its content with a fresh zlib state of a
    // quarter megabyte. With the allocator's default thresholds each one is
    // a new mapping or a heap that grows and shrinks again, and the page
    // faults cost more than the drawing. Keep freed memory for reuse.
    PinLocalTimeZone();
    // Blocks below 32 MB now come from the heap instead of a mapping of their own, and the heap's
    // free top goes back to the system only beyond 128 MB. Setting these also stops glibc from
    // adjusting the thresholds by itself.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
    // Set before the loop, because the usage text, the error messages and --version all print it.
    // argc may be 0, and argv[0] is then no usable name.
    gCommand = CommandName(argc > 0 ? argv[0] : nullptr, gCommand.c_str());
    // These point into argv and own nothing. Null means the option was not given, which differs
    // from an empty value; when an option is repeated, the last value wins.
    const char *pdfFile = nullptr;
    const char *templateId = nullptr;
    const char *ids = nullptr;
    bool parseAddress = false;
    const char *importFile = nullptr;
    const char *sheet = nullptr;
    bool downloadOrders = false;
    bool skipDuplicates = false;
    // An argument that no branch knows and that does not begin with "--" is passed over here;
    // RunBrivane still receives it in argv.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--parse-address") == 0) {
            parseAddress = true;
            continue;
        }
        if (std::strcmp(argv[i], "--print-pdf") == 0 || std::strcmp(argv[i], "--template") == 0 ||
            std::strcmp(argv[i], "--ids") == 0) {
            if (i + 1 >= argc)
                return usageError("选项缺少值：", argv[i]);
            // The first letter after the dashes picks the variable: p for --print-pdf, t for
            // --template, otherwise --ids. An option added to this test needs a letter of its own.
            const char **slot = argv[i][2] == 'p' ? &pdfFile : argv[i][2] == 't' ? &templateId : &ids;
            *slot = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--import-addresses") == 0 || std::strcmp(argv[i], "--sheet") == 0) {
            if (i + 1 >= argc)
                return usageError("选项缺少值：", argv[i]);
            // Here i means --import-addresses, not --ids, which the branch above has already
            // taken.
            const char **slot = argv[i][2] == 'i' ? &importFile : &sheet;
            *slot = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--download-orders") == 0) {
            downloadOrders = true;
            continue;
        }
        if (std::strcmp(argv[i], "--skip-duplicates") == 0) {
            skipDuplicates = true;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            // Acts at once, so what follows is not checked: "--help --foo" succeeds, while "--foo
            // --help" ends with status 2.
            std::fputs(usageText().c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", gCommand.c_str(), BRIVANE_VERSION_TEXT);
            return 0;
        }
        // The platform's authorisation callback never begins so; a mistyped
        // option must not open the window as if nothing had been asked.
        if (std::strncmp(argv[i], "--", 2) == 0)
            return usageError("未知的选项：", argv[i]);
    }
    if (downloadOrders) {
        if (parseAddress || importFile || sheet || skipDuplicates || pdfFile || templateId || ids)
            return usageError("--download-orders 不能与其他选项同用。");
        InitFirebirdEnvironment();
        const int rc = RunDownloadOrders(argc, argv);
        // The application object and the data module live inside RunDownloadOrders and are gone by
        // now, so the engine is shut down after its last user. The status is kept in rc so that
        // this also happens after a failed download.
        ShutdownFirebird();
        return rc;
    }
    if (parseAddress) {
        if (pdfFile || templateId || ids)
            return usageError("--parse-address 不能与 --print-pdf 同用。");
        if (importFile || sheet || skipDuplicates)
            return usageError("--parse-address 不能与 --import-addresses 同用。");
        // Text in, text out: no window, no database.
        return RunParseAddress(stdin, stdout);
    }
    // Any of the three leads here, so that a stray --sheet or --skip-duplicates is reported
    // instead of opening the window.
    if (importFile || sheet || skipDuplicates) {
        if (!importFile)
            return usageError(sheet ? "--sheet 只能与 --import-addresses 一起使用。"
                                    : "--skip-duplicates 只能与 --import-addresses 一起使用。");
        if (pdfFile || templateId || ids)
            return usageError("--import-addresses 不能与 --print-pdf 一起使用。");
        InitFirebirdEnvironment();
        // Arguments arrive in the locale's 8-bit encoding. Without --sheet a null string goes in,
        // which stands for the first worksheet.
        const int rc = RunImportAddresses(argc, argv, QString::fromLocal8Bit(importFile),
                                          sheet ? QString::fromLocal8Bit(sheet) : QString(), skipDuplicates);
        ShutdownFirebird();
        return rc;
    }
    // Options not given are passed on as null: --ids alone arrives without a file or template. The
    // lambda is needed because a default argument is not part of a function's type, so usageError
    // itself does not fit a callback with one parameter.
    if (pdfFile || templateId || ids)
        return RunPrintCommand(argc, argv, pdfFile, templateId, ids, [](const char *what) { return usageError(what); });

    // The windowless modes have returned before this point and keep the usual effect of the
    // signals. It must come before anything that starts a thread, since only threads created later
    // inherit the blocked signals.
    InstallTerminationHandling();
    // The engine's lock folder must be fixed before its first use.
    InitFirebirdEnvironment();
    const int rc = RunBrivane(argc, argv);
    ShutdownFirebird();
    RemoveTerminationHandling();
    return rc;
}
