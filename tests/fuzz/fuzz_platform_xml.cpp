// The platform's XML replies and error documents, from the reply text as
// the client classifies it to every reader of the records it uses.
#include "tests/fuzz/FuzzSupport.h"

#include "taobao/TaobaoApi.h"
#include "taobao/TaobaoXml.h"
#include "util/ykErrors.h"

// The client's private reply steps, as the unit tests reach them.
struct TTaobaoApiProbe {
    static bool ReadResponse(TTaobaoApi &api, const QString &reply)
    {
        api.FResponse = reply;
        return api.ReadResponse();
    }
    static const TTbXmlNode &Doc(const TTaobaoApi &api) { return *api.FResDoc; }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

namespace {

template <class TRead>
void tryRead(TRead &&read)
{
    try {
        read();
    } catch (const EConvertError &) {
    }
}

void readAll(const TTbXmlNode &root)
{
    tryRead([&] { (void)TbReadTradesSold(root); });
    tryRead([&] { (void)TbReadTradesIncrement(root); });
    tryRead([&] { (void)TbReadTradeFullinfo(root); });
    tryRead([&] { (void)TbReadCompanies(root); });
    tryRead([&] { (void)TbReadOfflineSend(root); });
    tryRead([&] { (void)TbReadUser(root); });
    tryRead([&] { (void)TbReadTime(root); });
    tryRead([&] { (void)TbReadError(root); });
    tryRead([&] { (void)TbReadTrade(root); });
    // A reply whose root is another element still holds trades somewhere:
    // read every element as one, as a nested collection would be read.
    for (const TTbXmlNode &child : root.Children)
        tryRead([&] { (void)TbReadTrade(child); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    static TTaobaoApi api(TTaobaoEnv{});
    if (TTaobaoApiProbe::ReadResponse(api, text.trimmed()))
        readAll(TTaobaoApiProbe::Doc(api));

    // The readers also on whatever the loader makes of the text itself,
    // without the client's "<?xml" gate.
    TTbXmlNode root;
    QString error;
    if (TbLoadXml(text, root, error) || TbLoadXml(TbStripCharRefs(text), root, error))
        readAll(root);
    return 0;
}
