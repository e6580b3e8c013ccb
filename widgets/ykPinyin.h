#pragma once
#include <QString>
#include <QStringList>

#include <vector>

// Pinyin initials: the first letters of the Mandarin syllables of a text,
// so that a Chinese name can be found by typing a few Latin letters
// (顺丰速运 -> "SFSY"). Latin letters and digits stay (upper-cased),
// full-width ASCII becomes half-width, circled and bracketed numbers give
// their number, Greek letters their transliteration; characters without a
// reading are left out, and so are those beyond code page 936 (𠮷 and the
// other rare name characters), so the letters after them stay in step with
// the characters. The result is cut to maxLength characters.
QString GetPinyinCode(const QString &text, int maxLength = 255);

// The other codes a text reads as when some of its characters have further
// readings with other initials: 重庆 gives "ZQ" above and "CQ" here. The
// main code itself is not repeated; at most maxCodes are returned, because
// the combinations grow with every such character.
QStringList GetPinyinCodeAlt(const QString &text, int maxCodes = 16, int maxLength = 255);

// A text prepared once for many searches, e.g. one row of a lookup list
// filtered at every keystroke.
class TPinyinKey
{
public:
    TPinyinKey() = default;
    explicit TPinyinKey(const QString &text, int maxLength = 255);

    const QString &Text() const { return FText; }
    const QString &Code() const { return FCode; }

    // Ignoring case: typed is empty, or part of the text, or part of its
    // pinyin code where any character may also take one of its other
    // readings (so both "cq" and "zq" find 重庆).
    bool Matches(QStringView typed) const;

private:
    bool codeMatches(QStringView typed) const;

    QString FText;
    QString FCode;
    QString FFoldedCode;
    // Per position of the code, the other initials it may read as (bit 0 =
    // 'A'); empty when the text has no character with such readings.
    std::vector<quint32> FAltLetters;
};

// One-off form of TPinyinKey::Matches.
bool PinyinMatches(const QString &text, const QString &typed);
