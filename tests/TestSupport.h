#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Called by the test main before QApplication: offscreen platform, a
// private HOME (so documents and config folders are the test's own) and a
// private Firebird lock folder.
void PrepareTestEnvironment();
void ShutdownTestEnvironment();

// The private home of this test process.
QString TestHomeDir();

// A fresh copy of the seed database in a new temporary folder; the folder
// and the file go away with the returned object.
struct TestDatabase {
    std::unique_ptr<QTemporaryDir> dir;
    QString file;
};
TestDatabase MakeTestDatabase();

// Puts a fresh copy of the seed database at `file` (the program's place in
// the documents folder, usually), replacing what was there.
bool InstallSeedDatabase(const QString &file);

// Oracles for the stored formats, made independently of the code under test
// (iconv and zlib directly).
QByteArray IconvBytes(const QByteArray &in, const char *to, const char *from);
QByteArray ToGb2312(const QString &text);
// 4-byte little-endian length + zlib, and back.
QByteArray ZlibStream(const QByteArray &bytes);
QByteArray UnzlibStream(const QByteArray &stream);

// While it lives, no file of this process can grow beyond `bytes`: a write
// past it fails like one on a full disk (EFBIG, the signal ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    unsigned long long FOldSoft;
    void (*FOldHandler)(int);
};

// While it lives, the environment variable has the given value; it gets
// back its old one (or none) after.
class ScopedEnvVar {
public:
    ScopedEnvVar(const char *name, const QByteArray &value);
    ~ScopedEnvVar();
    ScopedEnvVar(const ScopedEnvVar &) = delete;
    ScopedEnvVar &operator=(const ScopedEnvVar &) = delete;

private:
    const char *FName;
    QByteArray FOld;
    bool FHadOld;
};

// While it lives, the programs' data folder (BRIVANE_DATA_DIR) holds a copy
// of the build's seed database, as an installed program finds its own: a
// start without a database makes one from it.
class ScopedSeedFolder {
public:
    ScopedSeedFolder();
    QString Seed() const { return FDir.filePath(QStringLiteral("UserData.fdb")); }

private:
    QTemporaryDir FDir;
    std::unique_ptr<ScopedEnvVar> FEnv;
};

// While it lives, the installation settings (AppConfValue) come from a
// file of its own holding the given "Key=Value" lines.
class ScopedAppConf {
public:
    explicit ScopedAppConf(const QStringList &lines);
    ~ScopedAppConf();
    ScopedAppConf(const ScopedAppConf &) = delete;
    ScopedAppConf &operator=(const ScopedAppConf &) = delete;

private:
    QTemporaryDir FDir;
    QByteArray FOld;
    bool FHadOld;
};
