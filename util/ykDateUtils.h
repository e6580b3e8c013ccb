#pragma once
#include <QDateTime>
#include <QString>

// Parses a local date-time. format is a date format and a time format
// separated by one blank ("yyyy-MM-dd HH:mm:ss"). The date format gives the
// order of year, month and day and the separator ("/" when it contains "/",
// else "-"); the time is hours, minutes and optional seconds (and
// milliseconds after "."), separated by ":". Fields need not be zero-padded
// and the time may be missing. Throws EConvertError when the text does not
// parse.
QDateTime StrToDateTimeFmt(const QString &text, const QString &format);

// Seconds since 1970-01-01 00:00:00 UTC of a local date-time, rounded to the
// nearest second, counted with the time zone's standard offset only: daylight
// saving is not applied.
qint64 LocalToUnixTime(const QDateTime &local);
qint64 NowUnixTime();

// Makes the C library read the system's time zone once instead of checking
// /etc/localtime again at every local-time conversion (a file system call
// each; reading one page of orders makes a hundred of them). Call at the
// start of main, before any thread exists; a TZ the user set is kept.
void PinLocalTimeZone();
