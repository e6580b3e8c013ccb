/*
 * Seals short texts with libsodium's secretbox and opens them again, under one of two keys. The
 * per-user key is random bytes in a file, loaded or made by loadKey and then cached in globals
 * behind a mutex; the shop key is hashed from a configuration value at each use. A marker in front
 * of the sealed text tells UnprotectText which key to take. Sealing without a key throws, while a
 * text that cannot be opened gives an empty string.
 */
#include "settings/ykSecret.h"
#include "util/AppConf.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Stored texts begin with these markers, so changing one makes the texts already written under it
// unrecognisable. The extern declarations in the header give the constants external linkage.
const QLatin1String kProtectedMarker("enc1:");
const QLatin1String kSharedMarker("shop1:");

namespace {

// Held by loadKey while it checks or changes the three variables below, which belong together:
// g_key counts only while g_keyLoaded is true, and only for the file in g_keyFile.
std::mutex g_keyLock;
bool g_keyLoaded = false;
QString g_keyFile;
unsigned char g_key[crypto_secretbox_KEYBYTES];

void initSodium()
{
    // Runs once, even with several threads arriving together. sodium_init returns 1 when the
    // library was already set up, so only a negative result is a failure.
    static const int rc = sodium_init();
    if (rc < 0)
        throw EykError(QStringLiteral("libsodium could not be initialised"));
}

// write may take only part of the data: if 20 of 32 bytes go out, the next round offers the
// remaining 12. An interrupted call is repeated.
bool writeAll(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// The difference decides how a new key is placed: Missing links it in, Bad renames it over what is
// there.
enum class KeyRead { Ok, Missing, Bad };

KeyRead readKeyFile(const QByteArray &path, unsigned char *key)
{
    // With O_NOFOLLOW a symbolic link at this path fails to open and counts as Bad, not Missing.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? KeyRead::Missing : KeyRead::Bad;
    struct stat st {};
    // Checked on the open descriptor, so the answers concern the very file that is read below.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == crypto_secretbox_KEYBYTES;
    if (ok && (st.st_mode & 077))
        ::fchmod(fd, 0600); // nobody else has any business reading it
    size_t got = 0;
    while (ok && got < crypto_secretbox_KEYBYTES) {
        const ssize_t n = ::read(fd, key + got, crypto_secretbox_KEYBYTES - got);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the key was complete. The buffer may be partly filled
        // then, so its contents count only with Ok.
        if (n <= 0)
            ok = false;
        else
            got += size_t(n);
    }
    ::close(fd);
    return ok ? KeyRead::Ok : KeyRead::Bad;
}

// A new key in a private temporary file, then put in place: linked when
// there was no key file (so that of two processes making one at the same
// time, both end up with the one that got there first), renamed over a
// damaged one.
bool createKeyFile(const QByteArray &path, bool replace, unsigned char *key)
{
    randombytes_buf(key, crypto_secretbox_KEYBYTES);
    // The temporary file lies in the same folder because link and rename cannot cross file
    // systems.
    QByteArray tmpl = path + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data()); // mode 0600
    if (fd < 0)
        return false;
    // Flushed before it is put in place, so that a crash cannot leave the final name on a key that
    // never reached the disk.
    const bool written = writeAll(fd, key, crypto_secretbox_KEYBYTES) && ::fsync(fd) == 0;
    ::close(fd);
    bool placed = false;
    if (written) {
        if (replace) {
            placed = ::rename(tmpl.constData(), path.constData()) == 0;
        } else if (::link(tmpl.constData(), path.constData()) == 0) {
            placed = true;
        } else if (errno == EEXIST) {
            // Another process placed its key first: that one overwrites the key generated above,
            // so both seal with the same bytes.
            placed = readKeyFile(path, key) == KeyRead::Ok;
        }
    }
    ::unlink(tmpl.constData());
    return placed;
}

// The key, read once per process (and again when the file name changes);
// null when there is none and create is false, or it cannot be made.
const unsigned char *loadKey(bool create)
{
    initSodium();
    std::lock_guard<std::mutex> lock(g_keyLock);
    const QString file = SecretKeyFileName();
    if (g_keyLoaded && g_keyFile == file)
        return g_key;
    // Cleared before g_key is overwritten, so that a failed read does not leave the old flag
    // vouching for a half-filled key.
    g_keyLoaded = false;
    const QByteArray path = QFile::encodeName(file);
    const KeyRead r = readKeyFile(path, g_key);
    if (r != KeyRead::Ok) {
        // Opening a text must not make a key: a new one could not open anything sealed earlier.
        if (!create)
            return nullptr;
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!createKeyFile(path, r == KeyRead::Bad, g_key))
            return nullptr;
    }
    g_keyLoaded = true;
    g_keyFile = file;
    return g_key;
}

} // namespace

QString SecretKeyFileName()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/secret.key");
}

bool IsProtectedText(const QString &text)
{
    return text.startsWith(kProtectedMarker) || text.startsWith(kSharedMarker);
}

namespace {

// Shorter texts are guessable; the set-up makes 32 random bytes.
constexpr int kMinShopKeyChars = 16;

// The shop key as secretbox wants it: a hash of the text, so that any
// form of the text (Base64, hex, a phrase) gives a key of the right size.
bool shopKey(unsigned char *key)
{
    initSodium();
    QByteArray text = AppConfValue(QStringLiteral("ShopKey")).trimmed().toUtf8();
    if (text.size() < kMinShopKeyChars) {
        sodium_memzero(text.data(), size_t(text.size()));
        return false;
    }
    // Passed as the hash's key, it ties the result to this use of the text. Changing it changes
    // the derived key, and texts already sealed no longer open. The closing zero byte is left out
    // of the length.
    static const char kContext[] = "Brivane shop key v1";
    crypto_generichash(key, crypto_secretbox_KEYBYTES, reinterpret_cast<const unsigned char *>(text.constData()),
                       size_t(text.size()), reinterpret_cast<const unsigned char *>(kContext), sizeof kContext - 1);
    sodium_memzero(text.data(), size_t(text.size()));
    return true;
}

QString seal(const QString &plain, const unsigned char *key, QLatin1String marker)
{
    QByteArray msg = plain.toUtf8();
    // Layout: nonce (24 bytes), authentication tag (16), then the encrypted text, so a 10-byte
    // message takes 50 bytes before Base64.
    QByteArray sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + msg.size(), '\0');
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    // A nonce must not repeat under one key. A random one for each call also makes the same text
    // seal differently every time.
    randombytes_buf(out, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(msg.constData()),
                          size_t(msg.size()), out, key);
    sodium_memzero(msg.data(), size_t(msg.size()));
    return marker + Base64Encode(sealed);
}

QString openSealed(const QString &text, QLatin1String marker, const unsigned char *key)
{
    const QByteArray sealed = Base64Decode(text.mid(marker.size()));
    constexpr qsizetype kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Must come before the size is used: anything under 40 bytes would give msg a negative length.
    // The null key that loadKey returns ends here too.
    if (sealed.size() < kOverhead || !key)
        return QString();
    const auto *in = reinterpret_cast<const unsigned char *>(sealed.constData());
    QByteArray msg(sealed.size() - kOverhead, '\0');
    // The tag is verified first, so a wrong key or an altered text is refused and never yields
    // garbage.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(msg.data()), in + crypto_secretbox_NONCEBYTES,
                                   size_t(sealed.size() - crypto_secretbox_NONCEBYTES), in, key) != 0)
        return QString();
    const QString plain = QString::fromUtf8(msg);
    sodium_memzero(msg.data(), size_t(msg.size()));
    return plain;
}

} // namespace

QString ProtectText(const QString &plain)
{
    const unsigned char *key = loadKey(true);
    if (!key)
        throw EInOutError(QStringLiteral("Unable to create the key file %1").arg(SecretKeyFileName()));
    return seal(plain, key, kProtectedMarker);
}

bool HasShopKey()
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    const bool ok = shopKey(key);
    // Only the answer is wanted, so the derived key is wiped from the stack.
    sodium_memzero(key, sizeof key);
    return ok;
}

bool IsSharedText(const QString &text)
{
    return text.startsWith(kSharedMarker);
}

QString ProtectSharedText(const QString &plain)
{
    unsigned char key[crypto_secretbox_KEYBYTES];
    if (!shopKey(key))
        throw EInOutError(QStringLiteral("Brivane.conf 中没有可用的店铺密钥（ShopKey，至少 %1 个字符），"
                                         "无法保存授权。请把服务器设置脚本给出的 ShopKey 填入每台电脑的 Brivane.conf。")
                              .arg(kMinShopKeyChars));
    const QString sealed = seal(plain, key, kSharedMarker);
    sodium_memzero(key, sizeof key);
    return sealed;
}

QString UnprotectText(const QString &text)
{
    if (IsSharedText(text)) {
        unsigned char key[crypto_secretbox_KEYBYTES];
        // key is filled only when shopKey succeeds, so openSealed is not reached without it.
        const QString plain = shopKey(key) ? openSealed(text, kSharedMarker, key) : QString();
        sodium_memzero(key, sizeof key);
        return plain;
    }
    // Unmarked text gives an empty string, not itself; callers that may hold plain values must ask
    // IsProtectedText first.
    if (!text.startsWith(kProtectedMarker))
        return QString();
    return openSealed(text, kProtectedMarker, loadKey(false));
}
