#pragma once
// A TrueType face read table by table, and subsets of it for embedding in a
// PDF. The face comes from its font file, read with single reads where it
// is needed (a subset of a large Chinese font needs a few hundred glyphs out
// of tens of megabytes), or, for a font without a file of its own, from the
// tables Qt hands out.

#include <QByteArray>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <array>
#include <memory>
#include <vector>

class QFile;

class TTrueTypeFace {
public:
    TTrueTypeFace();
    ~TTrueTypeFace();

    // The face `index` of the font file `path` (a collection or a single
    // face), when its header table is `head`: the face Qt chose. False when
    // the file cannot be read or holds another face.
    bool OpenFile(const QString &path, int index, const QByteArray &head);
    // The face as Qt has it in memory.
    void OpenRaw(const QRawFont &raw);
    // Looks for the file of `raw` among those fontconfig knows for its
    // family; else takes Qt's tables.
    void Open(const QRawFont &raw);

    // Outlines in glyf form, which a PDF embeds as they are.
    bool TrueType() const { return has("glyf") && has("loca"); }
    int UnitsPerEm() const { return FUnitsPerEm; }
    int GlyphCount() const { return FGlyphCount; }
    bool Bold() const { return FBold; }
    bool Italic() const { return FItalic; }
    // Advance of a glyph in font units.
    int Advance(quint32 glyph);
    // For the font's description, in font units: the box all glyphs fit
    // in (xMin, yMin, xMax, yMax), and the ascent and descent.
    std::array<int, 4> Box() const;
    int Ascent() const;
    int Descent() const;

    // A font program of `glyphs` (the glyphs their composites are made of
    // join them) numbered anew in the order of their old numbers after the
    // empty glyph 0. `newNumbers`, by old number up to the highest kept,
    // says where each went (0 for none). Empty when the face cannot be read.
    QByteArray Subset(const std::vector<quint32> &glyphs, std::vector<quint16> &newNumbers);

private:
    QByteArray table(const char *tag);
    bool has(const char *tag) const;
    QByteArray range(const char *tag, quint32 offset, quint32 length);
    bool readDirectory(quint32 faceOffset);
    void readMetrics();
    bool glyphRange(quint32 glyph, quint32 &offset, quint32 &length);

    std::unique_ptr<QFile> FFile;
    QRawFont FRaw;
    struct Entry {
        quint32 offset = 0, length = 0;
    };
    QHash<QByteArray, Entry> FDirectory;      // from the file
    mutable QHash<QByteArray, QByteArray> FRawTables; // from Qt, as asked for
    int FUnitsPerEm = 1000;
    int FGlyphCount = 0;
    int FLongLoca = 0;
    int FHMetrics = 0;
    bool FBold = false, FItalic = false;
    QByteArray FHead, FHhea, FMaxp; // read with the face
    QByteArray FHmtx, FLoca;        // read when first needed
};
