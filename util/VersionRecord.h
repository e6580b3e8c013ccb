#pragma once
#include <cstdint>

// A version record that FileVersionText reads back from the executable file
// (an ELF section of its own). Include this header in the main.cpp of each
// program; the record is kept even though nothing references it.
struct BrivaneVersionRecord {
    uint32_t magic;
    uint16_t major, minor, release, build;
};

#define BRIVANE_VERSION_SECTION ".brivane_version"
#define BRIVANE_VERSION_MAGIC 0x52564256u  // "VBVR"

#define BRIVANE_DEFINE_VERSION_RECORD(MAJ, MIN, REL, BLD)                                    \
    extern "C" __attribute__((section(BRIVANE_VERSION_SECTION), used))                      \
    const BrivaneVersionRecord brivane_version_record = {BRIVANE_VERSION_MAGIC, (MAJ), (MIN), \
                                                         (REL), (BLD)};
