/*
 * Derives a repeatable text code from the computer's hardware. The processor words become a
 * fixed-form text, a disk serial or card address is the second input, and the two are mixed with
 * RC4 and MD5 before the digest is folded into base 36. Hardware that cannot be read is replaced
 * by fixed text rather than reported as an error. Padding, letter case and separators enter the
 * digest, so changing one of them can change the code.
 */
#include "web/MachineCode.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

const QString kNoProcessor = QStringLiteral("12345678-90ABCDEF-12345678-90ABCDEF");
const QString kNoNetCard = QStringLiteral("AB-68-CD-EF-78-51");

QString readLine(const QString &path)
{
    // A missing or unreadable file gives the same empty text as an empty one. Trimming takes off
    // the line break that sysfs puts after a value.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readLine()).trimmed();
}

// udev keeps what it learnt of a block device in /run/udev/data/b<maj>:<min>.
QString udevSerial(const QString &blockDir, const QString &udevData)
{
    const QString dev = readLine(blockDir + QStringLiteral("/dev"));
    if (dev.isEmpty())
        return QString();
    // With device numbers "8:0" the file name is b8:0.
    QFile f(udevData + QStringLiteral("/b") + dev);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray prefix = QByteArrayLiteral("E:ID_SERIAL_SHORT=");
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.startsWith(prefix))
            return QString::fromLatin1(line.mid(prefix.size()));
    }
    return QString();
}

} // namespace

std::optional<TCpuIdWords> CpuIdFunction1()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d))
        return TCpuIdWords{a, b, c, d};
#endif
    return std::nullopt;
}

QString ProcessorCode(const std::optional<TCpuIdWords> &words)
{
    QString text;
    if (words) {
        text = QString::asprintf("%08X-%08X-%08X-%08X", (*words)[0], (*words)[1], (*words)[2], (*words)[3]);
        // The second digit of EBX is the initial APIC id, which differs from
        // core to core; the code must not depend on where the program ran.
        text[10] = QLatin1Char('X');
    } else {
        text = kNoProcessor;
    }
    text = text.leftJustified(35, QLatin1Char('0'));
    QString picked;
    // Positions count from 1 and step over the separators at 9, 18 and 27; the lengths add up to
    // 20, enough for four groups of five. The fallback text gives 34678-BEF34-56789-0ABDE.
    for (auto [pos, len] : {std::pair{3, 2}, {6, 3}, {13, 1}, {16, 2}, {21, 6}, {28, 4}, {33, 2}})
        picked += text.mid(pos - 1, len);
    QStringList groups;
    for (int i = 0; i < 20; i += 5)
        groups << picked.mid(i, 5);
    return groups.join(QLatin1Char('-'));
}

QString DiskSerialText(const QString &reported)
{
    // The cut to 20 comes before the removal, so hyphens and leading blanks use up places. "AB-12"
    // ends as "AB120000", and an empty serial as eight zeros.
    QString s = reported.left(20);
    s.remove(QLatin1Char('-'));
    return s.trimmed().leftJustified(8, QLatin1Char('0'));
}

QString ReadDiskSerial(const QString &sysBlock, const QString &udevData)
{
    // The first fixed disk in name order: devices that are not virtual
    // (they have a device link), not removable, not optical or loop.
    QDir block(sysBlock);
    const QStringList names = block.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        if (name.startsWith(QLatin1String("sr")) || name.startsWith(QLatin1String("fd")) ||
            name.startsWith(QLatin1String("loop")))
            continue;
        const QString dir = block.filePath(name);
        if (!QFileInfo::exists(dir + QStringLiteral("/device")))
            continue;
        if (readLine(dir + QStringLiteral("/removable")) == QLatin1String("1"))
            continue;
        // NVMe and SCSI drives show it under device/, virtio disks beside
        // it; for SATA disks only udev asked the drive.
        for (const char *file : {"/device/serial", "/serial"}) {
            const QString serial = readLine(dir + QLatin1String(file));
            if (!serial.isEmpty())
                return serial;
        }
        // Returned even when empty: the first disk that passes the tests decides, and no later
        // disk is asked in its place.
        return udevSerial(dir, udevData);
    }
    return QString();
}

QString NetCardAddress(const QList<TNetCard> &ethernetCards)
{
    if (ethernetCards.isEmpty())
        return kNoNetCard;
    // The physical card stands where the original looked for the Windows
    // name of the wired connection.
    for (const TNetCard &c : ethernetCards)
        if (c.Physical)
            return c.Address;
    for (const TNetCard &c : ethernetCards)
        if (c.HasAddress)
            return c.Address;
    return ethernetCards.first().Address;
}

QList<TNetCard> ReadEthernetCards()
{
    QList<TNetCard> cards;
    for (const QNetworkInterface &ni : QNetworkInterface::allInterfaces()) {
        if (ni.type() != QNetworkInterface::Ethernet)
            continue;
        TNetCard card;
        card.Name = ni.name();
        card.Physical = QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(ni.name()));
        for (const QNetworkAddressEntry &e : ni.addressEntries()) {
            const QHostAddress ip = e.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && ip != QHostAddress(QHostAddress::AnyIPv4))
                card.HasAddress = true;
        }
        card.Address = ni.hardwareAddress().toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
        cards << card;
    }
    return cards;
}

QString HardwareSerial()
{
    const QString serial = DiskSerialText(ReadDiskSerial());
    // Eight zeros are what DiskSerialText makes of an empty serial, so they select the network
    // card instead.
    return serial == QLatin1String("00000000") ? NetCardAddress(ReadEthernetCards()) : serial;
}

QByteArray Rc4(const QByteArray &key, const QByteArray &data)
{
    // Also keeps the remainder by key.size() below from dividing by zero.
    if (key.isEmpty())
        return data;
    // The table is built anew on each call, so a second call with the same key restores the data.
    std::array<quint8, 256> s;
    for (int i = 0; i < 256; ++i)
        s[size_t(i)] = quint8(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[size_t(i)] + quint8(key[i % key.size()])) & 0xFF;
        std::swap(s[size_t(i)], s[size_t(j)]);
    }
    QByteArray out(data.size(), Qt::Uninitialized);
    int i = 0, j = 0;
    for (qsizetype n = 0; n < data.size(); ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[size_t(i)]) & 0xFF;
        std::swap(s[size_t(i)], s[size_t(j)]);
        out[n] = char(quint8(data[n]) ^ s[size_t((s[size_t(i)] + s[size_t(j)]) & 0xFF)]);
    }
    return out;
}

QString FoldDigest(const QString &md5Hex)
{
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    QString digits;
    int carry = 0;
    for (int pos = 30; pos >= 0; pos -= 2) {
        // The sum is at most 255 + 7 = 262, so the carry never exceeds 7. A digest ending in FFFF
        // starts the result with "3A": 255 leaves 3 and carries 7, then 262 leaves 10, written A.
        // The carry after the last pair is dropped.
        const int s = md5Hex.mid(pos, 2).toInt(nullptr, 16) + carry;
        digits += QLatin1Char(kDigits[s % 36]);
        carry = s / 36;
    }
    QStringList groups;
    for (int i = 0; i < 16; i += 4)
        groups << digits.mid(i, 4);
    return groups.join(QLatin1Char('-'));
}

QString MachineCodeOf(const QString &processorCode, const QString &hardwareSerial)
{
    const QByteArray serial = hardwareSerial.toLatin1();
    // The serial is both the RC4 key and, as plain text, the tail of the hashed bytes. The hex
    // digits are hashed as text, so lower case would give another code.
    const QByteArray mixed = Rc4(serial, processorCode.toLatin1()).toHex().toUpper() + serial;
    return FoldDigest(QString::fromLatin1(QCryptographicHash::hash(mixed, QCryptographicHash::Md5).toHex().toUpper()));
}

QString GetMachineCode()
{
    return MachineCodeOf(ProcessorCode(CpuIdFunction1()), HardwareSerial());
}
