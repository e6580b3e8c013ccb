/*
 * Turns a template stream into values and values back into a stream. Both Load overloads end in
 * ReadFrom, which settles the version suffix first, builds the field names with it and runs check
 * before it hands the result out, so impossible values surface as EStreamError. Saving goes the
 * other way: Save calls SaveToStream, which has WriteTo fill a new document and then writes that.
 * Labels follow the label table when read and the list's own order when written.
 */
#include "templates/TemplateData.h"
#include "templates/LabelTable.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

// WriteTo takes its suffix from here and not from Version, so values read as "2" are written under
// the "3" names.
const QString kCurrentVersion = QStringLiteral("3");

[[noreturn]] void damaged(const QString &detail)
{
    throw EStreamError(QStringLiteral("模板数据已损坏：%1").arg(detail));
}

// QRect keeps left + width - 1, which for values near the ends of the int
// range does not fit one. Such a side is cut at the end of the range: only
// a hidden label can keep values that large (a visible one is refused), and
// nothing reads a hidden label's geometry.
QRect textRect(int left, int top, int width, int height)
{
    // From its corners: QRect(x, y, w, h) works out x + w in int and
    // overflows at the far edge of the range.
    auto last = [](int start, int length) {
        // Left 10 and width 5 end at 14, and the width reads back as 5. Left 2147483640 and width
        // 100 would end at 2147483739 and are cut to 2147483647.
        return int(std::clamp<qint64>(qint64(start) + length - 1, std::numeric_limits<int>::min(),
                                      std::numeric_limits<int>::max()));
    };
    return QRect(QPoint(left, top), QPoint(last(left, width), last(top, height)));
}

} // namespace

QString GetReportVersion(TykXmlEntity &doc)
{
    // The newest version is tested first, so a document with both PageWidth3 and PageWidth2 counts
    // as "3". The width alone decides; no other field is looked at.
    if (!doc.FieldByName(QStringLiteral("PageWidth3")).IsNull())
        return QStringLiteral("3");
    if (!doc.FieldByName(QStringLiteral("PageWidth2")).IsNull())
        return QStringLiteral("2");
    return QString();
}

// The pointer leads into Labels and is valid only until that list changes or goes away. With
// duplicate names the first one is found.
const TTemplateLabel *TTemplateData::Label(const QString &name) const
{
    for (const TTemplateLabel &l : Labels)
        if (l.Name == name)
            return &l;
    return nullptr;
}

TTemplateData TTemplateData::Load(const QByteArray &stream)
{
    // The length below is read from these four bytes, so they have to be there.
    if (stream.size() < 4)
        damaged(QStringLiteral("只有 %1 字节").arg(stream.size()));
    const quint32 length = qFromLittleEndian<quint32>(stream.constData());
    // A length of exactly 268435456 passes and one more is refused, before the document reader
    // gets the stream.
    if (length > kMaxTemplateXmlBytes)
        damaged(QStringLiteral("声明的长度 %1 不合理").arg(length));

    TykXmlEntity doc(true);
    QBuffer buf;
    // The document gets the whole stream, length field included; the value read above serves only
    // for the test.
    buf.setData(stream);
    buf.open(QIODevice::ReadOnly);
    try {
        doc.LoadFromStream(buf);
    } catch (const EStreamError &e) {
        damaged(e.message());
    }
    return ReadFrom(doc);
}

TTemplateData TTemplateData::Load(QIODevice &stream)
{
    // A sequential device cannot seek and is read from where it stands.
    if (!stream.isSequential())
        stream.seek(0);
    return Load(stream.readAll());
}

TTemplateData TTemplateData::ReadFrom(TykXmlEntity &doc)
{
    TTemplateData t;
    const QString v = GetReportVersion(doc);
    auto f = [&doc](const QString &name) -> TykXmlField & { return doc.FieldByName(name); };

    t.Version = v;
    t.PageWidth = f(QStringLiteral("PageWidth") + v).AsInteger();
    t.PageHeight = f(QStringLiteral("PageHeight") + v).AsInteger();
    t.XOffset = f(QStringLiteral("XOffset")).AsInteger();
    t.YOffset = f(QStringLiteral("YOffset")).AsInteger();
    t.Landscape = f(QStringLiteral("Landscape")).AsBoolean();
    t.ShowBackPicture = f(QStringLiteral("ShowBackPicture")).AsBoolean();
    t.DataIDBarcode = f(QStringLiteral("DataIDBarcode")).AsBoolean();
    t.BackFileExt = f(QStringLiteral("BackFileExt")).AsString();
    // Decoded even when BackFileExt is empty, since HasBackground goes by the extension alone.
    t.Background = Base64Decode(f(QStringLiteral("Background") + v).AsString());

    for (const TLabelInfo &info : LabelTable()) {
        const QString &n = info.Name;
        TTemplateLabel l;
        l.Name = n;
        // Only visibility and position carry the suffix. Size, font and spacing have one name in
        // all versions, so a suffix there would miss the stored values.
        l.Visible = f(n + QStringLiteral("_Visible") + v).AsBoolean();
        l.TextRect = textRect(f(n + QStringLiteral("_Left") + v).AsInteger(), f(n + QStringLiteral("_Top") + v).AsInteger(),
                              f(n + QStringLiteral("_Width")).AsInteger(), f(n + QStringLiteral("_Height")).AsInteger());
        l.Font.Name = f(n + QStringLiteral("_FontName")).AsString();
        l.Font.Size = f(n + QStringLiteral("_FontSize")).AsInteger();
        l.Font.Italic = f(n + QStringLiteral("_Italic")).AsBoolean();
        l.Font.Bold = f(n + QStringLiteral("_Bold")).AsBoolean();
        l.Font.Underline = f(n + QStringLiteral("_Underline")).AsBoolean();
        l.CharSpacing = f(n + QStringLiteral("_CharSpacing")).AsInteger();
        t.Labels.append(l);
    }
    // Comes last because it walks the finished Labels. When it throws, the caller gets no
    // half-read template.
    t.check();
    return t;
}

void TTemplateData::check() const
{
    // The limits belong to the range: an offset of -32767 passes, -32768 does not. In 64 bits the
    // test also holds for the lowest int, which has no positive counterpart.
    auto within = [](qint64 v, qint64 limit) { return v >= -limit && v <= limit; };
    if (PageWidth < 0 || PageHeight < 0 || PageWidth > kMaxTemplatePagePixels || PageHeight > kMaxTemplatePagePixels)
        damaged(QStringLiteral("纸张尺寸 %1×%2 不可能").arg(PageWidth).arg(PageHeight));
    if (!within(XOffset, kMaxTemplateOffset) || !within(YOffset, kMaxTemplateOffset))
        damaged(QStringLiteral("打印偏移 %1, %2 不可能").arg(XOffset).arg(YOffset));
    for (const TTemplateLabel &l : Labels) {
        // A hidden label keeps whatever it holds: it is neither shown nor
        // printed, and the designer keeps its previous geometry.
        if (!l.Visible)
            continue;
        const QRect &r = l.TextRect;
        if (!within(r.left(), kMaxTemplateCoordinate) || !within(r.top(), kMaxTemplateCoordinate) ||
            !within(r.width(), kMaxTemplateCoordinate) || !within(r.height(), kMaxTemplateCoordinate))
            damaged(QStringLiteral("字段 %1 的位置或尺寸 (%2, %3, %4×%5) 不可能")
                        .arg(l.Name)
                        .arg(r.left())
                        .arg(r.top())
                        .arg(r.width())
                        .arg(r.height()));
        if (l.Font.Size < 1 || l.Font.Size > kMaxTemplateFontSize)
            damaged(QStringLiteral("字段 %1 的字号 %2 不可能").arg(l.Name).arg(l.Font.Size));
        if (!within(l.CharSpacing, kMaxTemplatePagePixels))
            damaged(QStringLiteral("字段 %1 的字间距 %2 不可能").arg(l.Name).arg(l.CharSpacing));
    }
}

// Sets or clears just the fields named here; whatever else the record of doc holds stays in it.
void TTemplateData::WriteTo(TykXmlEntity &doc) const
{
    const QString &v = kCurrentVersion;
    auto f = [&doc](const QString &name) -> TykXmlField & { return doc.FieldByName(name); };

    for (const TTemplateLabel &l : Labels) {
        const QString &n = l.Name;
        f(n + QStringLiteral("_Visible") + v).SetAsBoolean(l.Visible);
        f(n + QStringLiteral("_Left") + v).SetAsInteger(l.TextRect.left());
        f(n + QStringLiteral("_Top") + v).SetAsInteger(l.TextRect.top());
        f(n + QStringLiteral("_Width")).SetAsInteger(l.TextRect.width());
        f(n + QStringLiteral("_Height")).SetAsInteger(l.TextRect.height());
        f(n + QStringLiteral("_FontName")).SetAsString(l.Font.Name);
        f(n + QStringLiteral("_FontSize")).SetAsInteger(l.Font.Size);
        f(n + QStringLiteral("_Italic")).SetAsBoolean(l.Font.Italic);
        f(n + QStringLiteral("_Bold")).SetAsBoolean(l.Font.Bold);
        f(n + QStringLiteral("_Underline")).SetAsBoolean(l.Font.Underline);
        f(n + QStringLiteral("_CharSpacing")).SetAsInteger(l.CharSpacing);
    }
    f(QStringLiteral("PageWidth") + v).SetAsInteger(PageWidth);
    f(QStringLiteral("PageHeight") + v).SetAsInteger(PageHeight);
    f(QStringLiteral("XOffset")).SetAsInteger(XOffset);
    f(QStringLiteral("YOffset")).SetAsInteger(YOffset);
    f(QStringLiteral("Landscape")).SetAsBoolean(Landscape);
    f(QStringLiteral("ShowBackPicture")).SetAsBoolean(ShowBackPicture);
    f(QStringLiteral("DataIDBarcode")).SetAsBoolean(DataIDBarcode);
    if (HasBackground()) {
        f(QStringLiteral("Background") + v).SetAsString(Base64Encode(Background));
        f(QStringLiteral("BackFileExt")).SetAsString(BackFileExt);
    } else {
        // Both are cleared, or a picture that doc held before would stay in it.
        f(QStringLiteral("Background") + v).Clear();
        f(QStringLiteral("BackFileExt")).Clear();
    }
}

QByteArray TTemplateData::Save() const
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    SaveToStream(buf);
    return buf.data();
}

void TTemplateData::SaveToStream(QIODevice &stream) const
{
    // A fresh document each time, so nothing of an older version survives.
    TykXmlEntity doc(true);
    WriteTo(doc);
    doc.SaveToStream(stream);
}
