// EGL contexts over a scripted EGL given as the application's lookup: which calls the library makes, with
// which attribute lists, and how it counts the users of a display. Each scenario runs in a child, since
// the first EGL query, the EGL version and the platform entry points are fixed once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "opengl/context.h"
#include "opengl/context_egl.h"
#include "opengl/egl_display.h"
#include "opengl/gl_api.h"
#include "opengl/platform_context.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace {

using namespace XRB::opengl;
using namespace XRB::opengl::platform;

// One recorded EGL call. A null attribute list and a list that starts with EGL_NONE both leave
// attributes empty, so a test cannot tell them apart. config stays null for calls that record
// none.
struct Call {
  std::string name;
  std::vector<long long> attributes;  // up to EGL_NONE
  bool wide = false;                  // EGLAttrib list
  void* config = nullptr;
};

// State of the scripted EGL: the strings it reports, the failures it still owes and the log of
// what was called. The defaults describe EGL 1.5 with surfaceless contexts. A scenario changes the
// fields before it makes the context that should see them.
struct FakeEGL {
  std::mutex mutex;
  std::string version = "1.5 fake";
  std::string client = "EGL_EXT_platform_base EGL_KHR_platform_x11 EGL_KHR_platform_gbm";
  std::string display = "EGL_KHR_surfaceless_context EGL_KHR_create_context";
  int failPlatformDisplays = 0;  // this many platform display calls answer none
  int noMatchChooses = 0;        // this many counting eglChooseConfig calls find nothing
  // Reported for both configs, whatever size was asked for.
  EGLint redSize = 8;
  std::vector<Call> calls;
  // Counts eglTerminate by display. Reading a display that was never terminated through operator[]
  // inserts and gives 0.
  std::map<void*, int> terminated;
  // Counts the contexts made and so picks the next handle in createContext.
  int contexts = 0;

  void record(Call c) {
    const std::lock_guard lock(mutex);
    calls.push_back(std::move(c));
  }
  // Copies the matching calls in the order they were made, so a result stays valid after calls is
  // cleared or grows, and index 0 is the earliest call.
  std::vector<Call> named(const std::string& name) {
    const std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const Call& c : calls)
      if (c.name == name) out.push_back(c);
    return out;
  }
};
// One instance per process, built on first use. As each scenario has its own child, it starts from
// the defaults and needs no reset.
FakeEGL& fake() {
  static FakeEGL f;
  return f;
}

// Only the addresses matter: they are non-null, distinct handles. The integers themselves are
// never read.
int kDisplay, kConfigA, kConfigB, kSurface, kContextBase[16];

// Takes EGLint and EGLAttrib lists alike and widens both to long long, so one expected list
// compares with either width.
template <typename T>
std::vector<long long> until_none(const T* list) {
  std::vector<long long> out;
  // Stops before the first EGL_NONE, and a null list gives an empty result. For example
  // {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE} becomes two numbers.
  for (; list && *list != EGL_NONE; ++list) out.push_back(*list);
  return out;
}

// The core EGL 1.5 entry point. It records under the same name as the EXT one, so a single query
// shows the order of all platform attempts, and the wide flag tells the two apart.
EGLDisplay platformDisplay(EGLenum, void*, const EGLAttrib* a) {
  fake().record({"eglGetPlatformDisplay", until_none(a), true});
  // The first comparison keeps the counter from dropping below zero. Set to 2, it makes two calls
  // answer null and the third return the display.
  if (fake().failPlatformDisplays > 0 && fake().failPlatformDisplays-- > 0) return nullptr;
  return &kDisplay;
}
EGLDisplay platformDisplayEXT(EGLenum, void*, const EGLint* a) {
  fake().record({"eglGetPlatformDisplay", until_none(a), false});
  if (fake().failPlatformDisplays > 0 && fake().failPlatformDisplays-- > 0) return nullptr;
  return &kDisplay;
}
// Recorded under its own name, so a fall back to the plain display call would not appear among the
// platform attempts.
EGLDisplay getDisplay(EGLNativeDisplayType) {
  fake().record({"eglGetDisplay", {}});
  return &kDisplay;
}
EGLBoolean initialize(EGLDisplay, EGLint* major, EGLint* minor) {
  // Reads the numbers from the string that EGL_VERSION also reports, so both answers agree: "1.5
  // fake" gives 1 and 5. The preset 1 and 4 remain if the text does not parse. EGL lets the caller
  // pass null for either output.
  int ma = 1, mi = 4;
  std::sscanf(fake().version.c_str(), "%d.%d", &ma, &mi);
  if (major) *major = ma;
  if (minor) *minor = mi;
  return EGL_TRUE;
}
const char* queryString(EGLDisplay d, EGLint name) {
  if (name == EGL_VERSION) return fake().version.c_str();
  // As in EGL, a query without a display asks for the client extensions and one with a display
  // asks for that display's own.
  if (name == EGL_EXTENSIONS) return d ? fake().display.c_str() : fake().client.c_str();
  return "";
}
// Reports success even after a refused platform display, so the library can notice the refusal
// only by the null return.
EGLint getError() { return EGL_SUCCESS; }
// EGL's two-step protocol: a call without an output array only counts, a second one fills the
// array. The steps are logged as "count" and "choose", so a test can look at the requests without
// seeing each one twice.
EGLBoolean chooseConfig(EGLDisplay, const EGLint* a, EGLConfig* configs, EGLint size, EGLint* num) {
  fake().record({configs ? "choose" : "count", until_none(a)});
  // Only counting calls use up the scripted misses. A miss still returns EGL_TRUE with a count of
  // zero, which is how EGL reports that nothing matched.
  if (!configs && fake().noMatchChooses > 0) {
    --fake().noMatchChooses;
    *num = 0;
    return EGL_TRUE;
  }
  *num = 2;
  if (configs && size >= 2) {
    // kConfigA comes first, so a context made with kConfigB shows that the library picked by an
    // attribute and not by position.
    configs[0] = &kConfigA;
    configs[1] = &kConfigB;
  }
  return EGL_TRUE;
}
EGLBoolean getConfigAttrib(EGLDisplay, EGLConfig c, EGLint attribute, EGLint* value) {
  // The two configs differ in their native visual alone; red size and everything else are the same
  // for both.
  if (attribute == EGL_RED_SIZE) *value = fake().redSize;
  else if (attribute == EGL_NATIVE_VISUAL_ID) *value = c == &kConfigB ? 0x34325241 : 0x34325258;  // AR24 : XR24
  else *value = 0;
  return EGL_TRUE;
}
EGLBoolean bindAPI(EGLenum) { return EGL_TRUE; }
// Agrees with the OpenGLES type the child puts into Context::config().
EGLenum queryAPI() { return EGL_OPENGL_ES_API; }
EGLSurface pbuffer(EGLDisplay, EGLConfig c, const EGLint* a) {
  fake().record({"eglCreatePbufferSurface", until_none(a), false, c});
  return &kSurface;
}
EGLSurface windowSurface(EGLDisplay, EGLConfig c, EGLNativeWindowType, const EGLint* a) {
  fake().record({"eglCreateWindowSurface", until_none(a), false, c});
  return &kSurface;
}
EGLContext createContext(EGLDisplay, EGLConfig c, EGLContext, const EGLint* a) {
  fake().record({"eglCreateContext", until_none(a), false, c});
  // Handles come from a ring of 16 addresses. The first context gets slot 0, and a seventeenth
  // would get slot 0 again.
  return &kContextBase[fake().contexts++ % 16];
}
EGLBoolean makeCurrent(EGLDisplay, EGLSurface, EGLSurface, EGLContext) { return EGL_TRUE; }
EGLBoolean destroyContext(EGLDisplay, EGLContext) {
  fake().record({"eglDestroyContext", {}});
  return EGL_TRUE;
}
EGLBoolean destroySurface(EGLDisplay, EGLSurface) {
  fake().record({"eglDestroySurface", {}});
  return EGL_TRUE;
}
EGLBoolean releaseThread() { return EGL_TRUE; }
EGLBoolean terminate(EGLDisplay d) {
  const std::lock_guard lock(fake().mutex);
  // Only counts. The display is not marked dead, so a scenario can take the same one again for its
  // next context.
  ++fake().terminated[d];
  return EGL_TRUE;
}
EGLBoolean surfaceAttrib(EGLDisplay, EGLSurface, EGLint attribute, EGLint value) {
  // Each attribute arrives in a call of its own: index 0 of the record is its name, index 1 its
  // value.
  fake().record({"eglSurfaceAttrib", {attribute, value}});
  return EGL_TRUE;
}
// No binding is tracked: makeCurrent accepts everything, while the current display and context
// always read as null.
EGLDisplay currentDisplay() { return nullptr; }
EGLContext currentContext() { return nullptr; }
// Declared ahead because the table in lookup() holds its address, while its own body falls back to
// lookup().
void* getProcAddress(const char* name);

// The resolver handed to the library. eglGetPlatformDisplay is left out of the table on purpose of
// the lookup order: it can be reached only through eglGetProcAddress, where the version decides.
// Unknown names give null.
void* lookup(const char* name) {
  static const std::map<std::string, void*> table = {
      {"eglGetDisplay", reinterpret_cast<void*>(&getDisplay)},
      {"eglInitialize", reinterpret_cast<void*>(&initialize)},
      {"eglQueryString", reinterpret_cast<void*>(&queryString)},
      {"eglGetError", reinterpret_cast<void*>(&getError)},
      {"eglChooseConfig", reinterpret_cast<void*>(&chooseConfig)},
      {"eglGetConfigAttrib", reinterpret_cast<void*>(&getConfigAttrib)},
      {"eglBindAPI", reinterpret_cast<void*>(&bindAPI)},
      {"eglQueryAPI", reinterpret_cast<void*>(&queryAPI)},
      {"eglCreatePbufferSurface", reinterpret_cast<void*>(&pbuffer)},
      {"eglCreateWindowSurface", reinterpret_cast<void*>(&windowSurface)},
      {"eglCreateContext", reinterpret_cast<void*>(&createContext)},
      {"eglMakeCurrent", reinterpret_cast<void*>(&makeCurrent)},
      {"eglDestroyContext", reinterpret_cast<void*>(&destroyContext)},
      {"eglDestroySurface", reinterpret_cast<void*>(&destroySurface)},
      {"eglReleaseThread", reinterpret_cast<void*>(&releaseThread)},
      {"eglTerminate", reinterpret_cast<void*>(&terminate)},
      {"eglSurfaceAttrib", reinterpret_cast<void*>(&surfaceAttrib)},
      {"eglGetCurrentDisplay", reinterpret_cast<void*>(&currentDisplay)},
      {"eglGetCurrentContext", reinterpret_cast<void*>(&currentContext)},
      {"eglGetProcAddress", reinterpret_cast<void*>(&getProcAddress)},
  };
  auto it = table.find(name);
  return it == table.end() ? nullptr : it->second;
}
void* getProcAddress(const char* name) {
  const std::string n = name;
  // A prefix test on the version. Under "1.4 fake" the core name falls through to lookup(), which
  // has no entry and answers null, while the EXT name below is offered under either version.
  if (n == "eglGetPlatformDisplay" && fake().version.rfind("1.5", 0) == 0)
    return reinterpret_cast<void*>(&platformDisplay);
  if (n == "eglGetPlatformDisplayEXT") return reinterpret_cast<void*>(&platformDisplayEXT);
  return lookup(name);
}

struct Scenario {
  const char* name;
  std::vector<zel::test::EnvSetting> env;
};

// Runs the disabled child test once for each scenario and passes the name through the environment.
// The DISABLED_ prefix keeps the child out of an ordinary run. A failing scenario prints its
// output and the others still run.
TEST(FakeEGLContext, Scenarios) {
  const Scenario scenarios[] = {
      {"egl15", {}},
      {"egl14-ext", {}},
      {"angle-d3d11on12", {{"EGL_ANGLE", "d3d11on12"}}},
      {"angle-platform-no", {{"EGL_PLATFORM", "no"}}},
      {"configs", {}},
      {"hints", {}},
      {"hints-no-metadata", {{"EGL_HDR_METADATA", "0"}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    std::vector<zel::test::EnvSetting> env = s.env;
    env.push_back({"ZEL_TEST_EGL_SCENARIO", s.name});
    const zel::test::ChildResult r = zel::test::runTestInChild("FakeEGLChild.DISABLED_Scenario", env);
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
}

// Typed long long so that they fit the braces of the expected lists without narrowing.
constexpr long long T = EGL_PLATFORM_ANGLE_TYPE_ANGLE, D3D11 = EGL_PLATFORM_ANGLE_TYPE_D3D11_ANGLE,
                    TRIM = EGL_PLATFORM_ANGLE_ENABLE_AUTOMATIC_TRIM_ANGLE, ON12 = EGL_PLATFORM_ANGLE_D3D11ON12_ANGLE,
                    DEV = EGL_PLATFORM_ANGLE_DEVICE_TYPE_ANGLE;

// Every ANGLE list fails but the last (no attributes): the order of the attempts, and their width.
void angleScenario(bool on12) {
  FakeEGL& f = fake();
  // With a 1.4 version the core entry point is withheld, so these attempts use the EGLint variant.
  // That is why wide must be false for each of them below.
  f.version = "1.4 fake";
  f.client = std::string("EGL_EXT_platform_base EGL_ANGLE_platform_angle") +
             (on12 ? " EGL_ANGLE_platform_angle_d3d11on12" : "");
  // The d3d11on12 attributes, appended by with() to the plain D3D11 lists. Without the extension
  // the pair is empty and with() returns its list unchanged.
  const std::vector<long long> pair = on12 ? std::vector<long long>{ON12, EGL_TRUE} : std::vector<long long>{};
  auto with = [&](std::vector<long long> head) {
    head.insert(head.end(), pair.begin(), pair.end());
    return head;
  };
  std::vector<std::vector<long long>> expected;
  if (on12) expected.push_back(with({T, D3D11, TRIM, EGL_TRUE}));  // the list EGL_ANGLE names comes first
  expected.push_back(with({T, D3D11, TRIM, EGL_TRUE}));
  expected.push_back(with({T, D3D11, EGL_PLATFORM_ANGLE_MAX_VERSION_MAJOR_ANGLE, 9,
                           EGL_PLATFORM_ANGLE_MAX_VERSION_MINOR_ANGLE, 3, TRIM, EGL_TRUE}));
  expected.push_back({T, EGL_PLATFORM_ANGLE_TYPE_D3D9_ANGLE, DEV, EGL_PLATFORM_ANGLE_DEVICE_TYPE_HARDWARE_ANGLE});
  expected.push_back({T, D3D11, DEV, EGL_PLATFORM_ANGLE_DEVICE_TYPE_D3D_WARP_ANGLE});
  expected.push_back({});
  // All attempts but the last must fail: 5 of the 6 lists with d3d11on12, 4 of the 5 without.
  f.failPlatformDisplays = static_cast<int>(expected.size()) - 1;
  ContextEGL c(nullptr, nullptr, nullptr);
  EXPECT_NE(c.nativeHandle(), nullptr);
  std::vector<std::vector<long long>> seen;
  for (const Call& d : f.named("eglGetPlatformDisplay")) {
    seen.push_back(d.attributes);
    EXPECT_FALSE(d.wide);
  }
  EXPECT_EQ(seen, expected);
  // The d3d11on12 choice is kept for the process: a second display search gives the same lists.
  f.calls.clear();
  // The first search used the counter up, so it is set again to drive the second search through
  // the same refusals.
  f.failPlatformDisplays = static_cast<int>(expected.size()) - 1;
  ContextEGL again(nullptr, nullptr, nullptr);
  seen.clear();
  for (const Call& d : f.named("eglGetPlatformDisplay")) seen.push_back(d.attributes);
  EXPECT_EQ(seen, expected);
}

TEST(FakeEGLChild, DISABLED_Scenario) {
  const std::string name = std::getenv("ZEL_TEST_EGL_SCENARIO");
  FakeEGL& f = fake();
  // Installed before the first context is made, because the first EGL query settles the process's
  // EGL.
  setForeignApiResolver(&lookup);
  Context::config().type = Context::EGL | Context::OpenGLES;
  zel::test::LogCapture log;
  // Its address stands for a native window or a native display. The fake never reads through it.
  int window = 0;

  if (name == "egl15" || name == "egl14-ext") {
    if (name == "egl14-ext") f.version = "1.4 fake";
    const DisplayResource x11{&window, DisplayResource::X11};
    auto a = std::make_unique<ContextEGL>(nullptr, nullptr, &x11);
    ASSERT_NE(a->nativeHandle(), nullptr);
    EXPECT_EQ(a->platform(), EGL_PLATFORM_X11_KHR);
    auto b = std::make_unique<ContextEGL>(nullptr, nullptr, &x11);
    const std::vector<Call> displays = f.named("eglGetPlatformDisplay");
    // Two contexts made separately ask for the display twice. This must hold before the list is
    // indexed.
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0].wide, name == "egl15");
    // The message belongs to the extension route, once for each of the two searches; the core 1.5
    // route does not log it.
    EXPECT_EQ(log.containing("call extension eglGetPlatformDisplay").size(), name == "egl15" ? 0u : 2u);
    // Offscreen with the surfaceless extension: no surface. Version 3 first (GLES walk), no minor.
    EXPECT_TRUE(f.named("eglCreatePbufferSurface").empty());
    EXPECT_EQ(f.named("eglCreateContext")[0].attributes, (std::vector<long long>{EGL_CONTEXT_MAJOR_VERSION, 3}));
    // A context sharing a's display, and b on the same display: only the last of the three terminates it.
    auto s = std::make_unique<ContextEGL>(a.get(), nullptr, &x11);
    EXPECT_EQ(s->display(), a->display());
    EXPECT_EQ(eglDisplayUsers(a->display()), 3);
    // The context whose display was shared goes first, so s has to keep that display alive without
    // it.
    a.reset();
    b.reset();
    EXPECT_EQ(f.terminated[&kDisplay], 0);
    s.reset();
    EXPECT_EQ(f.terminated[&kDisplay], 1);
    return;
  }
  if (name == "angle-d3d11on12" || name == "angle-platform-no") {
    angleScenario(name == "angle-d3d11on12");
    return;
  }
  if (name == "configs") {
    // lastCount is the attribute list of the final counting call. The buffer size is the sum of
    // the channels: 10+10+10+2 = 32, 4 x 16 = 64 and 4 x 8 = 32.
    struct Case {
      int depth;
      int noMatch;
      std::vector<long long> lastCount;
    } cases[] = {
        {10, 0, {EGL_BUFFER_SIZE, 32, EGL_RED_SIZE, 10, EGL_GREEN_SIZE, 10, EGL_BLUE_SIZE, 10, EGL_ALPHA_SIZE, 2,
                 EGL_CONFIG_CAVEAT, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT,
                 EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}},
        {16, 0, {EGL_BUFFER_SIZE, 64, EGL_RED_SIZE, 16, EGL_GREEN_SIZE, 16, EGL_BLUE_SIZE, 16, EGL_ALPHA_SIZE, 16,
                 EGL_CONFIG_CAVEAT, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT,
                 EGL_SURFACE_TYPE, EGL_PBUFFER_BIT}},
        // No 10-bit config: 8 bits and any surface type.
        {10, 1, {EGL_BUFFER_SIZE, 32, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                 EGL_CONFIG_CAVEAT, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT,
                 EGL_SURFACE_TYPE, EGL_DONT_CARE}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.depth);
      f.calls.clear();
      f.noMatchChooses = c.noMatch;
      Context::config().depth = c.depth;
      ContextEGL ctx(nullptr, nullptr, nullptr);
      const std::vector<Call> counts = f.named("count");
      // One counting call, plus one for every scripted miss. In the last case that makes two, and
      // back() is the relaxed retry.
      ASSERT_EQ(counts.size(), 1u + c.noMatch);
      EXPECT_EQ(counts.back().attributes, c.lastCount);
    }
    // On GBM the config whose visual is GBM_FORMAT (AR24 when unset) is taken, not the first.
    Context::config().depth = -1;
    f.calls.clear();
    const DisplayResource gbm{&window, DisplayResource::GBM};
    ContextEGL onGbm(nullptr, nullptr, &gbm);
    EXPECT_EQ(onGbm.platform(), EGL_PLATFORM_GBM_KHR);
    ASSERT_FALSE(f.named("eglCreateContext").empty());
    EXPECT_EQ(f.named("eglCreateContext")[0].config, &kConfigB);
    return;
  }
  if (name == "hints" || name == "hints-no-metadata") {
    ContextEGL plain(nullptr, &window, nullptr);
    zel::abi::ColorSpace pq;
    pq.primaries = zel::abi::ColorSpace::Primary::BT2100;
    pq.transfer = zel::abi::ColorSpace::Transfer::PQ;
    EXPECT_FALSE(plain.setColorSpace(pq, nullptr));  // the display lacks the PQ colour space

    // Extended only after plain was refused, so ctx, made next, finds the extensions. The leading
    // space separates them from the names already there.
    f.display += " EGL_EXT_gl_colorspace_bt2020_pq EGL_EXT_surface_SMPTE2086_metadata EGL_EXT_surface_CTA861_3_metadata";
    ContextEGL ctx(nullptr, &window, nullptr);
    ASSERT_NE(ctx.nativeHandle(), nullptr);
    f.calls.clear();
    zel::abi::HDRMetadata md{};
    md.mastering = {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f, 1000.f, 0.5f};
    md.contentLight = {1000, 400};
    EXPECT_TRUE(ctx.setColorSpace(pq, &md));
    // Same config: the surface is made again with the colour space, the context stays.
    EXPECT_TRUE(f.named("eglCreateContext").empty());
    ASSERT_EQ(f.named("eglCreateWindowSurface").size(), 1u);
    EXPECT_EQ(f.named("eglCreateWindowSurface")[0].attributes,
              (std::vector<long long>{EGL_GL_COLORSPACE, EGL_GL_COLORSPACE_BT2020_PQ_EXT}));
    // Folds the calls into one value per attribute; if an attribute is set twice, the later value
    // counts.
    std::map<long long, long long> set;
    for (const Call& c : f.named("eglSurfaceAttrib")) set[c.attributes[0]] = c.attributes[1];
    // With metadata switched off the colour space still reaches the surface, but no attribute is
    // set and apply() refuses.
    if (name == "hints-no-metadata") {
      EXPECT_TRUE(set.empty());
      EXPECT_FALSE(ctx.apply(md));
      return;
    }
    // Metadata goes out as integers scaled by 50000: 1000 becomes 50,000,000 and the minimum 0.5
    // becomes 25,000.
    EXPECT_EQ(set[EGL_SMPTE2086_MAX_LUMINANCE_EXT], 50000000);
    EXPECT_EQ(set[EGL_SMPTE2086_MIN_LUMINANCE_EXT], 25000);
    // Computed in float and truncated here as well, so the rounding of 0.3127 cannot make the two
    // sides differ by one.
    EXPECT_EQ(set[EGL_SMPTE2086_WHITE_POINT_X_EXT], static_cast<EGLint>(0.3127f * 50000.f));
    EXPECT_EQ(set[EGL_CTA861_3_MAX_CONTENT_LIGHT_LEVEL_EXT], 50000000);
    EXPECT_TRUE(ctx.apply(md));
    // Back to SDR: the surface is made again without a colour space.
    f.calls.clear();
    EXPECT_TRUE(ctx.setColorSpace(zel::abi::ColorSpace{}, nullptr));
    ASSERT_EQ(f.named("eglCreateWindowSurface").size(), 1u);
    EXPECT_TRUE(f.named("eglCreateWindowSurface")[0].attributes.empty());
    // Metadata is refused again once the surface has left PQ, though the same values were accepted
    // a moment ago.
    EXPECT_FALSE(ctx.apply(md));
    return;
  }
  // Catches a name the parent lists but no branch handles; without it such a child would pass
  // having checked nothing.
  FAIL() << "unknown scenario " << name;
}

}  // namespace
