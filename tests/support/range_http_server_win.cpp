// Only the Linux tests use FFmpeg's http against this server: Windows has no server.
#include "support/range_http_server.h"

namespace zel::test {

class RangeHttpServer::Impl {};

RangeHttpServer::RangeHttpServer(std::string) : impl_(std::make_unique<Impl>()) {}
RangeHttpServer::~RangeHttpServer() = default;
bool RangeHttpServer::start() { return false; }
int RangeHttpServer::port() const { return 0; }
std::string RangeHttpServer::url(const std::string& path) const { return "http://127.0.0.1:0" + path; }
void RangeHttpServer::dropAt(int64_t) {}
void RangeHttpServer::holdAt(int64_t) {}
void RangeHttpServer::setPoisoned(bool) {}
void RangeHttpServer::stop() {}
std::vector<std::string> RangeHttpServer::ranges() const { return {}; }
void RangeHttpServer::clearRanges() {}

}  // namespace zel::test
