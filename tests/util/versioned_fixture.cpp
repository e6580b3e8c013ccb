// A program that carries version 1.2.0.31 for the FileVersionText tests.
#include "util/VersionRecord.h"
BRIVANE_DEFINE_VERSION_RECORD(1, 2, 0, 31)
int main() { return 0; }
