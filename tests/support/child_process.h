// Re-running the current test program in a child process, for behaviour that the library fixes once per
// process (environment variables read at load or at first use).
//
// Child-only test bodies are named DISABLED_... so that a normal run skips them; runTestInChild runs one
// with --gtest_also_run_disabled_tests and sets ZEL_TEST_CHILD=1 in its environment.
#pragma once

#include <string>
#include <vector>

namespace zel::test {

struct EnvSetting {
  std::string name;
  std::string value;
  bool unset = false;  // remove the variable from the child's environment instead
};

struct ChildResult {
  int exitCode = -1;   // -1 when the child could not be started
  std::string output;  // standard output and standard error, interleaved
};

// Runs this test program with --gtest_filter=filter and the environment changed by env; waits for it.
ChildResult runTestInChild(const std::string& filter, const std::vector<EnvSetting>& env);

// True when the child's test skipped itself (GTEST_SKIP), which its exit code does not tell: the parent
// then skips too (`if (childSkipped(r)) GTEST_SKIP() << r.output;`), so a test that ran nothing never passes.
bool childSkipped(const ChildResult& result);

// The text between the lines "<<<name" and ">>>name" that a child printed with printChildValue; "<missing>"
// when there is none.
std::string childValue(const std::string& output, const std::string& name);
// Prints value between markers on standard output (flushed), for childValue in the parent.
void printChildValue(const std::string& name, const std::string& value);

// Full path of the running test program, and its directory with a final separator.
std::string testProgramPath();
std::string testProgramDirectory();

// The OS part: starts program with args (args[0] is the program) and the complete environment given as
// NAME=VALUE entries, collects its output, waits for it.
ChildResult runProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment);
// The current process's environment as NAME=VALUE entries.
std::vector<std::string> currentEnvironment();

}  // namespace zel::test
