// Context::Config from the environment, read once per thread (children, since the variables are the
// process's).
#include <gtest/gtest.h>

#include <string>

#include "opengl/context.h"
#include "support/child_process.h"

namespace {

using XRB::opengl::Context;

TEST(ContextConfig, FromTheEnvironment) {
  struct Case {
    std::vector<zel::test::EnvSetting> env;
    const char* expected;  // type profile major minor debug depth
  };
  // GL_BPC wins over GL_DEPTH when both are given: 8 and 10 give depth 8. Values that cannot be
  // used leave the default, so GL_MAJOR "x" stays -1 and an unknown GL_PROFILE stays 1, while "no"
  // sets 0.
  const Case cases[] = {
      {{}, "7 1 -1 -1 0 -1"},
      {{{"GL_EGL", "1"}, {"GL_ES", "0"}}, "3 1 -1 -1 0 -1"},
      {{{"GL_EGL", "1"}}, "5 1 -1 -1 0 -1"},
      {{{"GL_ES", "1"}, {"GL_EGL", "0"}}, "4 1 -1 -1 0 -1"},
      {{{"GL_EGL", "0"}}, "6 1 -1 -1 0 -1"},
      {{{"GL_EGL", "-1"}, {"GL_ES", "0"}}, "2 1 -1 -1 0 -1"},
      {{{"GL_MAJOR", "4"}, {"GL_MINOR", "5"}, {"GL_PROFILE", "compat"}, {"GL_DEBUG", "1"}, {"GL_DEPTH", "10"}},
       "7 2 4 5 1 10"},
      {{{"GL_PROFILE", "no"}, {"GL_BPC", "8"}, {"GL_DEPTH", "10"}, {"GL_DEBUG", "0"}}, "7 0 -1 -1 0 8"},
      {{{"GL_PROFILE", "other"}, {"GL_MAJOR", "x"}}, "7 1 -1 -1 0 -1"},
  };
  for (const Case& c : cases) {
    std::vector<zel::test::EnvSetting> env = c.env;
    // Variables that the row does not name are passed with the flag set, so that values from the
    // environment running the tests do not reach the child.
    for (const char* name : {"GL_MAJOR", "GL_MINOR", "GL_PROFILE", "GL_ES", "GL_EGL", "GL_DEBUG", "GL_BPC", "GL_DEPTH"}) {
      bool given = false;
      for (const auto& e : c.env) given = given || e.name == name;
      if (!given) env.push_back({name, "", true});
    }
    const zel::test::ChildResult r = zel::test::runTestInChild("ContextConfigChild.DISABLED_Print", env);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(zel::test::childValue(r.output, "config"), c.expected) << r.output;
  }
}

// The DISABLED_ prefix keeps this body out of a normal run; the test above starts it by name.
TEST(ContextConfigChild, DISABLED_Print) {
  const Context::Config& c = Context::config();
  zel::test::printChildValue("config", std::to_string(c.type) + " " + std::to_string(c.profile) + " " +
                                           std::to_string(c.major) + " " + std::to_string(c.minor) + " " +
                                           std::to_string(c.debug) + " " + std::to_string(c.depth));
  // The write comes after the printing, so the parent sees the values from the environment.
  // Reading the 9 back shows that config() returns a reference to one record and does not parse
  // again.
  Context::config().major = 9;  // later calls in the thread return the stored record
  EXPECT_EQ(Context::config().major, 9);
}

}  // namespace
