/*
 * Turns the bytes of an Excel 97-2003 file into sheets of cell texts in two separate steps.
 * ReadCompoundStream treats the file as a small file system of sectors and copies one named stream
 * out of it; ReadBiffWorkbook then walks such a stream as a run of typed records. In that second
 * step the workbook-wide records (date system, number formats, shared strings, sheet offsets) are
 * gathered first, because the cells of the sheets refer to them by index. Both parsers keep a
 * reference to the caller's bytes and live for one call. Offsets and counts from the file are
 * compared with the real sizes, and a failure comes back as false with a message.
 */
#include "import/WorkbookBiff.h"

#include <QHash>
#include <QSet>
#include <QtEndian>

#include <cstring>

namespace {

// Reads without a bounds check: the caller makes sure that at + 2 bytes lie inside `b`. Works at
// odd offsets too, which records often have.
quint16 u16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

// As u16, but the caller answers for four bytes.
quint32 u32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

// Link value that ends a chain normally. Other special link values (free sector, table sector) are
// not told apart; they are so large that the range checks in Chain and MiniChain refuse them.
constexpr quint32 kEndOfChain = 0xFFFFFFFE;

// ---------------------------------------------------------------- compound file

class CompoundFile {
public:
    explicit CompoundFile(const QByteArray &file) : F(file) {}

    // Must succeed before Stream is called. The order is fixed: the header gives the sector size,
    // the allocation table needs that size, the directory is read through the table, and the mini
    // stream is found through the directory's first entry.
    bool Parse(QString &error)
    {
        static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (F.size() < 512 || std::memcmp(F.constData(), sig, 8) != 0) {
            error = QStringLiteral("不是 Excel 97-2003 工作簿");
            return false;
        }
        // Sector sizes are stored as powers of two: 9 is 512 bytes, 12 is 4096. Mini sectors must
        // be 2^6 = 64 bytes, as MiniChain has that size written in.
        const int shift = u16(F, 0x1E);
        const int miniShift = u16(F, 0x20);
        if ((shift != 9 && shift != 12) || miniShift != 6) {
            error = QStringLiteral("工作簿的文件头已损坏");
            return false;
        }
        SectorSize = 1 << shift;
        MiniCutoff = u32(F, 0x38);
        const quint32 fatCount = u32(F, 0x2C);
        const quint32 firstDir = u32(F, 0x30);
        const quint32 firstMiniFat = u32(F, 0x3C);
        quint32 difat = u32(F, 0x44);
        // The header fills the place of one sector, so sector s starts at (s + 1) * SectorSize. A
        // file of 10240 bytes with 512-byte sectors has (10240 - 512) / 512 = 19 of them. A file
        // shorter than one 4096-byte sector gives 0, not a negative number.
        const qint64 sectors = (F.size() - SectorSize) / SectorSize;
        if (fatCount > quint64(sectors)) {
            error = QStringLiteral("工作簿的分配表已损坏");
            return false;
        }

        // The sectors of the allocation table: 109 in the header, the rest
        // in a chain of their own.
        QVector<quint32> fatSectors;
        // 109 entries of four bytes from 0x4C end exactly at byte 512, which the size check at the
        // top has already covered.
        for (int i = 0; i < 109 && quint32(fatSectors.size()) < fatCount; ++i)
            fatSectors << u32(F, 0x4C + 4 * i);
        // The last four bytes of such a sector link to the next one, so a 512-byte sector lists
        // 127 table sectors, not 128.
        const int perDifat = SectorSize / 4 - 1;
        // A chain without a loop visits no sector twice, so the sector count bounds the steps and
        // a chain that links back to itself still ends.
        qint64 guard = sectors;
        while (quint32(fatSectors.size()) < fatCount && difat < quint64(sectors) && guard-- > 0) {
            const qint64 at = qint64(difat + 1) * SectorSize;
            for (int i = 0; i < perDifat && quint32(fatSectors.size()) < fatCount; ++i)
                fatSectors << u32(F, at + 4 * i);
            difat = u32(F, at + 4 * perDifat);
        }
        if (quint32(fatSectors.size()) < fatCount) {
            error = QStringLiteral("工作簿的分配表已损坏");
            return false;
        }
        // fatCount is at most the number of sectors in the file by now, so the space reserved
        // stays in proportion to the file's size.
        Fat.reserve(fatCount * (SectorSize / 4));
        for (quint32 s : fatSectors) {
            if (s >= quint64(sectors)) {
                error = QStringLiteral("工作簿的分配表已损坏");
                return false;
            }
            const qint64 at = qint64(s + 1) * SectorSize;
            for (int i = 0; i < SectorSize / 4; ++i)
                Fat << u32(F, at + 4 * i);
        }

        QByteArray dir;
        if (!Chain(firstDir, -1, dir, error))
            return false;
        // Directory entries are 128 bytes each. The name is UTF-16 and its byte count includes the
        // closing null: "Workbook" is stored as 18 bytes, and 18 / 2 - 1 gives 8 characters. The
        // count is capped at the 64 bytes the name field has.
        for (qsizetype at = 0; at + 128 <= dir.size(); at += 128) {
            Entry e;
            const int nameBytes = qMin<int>(u16(dir, at + 0x40), 64);
            e.Name = QString::fromUtf16(reinterpret_cast<const char16_t *>(dir.constData() + at),
                                        qMax(0, nameBytes / 2 - 1));
            e.Type = quint8(dir[at + 0x42]);
            e.Start = u32(dir, at + 0x74);
            e.Size = u32(dir, at + 0x78);
            Entries << e;
        }
        // The first entry has to be the root (type 5): its start and size describe the mini
        // stream, which is read through it below.
        if (Entries.isEmpty() || Entries[0].Type != 5) {
            error = QStringLiteral("工作簿的目录已损坏");
            return false;
        }
        // A file without small streams has an end mark here, which is no sector number; the mini
        // tables then stay empty.
        if (firstMiniFat < quint64(sectors)) {
            QByteArray miniFat;
            if (!Chain(firstMiniFat, -1, miniFat, error))
                return false;
            for (qsizetype at = 0; at + 4 <= miniFat.size(); at += 4)
                MiniFat << u32(miniFat, at);
            if (!Chain(Entries[0].Start, Entries[0].Size, MiniStream, error))
                return false;
        }
        return true;
    }

    // Earlier names win: the whole directory is searched for the first name before the second is
    // tried. Type 2 is a stream, so a storage of the same name is passed over. `inMini` is written
    // only once an entry is found.
    bool Stream(const QStringList &names, QByteArray &out, QString &error, bool *inMini) const
    {
        for (const QString &want : names) {
            for (const Entry &e : Entries) {
                if (e.Type != 2 || e.Name.compare(want, Qt::CaseInsensitive) != 0)
                    continue;
                if (inMini)
                    *inMini = e.Size < MiniCutoff;
                // The size alone decides where a stream lies. With the usual cutoff of 4096, one
                // of 4095 bytes is in the mini stream and one of 4096 in regular sectors; its
                // start number means something different in each.
                if (e.Size < MiniCutoff)
                    return MiniChain(e.Start, e.Size, out, error);
                return Chain(e.Start, e.Size, out, error);
            }
        }
        error = QStringLiteral("文件中没有工作簿");
        return false;
    }

private:
    struct Entry {
        QString Name;
        int Type = 0;
        quint32 Start = 0;
        quint32 Size = 0;
    };

    // A chain of regular sectors; `size` < 0 reads the whole chain.
    bool Chain(quint32 start, qint64 size, QByteArray &out, QString &error) const
    {
        out.clear();
        quint32 s = start;
        // With `size` < 0 nothing but the end mark stops the loop, so the table's length limits
        // the steps in case the links form a circle.
        qint64 guard = Fat.size();
        while (s != kEndOfChain && (size < 0 || out.size() < size)) {
            // Sector s covers the bytes up to (s + 2) * SectorSize, so this also refuses a sector
            // that the file's end cuts off.
            if (s >= quint64(Fat.size()) || guard-- <= 0 || qint64(s + 2) * SectorSize > F.size()) {
                error = QStringLiteral("工作簿的数据链已损坏");
                return false;
            }
            out.append(F.constData() + qint64(s + 1) * SectorSize, SectorSize);
            s = Fat[s];
        }
        // Whole sectors were appended: a stream of 5000 bytes arrives as 10 sectors of 512, 5120
        // bytes, and is cut back. A chain that ends early is an error, not a shorter stream.
        if (size >= 0) {
            if (out.size() < size) {
                error = QStringLiteral("工作簿的数据不完整");
                return false;
            }
            out.truncate(size);
        }
        return true;
    }

    // The same walk over 64-byte pieces of MiniStream, linked by MiniFat. There is no header in
    // front, so piece s starts at s * 64 without the + 1 of Chain. 100 bytes take two pieces, 128
    // bytes, and are cut to 100.
    bool MiniChain(quint32 start, qint64 size, QByteArray &out, QString &error) const
    {
        out.clear();
        quint32 s = start;
        qint64 guard = MiniFat.size();
        while (s != kEndOfChain && out.size() < size) {
            if (s >= quint64(MiniFat.size()) || guard-- <= 0 || qint64(s + 1) * 64 > MiniStream.size()) {
                error = QStringLiteral("工作簿的小数据链已损坏");
                return false;
            }
            out.append(MiniStream.constData() + qint64(s) * 64, 64);
            s = MiniFat[s];
        }
        if (out.size() < size) {
            error = QStringLiteral("工作簿的数据不完整");
            return false;
        }
        out.truncate(size);
        return true;
    }

    // Not a copy: the file's bytes must outlive this object.
    const QByteArray &F;
    int SectorSize = 512;
    quint32 MiniCutoff = 4096;
    // For each sector, the number of the one that follows it in its chain.
    QVector<quint32> Fat;
    QVector<quint32> MiniFat;
    QByteArray MiniStream;
    QVector<Entry> Entries;
};

// ---------------------------------------------------------------- BIFF8

struct Record {
    // In the stream a record is four bytes, type and length, followed by Len bytes of data.
    quint16 Type = 0;
    qsizetype Pos = 0; // offset of the data
    quint16 Len = 0;
};

// Good for one Run: formats, strings and the cell count pile up in the fields and are not reset.
class BiffParser {
public:
    explicit BiffParser(const QByteArray &s) : S(s) {}

    // Reads the global records up to their end mark, then each worksheet at the offset noted for
    // it, in the order they were listed. On failure `sheets` may already hold earlier sheets, so
    // callers have to go by the result.
    bool Run(QVector<TBiffSheet> &sheets, QString &error)
    {
        struct Bound {
            quint32 Pos;
            QString Name;
        };
        QVector<Bound> bounds;
        QSet<quint32> boundAt;
        qsizetype at = 0;
        Record r;
        // The stream must open with a begin record whose version is 0x0600, which is BIFF8; older
        // versions store texts and cells differently.
        if (!next(at, r) || r.Type != 0x0809 || r.Len < 4 || u16(S, r.Pos) != 0x0600) {
            error = QStringLiteral("只能读取 Excel 97-2003 格式的工作簿，请在 Excel 或 WPS 中另存为 .xlsx 后再导入。");
            return false;
        }
        bool sawEof = false;
        while (!sawEof && next(at, r)) {
            switch (r.Type) {
            // Marks an encrypted workbook. The contents of the records after it are scrambled, so
            // reading stops here with advice instead of giving garbage.
            case 0x002F:
                error = QStringLiteral("工作簿设有密码，请先在 Excel 中取消密码后再导入。");
                return false;
            case 0x0022:
                if (r.Len >= 2)
                    Date1904 = u16(S, r.Pos) != 0;
                break;
            case 0x041E:
                // Five bytes are the least that make sense: the format id (2), the character count
                // (2) and the option byte (1).
                if (r.Len >= 5) {
                    qsizetype p = r.Pos + 2;
                    Formats.insert(u16(S, r.Pos), unicodeString(p, r.Pos + r.Len, true));
                }
                break;
            // Appended in stream order, because a cell names its style by position in this list;
            // numberText looks it up by that index.
            case 0x00E0:
                if (r.Len >= 4)
                    XfFormats << u16(S, r.Pos + 2);
                break;
            case 0x0085:
                // Byte 5 is the kind of sheet, 0 for a worksheet, so charts and macro sheets are
                // left out. The visibility in byte 4 is not looked at: hidden worksheets are
                // listed too.
                if (r.Len >= 8 && quint8(S[r.Pos + 5]) == 0) {
                    // A second record for a sheet already listed is no
                    // sheet of its own: it would be read (and kept) again.
                    const quint32 pos = u32(S, r.Pos);
                    if (boundAt.contains(pos))
                        break;
                    boundAt.insert(pos);
                    if (bounds.size() >= kMaxSheets) {
                        error = QStringLiteral("工作簿中的工作表超过 %1 个，不像是一份地址表，没有导入。").arg(kMaxSheets);
                        return false;
                    }
                    qsizetype p = r.Pos + 6;
                    bounds << Bound{pos, unicodeString(p, r.Pos + r.Len, false)};
                }
                break;
            // Moves `at` past the continuation records it takes in, so the loop goes on with the
            // first record after them.
            case 0x00FC:
                readSst(at, r);
                break;
            case 0x000A:
                sawEof = true;
                break;
            default:
                break;
            }
        }
        // Sheets lie one after another in the stream, so all of them
        // together are never longer than it. Sheets without their end
        // record run into the next ones, which are then read again: a
        // thousand of those would walk the stream a thousand times.
        qsizetype walked = 0;
        for (const Bound &b : bounds) {
            TBiffSheet sheet;
            sheet.Name = b.Name;
            qsizetype end = 0;
            if (!readSheet(b.Pos, sheet, end, error))
                return false;
            // Adds the bytes this sheet's records took, counted from its offset. With a stream of
            // 1000 bytes, two sheets that each run 600 bytes come to 1200 and are refused.
            walked += end - qsizetype(b.Pos);
            if (walked > S.size()) {
                error = QStringLiteral("工作簿的工作表相互重叠，文件已损坏");
                return false;
            }
            sheets << std::move(sheet);
        }
        return true;
    }

private:
    // Steps to the next record. `at` moves only on success; a record whose length runs past the
    // stream counts as the end, so data behind a returned `r` lies wholly inside S.
    bool next(qsizetype &at, Record &r) const
    {
        if (at + 4 > S.size())
            return false;
        r.Type = u16(S, at);
        r.Len = u16(S, at + 2);
        r.Pos = at + 4;
        if (r.Pos + r.Len > S.size())
            return false;
        at = r.Pos + r.Len;
        return true;
    }

    // XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count)
    // inside one record.
    QString unicodeString(qsizetype &p, qsizetype end, bool longCount) const
    {
        const int countBytes = longCount ? 2 : 1;
        if (p + countBytes + 1 > end)
            return QString();
        const int cch = longCount ? u16(S, p) : quint8(S[p]);
        p += countBytes;
        const quint8 flags = quint8(S[p++]);
        return chars(p, end, cch, flags & 1);
    }

    QString chars(qsizetype &p, qsizetype end, int cch, bool high) const
    {
        // The claimed count gives way to what the record holds: 10 two-byte characters with 12
        // bytes left become 6.
        const int avail = int((end - p) / (high ? 2 : 1));
        const int n = qMin(cch, qMax(0, avail));
        QString out;
        if (high) {
            out = QString::fromUtf16(reinterpret_cast<const char16_t *>(S.constData() + p), n);
            p += 2 * n;
        } else {
            // One-byte characters are UTF-16 units with their zero high byte left out, which is
            // exactly Latin-1, not the system's code page.
            out = QString::fromLatin1(S.constData() + p, n);
            p += n;
        }
        return out;
    }

    // The shared strings run on through CONTINUE records; a string cut at a
    // record's end goes on after a fresh option byte.
    void readSst(qsizetype &at, const Record &first)
    {
        QByteArray data = S.mid(first.Pos, first.Len);
        QVector<qsizetype> breaks; // offsets in `data` where a CONTINUE begins
        Record r;
        // Looks ahead with a copy of the position: the first record that is no continuation is
        // left unread for Run.
        qsizetype peek = at;
        while (next(peek, r) && r.Type == 0x003C) {
            breaks << data.size();
            data.append(S.constData() + r.Pos, r.Len);
            at = peek;
        }
        if (data.size() < 8)
            return;
        const quint32 unique = u32(data, 4);
        qsizetype p = 8;
        int brk = 0;
        // The first joint after `p`, or the end of the data. `p` only grows, so joints already
        // passed are never looked at again.
        auto nextBreak = [&]() -> qsizetype {
            while (brk < breaks.size() && breaks[brk] <= p)
                ++brk;
            return brk < breaks.size() ? breaks[brk] : data.size();
        };
        // The count is merely what the file states, so it is capped before memory is set aside for
        // it.
        Sst.reserve(qMin<quint32>(unique, 1000000));
        // Past the cells a workbook may keep, more strings could never all
        // be used; three bytes of stream would make each a string object.
        for (quint32 i = 0; i < unique && i < quint32(kMaxKeptCells) && p + 3 <= data.size(); ++i) {
            int cch = u16(data, p);
            quint8 flags = quint8(data[p + 2]);
            p += 3;
            int runs = 0;
            qint32 ext = 0;
            // Formatting runs and phonetic data announce their size before the characters but lie
            // after them; both sizes are needed to find the next string.
            if (flags & 0x08) {
                if (p + 2 > data.size())
                    break;
                runs = u16(data, p);
                p += 2;
            }
            if (flags & 0x04) {
                if (p + 4 > data.size())
                    break;
                ext = qint32(u32(data, p));
                p += 4;
            }
            QString text;
            while (cch > 0 && p < data.size()) {
                const qsizetype end = nextBreak();
                const bool high = flags & 1;
                // Characters that fit before the joint. For 20 one-byte characters with 8 bytes
                // left, 8 are taken here and 12 in the next round, which may use two-byte
                // characters if the new option byte says so.
                const int fit = int((end - p) / (high ? 2 : 1));
                const int n = qMin(cch, fit);
                if (high)
                    text += QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + p), n);
                else
                    text += QString::fromLatin1(data.constData() + p, n);
                p += qsizetype(n) * (high ? 2 : 1);
                cch -= n;
                if (cch > 0) {
                    // Cut at a record boundary: a new option byte follows.
                    if (p >= data.size())
                        break;
                    p = end;
                    flags = (flags & ~1) | (quint8(data[p]) & 1);
                    ++p;
                }
            }
            // Steps over four bytes per formatting run plus the phonetic data: 2 runs and 10 bytes
            // skip 18. A negative size counts as 0, so `p` cannot move back and read the same
            // bytes again.
            p += qsizetype(runs) * 4 + qMax(0, ext);
            // Empty and cut strings are added as well: cells refer to strings by position, and
            // leaving one out would shift those after it.
            Sst << text;
        }
    }

    // A date is stored as a plain number and only the cell's format tells it apart. The way leads
    // from style index to format id to format code; a style index out of range is treated as
    // format 0.
    QString numberText(double v, int xf) const
    {
        const int fmt = xf >= 0 && xf < XfFormats.size() ? XfFormats[xf] : 0;
        switch (NumFmtKindOf(fmt, Formats.value(fmt))) {
        case TNumFmtKind::Date:
            return SerialDateText(v, Date1904, false);
        case TNumFmtKind::DateTime:
            return SerialDateText(v, Date1904, true);
        case TNumFmtKind::Time:
            return SerialDateText(v, Date1904, false, true);
        case TNumFmtKind::Number:
            break;
        }
        return NumberCellText(v);
    }

    // Unpacks a number squeezed into 32 bits. Bit 1 set means a signed 30-bit integer, else the
    // top 30 bits of a double whose other bits are zero; bit 0 set means divided by 100. 49383 has
    // both bits set: 49383 >> 2 is 12345, giving 123.45.
    static double rkValue(quint32 rk)
    {
        double v;
        if (rk & 2) {
            v = double(qint32(rk) >> 2);
        } else {
            const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
            std::memcpy(&v, &bits, 8);
        }
        return (rk & 1) ? v / 100.0 : v;
    }

    void put(TBiffSheet &sheet, int row, int col, const QString &text)
    {
        // Checked before the table grows, so blank or far-right cells do not stretch the sheet.
        // Rows are created up to the one needed, and the gaps stay blank.
        if (row < 0 || col < 0 || col >= kSheetColumns || text.isEmpty())
            return;
        if (sheet.Rows.size() <= row)
            sheet.Rows.resize(row + 1);
        // Set is true only for a new cell, so a cell written twice counts once towards the
        // workbook's limit.
        if (sheet.Rows[row].Set(col, text))
            ++Kept;
    }

    // `end` is where the reading stopped.
    bool readSheet(quint32 pos, TBiffSheet &sheet, qsizetype &end, QString &error)
    {
        qsizetype at = pos;
        end = pos;
        Record r;
        if (!next(at, r) || r.Type != 0x0809) {
            error = QStringLiteral("工作表“%1”已损坏").arg(sheet.Name);
            return false;
        }
        int formulaRow = -1, formulaCol = -1;
        while (next(at, r)) {
            end = at;
            // Looked at once per record, so the limit can be overrun by the cells of a single
            // record at most. Kept runs on across sheets.
            if (Kept > kMaxKeptCells) {
                error = TooManyCellsText();
                return false;
            }
            const qsizetype p = r.Pos;
            // Cell records begin with row, column and style index, two bytes each. Other records
            // yield meaningless values here, which their cases do not use.
            const bool cell = r.Len >= 6;
            const int row = cell ? u16(S, p) : -1;
            const int col = cell ? u16(S, p + 2) : -1;
            const int xf = cell ? u16(S, p + 4) : 0;
            switch (r.Type) {
            case 0x000A:
                return true;
            case 0x00FD: // shared string
                if (r.Len >= 10) {
                    const quint32 i = u32(S, p + 6);
                    // An index past the string table leaves the cell blank.
                    if (i < quint32(Sst.size()))
                        put(sheet, row, col, Sst[i]);
                }
                break;
            case 0x0204: // string in the cell
            case 0x00D6: {
                qsizetype q = p + 6;
                if (r.Len > 8)
                    put(sheet, row, col, unicodeString(q, p + r.Len, true));
                break;
            }
            case 0x0203:
                if (r.Len >= 14) {
                    double v;
                    std::memcpy(&v, S.constData() + p + 6, 8);
                    put(sheet, row, col, numberText(qFromLittleEndian(v), xf));
                }
                break;
            case 0x027E:
                if (r.Len >= 10)
                    put(sheet, row, col, numberText(rkValue(u32(S, p + 6)), xf));
                break;
            case 0x00BD: // several numbers in a row
                if (r.Len >= 6) {
                    // Row, first column and last column take 6 bytes, each number 6 more (style,
                    // then packed value). A record of 24 bytes holds (24 - 6) / 6 = 3 numbers, in
                    // neighbouring columns.
                    const int count = (r.Len - 6) / 6;
                    for (int i = 0; i < count; ++i) {
                        const qsizetype q = p + 4 + 6 * i;
                        put(sheet, row, col + i, numberText(rkValue(u32(S, q + 2)), u16(S, q)));
                    }
                }
                break;
            case 0x0205:
                if (r.Len >= 8) {
                    const quint8 v = quint8(S[p + 6]);
                    // The second byte tells an error code from a truth value; both share the first
                    // byte.
                    if (S[p + 7] == 0)
                        put(sheet, row, col, v ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
                    else
                        put(sheet, row, col, errorText(v));
                }
                break;
            case 0x0006: // formula: its last computed value
                if (r.Len >= 14) {
                    const QByteArray val = S.mid(p + 6, 8);
                    // 0xFFFF in the top two bytes marks a result that is no number; the first byte
                    // then gives its kind. A kind not handled below, such as an empty text, leaves
                    // the cell blank.
                    if (u16(val, 6) == 0xFFFF) {
                        const quint8 kind = quint8(val[0]);
                        if (kind == 0) {
                            // The text itself comes in a later record that has no row or column of
                            // its own, so the place is remembered until then.
                            formulaRow = row;
                            formulaCol = col;
                        } else if (kind == 1) {
                            put(sheet, row, col, val[2] ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
                        } else if (kind == 2) {
                            put(sheet, row, col, errorText(quint8(val[2])));
                        }
                    } else {
                        double v;
                        std::memcpy(&v, val.constData(), 8);
                        put(sheet, row, col, numberText(qFromLittleEndian(v), xf));
                    }
                }
                break;
            case 0x0207: // the text a string formula gave
                if (formulaRow >= 0) {
                    qsizetype q = p;
                    put(sheet, formulaRow, formulaCol, unicodeString(q, p + r.Len, true));
                    // Forgotten once used, so a stray text record cannot overwrite this cell.
                    formulaRow = formulaCol = -1;
                }
                break;
            default:
                break;
            }
        }
        // A sheet without its end record: keep what was read.
        return true;
    }

    // The file stores errors as codes; the texts are those Excel shows. Codes not listed come out
    // as "#N/A".
    static QString errorText(quint8 code)
    {
        switch (code) {
        case 0x00: return QStringLiteral("#NULL!");
        case 0x07: return QStringLiteral("#DIV/0!");
        case 0x0F: return QStringLiteral("#VALUE!");
        case 0x17: return QStringLiteral("#REF!");
        case 0x1D: return QStringLiteral("#NAME?");
        case 0x24: return QStringLiteral("#NUM!");
        default: return QStringLiteral("#N/A");
        }
    }

    const QByteArray &S;
    bool Date1904 = false;
    // Format codes by format id, as far as the file defines them.
    QHash<int, QString> Formats;
    // Format id by style index.
    QVector<int> XfFormats;
    QStringList Sst;
    qsizetype Kept = 0; // cells kept in all sheets so far
};

} // namespace

// The container is parsed anew on each call. After a failure `stream` may hold part of the data
// and is not to be used.
bool ReadCompoundStream(const QByteArray &file, const QStringList &names, QByteArray &stream, QString &error,
                        bool *inMiniStream)
{
    CompoundFile cf(file);
    return cf.Parse(error) && cf.Stream(names, stream, error, inMiniStream);
}

bool ReadBiffWorkbook(const QByteArray &workbookStream, QVector<TBiffSheet> &sheets, QString &error)
{
    BiffParser p(workbookStream);
    return p.Run(sheets, error);
}
