#include "app/AddressCommand.h"
#include "util/AddressParser.h"

#include <QByteArray>
#include <QString>

int RunParseAddress(std::FILE *in, std::FILE *out)
{
    QByteArray line;
    char buf[4096];
    bool pending = false;
    auto answer = [&] {
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        // A line for every line read, so that answers pair up with questions.
        const QByteArray json = TAddressParser::ToJson(TAddressParser::Parse(QString::fromUtf8(line)));
        std::fwrite(json.constData(), 1, size_t(json.size()), out);
        std::fputc('\n', out);
        line.clear();
        pending = false;
    };
    while (std::fgets(buf, sizeof buf, in)) {
        line += buf;
        pending = true;
        if (line.endsWith('\n')) {
            answer();
            // Scripts read an answer before they send the next line.
            std::fflush(out);
        }
    }
    if (pending)
        answer();
    std::fflush(out);
    return std::ferror(out) ? 1 : 0;
}
