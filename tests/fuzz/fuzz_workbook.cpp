// The seller's address lists: a workbook is opened by file name, so each
// input is written to a scratch file first. The build makes one target
// per file type (WORKBOOK_SUFFIX), each with a corpus of its own, since
// the extension settles what the content leaves open.
#include "tests/fuzz/FuzzSupport.h"

#include "import/Workbook.h"

#ifndef WORKBOOK_SUFFIX
#error "WORKBOOK_SUFFIX names the file type"
#endif

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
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
