#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>
#include <utility>

class QIODevice;
class IykRegExpr;

// URL form encoding of a byte string (callers pass UTF-8). Letters, digits
// and * @ . _ - $ ! ' ( ) stay, a blank becomes "+", every other byte %XX.
QByteArray UrlEncode(const QByteArray &bytes);
// The reverse; "%%" gives "%". Throws EConvertError on a "%" too close to the
// end or followed by two characters that are not hexadecimal digits
// (positions count from 0).
QByteArray UrlDecode(const QByteArray &bytes);

// Standard Base64 with "=" fill, no line breaks.
QString Base64Encode(const QByteArray &bytes);
// Decodes whole groups of four; a trailing incomplete group is ignored and
// "=" ends a group early. Characters outside the alphabet (line breaks,
// blanks) are skipped.
QByteArray Base64Decode(const QString &text);
// The Base64 text of the whole device from its start.
QString StreamToBase64(QIODevice &stream);
// Decodes the text and makes it the device's contents from its start.
void Base64ToStream(const QString &text, QIODevice &stream);

// Two upper-case hexadecimal digits per byte. count must be 0 … 32766
// (EAssertionFailed otherwise).
QString BytesToHex(const void *bytes, int count);
// Clears count bytes of buffer, then reads text two digits per byte (at most
// count bytes, at most text.size() / 2). False at the first pair that is not
// hexadecimal; the bytes before it stay set. Same count limit as BytesToHex.
bool HexToBytes(const QString &text, void *buffer, int count);

// Replaces the device's contents (read from its start as UTF-8, a leading
// byte-order mark dropped) by the same text in the ANSI code page;
// characters it cannot hold become "?".
void Utf8StreamToAnsi(QIODevice &stream);

// Removes every character 31 and 29.
QString StripSeparators(const QString &text);
// Backslash before each of $ ( ) * + . ? [ \ ] ^ { | }; character 0 becomes \0.
QString QuoteRegExpr(const QString &text);
// Trims control characters and blanks, U+3000 and "?" from both ends.
QString TrimWide(const QString &text);

// Splits at sep and at line breaks, outside single or double quotes (the
// quotes stay in the piece); empty pieces are dropped. Returns list.size().
int SplitByChar(const QString &text, QChar sep, QStringList &list);
// The first two pieces of SplitByChar (empty when missing).
std::pair<QString, QString> SplitPair(const QString &text, QChar sep);
// Splits at any character of chars through re->Split (a temporary object
// when re is null). Returns list.size().
int SplitByChars(IykRegExpr *re, const QString &text, const QString &chars, QStringList &list);

// The first three numbers of a text: every character other than a digit,
// "." or "-" separates, and so do "." and "-" when their flag is set. A
// missing piece, or one that is not a number, gives 0.
std::array<double, 3> ExtractNumbers(const QString &text, bool dotIsSeparator, bool hyphenIsSeparator);
// ExtractNumbers with "." as separator, rounded: "1.2.15" gives 1, 2, 15.
std::array<qint64, 3> ExtractIntegers(const QString &text, bool hyphenIsSeparator);

// Replaces "{n}" by the text of values[n]. One pass: placeholders that come
// in with a value are not expanded again.
QString FormatPlaceholders(const QString &pattern, const QVariantList &values);
QString FormatPlaceholders(const QString &pattern, const QStringList &values);

// The clipboard's HTML, lower-cased, from the first "<html" on; empty when
// the clipboard holds none. User-interface thread only.
QString GetClipboardHtml();
