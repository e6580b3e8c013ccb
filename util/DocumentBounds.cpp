#include "util/DocumentBounds.h"

#include <QXmlStreamReader>

namespace {

bool depthWithin(QXmlStreamReader &reader, int maxDepth)
{
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace

bool XmlDepthWithin(const QString &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return depthWithin(reader, maxDepth);
}

bool XmlDepthWithin(const QByteArray &xml, int maxDepth)
{
    QXmlStreamReader reader(xml);
    return depthWithin(reader, maxDepth);
}

bool JsonDepthWithin(const QByteArray &json, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    const char *p = json.constData();
    const char *const end = p + json.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p; // the escaped character, a quote included
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

QString DocumentTooDeepMessage(int maxDepth)
{
    return QStringLiteral("文档嵌套超过 %1 层，已拒绝").arg(maxDepth);
}

QString InflatedTooLargeMessage(qint64 maxBytes)
{
    return QStringLiteral("解压后的内容超过 %1 MB，已拒绝").arg(maxBytes / (1024 * 1024));
}
