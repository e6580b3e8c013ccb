#include "app/Startup.h"
#include "app/TermSignals.h"
#include "data/FbClient.h"
#include "util/VersionRecord.h"

#include <cstdio>
#include <cstring>

BRIVANE_DEFINE_VERSION_RECORD(BRIVANE_VERSION_MAJOR, BRIVANE_VERSION_MINOR, BRIVANE_VERSION_PATCH,
                              BRIVANE_VERSION_BUILD)

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: Brivane [authorisation-callback-query]\n\n"
                        "Address book and waybill printing for online sellers.\n"
                        "Data: ~/Documents/Brivane/UserData.fdb\n\n"
                        "  --help       show this text\n"
                        "  --version    show the program version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Brivane %s\n", BRIVANE_VERSION_TEXT);
            return 0;
        }
    }
    InstallTerminationHandling();
    // The engine's lock folder must be fixed before its first use.
    InitFirebirdEnvironment();
    const int rc = RunBrivane(argc, argv);
    ShutdownFirebird();
    RemoveTerminationHandling();
    return rc;
}
