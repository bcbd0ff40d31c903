// Every generated shader text compiles: GLSL for OpenGL ES 3 and desktop core, Vulkan GLSL to SPIR-V
// (checked by spirv-val), HLSL through glslang's HLSL front end. The tools are Linux programs; without
// them the test skips.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/module_loader.h"
#include "tests/render/shader_cases.h"

namespace zel {
namespace {

using namespace zel::test;
namespace fs = std::filesystem;

const char* kGlslang = "/usr/bin/glslangValidator";
const char* kSpirvVal = "/usr/bin/spirv-val";

// Reports false on Windows, which makes the fixture skip its tests there before any command is
// run.
bool haveTool(const char* path) {
#ifdef _WIN32
  (void)path;
  return false;  // the Linux build runs the tools
#else
  return fs::exists(path);
#endif
}

// What the OpenGL renderer puts before the text: version, stage and its platform defines.
std::string glslPrelude(bool es, bool vertex) {
  // GLSL wants #version ahead of everything else, so this text has to be written before the
  // generated one.
  std::string p = es ? "#version 300 es\n" : "#version 330 core\n";
  if (vertex) return p + "#define GLSL_STAGE_VERTEX\n#define attribute in\n#define varying out\n";
  // ES fragment shaders have no default precision for float, so the text would not compile without
  // these lines; the desktop profile needs none of them.
  if (es) p += "precision highp float;\nprecision highp int;\nprecision highp sampler2D;\n#define HAS_UBO\n";
  // gl_FragColor does not exist in ES 3.00 or in the 3.30 core profile, so the old name is mapped
  // to a declared output, as varying and texture2D are mapped to their newer forms.
  return p + "#define USE_RG\n#define varying in\n#define texture2D texture\nout vec4 zelFragColor;\n"
             "#define gl_FragColor zelFragColor\n";
}

// One run of the tools. Two jobs can share a file, as the HLSL pixel and vertex stages do, so the
// file name alone does not identify a job.
struct Job {
  std::string label;
  std::string file;
  std::string command;  // run with output to file + ".log"
};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ShaderCompile : public ::testing::Test {
 protected:
  // After a skip here the test body does not run but TearDown() does; it finds dir_ empty and
  // removes nothing.
  void SetUp() override {
    if (!haveTool(kGlslang)) GTEST_SKIP() << "glslangValidator is not installed";
    dir_ = fs::temp_directory_path() / ("zel_shaders_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // After a failure the shader texts and tool logs stay on disk so they can be read; the
    // environment variable keeps them after a pass too.
    if (!dir_.empty() && !HasFailure() && !std::getenv("ZEL_KEEP_SHADERS")) fs::remove_all(dir_);
  }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }

  // Builds the case once per language, writes the texts and queues their jobs; nothing is compiled
  // before runAll(). The language in the setup passed in is ignored.
  void addTargets(const std::string& label, ShaderGenerator& g, const FrameSetup& s) {
    const bool spirvVal = haveTool(kSpirvVal);
    for (ShaderLanguage lang : {ShaderLanguage::GLSL, ShaderLanguage::VulkanGLSL, ShaderLanguage::HLSL,
                                ShaderLanguage::Metal}) {
      FrameSetup ls = s;
      ls.language = lang;
      setUp(g, ls);
      const std::string text = g.source();
      // Many cases generate the same text, and compiling it again would prove nothing new. The
      // first case to produce a text gives its label to the job.
      if (!seen_.insert(text).second) continue;
      // The job count serves as a file number. It stays unique because each text that is written
      // also adds at least one job: a GLSL text at s0 adds four, so the next one is s4.
      const std::string base = (dir_ / ("s" + std::to_string(jobs_.size()))).string();
      const std::string what = label + " lang " + std::to_string(static_cast<int>(lang));
      switch (lang) {
        case ShaderLanguage::GLSL:
          for (bool es : {true, false})
            for (bool vertex : {true, false}) {
              // glslangValidator takes the stage from the extension, so .vert and .frag matter
              // here.
              const std::string f = base + (es ? "_es" : "_core") + (vertex ? ".vert" : ".frag");
              // The temporary stream closes at the end of the statement, so the file is complete
              // before any job reads it.
              std::ofstream(f) << glslPrelude(es, vertex) << text;
              jobs_.push_back({what + (es ? " es" : " core") + (vertex ? " vertex" : " fragment"), f,
                               std::string(kGlslang) + " " + f});
            }
          break;
        case ShaderLanguage::VulkanGLSL:
          for (bool vertex : {true, false}) {
            const std::string f = base + (vertex ? "_vk.vert" : "_vk.frag");
            std::ofstream(f) << "#version 450\n" << (vertex ? "#define GLSL_STAGE_VERTEX\n" : "") << text;
            std::string cmd = std::string(kGlslang) + " -V -o " + f + ".spv " + f;
            // The validator runs only if the compile succeeded, and either one failing makes the
            // whole command fail.
            if (spirvVal) cmd += " && " + std::string(kSpirvVal) + " " + f + ".spv";
            jobs_.push_back({what + (vertex ? " vertex" : " fragment"), f, cmd});
          }
          break;
        case ShaderLanguage::HLSL: {
          const std::string f = base + ".hlsl";
          std::ofstream(f) << text;
          // An .hlsl name says nothing about the stage, so -S and -e give the stage and entry
          // point. Both stages are compiled from one file and may run at the same time, so each
          // writes its own output.
          jobs_.push_back({what + " PS", f, std::string(kGlslang) + " -D -V -S frag -e PS -o " + f + ".ps.spv " + f});
          jobs_.push_back({what + " VS", f, std::string(kGlslang) + " -D -V -S vert -e VS -o " + f + ".vs.spv " + f});
          break;
        }
        case ShaderLanguage::Metal:
          // No Metal compiler here: the text is generated and its placeholders are filled.
          EXPECT_NE(text.find("fragmentShader"), std::string::npos) << what;
          break;
      }
    }
  }

  void runAll() {
    std::atomic<size_t> next{0};
    std::mutex m;
    std::vector<std::string> failures;
    auto worker = [&] {
      // The atomic increment hands every index to exactly one worker, so the job list, no longer
      // changed by now, needs no lock.
      for (size_t i = next++; i < jobs_.size(); i = next++) {
        const Job& j = jobs_[i];
        // The job index keeps the logs of two jobs on the same file apart.
        const std::string log = j.file + "." + std::to_string(i) + ".log";
        // The parentheses make the redirection cover both commands when a validator run is joined
        // with &&.
        if (std::system(("(" + j.command + ") > " + log + " 2>&1").c_str()) != 0) {
          std::lock_guard<std::mutex> lock(m);
          failures.push_back(j.label + " (" + j.file + "):\n" + readAll(log));
        }
      }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back(worker);
    // Once all workers are joined, failures can be read without the lock.
    for (std::thread& t : threads) t.join();
    std::string all;
    // Each report is cut to 600 characters, which keeps the message readable when many shaders
    // fail for one reason.
    for (const std::string& f : failures) all += f.substr(0, 600) + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << jobs_.size() << " failed:\n" << all;
    // With no jobs at all the check above would pass without having tested anything.
    EXPECT_GT(jobs_.size(), 0u);
  }

  fs::path dir_;
  std::set<std::string> seen_;
  std::vector<Job> jobs_;
};

TEST_F(ShaderCompile, EveryLayoutFamilyColourAndOutput) {
  forEachShaderTableCase([this](const std::string& label, ShaderGenerator& g, const FrameSetup& s) { addTargets(label, g, s); });
  runAll();
}

// Texts that sample slices of texture arrays (decoder frames on Direct3D).
TEST_F(ShaderCompile, TextureArraySlices) {
  struct Case {
    abi::PixelFormat format;
    bool alphaLayer;
    unsigned arrays;
  };
  // The last value has one bit per texture register that views an array: 0x3 for the two planes of
  // nv12, 0x7 for the three of yuv420p. With yuva420p the same 0x7 leaves the fourth, the alpha
  // plane, an ordinary texture.
  for (const Case& c : {Case{abi::nv12, false, 0x3}, Case{abi::p010le, false, 0x3}, Case{abi::yuv420p, false, 0x7},
                        Case{abi::yuva420p, false, 0x7}, Case{abi::rgba, true, 0x1}}) {
    ShaderGenerator g;
    FrameSetup s{c.format, sdr709(), outSdr(), ShaderLanguage::HLSL, c.alphaLayer};
    s.textureArrays = c.arrays;
    addTargets(std::string(abi::VideoFormat(c.format).name()) + " arrays", g, s);
  }
  runAll();
}

// The Vulkan renderer's path: shaderc opened at run time compiles the Vulkan GLSL text to SPIR-V.
TEST(ShaderCompileShaderc, VulkanTextsCompileAtRunTime) {
  // Function pointers to shaderc's C interface, with its handles as void* and its enums as int.
  // All start as null and are filled from the library loaded below.
  struct Shaderc {
    void* (*shaderc_compiler_initialize)();
    void (*shaderc_compiler_release)(void*);
    void* (*shaderc_compile_into_spv)(void*, const char*, size_t, int, const char*, const char*, void*);
    int (*shaderc_result_get_compilation_status)(void*);
    const char* (*shaderc_result_get_error_message)(void*);
    size_t (*shaderc_result_get_length)(void*);
    void (*shaderc_result_release)(void*);
  } sc{};
#ifdef _WIN32
  GTEST_SKIP() << "shaderc is the Linux build's";
#endif
  void* module = openModule("test shaderc", "libshaderc.so.1");
  if (!module) GTEST_SKIP() << "libshaderc.so.1 does not load (see the log line)";
  // An ASSERT, because a symbol that was not found would leave a null pointer that the next lines
  // call.
  ASSERT_EQ(resolveSymbols("test shaderc", module,
                           {symbolSlot("shaderc_compiler_initialize", sc.shaderc_compiler_initialize),
                            symbolSlot("shaderc_compiler_release", sc.shaderc_compiler_release),
                            symbolSlot("shaderc_compile_into_spv", sc.shaderc_compile_into_spv),
                            symbolSlot("shaderc_result_get_compilation_status", sc.shaderc_result_get_compilation_status),
                            symbolSlot("shaderc_result_get_error_message", sc.shaderc_result_get_error_message),
                            symbolSlot("shaderc_result_get_length", sc.shaderc_result_get_length),
                            symbolSlot("shaderc_result_release", sc.shaderc_result_release)}),
            0);
  void* compiler = sc.shaderc_compiler_initialize();
  ASSERT_NE(compiler, nullptr);
  // Both records are used through pointers held in the setups, so they are declared first and live
  // to the end of the test.
  const DolbyVisionDynamicMetadata mmr = doviRecord(true);
  const abi::RawMetadata raw = rawRecord();
  FrameSetup setups[] = {
      {abi::nv12, sdr709()},
      {abi::p010le, pq2100(1000)},
      {abi::yuva420p10le, hlg2100(), outPq()},
      {abi::p010le, doviColor(&mmr), outPq()},
      {abi::rgba, sdr709(), outSdr(), ShaderLanguage::GLSL, true},
      {abi::bayer_rggb16le, color(CP::BT709, CT::LINEAR, CM::RGB, CR::Full)},
  };
  // Index 5 is the Bayer entry, the last in the list; a setup inserted before it would move the
  // RAW record to the wrong format.
  setups[5].raw = &raw;
  for (FrameSetup& s : setups) {
    s.language = ShaderLanguage::VulkanGLSL;
    ShaderGenerator g;
    setUp(g, s);
    for (int kind : {0, 1}) {  // vertex, fragment
      // Both stages come from the same generated text, and the define alone selects the vertex
      // part.
      const std::string text =
          std::string("#version 450\n") + (kind == 0 ? "#define GLSL_STAGE_VERTEX\n" : "") + g.source();
      void* result = sc.shaderc_compile_into_spv(compiler, text.data(), text.size(), kind, "generated", "main", nullptr);
      ASSERT_NE(result, nullptr);
      // Status 0 is shaderc's success. The error message belongs to the result, so it is read
      // before the release below.
      EXPECT_EQ(sc.shaderc_result_get_compilation_status(result), 0)
          << abi::VideoFormat(s.format).name() << " " << sc.shaderc_result_get_error_message(result);
      EXPECT_GT(sc.shaderc_result_get_length(result), 0u);
      sc.shaderc_result_release(result);
    }
  }
  // Comes last, after every result made with this compiler has been released.
  sc.shaderc_compiler_release(compiler);
}

}  // namespace
}  // namespace zel
