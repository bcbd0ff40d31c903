/*
 * Reports the media tools as unavailable on Windows, with every call failing or returning empty.
 */
#include "support/media_tool.h"

namespace zel::test {

bool mediaToolsAvailable() { return false; }
bool runMediaTool(const std::string&, const std::vector<std::string>&, std::string*) { return false; }
std::string fixtureDirectory() { return {}; }
ProbedStream probeVideo(const std::string&) { return {}; }

}  // namespace zel::test
