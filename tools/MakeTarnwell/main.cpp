// Writes a database in the older product's format, for trying the import
// by hand:
//
//   MakeTarnwell <1|2> <new Tarnwell.fdb> [number of addresses]
//
// 1 and 2 are the two generations of the format (see TarnwellFixture.h).

#include "tools/MakeTarnwell/TarnwellFixture.h"

#include "data/FbClient.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3 || argc > 4 || (std::atoi(argv[1]) != 1 && std::atoi(argv[1]) != 2)) {
        std::fprintf(stderr, "usage: MakeTarnwell <1|2> <new database file> [number of addresses]\n");
        return 2;
    }
    InitFirebirdEnvironment();
    const int count = argc == 4 ? std::atoi(argv[3]) : 300;
    int rc = 0;
    try {
        WriteTarnwellDatabase(QString::fromLocal8Bit(argv[2]), StandardTarnwellFixture(std::atoi(argv[1]), count));
    } catch (const EDatabaseError &e) {
        std::fprintf(stderr, "MakeTarnwell: %s\n", qPrintable(e.Message()));
        rc = 1;
    }
    ShutdownFirebird();
    return rc;
}
