#include "util/ykDateUtils.h"
#include "util/ykErrors.h"

#include <ctime>

namespace {

[[noreturn]] void notADateTime(const QString &text)
{
    throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(text));
}

// Reads an unsigned decimal at pos; false when there is none.
bool readNumber(const QString &s, qsizetype &pos, int &value, int maxDigits = 4)
{
    const qsizetype start = pos;
    value = 0;
    while (pos < s.size() && pos - start < maxDigits && s.at(pos).unicode() >= '0' && s.at(pos).unicode() <= '9')
        value = value * 10 + (s.at(pos++).unicode() - '0');
    return pos > start;
}

} // namespace

QDateTime StrToDateTimeFmt(const QString &text, const QString &format)
{
    const QString dateFormat = format.section(QLatin1Char(' '), 0, 0);
    const QChar sep = dateFormat.contains(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('-');

    // Order of year, month and day as they first appear in the date format.
    QString order;
    for (QChar k : dateFormat.toLower()) {
        if ((k == QLatin1Char('y') || k == QLatin1Char('m') || k == QLatin1Char('d')) && !order.contains(k))
            order += k;
    }
    if (order.size() != 3)
        order = QStringLiteral("ymd");

    const QString s = text.trimmed();
    qsizetype pos = 0;
    int parts[3];
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= s.size() || s.at(pos) != sep)
                notADateTime(text);
            ++pos;
        }
        if (!readNumber(s, pos, parts[i]))
            notADateTime(text);
    }
    const int y = parts[order.indexOf(QLatin1Char('y'))];
    const int m = parts[order.indexOf(QLatin1Char('m'))];
    const int d = parts[order.indexOf(QLatin1Char('d'))];
    const QDate date(y, m, d);
    if (!date.isValid())
        notADateTime(text);

    int hh = 0, mm = 0, ss = 0, ms = 0;
    if (pos < s.size()) {
        if (!s.at(pos).isSpace())
            notADateTime(text);
        while (pos < s.size() && s.at(pos).isSpace())
            ++pos;
        if (!readNumber(s, pos, hh, 2) || pos >= s.size() || s.at(pos++) != QLatin1Char(':') ||
            !readNumber(s, pos, mm, 2))
            notADateTime(text);
        if (pos < s.size() && s.at(pos) == QLatin1Char(':')) {
            ++pos;
            if (!readNumber(s, pos, ss, 2))
                notADateTime(text);
            if (pos < s.size() && s.at(pos) == QLatin1Char('.')) {
                ++pos;
                if (!readNumber(s, pos, ms, 3))
                    notADateTime(text);
            }
        }
        if (pos != s.size())
            notADateTime(text);
    }
    const QTime time(hh, mm, ss, ms);
    if (!time.isValid())
        notADateTime(text);
    return QDateTime(date, time);
}

qint64 LocalToUnixTime(const QDateTime &local)
{
    const QDateTime wall = local.timeSpec() == Qt::LocalTime ? local : local.toLocalTime();
    // The wall-clock reading taken as if it were UTC, then moved by the
    // standard offset: libc's "timezone" is that offset in seconds west of
    // UTC, without daylight saving.
    tzset();
    const qint64 wallMs = QDateTime(wall.date(), wall.time(), Qt::UTC).toMSecsSinceEpoch();
    const qint64 ms = wallMs + qint64(timezone) * 1000;
    const qint64 q = ms + 500; // floor((ms + 500) / 1000)
    return q >= 0 ? q / 1000 : -((-q + 999) / 1000);
}

qint64 NowUnixTime()
{
    return LocalToUnixTime(QDateTime::currentDateTime());
}

void PinLocalTimeZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return;
    // The same zone the library falls back to without TZ, read once.
    qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
    tzset();
}
