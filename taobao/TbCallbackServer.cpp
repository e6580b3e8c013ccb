#include "taobao/TbCallbackServer.h"

// Placeholder until the callback server is written: it never listens.
struct TTbCallbackServer::TImpl {
    THandler Handler;
};

TTbCallbackServer::TTbCallbackServer(THandler handler) : d(std::make_unique<TImpl>())
{
    d->Handler = std::move(handler);
}

TTbCallbackServer::~TTbCallbackServer() = default;

bool TTbCallbackServer::Start(quint16)
{
    return false;
}

void TTbCallbackServer::Stop() {}

bool TTbCallbackServer::IsListening() const
{
    return false;
}

quint16 TTbCallbackServer::Port() const
{
    return 0;
}
