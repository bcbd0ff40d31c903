#include "support/silent_server.h"

namespace zel::test {

class SilentServer::Impl {};

SilentServer::SilentServer() : impl_(std::make_unique<Impl>()) {}
SilentServer::~SilentServer() = default;
bool SilentServer::start() { return false; }
int SilentServer::port() const { return 0; }
int SilentServer::accepted() const { return 0; }

}  // namespace zel::test
