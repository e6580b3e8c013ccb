#pragma once
// The machine code the program identifies its installation with at logon:
// a digest of the processor's identification and a hardware serial (the
// first fixed disk's, else the network card's address), folded into
// "XXXX-XXXX-XXXX-XXXX" with digits 0-9 and A-Z. The text forms of each step
// are what the maker's service has on record, so they must not drift.
#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

using TCpuIdWords = std::array<quint32, 4>; // EAX, EBX, ECX, EDX of function 1

// The words of function 1 of the identification instruction; none where
// the processor has no such instruction.
std::optional<TCpuIdWords> CpuIdFunction1();
// The 23-character processor code (four groups of five joined by "-").
QString ProcessorCode(const std::optional<TCpuIdWords> &words);

// The disk serial as the drive reports it, in the form the code uses: at
// most 20 characters, "-" removed, blanks trimmed, "0"-padded to 8.
QString DiskSerialText(const QString &reported);
// The reported serial of the first fixed disk, empty when unreadable. The
// folders are those of sysfs and of udev's device database.
QString ReadDiskSerial(const QString &sysBlock = QStringLiteral("/sys/block"),
                       const QString &udevData = QStringLiteral("/run/udev/data"));

struct TNetCard {
    QString Name;
    bool Physical = false;   // backed by a device, not a bridge or tunnel
    bool HasAddress = false; // holds an IPv4 address other than 0.0.0.0
    QString Address;         // hardware address "AA-BB-CC-DD-EE-FF"
};
// The address of the preferred card: the first physical one, else the
// first with an address, else the first; "AB-68-CD-EF-78-51" for none.
QString NetCardAddress(const QList<TNetCard> &ethernetCards);
QList<TNetCard> ReadEthernetCards();

// The disk serial, or the network card's address when the disk gives none.
QString HardwareSerial();

QByteArray Rc4(const QByteArray &key, const QByteArray &data);
// Reads the 32 hexadecimal digits as 16 numbers from the last pair to the
// first, adding each to the carry of the one before, and writes the sums
// in base 36 as "XXXX-XXXX-XXXX-XXXX".
QString FoldDigest(const QString &md5Hex);
QString MachineCodeOf(const QString &processorCode, const QString &hardwareSerial);
QString GetMachineCode();
