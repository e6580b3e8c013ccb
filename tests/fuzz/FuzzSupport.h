#pragma once
// What the fuzz targets share: the application object some readers need,
// a private scratch folder for readers that only take a file name, and the
// check that turns a broken promise of a reader into a crash the fuzzer
// reports.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Makes the application object once per process: a QApplication on the
// offscreen platform when widgets are involved, else a QCoreApplication.
void FuzzInit(bool widgets = false);

inline QByteArray FuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A path of that name in a folder of this process's own, made on first
// use and removed at exit; the file itself is the caller's.
QString FuzzScratchPath(const QString &name);
// Replaces the file with the bytes.
void FuzzWriteFile(const QString &path, const QByteArray &bytes);

// A reader's promise that did not hold: prints what and aborts, which the
// fuzzer and the replay both report as a crash.
[[noreturn]] void FuzzFail(const char *what, const QString &detail = QString());
#define FUZZ_CHECK(cond, detail)                                                                   \
    do {                                                                                           \
        if (!(cond))                                                                               \
            FuzzFail(#cond, detail);                                                               \
    } while (0)
