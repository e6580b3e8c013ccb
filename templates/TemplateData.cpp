#include "templates/TemplateData.h"
#include "templates/LabelTable.h"
#include "util/ykEncode.h"
#include "util/ykErrors.h"
#include "util/ykXmlEntity.h"

#include <QBuffer>
#include <QtEndian>

namespace {

const QString kCurrentVersion = QStringLiteral("3");

[[noreturn]] void damaged(const QString &detail)
{
    throw EStreamError(QStringLiteral("模板数据已损坏：%1").arg(detail));
}

} // namespace

QString GetReportVersion(TykXmlEntity &doc)
{
    if (!doc.FieldByName(QStringLiteral("PageWidth3")).IsNull())
        return QStringLiteral("3");
    if (!doc.FieldByName(QStringLiteral("PageWidth2")).IsNull())
        return QStringLiteral("2");
    return QString();
}

const TTemplateLabel *TTemplateData::Label(const QString &name) const
{
    for (const TTemplateLabel &l : Labels)
        if (l.Name == name)
            return &l;
    return nullptr;
}

TTemplateData TTemplateData::Load(const QByteArray &stream)
{
    if (stream.size() < 4)
        damaged(QStringLiteral("只有 %1 字节").arg(stream.size()));
    const quint32 length = qFromLittleEndian<quint32>(stream.constData());
    if (length > kMaxTemplateXmlBytes)
        damaged(QStringLiteral("声明的长度 %1 不合理").arg(length));

    TykXmlEntity doc(true);
    QBuffer buf;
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
    t.BackFileExt = f(QStringLiteral("BackFileExt")).AsString();
    t.Background = Base64Decode(f(QStringLiteral("Background") + v).AsString());

    for (const TLabelInfo &info : LabelTable()) {
        const QString &n = info.Name;
        TTemplateLabel l;
        l.Name = n;
        l.Visible = f(n + QStringLiteral("_Visible") + v).AsBoolean();
        l.TextRect = QRect(f(n + QStringLiteral("_Left") + v).AsInteger(), f(n + QStringLiteral("_Top") + v).AsInteger(),
                           f(n + QStringLiteral("_Width")).AsInteger(), f(n + QStringLiteral("_Height")).AsInteger());
        l.Font.Name = f(n + QStringLiteral("_FontName")).AsString();
        l.Font.Size = f(n + QStringLiteral("_FontSize")).AsInteger();
        l.Font.Italic = f(n + QStringLiteral("_Italic")).AsBoolean();
        l.Font.Bold = f(n + QStringLiteral("_Bold")).AsBoolean();
        l.Font.Underline = f(n + QStringLiteral("_Underline")).AsBoolean();
        l.CharSpacing = f(n + QStringLiteral("_CharSpacing")).AsInteger();
        t.Labels.append(l);
    }
    return t;
}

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
    if (HasBackground()) {
        f(QStringLiteral("Background") + v).SetAsString(Base64Encode(Background));
        f(QStringLiteral("BackFileExt")).SetAsString(BackFileExt);
    } else {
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
