#pragma once
#include <QString>
#include <stdexcept>

// Exceptions of the utility library. The message is kept as UTF-8 in what();
// message() gives it back as text.
class EykError : public std::runtime_error
{
public:
    explicit EykError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Malformed input to a conversion (URL decoding, date-time parsing).
class EConvertError : public EykError
{
    using EykError::EykError;
};

// A file that cannot be opened, created or written.
class EInOutError : public EykError
{
    using EykError::EykError;
};

// A damaged stream or a document that does not parse.
class EStreamError : public EykError
{
    using EykError::EykError;
};

// A programming error caught at run time (argument out of the allowed range).
class EAssertionFailed : public EykError
{
    using EykError::EykError;
};
