/*
 * Wraps QRegularExpression behind calls that take subject and pattern together and report failure
 * through their result instead of an exception. The matching methods go through prepare, which
 * keeps the last compiled pattern in FRegex and recompiles only when pattern or options change.
 * SetOptions merely stores the options for the next prepare. Because FPattern, FRegex and FSubject
 * change with the calls, one object must not be used by several threads at once.
 */
#include "util/ykRegExpr.h"

namespace {

QString trimBlanks(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// Accepts ASCII digits only, because expandReplacement subtracts '0' to get the group number;
// QChar::isDigit would also let digits of other scripts through.
bool isDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Expands group references of a replacement text for one match.
QString expandReplacement(const QRegularExpressionMatch &m, const QString &repl)
{
    // Understands $1, \1, ${12} and ${name}. Without braces only one digit counts, so "$12" is
    // group 1 followed by "2". A group that does not exist or took no part gives empty text.
    QString out;
    const qsizetype n = repl.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = repl.at(i);
        if ((c == QLatin1Char('\\') || c == QLatin1Char('$')) && i + 1 < n) {
            const QChar next = repl.at(i + 1);
            if (isDigit(next)) {
                out += m.captured(next.unicode() - '0');
                ++i;
                continue;
            }
            if (next == QLatin1Char('{')) {
                const qsizetype close = repl.indexOf(QLatin1Char('}'), i + 2);
                // "${}" and a brace that is never closed fail this test, and the "$" is then
                // copied as ordinary text.
                if (close > i + 2) {
                    const QString name = repl.mid(i + 2, close - i - 2);
                    bool isNumber = false;
                    const int group = name.toInt(&isNumber);
                    out += isNumber ? m.captured(group) : m.captured(name);
                    i = close;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

} // namespace

// An empty pattern means the previous one again: after a call with "a+", a call with "" still
// searches for "a+". The result is false when nothing has been compiled yet or the pattern is
// invalid. An invalid pattern is remembered too, so repeating it does not compile it again.
bool TykPerlRegEx::prepare(const QString &subject, const QString &pattern)
{
    FSubject = subject;
    if (!pattern.isEmpty() && (!FCompiled || pattern != FPattern || FRegex.patternOptions() != FOptions)) {
        FPattern = pattern;
        FRegex = QRegularExpression(pattern, FOptions);
        FCompiled = true;
    } else if (FCompiled && FRegex.patternOptions() != FOptions) {
        FRegex.setPatternOptions(FOptions);
    }
    return FCompiled && FRegex.isValid();
}

// Appends a readable listing to list without clearing it first. An invalid pattern also ends in
// "No Match!".
bool TykPerlRegEx::Dump(const QString &subject, const QString &pattern, QStringList &list)
{
    bool matched = false;
    try {
        if (prepare(subject, pattern)) {
            int number = 0;
            auto it = FRegex.globalMatch(subject);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                matched = true;
                list.append(QStringLiteral("\r\n#%1**********\r\n%2").arg(++number).arg(m.captured(0)));
                // lastCapturedIndex leaves out trailing groups that took no part: (a)(b)? on "ab
                // a" lists two groups for the first match and one for the second.
                for (int g = 1; g <= m.lastCapturedIndex(); ++g)
                    list.append(QStringLiteral("**%1==========\r\n%2").arg(g).arg(m.captured(g)));
            }
        }
        if (!matched)
            list.append(QStringLiteral("No Match!"));
    } catch (...) {
        matched = false;
    }
    return matched;
}

// Keeps empty pieces, so "a,b," split at "," ends with an empty string. An invalid pattern gives
// the whole subject as the single piece.
void TykPerlRegEx::Split(const QString &subject, const QString &pattern, QStringList &list)
{
    list.clear();
    try {
        if (!prepare(subject, pattern)) {
            list.append(subject);
            return;
        }
        qsizetype from = 0;
        auto it = FRegex.globalMatch(subject);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // With "x*" on "abc" the empty matches at 0 and 3 are skipped and those at 1 and 2
            // cut, giving a, b and c.
            if (m.capturedLength(0) == 0 && (m.capturedStart(0) == 0 || m.capturedStart(0) == subject.size()))
                continue; // an empty match at either end separates nothing
            list.append(subject.mid(from, m.capturedStart(0) - from));
            from = m.capturedEnd(0);
        }
        list.append(subject.mid(from));
    } catch (...) {
        list = QStringList{subject};
    }
}

bool TykPerlRegEx::Replace(const QString &subject, const QString &pattern, QString &result, const QString &replacement)
{
    result = subject;
    try {
        if (!prepare(subject, pattern))
            return false;
        // The new text grows in its own string, so result still holds the unchanged subject when
        // there is no match or something throws.
        QString out;
        qsizetype from = 0;
        bool matched = false;
        auto it = FRegex.globalMatch(subject);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            matched = true;
            out += QStringView(subject).mid(from, m.capturedStart(0) - from);
            out += expandReplacement(m, replacement);
            from = m.capturedEnd(0);
        }
        if (!matched)
            return false;
        out += QStringView(subject).mid(from);
        result = out;
        return true;
    } catch (...) {
        result = subject;
        return false;
    }
}

// result is emptied before the search, so subject must not be the same variable. A negative group
// only tests for a match and leaves result empty; otherwise the group is trimmed, which GetMatches
// does not do.
bool TykPerlRegEx::GetMatch(const QString &subject, const QString &pattern, QString &result, int group)
{
    result.clear();
    try {
        if (!prepare(subject, pattern))
            return false;
        const QRegularExpressionMatch m = FRegex.match(subject);
        if (!m.hasMatch())
            return false;
        if (group >= 0)
            result = trimBlanks(m.captured(group));
        return true;
    } catch (...) {
        result.clear();
        return false;
    }
}

bool TykPerlRegEx::GetMatches(const QString &subject, const QString &pattern, int group, QStringList &list)
{
    list.clear();
    try {
        if (!prepare(subject, pattern))
            return false;
        auto it = FRegex.globalMatch(subject);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            // A negative group adds one empty string per match, so the list size still tells the
            // number of matches.
            list.append(group >= 0 ? m.captured(group) : QString());
        }
        return !list.isEmpty();
    } catch (...) {
        list.clear();
        return false;
    }
}

// False covers an invalid pattern as well as a missing match.
bool TykPerlRegEx::IsMatch(const QString &subject, const QString &pattern)
{
    try {
        return prepare(subject, pattern) && FRegex.match(subject).hasMatch();
    } catch (...) {
        return false;
    }
}

void TykPerlRegEx::Study(const QString &pattern)
{
    try {
        // Passing FSubject back in leaves the stored subject as it is. The pattern becomes the
        // current one, so later calls may give an empty pattern to use it.
        if (prepare(FSubject, pattern))
            FRegex.optimize();
    } catch (...) {
    }
}

void TykPerlRegEx::SetOptions(int flags)
{
    // Starting from no option makes each call replace the earlier flags: 5 is 4 + 1 and turns on
    // case-insensitive matching and a dot that matches line breaks, with multiline off.
    QRegularExpression::PatternOptions o = QRegularExpression::NoPatternOption;
    if (flags & 1)
        o |= QRegularExpression::CaseInsensitiveOption;
    if (flags & 2)
        o |= QRegularExpression::MultilineOption;
    if (flags & 4)
        o |= QRegularExpression::DotMatchesEverythingOption;
    FOptions = o;
}
