#pragma once
#include <cstdint>

// The generated tables behind the pinyin codes (PinyinTable.cpp, written by
// tools/GenPinyinTable.cpp). Only ykPinyin.cpp and the generator use them.
namespace PinyinTable {

// Syllables 1..393 in alphabetical order, 394 empty, then the readings
// outside the regular list. Index 0 is the empty text: "no reading".
constexpr int kSyllableCount = 405;
constexpr int kRegularSyllableCount = 393;

// One entry per GBK double-byte code, row-major by lead byte.
constexpr int kLeadFirst = 0x81;
constexpr int kLeadLast = 0xFE;
constexpr int kTrailFirst = 0x40;
constexpr int kTrailLast = 0xFE;
constexpr int kLeadCount = kLeadLast - kLeadFirst + 1;    // 126
constexpr int kTrailCount = kTrailLast - kTrailFirst + 1; // 191

extern const char *const kSyllables[kSyllableCount + 1];
extern const std::uint16_t kGbkIndex[kLeadCount * kTrailCount];

// Characters with further readings whose initials differ from the main
// one: bit 0 = 'A' ... bit 25 = 'Z'. Sorted by code (lead << 8 | trail).
struct AltInitials {
    std::uint16_t code;
    std::uint32_t letters;
};
extern const AltInitials kAltInitials[];
extern const int kAltInitialsCount;

} // namespace PinyinTable
