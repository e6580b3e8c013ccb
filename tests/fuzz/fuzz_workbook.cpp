// The seller's address lists: a workbook is opened by file name, so each
// input is written to a scratch file first. The build makes one target
// per file type (WORKBOOK_SUFFIX), each with a corpus of its own, since
// the extension settles what the content leaves open.
#include "tests/fuzz/FuzzSupport.h"

#include "import/Workbook.h"

#ifndef WORKBOOK_SUFFIX
#error "WORKBOOK_SUFFIX names the file type"
#endif

#ifdef WORKBOOK_ZIP_PARTS
#include <zip.h>

namespace {

// The zip container checks a CRC of every part, which a mutated part
// never matches: the reader would stop at the container and the fuzzer
// would never reach the XML. So an input that is not a zip file is taken
// as the parts themselves, separated by zero bytes, and zipped here.
const char *const kParts[] = {"_rels/.rels", "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
                              "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"};

QByteArray zipParts(const QByteArray &bytes)
{
    const QList<QByteArray> parts = bytes.split('\0');
    zip_source_t *src = zip_source_buffer_create(nullptr, 0, 0, nullptr);
    zip_t *zip = zip_open_from_source(src, ZIP_TRUNCATE, nullptr);
    if (!zip)
        FuzzFail("cannot make a zip archive");
    zip_source_keep(src);
    for (int i = 0; i < parts.size() && i < int(std::size(kParts)); ++i) {
        zip_source_t *part = zip_source_buffer(zip, parts[i].constData(), zip_uint64_t(parts[i].size()), 0);
        const zip_int64_t index = zip_file_add(zip, kParts[i], part, ZIP_FL_OVERWRITE);
        if (index < 0)
            FuzzFail("cannot add a part", QLatin1String(kParts[i]));
        zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(zip) != 0)
        FuzzFail("cannot write the zip archive");
    QByteArray out;
    if (zip_source_open(src) == 0) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_source_read(src, buf, sizeof buf)) > 0)
            out.append(buf, qsizetype(n));
        zip_source_close(src);
    }
    zip_source_free(src);
    return out;
}

} // namespace
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes = FuzzBytes(data, size);
#ifdef WORKBOOK_ZIP_PARTS
    if (!bytes.startsWith("PK"))
        bytes = zipParts(bytes);
#endif
    static const QString path = FuzzScratchPath(QStringLiteral("list" WORKBOOK_SUFFIX));
    FuzzWriteFile(path, bytes);
    QString error;
    std::unique_ptr<TWorkbook> book = TWorkbook::Open(path, error);
    if (!book) {
        FUZZ_CHECK(!error.isEmpty(), QString());
        return 0;
    }
    for (const QString &name : book->SheetNames()) {
        std::unique_ptr<TSheetReader> sheet = book->OpenSheet(name, error);
        if (!sheet)
            continue;
        (void)sheet->ColumnNames();
        const int count = sheet->RecordCount();
        FUZZ_CHECK(count >= 0, QString::number(count));
        TSheetRow row;
        int read = 0;
        while (sheet->Next(row))
            ++read;
        // The import's progress counts on the announced number of records.
        FUZZ_CHECK(read <= count, QStringLiteral("%1 of %2").arg(read).arg(count));
    }
    // The CSV text helpers on the raw bytes too, whatever the file type.
    (void)ParseCsv(DecodeCsvBytes(bytes));
    return 0;
}
