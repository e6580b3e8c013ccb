/*
 * Makes the workbooks and CSV text that stand in for a seller's files. Each builder takes rows of
 * QVariant, and the type of a variant alone decides what kind of cell it becomes. An .xlsx goes
 * through libxlsxwriter, and ReplaceXlsxPart can then swap one part of the closed file for a
 * streamed one. An .xls is built by hand in two layers: BuildBiffWorkbook lays out the records of
 * the workbook stream, and BuildCompoundFile wraps that stream in sectors, allocation tables and a
 * directory. Both layers depend on offsets worked out before the bytes are appended, so the order
 * of their steps matters.
 */
#include "tests/import/WorkbookFixtures.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QtEndian>

#include <xlsxwriter.h>
#include <zip.h>

#include <cstring>

// ---------------------------------------------------------------- .xlsx

namespace {

// The bytes of a replaced part, made as libzip asks for them: a part of
// gigabytes never lies in memory, here or in the file's making.
struct TPartSource {
    // The part is Head, then FillBytes bytes of Filler over and over, then Tail. FillBytes counts
    // bytes, not repeats, so the last repeat may be cut short.
    QByteArray Head, Filler, Tail;
    qint64 FillBytes = 0;
    // Offset in the whole part, kept between reads; partCallback sets it back to 0 on every open.
    qint64 Pos = 0;
    qint64 Size() const { return Head.size() + FillBytes + Tail.size(); }
    // Copies one contiguous run per pass until max is reached or the part ends, so a short count,
    // or 0, means the end. With a Head of 10, a Filler of 4 and FillBytes of 10, Pos 17 gives at 7
    // and in 3: one byte is copied, and the next pass starts the pattern again.
    qint64 Read(char *out, qint64 max)
    {
        qint64 n = 0;
        while (n < max && Pos < Size()) {
            qint64 at = Pos;
            const char *from;
            qint64 avail;
            if (at < Head.size()) {
                from = Head.constData() + at;
                avail = Head.size() - at;
            } else if ((at -= Head.size()) < FillBytes) {
                const qint64 in = at % Filler.size();
                from = Filler.constData() + in;
                avail = qMin(Filler.size() - in, FillBytes - at);
            } else {
                // The condition above has already taken Head.size() off, so this leaves an offset
                // into Tail.
                at -= FillBytes;
                from = Tail.constData() + at;
                avail = Tail.size() - at;
            }
            const qint64 take = qMin(avail, max - n);
            std::memcpy(out + n, from, size_t(take));
            n += take;
            Pos += take;
        }
        return n;
    }
};

// Serves a TPartSource to libzip, which calls it with one command at a time. No seek is offered,
// so the part is read from front to back after each open.
zip_int64_t partCallback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto *src = static_cast<TPartSource *>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        src->Pos = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return src->Read(static_cast<char *>(data), qint64(len));
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        // The size comes from arithmetic alone, so no byte of the part has to be made to answer
        // this.
        st->size = zip_uint64_t(src->Size());
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        // The source owns its state: once zip_source_function has succeeded, freeing the source
        // deletes the TPartSource and nobody else may.
        delete src;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the variable argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace

// Replaces the named part of an existing archive, or adds it if there is none. The new content is
// head, fillBytes bytes of repeated filler, then tail.
bool ReplaceXlsxPart(const QString &path, const QString &part, const QByteArray &head, const QByteArray &filler,
                     qint64 fillBytes, const QByteArray &tail)
{
    int err = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), 0, &err);
    if (!zip)
        return false;
    // An empty filler forces the fill to zero, because Read takes an offset modulo the filler's
    // size.
    auto *state = new TPartSource{head, filler, tail, filler.isEmpty() ? 0 : fillBytes};
    zip_source_t *src = zip_source_function(zip, partCallback, state);
    if (!src) {
        // There is no source yet to own the state, so it is deleted by hand here, unlike in the
        // failure below.
        delete state;
        zip_discard(zip);
        return false;
    }
    const QByteArray name = part.toUtf8();
    const zip_int64_t at = zip_name_locate(zip, name.constData(), 0);
    // On success the archive takes over the source. Only after a failure does it still belong to
    // this function and need zip_source_free.
    const bool put = at >= 0 ? zip_file_replace(zip, zip_uint64_t(at), src, 0) == 0
                             : zip_file_add(zip, name.constData(), src, 0) >= 0;
    if (!put) {
        zip_source_free(src);
        zip_discard(zip);
        return false;
    }
    // The fastest level: gigabytes of a repeated pattern squeeze to a few
    // megabytes all the same.
    zip_set_file_compression(zip, zip_uint64_t(at >= 0 ? at : zip_name_locate(zip, name.constData(), 0)),
                             ZIP_CM_DEFLATE, 1);
    // libzip does its writing here, so partCallback is called for the data during this call, long
    // after the source was set up.
    return zip_close(zip) == 0;
}

// Writes one worksheet per fixture sheet. A variant of a type not listed in the switch, an invalid
// one included, leaves its cell out but keeps its column.
bool WriteFixtureXlsx(const QString &path, const QVector<TFixtureSheet> &sheets, bool inlineStrings)
{
    lxw_workbook_options opt{};
    // Constant-memory workbooks keep their strings in the cells.
    opt.constant_memory = inlineStrings ? 1 : 0;
    const QByteArray file = QFile::encodeName(path);
    lxw_workbook *wb = workbook_new_opt(file.constData(), &opt);
    if (!wb)
        return false;
    lxw_format *date = workbook_add_format(wb);
    format_set_num_format(date, "yyyy-mm-dd");
    lxw_format *dateTime = workbook_add_format(wb);
    // A built-in format chosen by index, whereas plain dates use a custom format string. A reader
    // has to recognise dates both ways.
    format_set_num_format_index(dateTime, 22);
    for (const TFixtureSheet &s : sheets) {
        lxw_worksheet *ws = workbook_add_worksheet(wb, s.Name.toUtf8().constData());
        // Cells go out in rising row order. In constant-memory mode libxlsxwriter flushes a row
        // once a later one is begun, so an earlier row cannot be written to again.
        for (int r = 0; r < s.Rows.size(); ++r) {
            for (int c = 0; c < s.Rows[r].size(); ++c) {
                const QVariant &v = s.Rows[r][c];
                switch (v.typeId()) {
                case QMetaType::QString:
                    worksheet_write_string(ws, r, c, v.toString().toUtf8().constData(), nullptr);
                    break;
                case QMetaType::Double:
                case QMetaType::LongLong:
                case QMetaType::Int:
                    // Integers pass through double, which is exact up to 2^53, so an 11-digit
                    // phone number keeps every digit.
                    worksheet_write_number(ws, r, c, v.toDouble(), nullptr);
                    break;
                case QMetaType::QDate: {
                    const QDate d = v.toDate();
                    lxw_datetime dt{d.year(), d.month(), d.day(), 0, 0, 0};
                    worksheet_write_datetime(ws, r, c, &dt, date);
                    break;
                }
                case QMetaType::QDateTime: {
                    const QDateTime t = v.toDateTime();
                    // Only whole seconds are passed on, while serialOf on the .xls side also
                    // counts milliseconds.
                    lxw_datetime dt{t.date().year(), t.date().month(), t.date().day(),
                                    t.time().hour(),  t.time().minute(), double(t.time().second())};
                    worksheet_write_datetime(ws, r, c, &dt, dateTime);
                    break;
                }
                default:
                    break;
                }
            }
        }
    }
    // Closing assembles the file and frees the workbook together with its sheets and formats.
    return workbook_close(wb) == LXW_NO_ERROR;
}

// ---------------------------------------------------------------- BIFF8

namespace {

// Appends in little-endian order whatever the host, as the file format wants.
void put16(QByteArray &b, quint16 v)
{
    char x[2];
    qToLittleEndian(v, x);
    b.append(x, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char x[4];
    qToLittleEndian(v, x);
    b.append(x, 4);
}

void putDouble(QByteArray &b, double v)
{
    char x[8];
    std::memcpy(x, &v, 8);
    b.append(x, 8); // little-endian hosts only, as the tests run
}

// Frames data as a BIFF record: type, length, body. The length field has 16 bits and nothing is
// split here, so a caller with much data must divide it first, as the shared strings do.
void record(QByteArray &out, quint16 type, const QByteArray &data)
{
    put16(out, type);
    put16(out, quint16(data.size()));
    out.append(data);
}

// The text's UTF-16 units in host order, without a terminator. The result is twice as many bytes
// as the length fields count: 5 units for "Arial", 10 bytes.
QByteArray utf16(const QString &s)
{
    return QByteArray(reinterpret_cast<const char *>(s.utf16()), s.size() * 2);
}

// Opens a substream; kind is 0x0005 for the workbook globals and 0x0010 for a sheet.
QByteArray bof(quint16 kind)
{
    QByteArray d;
    put16(d, 0x0600);
    put16(d, kind);
    put16(d, 0x0DBB);
    put16(d, 0x07CC);
    put32(d, 0);
    put32(d, 0x06);
    return d;
}

// One cell format. Cells name it by its position among the XF records, and its number format is
// all that tells a date from a plain number.
QByteArray xf(quint16 fmt, bool style)
{
    QByteArray d;
    put16(d, 0);                        // font
    put16(d, fmt);                      // number format
    put16(d, style ? 0xFFF5 : 0x0001);  // locked; style XFs have no parent
    d.append(char(0x20));               // bottom aligned
    d.append(char(0));
    d.append(char(0));
    d.append(char(style ? 0 : 0xF8));
    put32(d, 0);
    put32(d, 0);
    put16(d, 0x20C0);
    return d;
}

// Serial days since 1899-12-30.
double serialOf(const QDateTime &t)
{
    // This base agrees with Excel's serials from 1 March 1900, which is day 61, because Excel also
    // counts a 29 February 1900. The time is a fraction of a day: noon adds 0.5.
    const qint64 days = QDate(1899, 12, 30).daysTo(t.date());
    return double(days) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

// Positions in the XF table, which hold only as long as BuildBiffWorkbook writes sixteen style XFs
// first and then these three in this order.
constexpr quint16 kXfGeneral = 16, kXfDate = 17, kXfDateTime = 18;

} // namespace

// Returns the bare workbook stream: the globals, then one substream per sheet. The strings are
// gathered in a pass of their own because their table stands in the globals, ahead of the cells
// that index it.
QByteArray BuildBiffWorkbook(const QVector<TFixtureSheet> &sheets)
{
    // The shared strings, in first-use order.
    QStringList sst;
    QHash<QString, int> sstIndex;
    int sstTotal = 0;
    for (const TFixtureSheet &s : sheets)
        for (const TFixtureRow &row : s.Rows)
            for (const QVariant &v : row)
                if (v.typeId() == QMetaType::QString && !v.toString().isEmpty()) {
                    // Counts uses, while sst holds each text once. The cells a, b, a give a total
                    // of 3, two strings and the indexes 0, 1, 0.
                    ++sstTotal;
                    if (!sstIndex.contains(v.toString())) {
                        sstIndex.insert(v.toString(), sst.size());
                        sst << v.toString();
                    }
                }

    QByteArray globals;
    record(globals, 0x0809, bof(0x0005));
    {
        QByteArray d;
        put16(d, 1200);
        record(globals, 0x0042, d);
    }
    {
        QByteArray d;
        // Zero selects the 1900 date system, the one serialOf counts in.
        put16(d, 0);
        record(globals, 0x0022, d);
    }
    {
        // One font is enough for every format.
        QByteArray d;
        put16(d, 200);
        put16(d, 0);
        put16(d, 0x7FFF);
        put16(d, 400);
        put16(d, 0);
        d.append(char(0));
        d.append(char(0));
        d.append(char(0));
        d.append(char(0));
        const QString face = QStringLiteral("Arial");
        // The length is in characters, not bytes, and the 1 after it marks them as 16-bit. Sheet
        // names and shared strings carry the same mark.
        d.append(char(face.size()));
        d.append(char(1));
        d.append(utf16(face));
        for (int i = 0; i < 5; ++i)
            record(globals, 0x0031, d);
    }
    // These take positions 0 to 15, so the cell formats begin at 16.
    for (int i = 0; i < 16; ++i)
        record(globals, 0x00E0, xf(0, true));
    record(globals, 0x00E0, xf(0, false));  // 16: general
    record(globals, 0x00E0, xf(14, false)); // 17: date
    record(globals, 0x00E0, xf(22, false)); // 18: date and time
    QVector<int> boundAt;
    for (const TFixtureSheet &s : sheets) {
        // Remembers where this sheet's offset field will lie: past the record's 4 bytes of type
        // and length. The offset itself is unknown until the globals are complete.
        boundAt << globals.size() + 4;
        QByteArray d;
        put32(d, 0); // filled in below
        d.append(char(0));
        d.append(char(0));
        d.append(char(s.Name.size()));
        d.append(char(1));
        d.append(utf16(s.Name));
        record(globals, 0x0085, d);
    }
    {
        // Strings never cross a record here: a full record is followed by a
        // CONTINUE that starts with a whole string.
        QByteArray d;
        put32(d, quint32(sstTotal));
        put32(d, quint32(sst.size()));
        quint16 type = 0x00FC;
        for (const QString &s : sst) {
            QByteArray item;
            put16(item, quint16(s.size()));
            item.append(char(1));
            item.append(utf16(s));
            // 8224 bytes is the most a BIFF8 record body may hold. A string takes 3 bytes plus 2
            // per unit, so one of up to 4110 units (8223 bytes) fits a record by itself; fixture
            // texts must not be longer.
            if (d.size() + item.size() > 8224) {
                record(globals, type, d);
                type = 0x003C;
                d.clear();
            }
            d.append(item);
        }
        // Writes what is left, or, if there are no strings, a table with both counts zero.
        record(globals, type, d);
    }
    record(globals, 0x000A, QByteArray());

    QByteArray stream = globals;
    for (int si = 0; si < sheets.size(); ++si) {
        const TFixtureSheet &s = sheets[si];
        // The sheet starts at the present end of the stream, so this must come before its first
        // record is appended. The remembered positions still hold because the stream begins with
        // the globals.
        qToLittleEndian(quint32(stream.size()), stream.data() + boundAt[si]);
        record(stream, 0x0809, bof(0x0010));
        int cols = 0;
        for (const TFixtureRow &r : s.Rows)
            cols = qMax(cols, int(r.size()));
        {
            QByteArray d;
            put32(d, 0);
            // The bounds are the first row and one past the last, then the same for columns: 3
            // rows of up to 5 cells give 0, 3, 0, 5.
            put32(d, quint32(s.Rows.size()));
            put16(d, 0);
            put16(d, quint16(cols));
            put16(d, 0);
            record(stream, 0x0200, d);
        }
        for (int r = 0; r < s.Rows.size(); ++r) {
            for (int c = 0; c < s.Rows[r].size(); ++c) {
                const QVariant &v = s.Rows[r][c];
                QByteArray d;
                // Row and column are 16-bit fields, so a sheet can have at most 65536 rows here.
                put16(d, quint16(r));
                put16(d, quint16(c));
                switch (v.typeId()) {
                case QMetaType::QString:
                    // Has to match the counting pass above: an empty text has no index, and
                    // value() would answer 0, the first shared string.
                    if (v.toString().isEmpty())
                        continue;
                    put16(d, kXfGeneral);
                    put32(d, quint32(sstIndex.value(v.toString())));
                    record(stream, 0x00FD, d);
                    break;
                case QMetaType::Double:
                case QMetaType::LongLong:
                case QMetaType::Int:
                    put16(d, kXfGeneral);
                    putDouble(d, v.toDouble());
                    record(stream, 0x0203, d);
                    break;
                case QMetaType::QDate:
                    put16(d, kXfDate);
                    putDouble(d, serialOf(v.toDate().startOfDay()));
                    record(stream, 0x0203, d);
                    break;
                case QMetaType::QDateTime:
                    put16(d, kXfDateTime);
                    putDouble(d, serialOf(v.toDateTime()));
                    record(stream, 0x0203, d);
                    break;
                default:
                    break;
                }
            }
        }
        {
            QByteArray d;
            put16(d, 0x06B6);
            put16(d, 0);
            put16(d, 0);
            put32(d, 64);
            put16(d, 0);
            put16(d, 0);
            put32(d, 0);
            record(stream, 0x023E, d);
        }
        record(stream, 0x000A, QByteArray());
    }
    return stream;
}

// ---------------------------------------------------------------- compound file

namespace {

// Marks in the allocation table: unused sector, end of a chain, sector holding the table itself,
// sector holding the list of table sectors.
constexpr quint32 kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kDifSect = 0xFFFFFFFC;
constexpr int kSector = 512;

// One 128-byte directory entry, four to a sector. Without a name and with type 0 it is an unused
// slot. A name may have 31 units at most, since its field is 64 bytes with the terminator.
QByteArray dirEntry(const QString &name, quint8 type, quint32 child, quint32 start, quint32 size)
{
    QByteArray e(128, '\0');
    if (!name.isEmpty()) {
        const QByteArray n = utf16(name);
        std::memcpy(e.data(), n.constData(), n.size());
        // The length is in bytes and includes the two-byte terminator: 18 for "Workbook".
        qToLittleEndian(quint16(n.size() + 2), e.data() + 64);
    }
    e[66] = char(type);
    e[67] = char(1);
    // No siblings by default; a caller that wants a tree overwrites offsets 68 (left) and 72
    // (right).
    qToLittleEndian(kFree, e.data() + 68);
    qToLittleEndian(kFree, e.data() + 72);
    qToLittleEndian(child, e.data() + 76);
    qToLittleEndian(start, e.data() + 116);
    qToLittleEndian(size, e.data() + 120);
    return e;
}

// An empty property set (byte order, version, no sections) of the usual size.
QByteArray propertySet()
{
    QByteArray b(200, '\0');
    qToLittleEndian(quint16(0xFFFE), b.data());
    return b;
}

// Rounds up: 0 bytes need no sector, 512 need one and 513 need two.
int sectorsFor(qint64 bytes)
{
    return int((bytes + kSector - 1) / kSector);
}

} // namespace

// Sizes every part first, then derives the sector numbers, and finally appends the parts in just
// that order. Moving a part means changing both the numbering and the output.
QByteArray BuildCompoundFile(const QByteArray &workbookStream, TXlsStorage storage)
{
    // Streams of 4096 bytes or more must use regular sectors, so a request for the mini stream is
    // ignored for them.
    const bool mini = storage == TXlsStorage::MiniStream && workbookStream.size() < 4096;
    QByteArray wb = workbookStream;
    if (!mini && wb.size() < 4096)
        wb.append(QByteArray(4096 - wb.size(), '\0')); // a regular stream is never shorter
    // Mini stream: the two document property streams a spreadsheet writes
    // beside every workbook, then the workbook, each in 64-byte sectors
    // with its own chain.
    QByteArray miniStream, miniFat;
    quint32 summaryStart = 0, docSummaryStart = 0, wbMiniStart = 0;
    const QByteArray summary = propertySet(), docSummary = propertySet();
    if (mini) {
        // Pads bytes to whole 64-byte sectors, links them in the mini FAT and returns the first
        // one's number. The 200-byte summary takes sectors 0 to 3, linked 1, 2, 3, end; the second
        // property set then starts at 4 and the workbook at 8.
        auto add = [&](const QByteArray &bytes) {
            const quint32 first = quint32(miniStream.size() / 64);
            miniStream += bytes;
            miniStream.append(QByteArray((64 - bytes.size() % 64) % 64, '\0'));
            const quint32 n = quint32(miniStream.size() / 64) - first;
            for (quint32 i = 0; i < n; ++i)
                put32(miniFat, i + 1 < n ? first + i + 1 : kEnd);
            return first;
        };
        summaryStart = add(summary);
        docSummaryStart = add(docSummary);
        wbMiniStart = add(wb);
        while (miniFat.size() % kSector)
            put32(miniFat, kFree);
    }
    const int dirSectors = 1;
    const int miniFatSectors = sectorsFor(miniFat.size());
    const int miniStreamSectors = sectorsFor(miniStream.size());
    const int wbSectors = mini ? 0 : sectorsFor(wb.size());
    const int dataSectors = dirSectors + miniFatSectors + miniStreamSectors + wbSectors;
    int fatSectors = 1, difatSectors = 0;
    // The FAT has an entry for its own sectors too, so its size is raised until it settles. With
    // 128 data sectors, one FAT sector makes a total of 129, which needs two; two make 130, which
    // still needs two, and the loop ends.
    for (;;) {
        const int total = fatSectors + difatSectors + dataSectors;
        const int needFat = (total + 127) / 128;
        // The header has room for 109 FAT sector numbers, and each DIFAT sector for 127 more: 110
        // FAT sectors need one, 237 need two.
        const int needDifat = needFat > 109 ? (needFat - 109 + 126) / 127 : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    // Order: FAT, DIFAT, directory, mini FAT, mini stream, workbook.
    const quint32 firstDifat = fatSectors;
    // Sector numbers leave out the header, so sector n begins at byte (n + 1) * 512.
    const quint32 firstDir = firstDifat + difatSectors;
    const quint32 firstMiniFat = firstDir + dirSectors;
    const quint32 firstMini = firstMiniFat + miniFatSectors;
    const quint32 firstWb = firstMini + miniStreamSectors;
    const int total = fatSectors + difatSectors + dataSectors;

    QVector<quint32> fat(fatSectors * 128, kFree);
    for (int i = 0; i < fatSectors; ++i)
        fat[i] = kFatSect;
    for (int i = 0; i < difatSectors; ++i)
        fat[firstDifat + i] = kDifSect;
    // Links a run of neighbouring sectors. A count of 0 writes nothing, so a part that is absent
    // needs no special case.
    auto chain = [&](quint32 first, int count) {
        for (int i = 0; i < count; ++i)
            fat[first + i] = i + 1 < count ? first + i + 1 : kEnd;
    };
    chain(firstDir, dirSectors);
    chain(firstMiniFat, miniFatSectors);
    chain(firstMini, miniStreamSectors);
    chain(firstWb, wbSectors);

    QByteArray header(kSector, '\0');
    const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(header.data(), sig, 8);
    qToLittleEndian(quint16(0x003E), header.data() + 24);
    qToLittleEndian(quint16(3), header.data() + 26);
    qToLittleEndian(quint16(0xFFFE), header.data() + 28);
    // Sector sizes as powers of two: 9 for 512 bytes, and 6 below for the 64-byte mini sectors.
    qToLittleEndian(quint16(9), header.data() + 30);
    qToLittleEndian(quint16(6), header.data() + 32);
    qToLittleEndian(quint32(fatSectors), header.data() + 44);
    qToLittleEndian(firstDir, header.data() + 48);
    // The size under which a reader looks in the mini stream; it must agree with the 4096 used for
    // mini and for the padding above.
    qToLittleEndian(quint32(4096), header.data() + 56);
    qToLittleEndian(mini ? firstMiniFat : kEnd, header.data() + 60);
    qToLittleEndian(quint32(miniFatSectors), header.data() + 64);
    qToLittleEndian(difatSectors ? firstDifat : kEnd, header.data() + 68);
    qToLittleEndian(quint32(difatSectors), header.data() + 72);
    // The FAT lies in the first sectors of the file, so each slot's number is also its sector
    // number.
    for (int i = 0; i < 109; ++i)
        qToLittleEndian(i < fatSectors ? quint32(i) : kFree, header.data() + 76 + 4 * i);

    QByteArray out = header;
    out.reserve(qsizetype(total + 1) * kSector);
    for (quint32 v : fat)
        put32(out, v);
    for (int d = 0; d < difatSectors; ++d) {
        for (int i = 0; i < 127; ++i) {
            // Carries on where the header stopped: the first DIFAT sector lists FAT sectors 109 to
            // 235, the second starts at 236. The 128th slot links to the next DIFAT sector.
            const int f = 109 + d * 127 + i;
            put32(out, f < fatSectors ? quint32(f) : kFree);
        }
        put32(out, d + 1 < difatSectors ? firstDifat + d + 1 : kEnd);
    }
    QByteArray dir;
    if (mini) {
        // Siblings ordered by name length: Workbook < SummaryInformation <
        // DocumentSummaryInformation.
        dir += dirEntry(QStringLiteral("Root Entry"), 5, 2, firstMini, quint32(miniStream.size()));
        // The start is a mini sector number here, while the regular layout below gives a sector of
        // the file.
        dir += dirEntry(QStringLiteral("Workbook"), 2, kFree, wbMiniStart, quint32(wb.size()));
        QByteArray si = dirEntry(QStringLiteral("\u0005SummaryInformation"), 2, kFree, summaryStart,
                                 quint32(summary.size()));
        qToLittleEndian(quint32(1), si.data() + 68);
        qToLittleEndian(quint32(3), si.data() + 72);
        dir += si;
        dir += dirEntry(QStringLiteral("\u0005DocumentSummaryInformation"), 2, kFree, docSummaryStart,
                        quint32(docSummary.size()));
    } else {
        dir += dirEntry(QStringLiteral("Root Entry"), 5, 1, kEnd, 0);
        // The size is that of the padded stream, so a short workbook is recorded as 4096 bytes and
        // is looked up in the regular sectors.
        dir += dirEntry(QStringLiteral("Workbook"), 2, kFree, firstWb, quint32(wb.size()));
        // Two unused entries fill the directory's sector, 4 * 128 = 512 bytes, so the parts after
        // it stay on sector bounds.
        dir += dirEntry(QString(), 0, kFree, 0, 0);
        dir += dirEntry(QString(), 0, kFree, 0, 0);
    }
    out += dir;
    out += miniFat;
    QByteArray ms = miniStream;
    // Fills up the last sector. In the regular layout both the mini FAT and the mini stream are
    // empty and add nothing.
    ms.append(QByteArray(miniStreamSectors * kSector - ms.size(), '\0'));
    out += ms;
    if (!mini) {
        QByteArray w = wb;
        w.append(QByteArray(wbSectors * kSector - w.size(), '\0'));
        out += w;
    }
    return out;
}

bool WriteFixtureXls(const QString &path, const QVector<TFixtureSheet> &sheets, TXlsStorage storage)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = BuildCompoundFile(BuildBiffWorkbook(sheets), storage);
    return f.write(bytes) == bytes.size();
}

// ---------------------------------------------------------------- CSV

QString FixtureCsvText(const QVector<TFixtureRow> &rows)
{
    // Builds text, not bytes: the encoding is left to the caller. Every row ends in CR LF, the
    // last one too.
    QString out;
    for (const TFixtureRow &row : rows) {
        QStringList fields;
        for (const QVariant &v : row) {
            QString t;
            // Doubles are printed with up to 15 significant digits, so 13800000000 appears in full
            // and not as 1.38e+10.
            if (v.typeId() == QMetaType::QDate)
                t = v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
            else if (v.typeId() == QMetaType::Double)
                t = QString::number(v.toDouble(), 'g', 15);
            else
                t = v.toString();
            // A field with a comma, quote or line feed is quoted and its own quotes are doubled:
            // a"b becomes "a""b".
            if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n')))
                t = QLatin1Char('"') + QString(t).replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
            fields << t;
        }
        out += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out;
}

// A header row and n made-up records, the same for the same n; with n = 0 only the header remains.
TFixtureSheet AddressSheet(const QString &name, int n)
{
    static const char *const streets[] = {"文三路 477 号", "中山北路 105 号", "建国路 88 号", "世纪大道 1200 号",
                                          "人民南路四段 11 号"};
    static const char *const cities[] = {"浙江省杭州市西湖区", "江苏省南京市鼓楼区", "北京市朝阳区",
                                         "上海市浦东新区", "四川省成都市武侯区"};
    TFixtureSheet s;
    s.Name = name;
    s.Rows << TFixtureRow{QStringLiteral("收件人"), QStringLiteral("手机"), QStringLiteral("地址"),
                          QStringLiteral("邮编"), QStringLiteral("公司名称")};
    s.Rows.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        // The phone is a number but the postcode is text, so both kinds of cell occur. The city
        // changes with every row and the street with every fifth, so pairs repeat after 25 rows: i
        // = 7 takes city 2, street 1 and room 107.
        s.Rows << TFixtureRow{QStringLiteral("客户%1").arg(i + 1), double(13800000000LL + i),
                              QString::fromUtf8(cities[i % 5]) + QString::fromUtf8(streets[(i / 5) % 5]) +
                                  QStringLiteral(" %1 室").arg(100 + i % 900),
                              QStringLiteral("%1").arg(310000 + i % 1000), QStringLiteral("公司%1").arg(i % 97)};
    }
    return s;
}
