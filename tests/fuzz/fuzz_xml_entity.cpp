// The small XML tables (template values, exported settings) as they come
// back from a stream: compressed or plain, then every field of every record
// read in every type a caller asks for.
#include "tests/fuzz/FuzzSupport.h"

#include "util/ykErrors.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <QDomDocument>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

namespace {

void readEverything(TykXmlEntity &entity)
{
    // The field names come from the document itself, so that the reads
    // reach whatever elements the input made.
    QDomDocument doc;
    if (!doc.setContent(entity.XML()))
        return;
    for (int i = 0; i < entity.Count(); ++i) {
        entity.SetItemIndex(i);
        QDomElement item = doc.documentElement().firstChildElement(QStringLiteral("Item"));
        for (int k = 0; k < i && !item.isNull(); ++k)
            item = item.nextSiblingElement(QStringLiteral("Item"));
        for (QDomElement f = item.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
            TykXmlField &field = entity.FieldByName(f.tagName());
            (void)field.AsVariant();
            (void)field.AsString();
            (void)field.AsInteger();
            (void)field.AsFloat();
            (void)field.AsBoolean();
            QBuffer out;
            out.open(QIODevice::WriteOnly);
            field.CDataSaveToStream(out);
        }
    }
}

void load(const QByteArray &bytes, bool compressed)
{
    TykXmlEntity entity(true);
    entity.SetCompress(compressed);
    QBuffer in;
    in.setData(bytes);
    in.open(QIODevice::ReadOnly);
    try {
        entity.LoadFromStream(in);
    } catch (const EStreamError &) {
        return;
    }
    readEverything(entity);
    // What was read must save and read back the same.
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    entity.SaveToStream(out);
    TykXmlEntity again(true);
    again.SetCompress(compressed);
    try {
        again.LoadFromStream(out);
    } catch (const EStreamError &e) {
        FuzzFail("a loaded entity does not load after saving", e.message());
    }
    FUZZ_CHECK(again.Count() == entity.Count(), QString());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    load(bytes, true);
    load(bytes, false);
    return 0;
}
