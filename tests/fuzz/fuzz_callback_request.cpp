// Requests to the local port the browser calls back on after an
// authorisation: anything on this computer can send them. The raw bytes go
// through the HTTP library's request reading and the server's own limits
// and routes to the client's handling of the query parameters, without a
// socket.
#include "tests/fuzz/FuzzSupport.h"

#include "taobao/TaobaoApi.h"
#include "taobao/TbCallbackServer.h"

#include <httplib.h>

#include <algorithm>
#include <cstring>

struct TTaobaoApiProbe {
    static QByteArray HandleCallback(TTaobaoApi &api, const QStringList &params)
    {
        return api.HandleCallback(params);
    }
};

namespace {

// The request bytes to read, the answer written nowhere.
class TBytesStream : public httplib::Stream
{
public:
    TBytesStream(const char *data, size_t size) : FData(data), FSize(size) {}
    bool Exhausted() const { return FPos >= FSize; }

    bool is_readable() const override { return FPos < FSize; }
    bool is_writable() const override { return true; }
    ssize_t read(char *ptr, size_t size) override
    {
        const size_t n = std::min(size, FSize - FPos);
        std::memcpy(ptr, FData + FPos, n);
        FPos += n;
        return ssize_t(n);
    }
    ssize_t write(const char *, size_t size) override { return ssize_t(size); }
    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 50000;
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        ip = "127.0.0.1";
        port = 6620;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    const char *FData;
    size_t FSize;
    size_t FPos = 0;
};

class TFuzzServer : public httplib::Server
{
public:
    bool Process(httplib::Stream &stream)
    {
        bool closed = false;
        return process_request(stream, false, closed, nullptr) && !closed;
    }
};

TTaobaoApi *gApi = nullptr;
TFuzzServer *gServer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzInit();
    // Nothing is outstanding, so no code is ever exchanged: no request
    // leaves this process. The hosts point nowhere all the same.
    TTaobaoEnv env;
    env.OAuthHost = QStringLiteral("http://127.0.0.1:9");
    env.ContainerHost = env.OAuthHost;
    env.ApiUrl = env.OAuthHost;
    env.AppKey = QStringLiteral("12345678");
    env.AppSecret = QStringLiteral("fuzz");
    gApi = new TTaobaoApi(env);
    gServer = new TFuzzServer;
    TTbCallbackServer::InstallRoutes(*gServer, [](const QStringList &params) {
        return TTaobaoApiProbe::HandleCallback(*gApi, params);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TBytesStream stream(reinterpret_cast<const char *>(data), size);
    // A connection may carry a few requests one after the other.
    for (int i = 0; i < 4 && !stream.Exhausted(); ++i)
        if (!gServer->Process(stream))
            break;
    FUZZ_CHECK(gApi->AccessToken().isEmpty(), gApi->AccessToken());
    return 0;
}
