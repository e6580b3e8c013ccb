#include "tests/templates/TemplateFixtures.h"
#include "templates/LabelTable.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtEndian>
#include <gtest/gtest.h>

#include <iconv.h>
#include <zlib.h>

FakeLabels::FakeLabels()
{
    for (const QString &name : DesignLabelOrder())
        Items.push_back(std::make_unique<FakeLabel>(name));
}

QList<IDesignLabel *> FakeLabels::List() const
{
    QList<IDesignLabel *> out;
    for (const auto &l : Items)
        out.append(l.get());
    return out;
}

FakeLabel &FakeLabels::operator[](const QString &name) const
{
    for (const auto &l : Items)
        if (l->Name() == name)
            return *l;
    ADD_FAILURE() << "no label " << name.toStdString();
    return *Items.front();
}

namespace {

QByteArray convert(const QByteArray &in, const char *to, const char *from)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    QByteArray out(in.size() * 4 + 16, '\0');
    char *ip = const_cast<char *>(in.constData());
    size_t il = size_t(in.size());
    char *op = out.data();
    size_t ol = size_t(out.size());
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1));
    iconv_close(cd);
    out.truncate(out.size() - qsizetype(ol));
    return out;
}

QByteArray inflated(const QByteArray &stream)
{
    uLongf size = qFromLittleEndian<quint32>(stream.constData());
    QByteArray out(qsizetype(size), '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                         reinterpret_cast<const Bytef *>(stream.constData() + 4), uLong(stream.size() - 4)),
              Z_OK);
    return out;
}

} // namespace

QByteArray ToGb2312(const QString &text)
{
    return convert(text.toUtf8(), "GB2312", "UTF-8");
}

QByteArray ZlibStream(const QByteArray &bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(4 + qsizetype(size), '\0');
    qToLittleEndian<quint32>(quint32(bytes.size()), out.data());
    compress(reinterpret_cast<Bytef *>(out.data() + 4), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
             uLong(bytes.size()));
    out.truncate(4 + qsizetype(size));
    return out;
}

QByteArray HandMadeStream(const QList<std::pair<QString, QString>> &elements)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<XMLEntity><Item>");
    for (const auto &[name, value] : elements)
        xml += QStringLiteral("<%1>%2</%1>").arg(name, value.toHtmlEscaped());
    xml += QStringLiteral("</Item></XMLEntity>");
    return ZlibStream(ToGb2312(xml));
}

QMap<QString, QString> StreamElements(const QByteArray &stream)
{
    const QByteArray xml = inflated(stream);
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(QString::fromUtf8(convert(xml, "UTF-8", "GB2312"))));
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("XMLEntity"));
    QMap<QString, QString> out;
    const QDomElement item = doc.documentElement().firstChildElement(QStringLiteral("Item"));
    EXPECT_TRUE(item.nextSiblingElement().isNull()) << "exactly one Item";
    for (QDomElement e = item.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out.insert(e.tagName(), e.text());
    return out;
}

QString StreamDeclaration(const QByteArray &stream)
{
    const QByteArray xml = inflated(stream);
    return QString::fromLatin1(xml.left(xml.indexOf("?>") + 2));
}

QByteArray PictureBytes(int width, int height, const char *format, QColor color)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    for (int x = 0; x < width; ++x)
        image.setPixelColor(x, x % qMax(1, height), Qt::black);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return out;
}
