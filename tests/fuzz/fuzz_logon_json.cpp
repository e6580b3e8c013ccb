// The maker's logon reply: JSON, bare or wrapped in "(...)", with a result,
// a message and the early-update flag.
#include "tests/fuzz/FuzzSupport.h"

#include "web/WebService.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    // Logon sends nothing without a host and a key; the transport below
    // never reaches the host.
    const QString conf = FuzzScratchPath(QStringLiteral("Brivane.conf"));
    FuzzWriteFile(conf, "[Settings]\nWebHost=http://127.0.0.1:9\nLogonKey=fuzz\n");
    qputenv("BRIVANE_CONF", conf.toUtf8());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString reply = QString::fromUtf8(FuzzBytes(data, size));
    TWebService service;
    service.SetComputerName(QStringLiteral("fuzz"));
    service.SetTransport([&](const QString &) { return reply; },
                         [&](const QString &, const TxPostData &) { return reply; });
    const bool ok = service.Logon();
    FUZZ_CHECK(!ok || service.ErrorMsg().isEmpty(), reply);
    return 0;
}
