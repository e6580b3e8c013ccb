// The platform's OAuth token reply: JSON, bare or wrapped in a callback
// "(...)", with the token or an error and its description.
#include "tests/fuzz/FuzzSupport.h"

#include "taobao/TaobaoApi.h"

struct TTaobaoApiProbe {
    static bool ReadTokenReply(TTaobaoApi &api, const QString &reply)
    {
        api.FResponse = reply;
        return api.ReadTokenReply();
    }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(FuzzBytes(data, size)).trimmed();
    TTaobaoApi api{TTaobaoEnv{}};
    const bool ok = TTaobaoApiProbe::ReadTokenReply(api, text);
    // Success means a token and no error; failure means a reason to show.
    FUZZ_CHECK(ok == !api.AccessToken().isEmpty(), text);
    FUZZ_CHECK(ok || !api.ErrorMsg().isEmpty(), text);
    return 0;
}
