/*
 * Builds the inputs and reads back the outputs of the template tests without the code under test.
 * HandMadeStream turns name and value pairs into a compressed GB2312 document, and StreamElements
 * undoes those steps with QDom, so a mistake shared by a template's reader and writer still shows.
 * FakeLabels owns one label per name in DesignLabelOrder.
 */
#include "tests/templates/TemplateFixtures.h"
#include "templates/LabelTable.h"
#include "tests/TestSupport.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtEndian>
#include <gtest/gtest.h>


FakeLabels::FakeLabels()
{
    for (const QString &name : DesignLabelOrder())
        Items.push_back(std::make_unique<FakeLabel>(name));
}

QList<IDesignLabel *> FakeLabels::List() const
{
    // The pointers stay owned by Items, so they are valid only while this FakeLabels lives.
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
    // A value-returning function cannot use ASSERT, so the failure is recorded and the first label
    // stands in.
    ADD_FAILURE() << "no label " << name.toStdString();
    return *Items.front();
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
    const QByteArray xml = UnzlibStream(stream);
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(QString::fromUtf8(IconvBytes(xml, "UTF-8", "GB2312"))));
    EXPECT_EQ(doc.documentElement().tagName(), QStringLiteral("XMLEntity"));
    QMap<QString, QString> out;
    const QDomElement item = doc.documentElement().firstChildElement(QStringLiteral("Item"));
    EXPECT_TRUE(item.nextSiblingElement().isNull()) << "exactly one Item";
    // A repeated tag overwrites the earlier one, so the last value wins.
    for (QDomElement e = item.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out.insert(e.tagName(), e.text());
    return out;
}

QString StreamDeclaration(const QByteArray &stream)
{
    const QByteArray xml = UnzlibStream(stream);
    return QString::fromLatin1(xml.left(xml.indexOf("?>") + 2));
}

QByteArray PictureBytes(int width, int height, const char *format, QColor color)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    // The row wraps at the height: with 200 rows, x = 200 returns to row 0.
    for (int x = 0; x < width; ++x)
        image.setPixelColor(x, x % qMax(1, height), Qt::black);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    image.save(&buf, format);
    return out;
}
