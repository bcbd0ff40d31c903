#include "codec/bitstream_parser.h"

#include <unordered_map>

namespace zel {
namespace {

std::unordered_map<std::string, ParserKind>& parserTable() {
  static std::unordered_map<std::string, ParserKind> table;
  return table;
}

}  // namespace

void registerBitstreamParser(const std::string& codec, ParserKind kind) { parserTable()[codec] = std::move(kind); }

const ParserKind* findBitstreamParser(std::string_view codec) {
  const auto& table = parserTable();
  const auto it = table.find(std::string(codec));
  return it == table.end() || !it->second.make ? nullptr : &it->second;
}

}  // namespace zel
