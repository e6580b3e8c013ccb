#pragma once
#include <QByteArray>
#include <QString>

// The one place where text meets the "ANSI" code page of the stored data:
// code page 936 (GBK). Templates, saved queries, old databases and XML
// entity documents were written in it, so every conversion goes through
// these two helpers.
//
// Reading is generous: bytes are decoded as GB18030, a superset of code
// page 936 (its user-defined areas included), and the single byte 0x80 is
// the euro sign as in code page 936. A byte that starts no valid sequence
// becomes U+FFFD.
//
// Writing is strict: only what code page 936 itself holds is produced (one
// byte for ASCII and the euro sign, two bytes otherwise), so that readers
// that know only code page 936 read it back. A character that would need
// GB18030's four-byte form is unmappable (𠮷 and most rare name characters
// beyond the Basic Multilingual Plane, a lone surrogate), and so is one that
// GB18030 puts at a double-byte code code page 936 leaves empty (䶮).
QString AnsiToQString(const QByteArray &bytes);

enum class AnsiUnmappable {
    QuestionMark, // an unmappable character becomes "?"
    XmlCharRef    // ... becomes "&#N;" (XML text content only)
};
QByteArray QStringToAnsi(const QString &text, AnsiUnmappable unmappable = AnsiUnmappable::QuestionMark);
