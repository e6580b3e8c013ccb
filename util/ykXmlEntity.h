#pragma once
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QVariant>

#include <memory>

class QIODevice;
class TykXmlEntity;

// Accessor of one field of the entity's current record. Looking a field up,
// for reading or writing, creates its element when absent; an empty element
// reads as null. Without a current record reads give null and writes are
// ignored.
class TykXmlField
{
public:
    QString FieldName() const { return FFieldName; }

    // Null for an empty element.
    QVariant AsVariant();
    // Null clears; line breaks are stored as line feeds, characters XML 1.0
    // cannot hold are dropped.
    void SetAsVariant(const QVariant &value);
    bool IsNull();

    // Null reads as empty text; line feeds read as carriage return + line feed.
    QString AsString();
    // Characters 31 and 29 are removed.
    void SetAsString(const QString &value);
    // Null, or text that is not a number, reads as 0 / 0.0 / false. Booleans
    // accept "true"/"false" in any case and numbers (0 is false).
    int AsInteger();
    void SetAsInteger(int value);
    double AsFloat();
    void SetAsFloat(double value);
    bool AsBoolean();
    void SetAsBoolean(bool value);
    void Clear();

    // A block of raw bytes kept as Base64 text.
    void CDataLoadFromStream(QIODevice &stream);
    void CDataLoadFromFile(const QString &fileName); // EInOutError when unreadable
    void CDataSaveToStream(QIODevice &stream);
    // Through a temporary file like TykXmlEntity::SaveToFile; EInOutError
    // when it cannot be written.
    void CDataSaveToFile(const QString &fileName);

private:
    friend class TykXmlEntity;
    explicit TykXmlField(TykXmlEntity *owner) : FOwner(owner) {}
    QDomElement element();

    TykXmlEntity *FOwner;
    QString FFieldName;
};

// A small table of named values kept as an XML document in the GB2312 code
// page: root XMLEntity, one Item element per record, one child element per
// field. Streams are compressed by default: the 4-byte little-endian length
// of the document bytes, then a zlib stream of them.
class TykXmlEntity
{
public:
    explicit TykXmlEntity(bool bAppendBlankItem);
    ~TykXmlEntity();
    TykXmlEntity(const TykXmlEntity &) = delete;
    TykXmlEntity &operator=(const TykXmlEntity &) = delete;

    // Removes all records; keeps one blank record when created with
    // bAppendBlankItem.
    void Clear();
    // Adds a record at the end and makes it current.
    void Append();
    bool Eof() const;
    // Removes the field of that name from the current record.
    void Delete(const QString &name);

    int ItemIndex() const { return FItemIndex; }
    // Outside 0 … Count() - 1 there is no current record.
    void SetItemIndex(int index);
    int Count() const;
    int ChildCount() const;

    bool Compress() const { return FCompress; }
    void SetCompress(bool compress) { FCompress = compress; }

    QString XML() const;
    // Text that is not XML gives the empty document (no error).
    void SetXML(const QString &xml);

    // From the device's start. EStreamError when the compressed form is
    // damaged or the bytes are not a document; the entity is then unchanged.
    void LoadFromStream(QIODevice &stream);
    // Appended at the device's position.
    void SaveToStream(QIODevice &stream);
    void LoadFromFile(const QString &fileName);
    // Written to a temporary file beside the target, then renamed over it:
    // when writing fails, EInOutError says why and the old file is as it was.
    void SaveToFile(const QString &fileName);

    // The one accessor, set to that field of the current record.
    TykXmlField &FieldByName(const QString &name);

    // The document as its GB2312 bytes, as saved without compression.
    QByteArray XmlBytes() const;

private:
    friend class TykXmlField;
    void resetDocument();
    void adoptDocument(const QDomDocument &doc);
    QDomElement itemAt(int index) const;

    QDomDocument FXmlDoc;
    bool FCompress = true;
    std::unique_ptr<TykXmlField> FField;
    int FItemIndex = -1;
    QDomElement FCurrNode;
    bool FAppendBlank;
};
