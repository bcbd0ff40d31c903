/*
 * Starts the test program again with a filter and a changed environment, and passes named values
 * back through the child's printed output. The parent's environment is copied without the entries
 * to be replaced, then the new ones are added. A child prints a value between two marker lines,
 * and the parent cuts it out of the collected output.
 */
#include "support/child_process.h"

#include <cstdio>

namespace zel::test {

ChildResult runTestInChild(const std::string& filter, const std::vector<EnvSetting>& env) {
  std::vector<std::string> environment;
  // The '=' must follow the name directly, so that setting ZEL_A does not also remove ZEL_AB.
  auto overridden = [&env](const std::string& entry) {
    for (const EnvSetting& s : env)
      if (entry.size() > s.name.size() && entry.compare(0, s.name.size(), s.name) == 0 && entry[s.name.size()] == '=')
        return true;
    return entry.rfind("ZEL_TEST_CHILD=", 0) == 0;
  };
  for (const std::string& entry : currentEnvironment())
    if (!overridden(entry)) environment.push_back(entry);
  for (const EnvSetting& s : env)
    if (!s.unset) environment.push_back(s.name + "=" + s.value);
  environment.emplace_back("ZEL_TEST_CHILD=1");
  const std::string program = testProgramPath();
  return runProcess(program, {program, "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"}, environment);
}

bool childSkipped(const ChildResult& result) { return result.output.find("[  SKIPPED ]") != std::string::npos; }

std::string childValue(const std::string& output, const std::string& name) {
  const std::string open = "<<<" + name + "\n";
  // The line break before the marker belongs to it, so the value comes back without the one
  // printValue adds.
  const std::string close = "\n>>>" + name + "\n";
  const size_t begin = output.find(open);
  if (begin == std::string::npos) return "<missing>";
  const size_t end = output.find(close, begin + open.size());
  if (end == std::string::npos) return "<missing>";
  return output.substr(begin + open.size(), end - begin - open.size());
}

void printChildValue(const std::string& name, const std::string& value) {
  std::printf("<<<%s\n%s\n>>>%s\n", name.c_str(), value.c_str(), name.c_str());
  std::fflush(stdout);
}

std::string testProgramDirectory() {
  const std::string path = testProgramPath();
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace zel::test
