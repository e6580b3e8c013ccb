#pragma once
// Where the parts of an installation lie. Everything is found from the
// running program, so that the build tree, an installed package and a
// package unpacked anywhere (dpkg-deb -x) all run:
//
//   package             build tree / own folder
//   <p>/bin/brivane     build/bin/Brivane           the programs
//   <p>/lib/brivane/    build/bin/                  what only Brivane starts
//   <p>/share/brivane/  build/share/brivane/        read-only data
//   <p>/../etc/brivane/ build/bin/Brivane.conf      the installation's settings
//
// where <p> is /usr for an installed package (its settings in /etc/brivane).
#include <QString>

// Read-only data (the seed database), with a trailing separator:
// BRIVANE_DATA_DIR when set, else share/brivane beside the program's
// folder, else the program's own folder.
QString DataDir();
// The folder of the helper programs the main program starts (Update):
// the program's own folder when they lie there, else lib/brivane.
QString HelperDir();
// The installation's Brivane.conf without BRIVANE_CONF: beside the program
// when there is one, else etc/brivane of the installation.
QString InstalledConfFile();
// The updater's folder is the package manager's (lib/brivane of a packaged
// tree): files there are replaced by a newer package, never by the updater.
bool IsPackagedProgramDir(const QString &dir);
// The program's icon ("brivane" of the icon theme, as the desktop entry
// names it) on every window; the installation's own icons folder is
// searched first, so a build tree or an unpacked package shows it too.
// Call after the application object exists.
void ApplyProgramIcon();
// The folder belongs to the user running the program (the build tree, a
// folder of one's own), so files written beside the program go there.
bool IsOwnFolder(const QString &dir);
