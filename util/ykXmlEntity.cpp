/*
 * Keeps a table of records in a DOM tree and moves it to and from text, devices and files. Loaded
 * bytes are decompressed if compression is on, parsed into a temporary tree and checked by
 * parseBytes, and only then installed by adoptDocument; saving runs the other way, from XML()
 * through XmlBytes() to compressDocument. FXmlDoc, FItemIndex and FCurrNode describe one state and
 * have to change together, because a DOM handle left from an old tree stays usable and would take
 * writes that are never saved. A field accessor holds no node: it looks its element up in the
 * owner's current record at each call. The typed getters and setters all end in AsVariant and
 * SetAsVariant, so the rules on null and storable characters are kept there.
 */
#include "util/ykXmlEntity.h"
#include "util/AnsiText.h"
#include "util/DocumentBounds.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"

#include <QFile>
#include <QSaveFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTextStream>
#include <QtEndian>

#include <cmath>
#include <limits>
#include <zlib.h>

namespace {

const QString kRoot = QStringLiteral("XMLEntity");
const QString kItem = QStringLiteral("Item");
// The encoding named here has to be one isGbEncoding accepts, since it makes parseBytes decode a
// saved document with the same ANSI helpers that wrote it.
const QString kDeclaration = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n");

// Deflate never expands data by more than this factor (plus a small
// constant), so a larger length prefix marks a damaged stream and is never
// used to size a buffer.
constexpr qint64 kMaxInflateRatio = 1032;

bool isGbEncoding(const QString &name)
{
    // Entries must be lower case, because the name is lower-cased before the lookup.
    static const QStringList names{QStringLiteral("gb2312"), QStringLiteral("gbk"), QStringLiteral("gb18030"),
                                   QStringLiteral("cp936"), QStringLiteral("ms936"), QStringLiteral("windows-936"),
                                   QStringLiteral("x-gbk"), QStringLiteral("euc-cn")};
    return names.contains(name.toLower());
}

// The encoding named by the XML declaration at the start of bytes, empty
// when there is none.
QString declaredEncoding(const QByteArray &bytes)
{
    if (!bytes.startsWith("<?xml"))
        return QString();
    // The search stops at the end of the declaration, so an "encoding=" further down in the
    // document is not taken for the real one.
    const qsizetype end = bytes.indexOf("?>");
    if (end < 0)
        return QString();
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._-]+)[\"']"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(bytes.left(end)));
    return m.hasMatch() ? m.captured(1) : QString();
}

// Qt reads only Unicode encodings by itself; the GB family goes through
// the ANSI helpers.
// The document is saved in code page 936, where a character the code page
// lacks becomes a character reference; names (of elements, attributes,
// entity references, processing instructions) cannot hold one. A document
// with such a name could be read but never saved, so it is not taken.
QString unstorableName(const QDomNode &node)
{
    // An unmappable character comes back as a reference beginning with "&". No XML name can
    // contain "&" itself, so finding one proves that the name does not fit.
    const auto storable = [](const QString &name) {
        return !QStringToAnsi(name, AnsiUnmappable::XmlCharRef).contains('&');
    };
    if ((node.isElement() || node.isEntityReference() || node.isProcessingInstruction()) &&
        !storable(node.nodeName()))
        return node.nodeName();
    const QDomNamedNodeMap attributes = node.attributes();
    for (int i = 0; i < attributes.count(); ++i)
        if (!storable(attributes.item(i).nodeName()))
            return attributes.item(i).nodeName();
    // Recurses once per level, so callers must have checked the depth with XmlDepthWithin first. A
    // null string means that every name fits, which is why the results are tested with isNull().
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QString name = unstorableName(child);
        if (!name.isNull())
            return name;
    }
    return QString();
}

// Decodes by byte-order mark first, then by declared encoding. On false, doc may already hold a
// parsed tree, so callers pass a temporary document and drop it.
bool parseBytes(const QByteArray &bytes, QDomDocument &doc, QString *error)
{
    int line = 0, column = 0;
    bool tooDeep = false;
    // Depth is measured on exactly what the parser is given, before any
    // tree exists: the tree's own copy, save and comparison all recurse
    // once per level.
    const auto parse = [&](const auto &content) {
        if (!XmlDepthWithin(content)) {
            tooDeep = true;
            return false;
        }
        return doc.setContent(content, error, &line, &column);
    };
    bool ok;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        ok = parse(QString::fromUtf8(bytes.mid(3)));
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        // UTF-16 goes to the parser undecoded, with its mark, from which the parser tells the byte
        // order.
        ok = parse(bytes);
    } else {
        const QString encoding = declaredEncoding(bytes);
        // Without a declaration the bytes count as UTF-8, the default of XML.
        if (encoding.isEmpty() || encoding.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0)
            ok = parse(QString::fromUtf8(bytes));
        else if (isGbEncoding(encoding))
            ok = parse(AnsiToQString(bytes));
        else
            ok = parse(bytes);
    }
    if (tooDeep) {
        if (error)
            *error = DocumentTooDeepMessage();
        return false;
    }
    if (!ok && error)
        *error = QStringLiteral("%1 (line %2, column %3)").arg(*error).arg(line).arg(column);
    if (!ok || doc.documentElement().isNull())
        return false;
    const QString unstorable = unstorableName(doc.documentElement());
    if (!unstorable.isNull()) {
        if (error)
            *error = QStringLiteral("the name \"%1\" cannot be stored").arg(unstorable);
        return false;
    }
    // Whatever else the reader lets pass and its writer cannot give back (a
    // processing instruction the reader takes but refuses once written, say):
    // what is taken must read again as it will be saved.
    QString body;
    // Takes the same route as XML() and XmlBytes(): no added white space, then code page 936 with
    // character references, then back to text.
    QTextStream out(&body);
    doc.documentElement().save(out, -1);
    // QTextStream buffers its output; without the flush, body could still be incomplete when it is
    // read below.
    out.flush();
    QDomDocument again;
    if (!again.setContent(AnsiToQString(QStringToAnsi(body, AnsiUnmappable::XmlCharRef)))) {
        if (error)
            *error = QStringLiteral("the document cannot be saved as it was read");
        return false;
    }
    return true;
}

QByteArray compressDocument(const QByteArray &doc)
{
    // size goes in as the room available, here zlib's worst case, and comes back as the bytes
    // really used, so the buffer is cut to fit afterwards.
    uLongf size = compressBound(uLong(doc.size()));
    QByteArray out(4 + qsizetype(size), Qt::Uninitialized);
    // The prefix holds the uncompressed length: a document of 1000 bytes starts with E8 03 00 00.
    qToLittleEndian<quint32>(quint32(doc.size()), out.data());
    const int rc = compress2(reinterpret_cast<Bytef *>(out.data() + 4), &size,
                             reinterpret_cast<const Bytef *>(doc.constData()), uLong(doc.size()),
                             Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK)
        throw EStreamError(QStringLiteral("Compression failed (zlib error %1)").arg(rc));
    out.truncate(4 + qsizetype(size));
    return out;
}

// The declared length is checked against the absolute limit and against the packed size before it
// sizes the buffer.
QByteArray decompressDocument(const QByteArray &data)
{
    if (data.size() < 4)
        throw EStreamError(QStringLiteral("Compressed stream too short"));
    const quint32 length = qFromLittleEndian<quint32>(data.constData());
    const qint64 packed = data.size() - 4;
    // The ratio alone still lets a quarter of a megabyte declare 256 MiB,
    // and the parser needs many times what it is given.
    if (qint64(length) > kMaxInflatedBytes)
        throw EStreamError(QStringLiteral("模板数据声明解压后有 %1 字节；%2")
                               .arg(length)
                               .arg(InflatedTooLargeMessage()));
    // With 100 packed bytes the highest length accepted is 100 * 1032 + 64 = 103264.
    if (qint64(length) > packed * kMaxInflateRatio + 64)
        throw EStreamError(QStringLiteral("Compressed stream damaged: length %1 impossible").arg(length));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw EStreamError(QStringLiteral("Decompression failed to start"));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData() + 4));
    zs.avail_in = uInt(packed);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(length);
    int rc = Z_OK;
    // Ends when the declared length has been produced, the stream ends or zlib reports an error.
    // Input that runs out early ends it too, because inflate then returns Z_BUF_ERROR instead of
    // Z_OK.
    while (zs.avail_out > 0 && rc == Z_OK)
        rc = inflate(&zs, Z_NO_FLUSH);
    const uLong produced = zs.total_out;
    // Has to come before the checks below, which throw and would otherwise leak zlib's internal
    // state.
    inflateEnd(&zs);
    if (rc != Z_OK && rc != Z_STREAM_END)
        throw EStreamError(QStringLiteral("Compressed stream damaged (zlib error %1)").arg(rc));
    // Catches a stream that ends properly but holds less than its prefix declares; the rest of out
    // would be uninitialized memory.
    if (produced < length)
        throw EStreamError(QStringLiteral("Compressed stream damaged: %1 of %2 bytes").arg(produced).arg(length));
    return out;
}

bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// What a value looks like once the document has been saved and read again:
// line ends as line feeds, no characters that XML 1.0 cannot hold (those
// would make the whole document unreadable).
QString storableText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        // Both a lone carriage return and a CR LF pair become one line feed, so "a\r\nb" is stored
        // as "a\nb".
        if (c == QLatin1Char('\r')) {
            out += QLatin1Char('\n');
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
        } else if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            // A complete surrogate pair encodes U+10000 or above, which XML allows, so it is
            // copied whole. An unpaired half matches no branch and is dropped.
            out += c;
            out += text.at(++i);
        } else if (!c.isSurrogate() && isXmlChar(c.unicode())) {
            out += c;
        }
    }
    return out;
}

QString textOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest form that reads back as the same double: 0.1 is stored as "0.1", without
        // trailing noise digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    default:
        return value.toString();
    }
}

// ok must not be null. A decimal comma is accepted on the second try: "3,14" gives 3.14, while
// "1,234.5" turns into "1.234.5" and fails.
double toNumber(const QString &text, bool *ok)
{
    const QString t = text.trimmed();
    double v = t.toDouble(ok);
    if (!*ok)
        v = QString(t).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(ok);
    if (!*ok || !std::isfinite(v)) {
        *ok = false;
        return 0.0;
    }
    return v;
}

// Renames the finished temporary file over the target; until then the old
// file is untouched. The explicit flush matters: commit() does not notice
// when the last buffered bytes cannot be written (a full disk) and would put
// a cut-off file in place.
void commitFile(QSaveFile &f)
{
    // If the flush fails, commit() is not reached and QSaveFile discards the temporary file when
    // it is destroyed.
    if (!f.flush() || !f.commit())
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(f.fileName(), f.errorString()));
}

} // namespace

// ---- TykXmlField ------------------------------------------------------------

QDomElement TykXmlField::element()
{
    QDomElement &record = FOwner->FCurrNode;
    // The empty name has to be caught here, because firstChildElement with an empty name matches
    // whatever element comes first.
    if (record.isNull() || FFieldName.isEmpty())
        return QDomElement();
    QDomElement e = record.firstChildElement(FFieldName);
    // This happens on reads too, so merely reading an absent field raises ChildCount() and puts an
    // empty element into the saved document.
    if (e.isNull())
        e = record.appendChild(FOwner->FXmlDoc.createElement(FFieldName)).toElement();
    return e;
}

QVariant TykXmlField::AsVariant()
{
    const QDomElement e = element();
    const QString text = e.isNull() ? QString() : e.text();
    // Empty text and null are one state: a field set to "" reads back as null.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

void TykXmlField::SetAsVariant(const QVariant &value)
{
    QDomElement e = element();
    if (e.isNull())
        return;
    // Removes every child, not just one text node, since a loaded document may hold several text
    // pieces or nested elements in a field.
    while (!e.firstChild().isNull())
        e.removeChild(e.firstChild());
    const QString text = value.isNull() ? QString() : storableText(textOf(value));
    if (!text.isEmpty())
        e.appendChild(FOwner->FXmlDoc.createTextNode(text));
}

bool TykXmlField::IsNull()
{
    return AsVariant().isNull();
}

QString TykXmlField::AsString()
{
    const QString text = AsVariant().toString();
    QString out;
    // The extra sixteenth leaves room for the carriage returns added below; it is only a guess at
    // the size and no limit.
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A line feed already preceded by a carriage return stays as it is.
        if (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r')))
            out += QLatin1Char('\r');
        out += text.at(i);
    }
    return out;
}

void TykXmlField::SetAsString(const QString &value)
{
    SetAsVariant(StripSeparators(value));
}

int TykXmlField::AsInteger()
{
    const QString text = AsVariant().toString().trimmed();
    if (text.isEmpty())
        return 0;
    bool ok = false;
    const qlonglong whole = text.toLongLong(&ok);
    // Whole numbers are tried first and clamped to the int range, so "3000000000" gives
    // 2147483647.
    if (ok)
        return int(qBound(qlonglong(std::numeric_limits<int>::min()), whole, qlonglong(std::numeric_limits<int>::max())));
    const double v = toNumber(text, &ok);
    if (!ok)
        return 0;
    // Halves round away from zero: "2,5" gives 3 and "-2.5" gives -3. Clamping comes before the
    // cast because converting an out-of-range double to int is undefined.
    return int(qBound(double(std::numeric_limits<int>::min()), std::round(v), double(std::numeric_limits<int>::max())));
}

void TykXmlField::SetAsInteger(int value)
{
    SetAsVariant(QString::number(value));
}

double TykXmlField::AsFloat()
{
    const QString text = AsVariant().toString();
    if (text.isEmpty())
        return 0.0;
    bool ok = false;
    // ok needs no check, as toNumber returns 0.0 on failure.
    return toNumber(text, &ok);
}

void TykXmlField::SetAsFloat(double value)
{
    SetAsVariant(value);
}

bool TykXmlField::AsBoolean()
{
    const QString text = AsVariant().toString().trimmed();
    if (text.isEmpty())
        return false;
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const double v = toNumber(text, &ok);
    // Any number other than zero is true, so "-1" is true; text such as "yes" is no number and
    // gives false.
    return ok && v != 0.0;
}

void TykXmlField::SetAsBoolean(bool value)
{
    SetAsVariant(value);
}

// Empties the field but keeps its element; TykXmlEntity::Delete removes the element itself.
void TykXmlField::Clear()
{
    SetAsVariant(QVariant());
}

void TykXmlField::CDataLoadFromStream(QIODevice &stream)
{
    SetAsString(StreamToBase64(stream));
}

void TykXmlField::CDataLoadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open %1: %2").arg(fileName, f.errorString()));
    CDataLoadFromStream(f);
}

void TykXmlField::CDataSaveToStream(QIODevice &stream)
{
    Base64ToStream(AsString(), stream);
}

void TykXmlField::CDataSaveToFile(const QString &fileName)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot create %1: %2").arg(fileName, f.errorString()));
    CDataSaveToStream(f);
    commitFile(f);
}

// ---- TykXmlEntity -----------------------------------------------------------

TykXmlEntity::TykXmlEntity(bool bAppendBlankItem)
    : FField(new TykXmlField(this)), FAppendBlank(bAppendBlankItem)
{
    // Must precede Clear(), which works on the root element created here.
    resetDocument();
    Clear();
}

TykXmlEntity::~TykXmlEntity() = default;

// Leaves no record at all, even when a blank one is wanted, so callers follow it with Clear().
void TykXmlEntity::resetDocument()
{
    FXmlDoc = QDomDocument();
    FXmlDoc.appendChild(FXmlDoc.createElement(kRoot));
    FCurrNode = QDomElement();
    FItemIndex = -1;
}

// Takes a parsed document and makes its first record current (a document
// without records is cleared, so bAppendBlankItem still holds).
void TykXmlEntity::adoptDocument(const QDomDocument &doc)
{
    // QDomDocument copies share one tree, so nothing is duplicated here; the callers pass a local
    // document that they then let go. The root's name is not checked.
    FXmlDoc = doc;
    FCurrNode = QDomElement();
    FItemIndex = -1;
    if (Count() == 0)
        Clear();
    else
        SetItemIndex(0);
}

// Gives a null element for a negative index or one past the last record.
QDomElement TykXmlEntity::itemAt(int index) const
{
    if (index < 0)
        return QDomElement();
    QDomElement e = FXmlDoc.documentElement().firstChildElement(kItem);
    for (int i = 0; i < index && !e.isNull(); ++i)
        e = e.nextSiblingElement(kItem);
    return e;
}

void TykXmlEntity::Clear()
{
    // Removes everything below the root, including nodes that are not records.
    QDomElement root = FXmlDoc.documentElement();
    while (!root.firstChild().isNull())
        root.removeChild(root.firstChild());
    FCurrNode = QDomElement();
    FItemIndex = -1;
    if (FAppendBlank)
        Append();
}

void TykXmlEntity::Append()
{
    FCurrNode = FXmlDoc.documentElement().appendChild(FXmlDoc.createElement(kItem)).toElement();
    // The new element is the last child of the root and therefore the last record, whatever other
    // nodes the root holds.
    FItemIndex = Count() - 1;
}

bool TykXmlEntity::Eof() const
{
    // True once the index has moved past the last record: with three records, at index 3. Index -1
    // gives false, also when there are no records.
    return FItemIndex >= Count();
}

void TykXmlEntity::Delete(const QString &name)
{
    if (FCurrNode.isNull())
        return;
    // Searches from the start after each removal, because a removed node no longer leads to its
    // siblings. Duplicates go as well, and an empty name matches every field.
    for (QDomElement e = FCurrNode.firstChildElement(name); !e.isNull(); e = FCurrNode.firstChildElement(name))
        FCurrNode.removeChild(e);
}

void TykXmlEntity::SetItemIndex(int index)
{
    // The index is kept even when it is out of range, so that a loop stepping it forward can end
    // on Eof().
    FItemIndex = index;
    FCurrNode = index < Count() ? itemAt(index) : QDomElement();
}

int TykXmlEntity::Count() const
{
    // Counted afresh by walking the root's children, so the cost grows with the number of records,
    // as it does for SetItemIndex and Eof.
    int n = 0;
    for (QDomElement e = FXmlDoc.documentElement().firstChildElement(kItem); !e.isNull();
         e = e.nextSiblingElement(kItem))
        ++n;
    return n;
}

int TykXmlEntity::ChildCount() const
{
    int n = 0;
    for (QDomElement e = FCurrNode.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        ++n;
    return n;
}

QString TykXmlEntity::XML() const
{
    QString body;
    QTextStream out(&body);
    // Saves the root element only; a loaded document's own declaration, and comments outside the
    // root, are replaced by kDeclaration. Indent -1 adds no white space that could end up in field
    // text.
    FXmlDoc.documentElement().save(out, -1);
    out.flush();
    return kDeclaration + body;
}

void TykXmlEntity::SetXML(const QString &xml)
{
    FItemIndex = -1;
    FCurrNode = QDomElement();
    QDomDocument doc;
    // The depth check must stay first, as it guards both the parser and the recursion in
    // unstorableName.
    if (XmlDepthWithin(xml) && doc.setContent(xml) && !doc.documentElement().isNull() &&
        unstorableName(doc.documentElement()).isNull()) {
        adoptDocument(doc);
    } else {
        resetDocument();
        Clear();
    }
}

QByteArray TykXmlEntity::XmlBytes() const
{
    // Characters the code page lacks are written as character references, which the parser turns
    // back when loading.
    return QStringToAnsi(XML(), AnsiUnmappable::XmlCharRef);
}

void TykXmlEntity::LoadFromStream(QIODevice &stream)
{
    if (!stream.isSequential())
        stream.seek(0);
    QByteArray bytes = stream.readAll();
    // The format is not detected: Compress() must be set as it was when the data was written.
    if (FCompress)
        bytes = decompressDocument(bytes);
    // Parsing into a local document keeps the entity unchanged when either step throws.
    QDomDocument doc;
    QString error;
    if (!parseBytes(bytes, doc, &error))
        throw EStreamError(QStringLiteral("Not an XML document: %1").arg(error));
    adoptDocument(doc);
}

void TykXmlEntity::SaveToStream(QIODevice &stream)
{
    const QByteArray doc = XmlBytes();
    const QByteArray data = FCompress ? compressDocument(doc) : doc;
    if (stream.write(data) != data.size())
        throw EInOutError(QStringLiteral("Stream write error: %1").arg(stream.errorString()));
}

void TykXmlEntity::LoadFromFile(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EInOutError(QStringLiteral("Cannot open %1: %2").arg(fileName, f.errorString()));
    LoadFromStream(f);
}

void TykXmlEntity::SaveToFile(const QString &fileName)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw EInOutError(QStringLiteral("Cannot create %1: %2").arg(fileName, f.errorString()));
    try {
        // The inner message does not name the file, so it is rebuilt with the name. commitFile
        // stays outside the try block because its message already has it.
        SaveToStream(f);
    } catch (const EInOutError &) {
        throw EInOutError(QStringLiteral("Cannot write %1: %2").arg(fileName, f.errorString()));
    }
    commitFile(f);
}

TykXmlField &TykXmlEntity::FieldByName(const QString &name)
{
    // There is one shared accessor, so a reference kept from an earlier call moves to the new
    // name: after FieldByName("a") and then FieldByName("b"), both references mean "b".
    FField->FFieldName = name;
    return *FField;
}
