/*
 * Maps codec names to factories that build the matching bitstream parser. The table is filled with
 * the built-in rows on first use; registration overwrites rows by name, and lookups return a
 * pointer into the table.
 */
#include "codec/bitstream_parser.h"

#include <unordered_map>

#include "codec/av1_obu_parser.h"
#include "codec/nal_parser.h"

namespace zel {
namespace {

template <typename Parser>
ParserKind kind(bool nalUnits) {
  return {nalUnits, [](ParserEvents& events) -> std::unique_ptr<BitstreamParser> {
            return std::make_unique<Parser>(events);
          }};
}

// The built-in parsers are the table's first rows, so the table needs no load step.
std::unordered_map<std::string, ParserKind> builtInParsers() {
  std::unordered_map<std::string, ParserKind> table;
  for (const char* name : {"h264", "avc"}) table[name] = kind<H264Parser>(true);
  for (const char* name : {"hevc", "h265"}) table[name] = kind<HevcParser>(true);
  for (const char* name : {"vvc", "h266"}) table[name] = kind<NalParser>(true);
  table["av1"] = kind<Av1ObuParser>(false);
  table["prores_raw"] = kind<ProResRawParser>(false);
  return table;
}

std::unordered_map<std::string, ParserKind>& parserTable() {
  // Never destroyed: threads may outlive exit.
  static auto& table = *new std::unordered_map<std::string, ParserKind>(builtInParsers());
  return table;
}

}  // namespace

void registerBitstreamParser(const std::string& codec, ParserKind kind) { parserTable()[codec] = std::move(kind); }

const ParserKind* findBitstreamParser(std::string_view codec) {
  const auto& table = parserTable();
  const auto it = table.find(std::string(codec));
  // A row with an empty factory counts as absent, so callers can invoke make on a non-null result.
  // The pointer survives later insertions, since unordered_map does not move its elements when it
  // rehashes, but replacing the row changes what it points to.
  return it == table.end() || !it->second.make ? nullptr : &it->second;
}

}  // namespace zel
