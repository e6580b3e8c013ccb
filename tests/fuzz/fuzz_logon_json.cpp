// The maker's logon reply: JSON, bare or wrapped in "(...)", with a result,
// a message and the early-update flag.
#include "tests/fuzz/FuzzSupport.h"

#include "web/WebService.h"

// The reply reading without the request around it: building a logon
// request reads the program file and the hardware, which would slow the
// fuzzer down a hundredfold.
struct TWebServiceProbe {
    static bool ReadLogonReply(TWebService &service, const QString &reply)
    {
        service.FResponse = reply;
        return service.readLogonReply();
    }
};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = QString::fromUtf8(FuzzBytes(data, size));
    TWebService service;
    const bool ok = TWebServiceProbe::ReadLogonReply(service, reply);
    // An accepted logon carries no error to show.
    FUZZ_CHECK(!ok || service.ErrorMsg().isEmpty(), reply);
    return 0;
}
