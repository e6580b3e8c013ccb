#pragma once
// Shared by the development server's routes.
#include <QByteArray>

#include <httplib.h>

#include <memory>
#include <string>

// Answers with exactly these bytes. A body set through a content provider
// is never compressed on the way out, so what a test asks for is what the
// client gets.
inline void sendBytes(httplib::Response &res, const QByteArray &bytes, const std::string &contentType)
{
    if (bytes.isEmpty()) {
        res.set_content(std::string(), contentType);
        return;
    }
    auto body = std::make_shared<QByteArray>(bytes);
    res.set_content_provider(size_t(bytes.size()), contentType,
                             [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                 return sink.write(body->constData() + offset, length);
                             });
}
