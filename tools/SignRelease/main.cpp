// Signs release files for the updater. The secret key never leaves the
// release machine; the public half goes into UpdatePublicKey of each
// installation's Brivane.conf.
//
//   SignRelease keygen SECRETFILE      writes SECRETFILE (mode 0600) and
//                                      SECRETFILE.pub, prints the public key
//   SignRelease sign SECRETFILE FILE...  writes FILE.sig beside each FILE
//   SignRelease release SECRETFILE FOLDER BASEURL RELEASE [HEAD]
//                                      the signed description of a release:
//                                      FOLDER/update.xml listing every file
//                                      under FOLDER (version, size, SHA-256,
//                                      BASEURL/path), the release counter and
//                                      the elements of HEAD's <Update> (notice,
//                                      change log ...); update.xml.sig beside
//                                      it, and FILE.sig for older updaters
#include "util/SysUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QUrl>

#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Makes a signing key pair, signs single files, or describes and signs a whole release folder, all
// with libsodium's detached signatures. The main function picks one of the three commands by its
// name and argument count, and anything else ends here with exit code 64. The secret key file
// holds the raw key bytes and is accepted only at exactly that length. For a release, each file is
// hashed and signed first, and the description that lists them is built in memory, signed and
// written last. A file that fails therefore stops the release before update.xml is touched.
int usage()
{
    std::fprintf(stderr, "usage: SignRelease keygen SECRETFILE\n"
                         "       SignRelease sign SECRETFILE FILE...\n"
                         "       SignRelease release SECRETFILE FOLDER BASEURL RELEASE [HEAD]\n");
    return 64;
}

// An empty file is a success with no bytes; false means that it could not be opened or that
// reading broke off.
bool readFile(const char *name, std::vector<unsigned char> &bytes)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// With `exclusive` an existing name makes the call fail, without it the old content is cut off
// first. `mode` counts only when the file is created, and is narrowed by the umask; an existing
// file keeps its permissions.
bool writeFile(const std::string &name, const unsigned char *data, size_t size, mode_t mode, bool exclusive)
{
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC), mode);
    if (fd < 0)
        return false;
    // A short write counts as a failure, and so does an error that only close reports. The
    // descriptor is closed in either case because close stands on the left of the &&.
    const bool ok = ::write(fd, data, size) == ssize_t(size);
    return ::close(fd) == 0 && ok;
}

int keygen(const char *secretFile)
{
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // Never overwrite a key: files signed with it would stop verifying.
    const bool ok = writeFile(secretFile, sk, sizeof sk, 0600, true);
    // Wiped before the result is looked at, so that both ways out leave no copy of the key in this
    // buffer.
    sodium_memzero(sk, sizeof sk);
    if (!ok) {
        std::perror(secretFile);
        return 1;
    }
    // The length macro counts the closing zero byte too: 32 key bytes become 44 characters, so the
    // buffer has 45.
    char b64[sodium_base64_ENCODED_LEN(crypto_sign_PUBLICKEYBYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
    const std::string line = std::string(b64) + "\n";
    const std::string pubFile = std::string(secretFile) + ".pub";
    // Reached only after a new secret file was created, so an existing .pub is replaced only along
    // with a new key.
    if (!writeFile(pubFile, reinterpret_cast<const unsigned char *>(line.data()), line.size(), 0644, false)) {
        std::perror(pubFile.c_str());
        return 1;
    }
    std::printf("UpdatePublicKey=%s\n", b64);
    return 0;
}

// A file that cannot be read or whose signature cannot be written is reported and the others are
// still signed; the result is 1 if there was such a file. Each file is read into memory whole.
int sign(const char *secretFile, int count, char **files)
{
    std::vector<unsigned char> sk;
    if (!readFile(secretFile, sk) || sk.size() != crypto_sign_SECRETKEYBYTES) {
        std::fprintf(stderr, "%s: not a secret key\n", secretFile);
        return 1;
    }
    int rc = 0;
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> bytes;
        if (!readFile(files[i], bytes)) {
            std::perror(files[i]);
            rc = 1;
            continue;
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, bytes.data(), bytes.size(), sk.data());
        const std::string sigFile = std::string(files[i]) + ".sig";
        if (!writeFile(sigFile, sig, sizeof sig, 0644, false)) {
            std::perror(sigFile.c_str());
            rc = 1;
        }
    }
    sodium_memzero(sk.data(), sk.size());
    return rc;
}

// Prints the reason itself, so the caller only has to return.
bool readSecret(const char *secretFile, std::vector<unsigned char> &sk)
{
    if (!readFile(secretFile, sk) || sk.size() != crypto_sign_SECRETKEYBYTES) {
        std::fprintf(stderr, "%s: not a secret key\n", secretFile);
        return false;
    }
    return true;
}

// Over a mapping of the file: a release file may be larger than memory.
bool signFile(const QString &file, const std::vector<unsigned char> &sk, unsigned char *sig)
{
    // The mapping belongs to `in` and ends with it, so the signature has to be finished before the
    // function returns.
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = in.size();
    // An empty file cannot be mapped. It is signed as zero bytes from this address, which keeps a
    // null pointer as the sign of a failed mapping.
    static const unsigned char nothing = 0;
    const uchar *bytes = size > 0 ? in.map(0, size) : &nothing;
    if (!bytes)
        return false;
    crypto_sign_detached(sig, nullptr, bytes, quint64(size), sk.data());
    return true;
}

// Empty on failure. An empty file still gives 64 hex digits, so the caller can tell the two apart.
QString sha256Hex(const QString &file)
{
    QFile in(file);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!in.open(QIODevice::ReadOnly) || !hash.addData(&in))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// True for what this tool writes itself, which must not be listed as a release file. Only the
// update.xml at the top is left out: "update.xml" matches, "data/update.xml" is listed like other
// files. Names ending in .sig are left out at any depth, so a second run over the same folder does
// not sign the signatures of the first.
bool isDescriptionPart(const QString &relative)
{
    return relative == QLatin1String("update.xml") || relative == QLatin1String("update.xml.sig")
        || relative.endsWith(QLatin1String(".sig"));
}

int release(const char *secretFile, const QString &folder, const QString &baseUrl, const QString &counter,
            const QString &headFile)
{
    std::vector<unsigned char> sk;
    if (!readSecret(secretFile, sk))
        return 1;
    // toLongLong refuses trailing text, so "12a" ends here just as "-1" does, while "0" is
    // accepted.
    bool ok = false;
    const qint64 releaseNo = counter.toLongLong(&ok);
    if (!ok || releaseNo < 0) {
        std::fprintf(stderr, "%s: the release counter is a whole number from 0\n", counter.toLocal8Bit().constData());
        return 64;
    }
    const QDir root(QFileInfo(folder).absoluteFilePath());
    if (!root.exists()) {
        std::fprintf(stderr, "%s: no such folder\n", folder.toLocal8Bit().constData());
        return 1;
    }

    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement update = doc.createElement(QStringLiteral("Update"));
    doc.appendChild(update);
    if (!headFile.isEmpty()) {
        QFile in(headFile);
        QDomDocument head;
        if (!in.open(QIODevice::ReadOnly) || !head.setContent(&in)
            || head.documentElement().tagName() != QLatin1String("Update")) {
            std::fprintf(stderr, "%s: not an <Update> document\n", headFile.toLocal8Bit().constData());
            return 1;
        }
        // Files and Release are dropped because they are made anew below, and a copy from the head
        // would put them in twice. importNode makes a deep copy owned by `doc`, so `e` stays in
        // the head document and the walk over its siblings goes on.
        for (QDomElement e = head.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            if (e.tagName() != QLatin1String("Files") && e.tagName() != QLatin1String("Release"))
                update.appendChild(doc.importNode(e, true));
    }
    // A QDomElement is a handle to a shared node, so appending through it changes the tree itself.
    // Characters such as & and < are escaped when the document is written out.
    auto text = [&doc](QDomElement &parent, const QString &name, const QString &value) {
        QDomElement e = doc.createElement(name);
        e.appendChild(doc.createTextNode(value));
        parent.appendChild(e);
    };
    // The updater refuses a description that does not say who it is for.
    if (update.firstChildElement(QStringLiteral("Expert")).isNull())
        text(update, QStringLiteral("Expert"), QStringLiteral("false"));
    // Checked after the head was copied, so a value given there wins over the release counter.
    if (update.firstChildElement(QStringLiteral("UpdateID")).isNull())
        text(update, QStringLiteral("UpdateID"), QString::number(releaseNo));
    text(update, QStringLiteral("Release"), QString::number(releaseNo));

    // The names are collected completely before the loop below writes .sig files into the same
    // folders.
    QStringList relatives;
    QDirIterator it(root.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = root.relativeFilePath(it.next());
        if (!isDescriptionPart(relative))
            relatives << relative;
    }
    // The iterator's order is not defined; sorting makes the list the same for the same files.
    relatives.sort();
    QDomElement files = doc.createElement(QStringLiteral("Files"));
    update.appendChild(files);
    QString base = baseUrl;
    // The slash is added back once for each file: a base ending in "files//" and the name "a.txt"
    // give "files/a.txt".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    for (const QString &relative : relatives) {
        const QString path = root.filePath(relative);
        const QString hash = sha256Hex(path);
        unsigned char sig[crypto_sign_BYTES];
        // The order matters: `sig` is filled only once signFile has succeeded, and only then
        // written. A failure leaves the .sig files of earlier names in place.
        if (hash.isEmpty() || !signFile(path, sk, sig)
            || !writeFile((path + QStringLiteral(".sig")).toStdString(), sig, sizeof sig, 0644, false)) {
            std::perror(path.toLocal8Bit().constData());
            sodium_memzero(sk.data(), sk.size());
            return 1;
        }
        QDomElement f = doc.createElement(QStringLiteral("File"));
        text(f, QStringLiteral("RelativePath"), relative);
        text(f, QStringLiteral("Version"), FileVersionText(path));
        // Encoded as UTF-8 with the slashes kept, so "data/a b.txt" becomes "data/a%20b.txt" and
        // still names a path.
        text(f, QStringLiteral("DownUrl"),
             base + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(relative, "/")));
        text(f, QStringLiteral("Size"), QString::number(QFileInfo(path).size()));
        text(f, QStringLiteral("SHA256"), hash);
        files.appendChild(f);
    }

    // The signature is over these bytes exactly: they are written as signed.
    const QByteArray xml = doc.toByteArray(1);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(xml.constData()), quint64(xml.size()),
                         sk.data());
    // The last signature is made, so the key goes before the writing, which has a way out of its
    // own.
    sodium_memzero(sk.data(), sk.size());
    const std::string xmlFile = root.filePath(QStringLiteral("update.xml")).toStdString();
    // The signature is written only after the description was written in full.
    if (!writeFile(xmlFile, reinterpret_cast<const unsigned char *>(xml.constData()), size_t(xml.size()), 0644, false)
        || !writeFile(xmlFile + ".sig", sig, sizeof sig, 0644, false)) {
        std::perror(xmlFile.c_str());
        return 1;
    }
    std::printf("%s: release %lld, %lld files\n", xmlFile.c_str(), static_cast<long long>(releaseNo),
                static_cast<long long>(relatives.size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Has to come before other libsodium calls. A negative result is a failure; 1 only means that
    // it was already initialised.
    if (sodium_init() < 0)
        return 1;
    if (argc == 3 && std::strcmp(argv[1], "keygen") == 0)
        return keygen(argv[2]);
    // The files start at the fourth argument: "sign KEY a b" has argc 5 and passes a count of 2.
    if (argc >= 4 && std::strcmp(argv[1], "sign") == 0)
        return sign(argv[2], argc - 3, argv + 3);
    // Without HEAD an empty name is passed, which release takes as no head document.
    if ((argc == 6 || argc == 7) && std::strcmp(argv[1], "release") == 0)
        return release(argv[2], QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[4]),
                       QString::fromLocal8Bit(argv[5]), argc == 7 ? QString::fromLocal8Bit(argv[6]) : QString());
    return usage();
}
