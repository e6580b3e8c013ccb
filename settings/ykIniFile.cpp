/*
 * Reads and edits INI files while keeping comments, blank lines and untouched entries as they
 * were. Nothing is cached between calls: each one parses the whole file into a Document with load,
 * looks up its section and key there, and a change is written back as a whole by save. The public
 * methods hold g_iniLock from load to save, while load, save and the find helpers rely on their
 * caller for it. Lookups ignore case and take the first match when a name occurs twice.
 */
#include "settings/ykIniFile.h"
#include "util/AnsiText.h"
#include "util/ykErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>
#include <QVector>

// One line of the file. Comments, blank lines and text without a usable key stay here with isKey
// false, so that save can put them back in place.
struct TykIniFile::Line {
    QString raw;  // the line as read; empty once the entry changed
    bool isKey = false;
    QString key;
    QString value;
};

// A header and the lines below it, in file order. The same name may occur more than once in a
// Document.
struct TykIniFile::Section {
    QString name;
    bool hasHeader = false; // false only for the lines before the first section
    QString headerRaw;
    QVector<Line> lines;
};

// load creates entry 0 before it parses anything, so sections.last() is valid even for a missing
// or empty file.
struct TykIniFile::Document {
    QVector<Section> sections; // [0]: lines before the first header
};

namespace {

// One lock for every INI file of the process: reads and writes are short,
// and it keeps a read-modify-write from interleaving with another object's
// on the same file.
QMutex g_iniLock;

QString decodeFile(const QByteArray &bytes)
{
    // The byte order marks are tested first because they settle the encoding. Each is cut off
    // before decoding, and save does not write one back.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder d(QStringConverter::Utf16LE);
        return d(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(QStringConverter::Utf16BE);
        return d(bytes.mid(2));
    }
    // Stateless makes an incomplete sequence at the end of the bytes count as an error instead of
    // being held over for a next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so it has to happen before hasError() is
    // asked.
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // Files written by the old program are in its code page.
    return AnsiToQString(bytes);
}

bool sameName(const QString &a, const QString &b)
{
    // Section and key names both compare this way, so "param" finds "[Param]".
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString unquote(const QString &value)
{
    // Removes one pair of quotes. The size test keeps a value that is a single quote character
    // from counting as both ends of a pair.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        return value.mid(1, value.size() - 2);
    return value;
}

QString quoteIfNeeded(const QString &value)
{
    // Has to come first, since front() and back() need at least one character.
    if (value.isEmpty())
        return value;
    const bool blanksAtEnds = value.front().isSpace() || value.back().isSpace();
    const bool looksQuoted =
        value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'));
    // load trims a value and strips one pair of quotes, so these two forms would not survive
    // unprotected. A value "a" that includes its quotes is written as ""a"" and reads back with
    // its own pair intact.
    if (blanksAtEnds || looksQuoted)
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

bool hasLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
}

void checkSection(const QString &section)
{
    // A line break would split the header into two lines, and the rest of the name would be parsed
    // as something else.
    if (hasLineBreak(section))
        throw EAssertionFailed(QStringLiteral("INI section name with a line break"));
}

void checkKey(const QString &key)
{
    const QString k = key.trimmed();
    // Rejects keys that load would read back differently: outer blanks are trimmed, "=" ends the
    // key early, and a leading ";" or "#" turns the line into a comment. A leading "[" can make it
    // a section header.
    if (k.isEmpty() || k != key || key.contains(QLatin1Char('=')) || hasLineBreak(key) ||
        key.startsWith(QLatin1Char('[')) || key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('#')))
        throw EAssertionFailed(QStringLiteral("INI key cannot be stored: \"%1\"").arg(key));
}

void checkValue(const QString &value)
{
    // Values are stored on one line with no escaping, so text after a break would be read as a
    // separate line.
    if (hasLineBreak(value))
        throw EAssertionFailed(QStringLiteral("INI value with a line break"));
}

} // namespace

TykIniFile::TykIniFile(const QString &fileName) : FFileName(fileName) {}

// Parses the whole file. A missing file gives an empty Document in both modes; a file that exists
// but cannot be opened does so for reading, which makes callers return their defaults, and throws
// for writing.
TykIniFile::Document TykIniFile::load(bool forWrite) const
{
    Document doc;
    doc.sections.append(Section());
    QFile f(FFileName);
    if (!f.exists())
        return doc;
    if (!f.open(QIODevice::ReadOnly)) {
        // Writing now would replace contents we could not see.
        if (forWrite)
            throw EInOutError(QStringLiteral("Unable to read %1: %2").arg(FFileName, f.errorString()));
        return doc;
    }
    const QString text = decodeFile(f.readAll());
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString raw = lines[i];
        // Files with CRLF and LF endings parse alike; save ends each line with LF.
        if (raw.endsWith(QLatin1Char('\r')))
            raw.chop(1);
        // The split leaves one empty piece after the final line break.
        if (i == lines.size() - 1 && raw.isEmpty())
            break;
        const QString t = raw.trimmed();
        if (t.startsWith(QLatin1Char('[')) && t.indexOf(QLatin1Char(']')) > 0) {
            // A name may itself hold "]": take up to the last one when the line
            // ends with it, else up to the first.
            const int close = t.endsWith(QLatin1Char(']')) ? t.size() - 1 : t.indexOf(QLatin1Char(']'));
            Section s;
            // "[a]b]" has its last bracket at 4 and gives the name "a]b"; "[a] ; note" does not
            // end with a bracket, so the first one at 2 gives "a".
            s.name = t.mid(1, close - 1).trimmed();
            s.hasHeader = true;
            s.headerRaw = raw;
            doc.sections.append(s);
            continue;
        }
        Line line;
        line.raw = raw;
        const int eq = t.indexOf(QLatin1Char('='));
        // The line is split at its first "=", so "url=a=b" has the key "url" and the value "a=b".
        // With eq > 0 a line such as "=x" has no key and is kept as plain text.
        if (!t.isEmpty() && !t.startsWith(QLatin1Char(';')) && !t.startsWith(QLatin1Char('#')) && eq > 0) {
            line.isKey = true;
            line.key = t.left(eq).trimmed();
            line.value = unquote(t.mid(eq + 1).trimmed());
        }
        doc.sections.last().lines.append(line);
    }
    return doc;
}

// Writes the Document out as UTF-8, taking the raw text where it is still valid and building the
// line anew where it was cleared.
void TykIniFile::save(const Document &doc) const
{
    QString text;
    for (const Section &s : doc.sections) {
        if (s.hasHeader)
            text += (s.headerRaw.isEmpty() ? QLatin1Char('[') + s.name + QLatin1Char(']') : s.headerRaw) +
                    QLatin1Char('\n');
        for (const Line &l : s.lines) {
            // An empty raw text has two meanings: on a key it marks a new or changed entry, and on
            // any other line it is just a blank line. Hence the isKey test.
            if (!l.raw.isEmpty() || !l.isKey)
                text += l.raw;
            else
                text += l.key + QLatin1Char('=') + quoteIfNeeded(l.value);
            text += QLatin1Char('\n');
        }
    }
    const QFileInfo fi(FFileName);
    QDir().mkpath(fi.absolutePath());
    // QSaveFile writes to a temporary file and replaces the real one in commit(), so an exception
    // before that leaves the old contents in place.
    QSaveFile out(FFileName);
    if (!out.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Unable to write to %1: %2").arg(FFileName, out.errorString()));
    const QByteArray bytes = text.toUtf8();
    // commit() alone misses a failure to write the last buffered bytes (a
    // full disk) and would put a cut-off file in place.
    if (out.write(bytes) != bytes.size() || !out.flush() || !out.commit())
        throw EInOutError(QStringLiteral("Unable to write to %1: %2").arg(FFileName, out.errorString()));
}

TykIniFile::Section *TykIniFile::findSection(Document &doc, const QString &name)
{
    for (Section &s : doc.sections)
        if (s.hasHeader && sameName(s.name, name))
            return &s;
    return nullptr;
}

const TykIniFile::Section *TykIniFile::findSection(const Document &doc, const QString &name)
{
    // The cast lets both versions share one search; the result is handed out as const again.
    return findSection(const_cast<Document &>(doc), name);
}

TykIniFile::Line *TykIniFile::findKey(Section &s, const QString &key)
{
    for (Line &l : s.lines)
        if (l.isKey && sameName(l.key, key))
            return &l;
    return nullptr;
}

const TykIniFile::Line *TykIniFile::findKey(const Section &s, const QString &key)
{
    return findKey(const_cast<Section &>(s), key);
}

// Returns the named section, appending it at the end if absent. The reference points into
// doc.sections, so a later append may invalidate it.
TykIniFile::Section &TykIniFile::ensureSection(Document &doc, const QString &name)
{
    if (Section *s = findSection(doc, name))
        return *s;
    // A blank line between the last section and the new one.
    Section &prev = doc.sections.last();
    // False for a new or empty file, whose first header then starts on the first line without a
    // blank one above it.
    const bool hasContent = doc.sections.size() > 1 || !prev.lines.isEmpty();
    // isKey is tested besides raw because a key added earlier in the same call has an empty raw
    // text and would otherwise pass for a blank line.
    if (hasContent && (prev.lines.isEmpty() || prev.lines.last().isKey || !prev.lines.last().raw.trimmed().isEmpty()))
        prev.lines.append(Line());
    Section ns;
    ns.name = name;
    ns.hasHeader = true;
    doc.sections.append(ns);
    return doc.sections.last();
}

// Where a new key goes: after the section's last key, so that blank lines
// and comments leading into the next section stay in front of it.
int TykIniFile::insertPosition(const Section &s)
{
    // For the lines "a=1", "" and "; next" this returns 1, directly below the key.
    for (int i = int(s.lines.size()) - 1; i >= 0; --i)
        if (s.lines[i].isKey)
            return i + 1;
    // With no key in the section, the new one goes below its comments but above the blank lines at
    // its end.
    int pos = int(s.lines.size());
    while (pos > 0 && s.lines[pos - 1].raw.trimmed().isEmpty())
        --pos;
    return pos;
}

QString TykIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    QMutexLocker lock(&g_iniLock);
    const Document doc = load(false);
    // A key that exists with an empty value returns the empty text, not the default.
    if (const Section *s = findSection(doc, section))
        if (const Line *l = findKey(*s, key))
            return l->value;
    return defaultValue;
}

// Tells a missing key from an empty value, which ReadString cannot do with an empty default. When
// it returns false, value is left unchanged.
bool TykIniFile::TryReadString(const QString &section, const QString &key, QString &value) const
{
    QMutexLocker lock(&g_iniLock);
    const Document doc = load(false);
    if (const Section *s = findSection(doc, section)) {
        if (const Line *l = findKey(*s, key)) {
            value = l->value;
            return true;
        }
    }
    return false;
}

bool TykIniFile::ValueExists(const QString &section, const QString &key) const
{
    QMutexLocker lock(&g_iniLock);
    const Document doc = load(false);
    const Section *s = findSection(doc, section);
    return s && findKey(*s, key);
}

bool TykIniFile::SectionExists(const QString &section) const
{
    QMutexLocker lock(&g_iniLock);
    const Document doc = load(false);
    return findSection(doc, section) != nullptr;
}

QStringList TykIniFile::ReadSections() const
{
    QMutexLocker lock(&g_iniLock);
    const Document doc = load(false);
    QStringList names;
    for (const Section &s : doc.sections)
        if (s.hasHeader)
            names << s.name;
    return names;
}

QStringList TykIniFile::ReadSection(const QString &section) const
{
    QStringList keys;
    // Takes no lock itself: ReadSectionValues does, and g_iniLock is not recursive, so locking
    // here as well would deadlock.
    for (const auto &pair : ReadSectionValues(section))
        keys << pair.first;
    return keys;
}

TykIniPairs TykIniFile::ReadSectionValues(const QString &section) const
{
    QMutexLocker lock(&g_iniLock);
    const Document doc = load(false);
    TykIniPairs pairs;
    // Pairs come in file order and repeated keys are kept, although ReadString would see just the
    // first of them.
    if (const Section *s = findSection(doc, section))
        for (const Line &l : s->lines)
            if (l.isKey)
                pairs.append(qMakePair(l.key, l.value));
    return pairs;
}

void TykIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    // The checks run before the file is opened, so a rejected name or value changes nothing.
    checkSection(section);
    checkKey(key);
    checkValue(value);
    QMutexLocker lock(&g_iniLock);
    Document doc = load(true);
    Section &s = ensureSection(doc, section);
    if (Line *l = findKey(s, key)) {
        // An equal value leaves the file unwritten. Nothing is lost by returning, since a key that
        // was found means its section already existed.
        if (l->value == value)
            return;
        l->value = value;
        // Clearing raw makes save rebuild the line: "Key = 1" set to 2 becomes "Key=2", with the
        // key spelled as in the file.
        l->raw.clear();
    } else {
        Line nl;
        nl.isKey = true;
        nl.key = key;
        nl.value = value;
        s.lines.insert(insertPosition(s), nl);
    }
    save(doc);
}

void TykIniFile::WriteSection(const QString &section, const TykIniPairs &values)
{
    WriteSections(TykIniSections{qMakePair(section, values)});
}

void TykIniFile::WriteSections(const TykIniSections &sections)
{
    // All sections are checked before any is changed, so one bad pair near the end cannot leave
    // the earlier ones written. The single load and save below serve the same purpose.
    for (const auto &sec : sections) {
        checkSection(sec.first);
        for (const auto &pair : sec.second) {
            checkKey(pair.first);
            checkValue(pair.second);
        }
    }
    QMutexLocker lock(&g_iniLock);
    Document doc = load(true);
    for (const auto &sec : sections) {
        Section &s = ensureSection(doc, sec.first);
        // Keys go, comments and blank lines stay; the new keys take the
        // place of the old ones.
        QVector<Line> kept;
        // Becomes the number of kept lines above the first old key. For "; note", "a=1", "", "b=2"
        // it is 1, so a new "c=3" lands between the note and the blank line.
        int pos = -1;
        for (const Line &l : std::as_const(s.lines)) {
            if (l.isKey) {
                if (pos < 0)
                    pos = int(kept.size());
            } else {
                kept.append(l);
            }
        }
        s.lines = kept;
        // The section held no keys, so there is no old place to reuse.
        if (pos < 0)
            pos = insertPosition(s);
        for (const auto &pair : sec.second) {
            Line nl;
            nl.isKey = true;
            nl.key = pair.first;
            nl.value = pair.second;
            // Advancing pos keeps the new keys in the order given. An empty list adds none, which
            // empties the section of keys but leaves its header.
            s.lines.insert(pos++, nl);
        }
    }
    save(doc);
}

void TykIniFile::EraseSection(const QString &section)
{
    QMutexLocker lock(&g_iniLock);
    Document doc = load(true);
    bool changed = false;
    // Runs backwards so that a removal does not shift entries still to be visited, and stops at 1
    // because entry 0 holds the lines above the first header. Repeated sections of the same name
    // all go.
    for (int i = int(doc.sections.size()) - 1; i >= 1; --i) {
        if (sameName(doc.sections[i].name, section)) {
            doc.sections.removeAt(i);
            changed = true;
        }
    }
    if (changed)
        save(doc);
}

void TykIniFile::DeleteKey(const QString &section, const QString &key)
{
    QMutexLocker lock(&g_iniLock);
    Document doc = load(true);
    Section *s = findSection(doc, section);
    if (!s)
        return;
    bool changed = false;
    // Removes repeats of the key too; deleting just the first would let the next one show through
    // in ReadString.
    for (int i = int(s->lines.size()) - 1; i >= 0; --i) {
        if (s->lines[i].isKey && sameName(s->lines[i].key, key)) {
            s->lines.removeAt(i);
            changed = true;
        }
    }
    // If nothing matched, the file is not rewritten.
    if (changed)
        save(doc);
}
