#include "web/ykHTTP.h"

#include "util/ykEncode.h"

void TxPostData::AddParam(const QString &name, const QString &value, bool encode)
{
    FItems.append({name, value, encode ? QString::fromLatin1(UrlEncode(value.toUtf8())) : value});
}

void TxPostData::AddParam(const QString &name, qint64 value)
{
    FItems.append({name, QString::number(value), QString::number(value)});
}

QString TxPostData::Data() const
{
    QStringList parts;
    for (const TxPostItem &i : FItems)
        parts << i.Key + QLatin1Char('=') + i.Param;
    return parts.join(QLatin1Char('&'));
}

// Placeholder until the transport is written: every request fails.
TxHTTP::TxHTTP() = default;
TxHTTP::~TxHTTP() = default;

QString TxHTTP::Get(const QString &)
{
    return QString();
}

QString TxHTTP::Post(const QString &, const TxPostData &)
{
    return QString();
}
