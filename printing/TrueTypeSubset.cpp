/*
 * Reads the tables of one TrueType face and builds from them a smaller font program that holds
 * just the requested glyphs. Open tries the font files fontconfig lists and keeps one whose head
 * table equals Qt's byte for byte; otherwise OpenRaw takes the tables from Qt. From then on a
 * non-null FFile tells has and range which source to read. Both routes end in readMetrics, which
 * loads the small tables, while hmtx and loca wait for the first Advance or glyphRange. Subset
 * builds on all of these.
 */
#include "printing/TrueTypeSubset.h"

#include <QFile>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Font data is big-endian. A read outside the table gives 0 instead of failing, so a truncated
// table yields zeros and callers check sizes where a zero would mislead.
quint16 u16(const QByteArray &t, qsizetype at)
{
    return at >= 0 && at + 2 <= t.size() ? quint16((uchar(t[at]) << 8) | uchar(t[at + 1])) : 0;
}

quint32 u32(const QByteArray &t, qsizetype at)
{
    return at >= 0 && at + 4 <= t.size() ? (quint32(u16(t, at)) << 16) | u16(t, at + 2) : 0;
}

// Writes without a bounds check, so the caller must have made sure that at + 2 bytes exist.
void put16(QByteArray &t, qsizetype at, quint16 v)
{
    t[at] = char(v >> 8);
    t[at + 1] = char(v & 0xFF);
}

void put32(QByteArray &t, qsizetype at, quint32 v)
{
    put16(t, at, quint16(v >> 16));
    put16(t, at + 2, quint16(v & 0xFFFF));
}

void append16(QByteArray &t, quint16 v)
{
    t += char(v >> 8);
    t += char(v & 0xFF);
}

void append32(QByteArray &t, quint32 v)
{
    append16(t, quint16(v >> 16));
    append16(t, quint16(v & 0xFFFF));
}

// Adds up big-endian 32-bit words modulo 2^32, taking missing bytes at the end as zero. Five bytes
// thus count as two words, which agrees with the zero padding Subset puts after each table.
quint32 checksum(const QByteArray &t)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < t.size(); i += 4) {
        quint32 word = 0;
        for (int k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < t.size() ? uchar(t[i + k]) : 0);
        sum += word;
    }
    return sum;
}

// The components a composite glyph is made of, and where their numbers
// stand in its data.
std::vector<std::pair<quint16, qsizetype>> components(const QByteArray &glyph)
{
    std::vector<std::pair<quint16, qsizetype>> out;
    // A negative contour count marks a composite. Anything shorter than the ten-byte glyph header,
    // such as an empty glyph, has no components.
    if (glyph.size() < 10 || qint16(u16(glyph, 0)) >= 0)
        return out;
    qsizetype at = 10;
    for (;;) {
        if (at + 4 > glyph.size())
            break;
        const quint16 flags = u16(glyph, at);
        out.emplace_back(u16(glyph, at + 2), at + 2);
        // Steps over flags, glyph number and offsets: with flags 0x0021 (word offsets, more to
        // come) the next record starts 8 bytes on, with 0x0020 only 6.
        at += 4 + ((flags & 0x0001) ? 4 : 2); // the offsets, words or bytes
        if (flags & 0x0008)
            at += 2; // one scale
        else if (flags & 0x0040)
            at += 4; // x and y scales
        else if (flags & 0x0080)
            at += 8; // a two by two matrix
        if (!(flags & 0x0020))
            break; // no more components
    }
    return out;
}

} // namespace

TTrueTypeFace::TTrueTypeFace() = default;
TTrueTypeFace::~TTrueTypeFace() = default;

bool TTrueTypeFace::has(const char *tag) const
{
    if (FFile)
        return FDirectory.contains(QByteArray(tag));
    const QByteArray key(tag);
    // Qt's answer is cached even when it is empty, so a missing table is asked for once and then
    // reported as absent.
    auto it = FRawTables.find(key);
    if (it == FRawTables.end())
        it = FRawTables.insert(key, FRaw.fontTable(tag));
    return !it->isEmpty();
}

QByteArray TTrueTypeFace::range(const char *tag, quint32 offset, quint32 length)
{
    if (!FFile) {
        // The call to has also fills FRawTables, which the next line reads.
        if (!has(tag))
            return {};
        const QByteArray &table = FRawTables[QByteArray(tag)];
        return offset < quint32(table.size()) ? table.mid(offset, std::min<qint64>(length, table.size() - offset))
                                              : QByteArray();
    }
    const Entry e = FDirectory.value(QByteArray(tag));
    if (offset >= e.length)
        return {};
    // The offset was checked against the length above, so this subtraction cannot wrap. The read
    // may still come back short; Subset compares sizes for that reason.
    length = std::min(length, e.length - offset);
    if (!FFile->seek(qint64(e.offset) + offset))
        return {};
    return FFile->read(length);
}

QByteArray TTrueTypeFace::table(const char *tag)
{
    // The huge length is cut down by range to what the table holds.
    return range(tag, 0, 0xFFFFFFFFu);
}

bool TTrueTypeFace::readDirectory(quint32 faceOffset)
{
    if (!FFile->seek(faceOffset))
        return false;
    const QByteArray head = FFile->read(12);
    const int tables = u16(head, 4);
    const QByteArray records = FFile->read(qint64(tables) * 16);
    if (head.size() < 12 || records.size() < tables * 16)
        return false;
    // Each 16-byte record holds tag, checksum, offset and length. The offsets count from the start
    // of the file even inside a collection, so faceOffset is not added.
    for (int i = 0; i < tables; ++i)
        FDirectory.insert(records.mid(i * 16, 4), {u32(records, i * 16 + 8), u32(records, i * 16 + 12)});
    return true;
}

void TTrueTypeFace::readMetrics()
{
    // OpenFile has already loaded this table for its comparison; OpenRaw clears it so that it is
    // fetched here.
    if (FHead.isNull())
        FHead = table("head");
    FHhea = table("hhea");
    FMaxp = table("maxp");
    // Null means not loaded yet. Without this reset a reopened object would go on using the
    // previous face's advances and offsets.
    FHmtx = FLoca = QByteArray();
    // At least 1, because callers divide by it.
    FUnitsPerEm = std::max<int>(1, u16(FHead, 18));
    FLongLoca = qint16(u16(FHead, 50));
    FGlyphCount = u16(FMaxp, 4);
    FHMetrics = u16(FHhea, 34);
    // As the font engine reads a face's style.
    const QByteArray os2 = table("OS/2");
    const quint16 macStyle = u16(FHead, 44), selection = os2.size() >= 64 ? u16(os2, 62) : 0;
    FBold = (macStyle & 1) || (selection & 0x20);
    FItalic = (macStyle & 2) || (selection & 1);
}

bool TTrueTypeFace::OpenFile(const QString &path, int index, const QByteArray &head)
{
    FFile = std::make_unique<QFile>(path);
    FDirectory.clear();
    if (!FFile->open(QIODevice::ReadOnly)) {
        FFile.reset();
        return false;
    }
    const QByteArray start = FFile->read(16);
    quint32 faceOffset = 0;
    if (start.startsWith("ttcf")) {
        // A collection lists its face offsets from byte 12, four bytes each: index 2 is read at
        // byte 20.
        if (index < 0 || quint32(index) >= u32(start, 8) || !FFile->seek(12 + qint64(index) * 4)) {
            FFile.reset();
            return false;
        }
        faceOffset = u32(FFile->read(4), 0);
    }
    FHead = readDirectory(faceOffset) ? table("head") : QByteArray();
    // Comparing the whole table rejects another face or version with the same family name. On
    // failure FFile must end up null, or has and range would go on reading the wrong file.
    if (FHead.isEmpty() || FHead != head) {
        FFile.reset();
        FDirectory.clear();
        FHead = QByteArray();
        return false;
    }
    readMetrics();
    return true;
}

void TTrueTypeFace::OpenRaw(const QRawFont &raw)
{
    // The file must go before readMetrics runs, since range prefers it to the raw font.
    FFile.reset();
    FDirectory.clear();
    FRaw = raw;
    FRawTables.clear();
    FHead = QByteArray();
    readMetrics();
}

void TTrueTypeFace::Open(const QRawFont &raw)
{
    const QByteArray head = raw.fontTable("head");
    FcPattern *pattern = FcPatternCreate();
    const QByteArray family = raw.familyName().toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.constData()));
    FcObjectSet *objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FcFontSet *set = FcFontList(nullptr, pattern, objects);
    bool found = false;
    for (int i = 0; set && !found && i < set->nfont; ++i) {
        FcChar8 *file = nullptr;
        int index = 0;
        // The string belongs to the pattern, so the set may be destroyed only after the loop.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
        // The low 16 bits are the face number within the file; the upper ones select a named
        // instance of a variable font.
        found = OpenFile(QFile::decodeName(reinterpret_cast<const char *>(file)), index & 0xFFFF, head);
    }
    if (set)
        FcFontSetDestroy(set);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (!found)
        OpenRaw(raw);
}

std::array<int, 4> TTrueTypeFace::Box() const
{
    return {qint16(u16(FHead, 36)), qint16(u16(FHead, 38)), qint16(u16(FHead, 40)), qint16(u16(FHead, 42))};
}

int TTrueTypeFace::Ascent() const
{
    return qint16(u16(FHhea, 4));
}

int TTrueTypeFace::Descent() const
{
    return qint16(u16(FHhea, 6));
}

int TTrueTypeFace::Advance(quint32 glyph)
{
    if (FHmtx.isNull())
        FHmtx = table("hmtx");
    if (FHMetrics <= 0)
        return 0;
    // Glyphs past the last long entry share its advance: with 3 entries, glyph 10 reads at byte 8.
    return u16(FHmtx, qsizetype(std::min<quint32>(glyph, quint32(FHMetrics - 1))) * 4);
}

bool TTrueTypeFace::glyphRange(quint32 glyph, quint32 &offset, quint32 &length)
{
    if (FLoca.isNull())
        FLoca = table("loca");
    if (glyph >= quint32(FGlyphCount))
        return false;
    // The short form stores half offsets, so 50 means byte 100. The end is the next glyph's start,
    // and equal values mean a glyph without an outline.
    const quint32 from = FLongLoca ? u32(FLoca, glyph * 4) : quint32(u16(FLoca, glyph * 2)) * 2;
    const quint32 to = FLongLoca ? u32(FLoca, (glyph + 1) * 4) : quint32(u16(FLoca, (glyph + 1) * 2)) * 2;
    if (to < from)
        return false;
    offset = from;
    length = to - from;
    return true;
}

QByteArray TTrueTypeFace::Subset(const std::vector<quint32> &glyphs, std::vector<quint16> &newNumbers)
{
    if (!TrueType() || FGlyphCount <= 0)
        return {};
    // The glyphs asked for and the parts of composites, with their data.
    std::map<quint32, QByteArray> kept;
    std::vector<quint32> todo(glyphs.begin(), glyphs.end());
    // Glyph 0 is kept whatever was asked for, so kept is never empty below and new number 0 can
    // stand for "none".
    todo.push_back(0);
    while (!todo.empty()) {
        const quint32 g = todo.back();
        todo.pop_back();
        // Skipping glyphs already kept also ends the loop when composites refer to each other.
        if (kept.count(g) || g >= quint32(FGlyphCount))
            continue;
        quint32 offset = 0, length = 0;
        if (!glyphRange(g, offset, length))
            return {};
        const QByteArray data = length ? range("glyf", offset, length) : QByteArray();
        if (data.size() != qsizetype(length))
            return {};
        kept.emplace(g, data);
        for (const auto &c : components(data))
            todo.push_back(c.first);
    }
    if (kept.size() > 0xFFFF)
        return {};

    // With glyphs 0, 5 and 9 kept, the list has ten entries: 5 becomes 1, 9 becomes 2 and the rest
    // stay 0.
    newNumbers.assign(kept.rbegin()->first + 1, 0);
    quint16 next = 0;
    for (const auto &k : kept)
        newNumbers[k.first] = next++;

    QByteArray glyf, loca, hmtx;
    for (const auto &[old, source] : kept) {
        append32(loca, quint32(glyf.size()));
        QByteArray data = source;
        // Composites name their parts by old number, so these are rewritten in the copy. The
        // length does not change, and the positions stay valid.
        for (const auto &c : components(data))
            put16(data, c.second, c.first < newNumbers.size() ? newNumbers[c.first] : 0);
        glyf += data;
        while (glyf.size() % 4)
            glyf += '\0';
        // The advance, and the left side bearing of the long or short list.
        append16(hmtx, Advance(old));
        // Advance has loaded FHmtx by now. With 3 long entries, glyph 2 has its bearing at byte 10
        // and glyph 5 at 12 + 4 = 16.
        const qsizetype bearing = old < quint32(FHMetrics) ? qsizetype(old) * 4 + 2
                                                           : qsizetype(FHMetrics) * 4 + qsizetype(old - FHMetrics) * 2;
        append16(hmtx, u16(FHmtx, bearing));
    }
    append32(loca, quint32(glyf.size()));

    QByteArray head = FHead, hhea = FHhea, maxp = FMaxp;
    // The fixed positions written below must exist in these tables.
    if (head.size() < 54 || hhea.size() < 36 || maxp.size() < 6)
        return {};
    put32(head, 8, 0);  // the checksum adjustment, set below
    put16(head, 50, 1); // long offsets in loca
    // Every kept glyph got a long metrics entry above, so both counts are the same.
    put16(hhea, 34, quint16(kept.size()));
    put16(maxp, 4, quint16(kept.size()));

    // The hinting programs stay with the glyphs' own instructions.
    std::map<QByteArray, QByteArray> tables{{"glyf", glyf}, {"head", head}, {"hhea", hhea},
                                            {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
    for (const char *tag : {"cvt ", "fpgm", "prep"})
        if (has(tag))
            tables.emplace(tag, table(tag));

    const int count = int(tables.size());
    int power = 1, log2 = 0;
    // The largest power of two within the count feeds the directory's search fields: nine tables
    // give 8 and 3, hence 128, 3 and 16.
    while (power * 2 <= count) {
        power *= 2;
        ++log2;
    }
    QByteArray font;
    append32(font, 0x00010000);
    append16(font, quint16(count));
    append16(font, quint16(power * 16));
    append16(font, quint16(log2));
    append16(font, quint16(count * 16 - power * 16));
    quint32 offset = 12 + 16 * count;
    QByteArray body;
    qsizetype headAt = 0;
    // The map runs in ascending tag order, as the directory requires. Lengths are recorded without
    // the padding that follows each table.
    for (const auto &[tag, data] : tables) {
        if (tag == "head")
            headAt = offset + body.size();
        font += tag;
        append32(font, checksum(data));
        append32(font, offset + quint32(body.size()));
        append32(font, quint32(data.size()));
        body += data;
        while (body.size() % 4)
            body += '\0';
    }
    font += body;
    // Has to come last: the sum covers the finished font with the adjustment still zero.
    put32(font, headAt + 8, 0xB1B0AFBAu - checksum(font));
    return font;
}
