/*
 * Writes a PDF to a device as a stream of numbered objects, keeping little more than their byte
 * offsets for the cross-reference table. Each page runs through BeginPage, Append and EndPage,
 * which compresses and emits it; Finish comes once at the end. TextOps and FormOps return
 * operators for the caller to append, but also record fonts, used glyphs and forms in the shared
 * State, so they must run before Finish. Fonts are written there because only then is it known
 * which glyphs they need. Write and compression errors are remembered in State and reported by
 * Finish.
 */
#include "printing/ykPdf.h"

#include <QDateTime>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QIODevice>
#include <QPainterPath>
#include <QRawFont>
#include <QRectF>
#include <QTextLayout>

#include "printing/TrueTypeSubset.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

// Numbers as PDF reads them: at most three decimals, never an exponent.
void putNum(QByteArray &out, double v)
{
    // Rounding to whole thousandths first means that -0.0004 becomes 0 and never prints as "-0".
    long long m = std::llround(v * 1000);
    char buf[40];
    int n = 0;
    if (m < 0) {
        buf[n++] = '-';
        m = -m;
    }
    long long whole = m / 1000;
    const int frac = int(m % 1000);
    char digits[24];
    int t = 0;
    // Runs at least once, so that 0 and 0.5 get their leading digit.
    do {
        digits[t++] = char('0' + whole % 10);
        whole /= 10;
    } while (whole);
    while (t)
        buf[n++] = digits[--t];
    if (frac) {
        const int f[3] = {frac / 100, frac / 10 % 10, frac % 10};
        int last = 2;
        // Drops trailing zeros: 50 thousandths gives the digits 0, 5, 0 and prints as .05. It
        // stops because frac is not zero.
        while (f[last] == 0)
            --last;
        buf[n++] = '.';
        for (int i = 0; i <= last; ++i)
            buf[n++] = char('0' + f[i]);
    }
    out.append(buf, n);
}

// Each number is followed by a space, so an operator can be added directly behind them.
void putNums(QByteArray &out, std::initializer_list<double> values)
{
    for (double v : values) {
        putNum(out, v);
        out += ' ';
    }
}

// Writes the low 16 bits only; code points above that must be split into surrogates first.
void putHex4(QByteArray &out, unsigned v)
{
    static const char hex[] = "0123456789ABCDEF";
    const char b[4] = {hex[(v >> 12) & 15], hex[(v >> 8) & 15], hex[(v >> 4) & 15], hex[v & 15]};
    out.append(b, 4);
}

// A text string in UTF-16 with its byte-order mark, as hex.
QByteArray textString(const QString &s)
{
    // Surrogate pairs are already two units in a QString and pass through as they are. "A" becomes
    // <FEFF0041>.
    QByteArray out("<FEFF");
    for (QChar c : s)
        putHex4(out, c.unicode());
    out += '>';
    return out;
}

// The face's name as a PDF name may hold it: the family and, but for the
// regular style, the style.
QByteArray postScriptName(const QRawFont &raw, int number)
{
    QString name = raw.familyName();
    const QString style = raw.styleName();
    if (!style.isEmpty() && style.compare(QLatin1String("Regular"), Qt::CaseInsensitive) != 0 &&
        style.compare(QLatin1String("Book"), Qt::CaseInsensitive) != 0)
        name += QLatin1Char('-') + style;
    QByteArray out;
    // Other characters are dropped, so "Noto Sans" in bold gives NotoSans-Bold, while a regular
    // face with a purely Chinese name leaves nothing and is called by its number.
    for (QChar c : name)
        if (c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')))
            out += char(c.unicode());
    return out.isEmpty() ? QByteArray("Font") + QByteArray::number(number) : out;
}

// One face as the document uses it, shared by all its sizes. The widths and used lists are indexed
// by the face's own glyph numbers, which the pages show too; the renumbering of the subset is
// confined to writeFont.
struct PdfFont {
    int number = 0; // /F<number>
    QByteArray name;
    TTrueTypeFace face;
    std::vector<int> widths; // thousandths of an em by glyph, INT_MIN unknown
    std::vector<bool> used;
    QHash<quint32, char32_t> unicode;

    int Width(quint32 glyph)
    {
        if (glyph >= widths.size())
            return 0;
        // Computed on first use and kept. An advance of 1024 in a face of 2048 units per em gives
        // 500.
        int &w = widths[glyph];
        if (w == INT_MIN)
            w = int(std::lround(face.Advance(glyph) * 1000.0 / face.UnitsPerEm()));
        return w;
    }
};

} // namespace

// Everything the writer carries between calls: the output buffer and byte count, the object
// offsets, the page being built, and the fonts and forms its pages refer to.
struct TykPdfWriter::State {
    QIODevice &out;
    QSizeF pageSize;
    QString title, creator;
    // Counts bytes handed to put, including those still in the buffer, so offsets are right
    // without asking the device for its position.
    qint64 written = 0;
    // Once set it stays set, and flush writes nothing more.
    bool failed = false;
    QByteArray buffer;
    std::vector<qint64> offsets{0}; // by object number; 0 is the free head
    std::vector<int> pages;
    QByteArray page;
    z_stream zip{};
    bool zipReady = false;
    // Held by pointer so that fontsByKey and the references from fontFor stay valid while the list
    // grows.
    std::vector<std::unique_ptr<PdfFont>> fonts;
    QByteArray forms; // the resource entries of the forms
    QHash<QString, PdfFont *> fontsByKey;

    // Fixed objects, written at the end.
    static constexpr int kCatalog = 1, kPageTree = 2, kResources = 3, kInfo = 4;

    State(QIODevice &device) : out(device)
    {
        // Reserves the fixed numbers, so newObject starts at 5 and pages can refer to the page
        // tree and the resources long before those are written.
        offsets.resize(kInfo + 1, 0);
        // A page's content is a few kilobytes: a small window and hash
        // table compress it as well, and a reset per page clears less.
        zipReady = deflateInit2(&zip, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 12, 5, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~State()
    {
        if (zipReady)
            deflateEnd(&zip);
    }

    void flush()
    {
        if (buffer.isEmpty() || failed)
            return;
        if (out.write(buffer) != buffer.size())
            failed = true;
        buffer.clear();
    }
    void put(const QByteArray &bytes)
    {
        buffer += bytes;
        written += bytes.size();
        // Small pieces are gathered into writes of 64 KiB or more; Finish flushes the remainder.
        if (buffer.size() >= 1 << 16)
            flush();
    }
    // Only hands out a number, so other objects can refer to it before it is written. beginObject
    // must follow at some point, or the table would list it at offset 0.
    int newObject()
    {
        offsets.push_back(0);
        return int(offsets.size()) - 1;
    }
    void beginObject(int number)
    {
        // The offset has to be taken before the header is put, as it must point at the object
        // number.
        offsets[size_t(number)] = written;
        QByteArray head = QByteArray::number(number);
        head += " 0 obj\n";
        put(head);
    }
    void endObject() { put("endobj\n"); }

    QByteArray deflated(const QByteArray &data)
    {
        // One zlib state serves all streams; the reset spares a new allocation for each page.
        if (!zipReady || deflateReset(&zip) != Z_OK) {
            failed = true;
            return {};
        }
        QByteArray packed(int(deflateBound(&zip, uLong(data.size()))), Qt::Uninitialized);
        zip.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
        zip.avail_in = uInt(data.size());
        zip.next_out = reinterpret_cast<Bytef *>(packed.data());
        zip.avail_out = uInt(packed.size());
        // The output has the size deflateBound promises to be enough for one call, so any result
        // but the end of the stream is an error.
        if (deflate(&zip, Z_FINISH) != Z_STREAM_END) {
            failed = true;
            return {};
        }
        packed.truncate(int(zip.total_out));
        return packed;
    }
    // A stream object, compressed; `extra` goes into its dictionary.
    void putStream(int number, const QByteArray &data, const QByteArray &extra = {})
    {
        // Compressed before the object begins, because the dictionary states the packed length
        // ahead of the data.
        const QByteArray packed = deflated(data);
        beginObject(number);
        QByteArray dict("<</Filter /FlateDecode /Length ");
        dict += QByteArray::number(packed.size());
        // Follows the length directly, so a non-empty `extra` must start with a space.
        dict += extra;
        dict += ">>\nstream\n";
        put(dict);
        put(packed);
        put("\nendstream\n");
        endObject();
    }

    PdfFont &fontFor(const QRawFont &raw)
    {
        // The size is left out on purpose: the same face at 9 and at 20 pixels shares one embedded
        // font and one set of used glyphs.
        const QString key = raw.familyName() + QLatin1Char('\n') + raw.styleName() + QLatin1Char('\n') +
                            QString::number(raw.weight()) + QLatin1Char('/') + QString::number(int(raw.style()));
        if (PdfFont *f = fontsByKey.value(key))
            return *f;
        auto font = std::make_unique<PdfFont>();
        font->number = int(fonts.size()) + 1;
        font->face.Open(raw);
        font->name = postScriptName(raw, font->number);
        const unsigned glyphs = unsigned(font->face.GlyphCount());
        font->widths.assign(glyphs, INT_MIN);
        font->used.assign(glyphs, false);
        PdfFont *f = font.get();
        fonts.push_back(std::move(font));
        fontsByKey.insert(key, f);
        return *f;
    }

    // The characters of `text` that `raw` maps to a glyph, by glyph: how a
    // reader turns the shown glyphs back into text.
    static void noteText(PdfFont &f, const QRawFont &raw, const QString &text)
    {
        const QList<quint32> glyphs = raw.glyphIndexesForString(text);
        for (int i = 0; i < glyphs.size() && i < text.size(); ++i) {
            char32_t c = text.at(i).unicode();
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
                c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            else if (text.at(i).isSurrogate())
                continue;
            const quint32 g = glyphs.at(i);
            // Glyph 0 stands for a missing character and tells nothing. Where several characters
            // share a glyph, the first one noted wins.
            if (g != 0 && !f.unicode.contains(g))
                f.unicode.insert(g, c);
        }
    }

    bool writeFont(PdfFont &f, int type0);
};

namespace {

QByteArray toUnicodeCMap(const std::vector<std::pair<quint32, char32_t>> &map)
{
    QByteArray c("/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                 "/CIDSystemInfo <</Registry (Adobe) /Ordering (UCS) /Supplement 0>> def\n"
                 "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
                 "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n");
    // A bfchar block may hold at most 100 entries, so 250 are written as 100, 100 and 50.
    for (size_t from = 0; from < map.size(); from += 100) {
        const size_t to = std::min(map.size(), from + 100);
        c += QByteArray::number(qulonglong(to - from));
        c += " beginbfchar\n";
        for (size_t i = from; i < to; ++i) {
            c += '<';
            putHex4(c, map[i].first);
            c += "> <";
            const char32_t u = map[i].second;
            // The target is UTF-16: U+1F600 is written as D83DDE00.
            if (u > 0xFFFF) {
                putHex4(c, QChar::highSurrogate(u));
                putHex4(c, QChar::lowSurrogate(u));
            } else {
                putHex4(c, u);
            }
            c += ">\n";
        }
        c += "endbfchar\n";
    }
    c += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return c;
}

} // namespace

// Writes all objects of one embedded font. The caller allots `type0` because the page resources
// name that object; the rest are numbered here. Returns false, with nothing written, when the
// subset cannot be made.
bool TykPdfWriter::State::writeFont(PdfFont &f, int type0)
{
    std::vector<quint32> glyphs;
    // Scanning by number leaves the list in ascending order, which the width runs below depend on.
    for (quint32 g = 0; g < f.used.size(); ++g)
        if (f.used[g])
            glyphs.push_back(g);

    // The pages show the font's own glyph numbers; the subset numbers its
    // glyphs anew, and a map from the one to the other puts that right.
    std::vector<quint16> newNumbers;
    // Parts of composites join the subset without being in `glyphs`; no page shows them by number,
    // so they need neither width nor text entry.
    const QByteArray program = f.face.Subset(glyphs, newNumbers);
    if (program.isEmpty())
        return false;
    // Two bytes per old glyph number, high byte first: the new number of glyph 300 stands at bytes
    // 600 and 601.
    QByteArray cidToGid(qsizetype(newNumbers.size()) * 2, '\0');
    for (size_t g = 0; g < newNumbers.size(); ++g) {
        cidToGid[qsizetype(g) * 2] = char(newNumbers[g] >> 8);
        cidToGid[qsizetype(g) * 2 + 1] = char(newNumbers[g] & 0xFF);
    }

    // A tag of six capitals names the subset; it differs with the glyphs.
    uint hash = qHash(QByteArray(reinterpret_cast<const char *>(glyphs.data()), int(glyphs.size() * sizeof(quint32))));
    // Mixing in the font number gives two faces that use the same glyph numbers different hashes.
    hash ^= uint(f.number) * 2654435761u;
    QByteArray base;
    // Takes base-26 digits, lowest first: a hash of 27 gives BBAAAA.
    for (int i = 0; i < 6; ++i, hash /= 26)
        base += char('A' + hash % 26);
    base += '+';
    base += f.name;

    const std::array<int, 4> box = f.face.Box();
    const double unit = 1000.0 / f.face.UnitsPerEm();
    // A font descriptor measures in thousandths of an em, so 1536 of 2048 units becomes 750.
    const auto scaled = [unit](int v) { return QByteArray::number(qRound(v * unit)); };

    const int cidFont = newObject(), descriptor = newObject(), file = newObject(), toUnicode = newObject();
    // Length1 is the size of the font program before compression.
    putStream(file, program, " /Length1 " + QByteArray::number(program.size()));
    const int gidMapObject = newObject();
    putStream(gidMapObject, cidToGid);
    const QByteArray gidMap = QByteArray::number(gidMapObject) + " 0 R";

    beginObject(descriptor);
    QByteArray d("<</Type /FontDescriptor /FontName /");
    d += base;
    // Flag 4 declares the font symbolic, that is, not limited to the standard Latin set. The
    // ascent serves as cap height too.
    d += " /Flags 4 /FontBBox [" + scaled(box[0]) + ' ' + scaled(box[1]) + ' ' + scaled(box[2]) + ' ' +
         scaled(box[3]) + "] /ItalicAngle 0 /Ascent " + scaled(f.face.Ascent()) + " /Descent " +
         scaled(f.face.Descent()) + " /CapHeight " + scaled(f.face.Ascent()) + " /StemV 80 /FontFile2 " +
         QByteArray::number(file) + " 0 R>>\n";
    put(d);
    endObject();

    // Widths in runs of consecutive glyphs.
    QByteArray w("[");
    // Glyphs 5, 6, 7 and 20 become "5 [a b c] 20 [d]", which names only the first number of each
    // run.
    for (size_t i = 0; i < glyphs.size();) {
        size_t j = i + 1;
        while (j < glyphs.size() && glyphs[j] == glyphs[j - 1] + 1)
            ++j;
        w += QByteArray::number(glyphs[i]);
        w += " [";
        for (size_t k = i; k < j; ++k) {
            w += QByteArray::number(f.Width(glyphs[k]));
            if (k + 1 < j)
                w += ' ';
        }
        w += "] ";
        i = j;
    }
    w += ']';
    beginObject(cidFont);
    put("<</Type /Font /Subtype /CIDFontType2 /BaseFont /" + base +
        " /CIDSystemInfo <</Registry (Adobe) /Ordering (Identity) /Supplement 0>> /FontDescriptor " +
        QByteArray::number(descriptor) + " 0 R /CIDToGIDMap " + gidMap + " /W " + w + ">>\n");
    endObject();

    std::vector<std::pair<quint32, char32_t>> map;
    // noteText sees the whole text of a layout, so entries for glyphs never shown in this face are
    // left out here.
    for (quint32 g : glyphs)
        if (const auto it = f.unicode.constFind(g); it != f.unicode.constEnd())
            map.emplace_back(g, *it);
    putStream(toUnicode, toUnicodeCMap(map));

    beginObject(type0);
    put("<</Type /Font /Subtype /Type0 /BaseFont /" + base + " /Encoding /Identity-H /DescendantFonts [" +
        QByteArray::number(cidFont) + " 0 R] /ToUnicode " + QByteArray::number(toUnicode) + " 0 R>>\n");
    endObject();
    return true;
}

TykPdfWriter::TykPdfWriter(QIODevice &out, const QSizeF &pageSizePt, const QString &title, const QString &creator)
    : d(std::make_unique<State>(out))
{
    d->pageSize = pageSizePt;
    d->title = title;
    d->creator = creator;
    // The bytes above 127 in the second line tell transfer programs that the file is binary. This
    // must be the first thing put, since all offsets count from it.
    d->put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

TykPdfWriter::~TykPdfWriter() = default;

void TykPdfWriter::BeginPage(const QPointF &originPt)
{
    d->page.clear();
    // Design pixels, y downwards, from the paper's top left.
    d->page += "0.75 0 0 -0.75 ";
    // 0.75 turns pixels of 1/96 inch into points, and the negative factor flips the y axis. On a
    // page 842 points high with origin y 10 the shift is 832, so pixel row 100 lands at 832 - 75 =
    // 757.
    putNums(d->page, {originPt.x(), d->pageSize.height() - originPt.y()});
    d->page += "cm\n";
}

void TykPdfWriter::Append(const QByteArray &ops)
{
    d->page += ops;
}

// Emits the content stream and then the page object that refers to it. Paper size and resources
// are missing from the page because it inherits them from the page tree, object 2.
void TykPdfWriter::EndPage()
{
    const int contents = d->newObject();
    d->putStream(contents, d->page);
    const int page = d->newObject();
    d->beginObject(page);
    d->put("<</Type /Page /Parent 2 0 R /Contents " + QByteArray::number(contents) + " 0 R>>\n");
    d->endObject();
    d->pages.push_back(page);
    // What the page held goes now; a long batch keeps only the offsets.
    d->page.clear();
}

// The order matters: fonts come first because the resources list their object numbers, and the
// cross-reference table last because it needs every offset. Returning early on a font error leaves
// the output without that table, so it is not a complete PDF.
bool TykPdfWriter::Finish(QString *why)
{
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    QByteArray fonts;
    for (const auto &f : d->fonts) {
        // Such faces were drawn as outlines by TextOps, and no page names them.
        if (!f->face.TrueType())
            continue;
        const int type0 = d->newObject();
        if (!d->writeFont(*f, type0))
            return fail(QStringLiteral("无法嵌入字体。"));
        fonts += "/F" + QByteArray::number(f->number) + ' ' + QByteArray::number(type0) + " 0 R ";
    }

    d->beginObject(State::kResources);
    // Forms refer to this same object, so they can use every font of the document. The XObject
    // entry is written only if there are forms.
    d->put("<</Font <<" + fonts + ">>" + (d->forms.isEmpty() ? QByteArray() : " /XObject <<" + d->forms + ">>") +
           " /ProcSet [/PDF /Text]>>\n");
    d->endObject();

    d->beginObject(State::kPageTree);
    QByteArray tree("<</Type /Pages /Resources 3 0 R /MediaBox [0 0 ");
    putNums(tree, {d->pageSize.width(), d->pageSize.height()});
    tree += "] /Count " + QByteArray::number(qulonglong(d->pages.size())) + " /Kids [";
    for (size_t i = 0; i < d->pages.size(); ++i) {
        tree += QByteArray::number(d->pages[i]);
        tree += " 0 R";
        tree += (i + 1) % 10 ? ' ' : '\n';
        // Long lists go out in pieces; put keeps the byte count right in between.
        if (tree.size() > 1 << 16) {
            d->put(tree);
            tree.clear();
        }
    }
    tree += "]>>\n";
    d->put(tree);
    d->endObject();

    d->beginObject(State::kCatalog);
    d->put("<</Type /Catalog /Pages 2 0 R>>\n");
    d->endObject();

    const QDateTime now = QDateTime::currentDateTime();
    const int offset = now.offsetFromUtc();
    // The offset from UTC is in seconds: 19800 becomes +05'30'. The sign is written separately, so
    // the hours and minutes come from the absolute value.
    const QByteArray date = "(D:" + now.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() +
                            (offset < 0 ? '-' : '+') +
                            QByteArray::number(std::abs(offset) / 3600).rightJustified(2, '0') + '\'' +
                            QByteArray::number(std::abs(offset) / 60 % 60).rightJustified(2, '0') + "')";
    d->beginObject(State::kInfo);
    d->put("<</Title " + textString(d->title) + " /Creator " + textString(d->creator) + " /Producer " +
           textString(d->creator) + " /CreationDate " + date + ">>\n");
    d->endObject();

    // Taken before the table is put, since startxref must give the position of the word xref.
    const qint64 xref = d->written;
    QByteArray table("xref\n0 " + QByteArray::number(qulonglong(d->offsets.size())) + "\n0000000000 65535 f \n");
    // Each entry is exactly 20 bytes, ten digits and ten more characters, because readers find an
    // object's entry by multiplication.
    for (size_t i = 1; i < d->offsets.size(); ++i) {
        table += QByteArray::number(d->offsets[i]).rightJustified(10, '0');
        table += " 00000 n \n";
        if (table.size() > 1 << 16) {
            d->put(table);
            table.clear();
        }
    }
    table += "trailer\n<</Size " + QByteArray::number(qulonglong(d->offsets.size())) +
             " /Root 1 0 R /Info 4 0 R>>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    d->put(table);
    // The last bytes are still buffered, so the flush has to come before the error test.
    d->flush();
    if (d->failed)
        return fail(QStringLiteral("无法写入文件。"));
    return true;
}

// Returns the drawing of a laid-out text in design pixels, moved by `at`; nothing reaches the page
// until the caller appends it. The result names fonts by this writer's numbers and marks their
// glyphs as used, so it is of no use to another writer.
QByteArray TykPdfWriter::TextOps(const QTextLayout &layout, const QPointF &at, const QFont &requested)
{
    QByteArray ops;
    const QString text = layout.text();
    // Line by line: the layout's own list joins the runs of a font across
    // lines, and an underline belongs to each line.
    QList<QGlyphRun> runs;
    for (int l = 0; l < layout.lineCount(); ++l)
        runs += layout.lineAt(l).glyphRuns();
    for (const QGlyphRun &run : runs) {
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (glyphs.isEmpty() || positions.size() != glyphs.size())
            continue;
        const QRawFont raw = run.rawFont();
        PdfFont &f = d->fontFor(raw);
        // In design pixels; the page matrix turns 16 into 12 points.
        const double size = raw.pixelSize();
        if (run.underline()) {
            const QRectF box = run.boundingRect();
            // Never thinner than half a pixel, so that small type keeps a visible line.
            const double thickness = std::max(raw.lineThickness(), 0.5);
            // Qt strokes it along the font's underline position.
            ops += FillRectOps(QRectF(at.x() + box.left(),
                                      at.y() + positions.first().y() + raw.underlinePosition() - thickness / 2,
                                      box.width(), thickness));
        }
        if (!f.face.TrueType()) {
            // Outlines for a face a PDF cannot take as it is.
            for (int i = 0; i < glyphs.size(); ++i) {
                const QPainterPath path = raw.pathForGlyph(glyphs[i]);
                if (path.isEmpty())
                    continue;
                const QPointF p = at + positions[i];
                for (int e = 0; e < path.elementCount(); ++e) {
                    const QPainterPath::Element el = path.elementAt(e);
                    // Qt stores a cubic curve as three elements, two control points and the end,
                    // which make one operator here; the loop then skips the two already taken.
                    if (el.isCurveTo() && e + 2 < path.elementCount()) {
                        const QPainterPath::Element c2 = path.elementAt(e + 1), end = path.elementAt(e + 2);
                        putNums(ops, {p.x() + el.x, p.y() + el.y, p.x() + c2.x, p.y() + c2.y, p.x() + end.x,
                                      p.y() + end.y});
                        ops += "c\n";
                        e += 2;
                    } else {
                        putNums(ops, {p.x() + el.x, p.y() + el.y});
                        ops += el.isMoveTo() ? "m\n" : "l\n";
                    }
                }
                // Filling closes open contours by itself, and one operator covers the whole glyph,
                // so its counters stay open.
                ops += "f\n";
            }
            continue;
        }
        State::noteText(f, raw, text);
        // The style is imitated only when it was asked for and the face found does not have it
        // already.
        const bool fakeBold = requested.bold() && !f.face.Bold();
        const bool fakeItalic = requested.italic() && !f.face.Italic();
        // Glyphs follow one another by their widths; the numbers between
        // them move each to where the layout put it.
        const auto show = [&](double dx) {
            ops += "BT /F";
            ops += QByteArray::number(f.number);
            ops += ' ';
            putNum(ops, size);
            ops += " Tf\n";
            double x = 0, y = 0;
            bool open = false;
            for (int i = 0; i < glyphs.size(); ++i) {
                const quint32 g = glyphs[i];
                const QPointF p = at + positions[i] + QPointF(dx, 0);
                // The numbers in a TJ array move along the line only, so a change of baseline
                // needs a new matrix. Its -1 turns the glyphs upright again under the page's
                // flipped y axis.
                if (!open || p.y() != y) {
                    if (open)
                        ops += "] TJ\n";
                    // Qt's slant for a face without italics.
                    ops += fakeItalic ? "1 0 0.3 -1 " : "1 0 0 -1 ";
                    putNums(ops, {p.x(), p.y()});
                    ops += "Tm [";
                    x = p.x();
                    y = p.y();
                    open = true;
                } else {
                    // A positive number moves left, in thousandths of the size. At size 20, with
                    // the pen at 100 and the glyph due at 98, it is 100. It is rounded to the
                    // three decimals putNum writes.
                    const double shift = std::llround((x - p.x()) * 1000 / size * 1000) / 1000.0;
                    if (shift != 0) {
                        putNum(ops, shift);
                        // Follows the rounded shift, not the exact one, so x stays where a
                        // reader's pen is and rounding errors do not add up along the line.
                        x -= shift * size / 1000;
                    }
                }
                ops += '<';
                putHex4(ops, g);
                ops += '>';
                // Decides what writeFont embeds; a glyph not marked here would be missing from the
                // subset.
                if (g < f.used.size())
                    f.used[g] = true;
                // Uses the same rounded widths that writeFont puts into the file; the next shift
                // makes up for any difference from the layout.
                x += f.Width(g) * size / 1000;
            }
            if (open)
                ops += "] TJ\n";
            ops += "ET\n";
        };
        show(0);
        if (fakeBold) {
            // As Qt makes up a bold: the glyphs once more, a little to the
            // left, marked as no text so that a reader takes them once.
            ops += "/Span <</ActualText ()>> BDC\n";
            // At 16 pixels the second pass is offset by 0.4 pixels.
            show(-size / 40);
            ops += "EMC\n";
        }
    }
    return ops;
}

// Stores operators as an object of their own and returns the short command that paints them.
// Appending that command to many pages keeps repeated content in the file once. It may be called
// while a page is open, as the page's content is still held in memory.
QByteArray TykPdfWriter::FormOps(const QByteArray &ops)
{
    const int form = d->newObject();
    const QByteArray name = "X" + QByteArray::number(form);
    // Drawn in the space of the page that shows it.
    d->putStream(form, ops, " /Type /XObject /Subtype /Form /BBox [-100000 -100000 100000 100000] /Resources 3 0 R");
    // Collected for the shared resources, which Finish writes; the object number keeps the name
    // unique.
    d->forms += '/' + name + ' ' + QByteArray::number(form) + " 0 R ";
    return '/' + name + " Do\n";
}

// Fills with whatever colour is current; it sets none itself.
QByteArray TykPdfWriter::FillRectOps(const QRectF &r)
{
    QByteArray ops;
    putNums(ops, {r.x(), r.y(), r.width(), r.height()});
    ops += "re f\n";
    return ops;
}

// Saves the graphics state and then narrows the clip; the n ends the path without painting it.
// Each use needs a matching RestoreOps.
QByteArray TykPdfWriter::ClipOps(const QRectF &r)
{
    QByteArray ops("q ");
    putNums(ops, {r.x(), r.y(), r.width(), r.height()});
    ops += "re W n\n";
    return ops;
}

// Brings back the state saved by ClipOps, undoing the clip and any other state change made since.
QByteArray TykPdfWriter::RestoreOps()
{
    return QByteArrayLiteral("Q\n");
}
