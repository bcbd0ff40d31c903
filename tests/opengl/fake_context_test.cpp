// Context probing, the function table and context-local storage against a scripted driver. The driver
// becomes the process's EGL implementation, so the cases run in one child process.
#include <gtest/gtest.h>

#include <thread>

#include "opengl/context.h"
#include "opengl/egl_loader.h"
#include "opengl/gl_api.h"
#include "support/child_process.h"
#include "support/fake_gl_driver.h"
#include "support/log_capture.h"

namespace {

using namespace XRB::opengl;
using zel::test::fake;
using zel::test::fakeAddress;
using zel::test::fakeNewContext;
using zel::test::LogCapture;

// Installs the scripted driver once per process. Each test calls this first, so the tests work in
// any order and also alone.
void installFake() {
  static const bool installed = [] {
    setForeignApiResolver(&zel::test::fakeLookup);
    return true;
  }();
  ASSERT_TRUE(installed);
}

// Makes a new fake context current with the script given by setup and probes it.
template <typename Setup>
Context* probe(Setup setup) {
  // The order matters: a new context starts from the default script, setup then changes it, and
  // current() probes last. A change made after the probe would not be seen by the Context already
  // built.
  fakeNewContext();
  setup(fake());
  return Context::current();
}

TEST(FakeGLContext, CasesRunInAChild) {
  // The wildcard runs the whole disabled group in one child, so the tests below share a process
  // and have to clean up their contexts.
  const zel::test::ChildResult r = zel::test::runTestInChild("FakeGLChild.DISABLED_*", {});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(FakeGLChild, DISABLED_GroupsByVersionAndExtension) {
  installFake();
  struct Case {
    const char* what;
    const char* version;
    std::vector<std::string> extensions;
    std::set<std::string> exported;
    bool answerEverything;
    // The offset lets one table check different function pointers of GLApi without a separate test
    // for each.
    size_t member;  // offset in GLApi
    const char* expected;  // null: the member stays null
  };
  // Each expected name is compared by its fake address, so a row shows which alias was resolved
  // and not merely that something was. This matters most for a driver that answers every name:
  // glGenVertexArrays would be non-null there too, but the reported extension calls for
  // glGenVertexArraysOES.
  const Case cases[] = {
      {"desktop 4.1 has no plain texture storage", "4.1 Fake", {}, {"glTexStorage2D"}, false,
       offsetof(GLApi, TexStorage2D), nullptr},
      {"desktop 4.1 with the extension", "4.1 Fake", {"GL_ARB_texture_storage"}, {"glTexStorage2D"}, false,
       offsetof(GLApi, TexStorage2D), "glTexStorage2D"},
      {"desktop 4.2 by version", "4.2 Fake", {}, {"glTexStorage2D"}, false, offsetof(GLApi, TexStorage2D),
       "glTexStorage2D"},
      {"GLES never has the 64-bit timer query by version", "OpenGL ES 3.2 Fake", {}, {"glGetQueryObjectui64v"},
       false, offsetof(GLApi, GetQueryObjectui64v), nullptr},
      {"GLES timer query by extension", "OpenGL ES 3.2 Fake", {"GL_EXT_disjoint_timer_query"},
       {"glGetQueryObjectui64vEXT"}, false, offsetof(GLApi, GetQueryObjectui64v), "glGetQueryObjectui64vEXT"},
      {"VAO by OES after APPLE failed", "OpenGL ES 2.0 Fake", {"GL_OES_vertex_array_object", "GL_APPLE_sync"},
       {"glGenVertexArraysOES", "glBindVertexArrayOES", "glDeleteVertexArraysOES"}, false,
       offsetof(GLApi, BindVertexArray), "glBindVertexArrayOES"},
      {"a driver answering every name keeps the reported vendor", "OpenGL ES 2.0 Fake",
       {"GL_OES_vertex_array_object"}, {}, true, offsetof(GLApi, GenVertexArrays), "glGenVertexArraysOES"},
      {"a driver answering every name: debug output by KHR", "OpenGL ES 3.1 Fake", {"GL_KHR_debug"}, {}, true,
       offsetof(GLApi, DebugMessageCallback), "glDebugMessageCallbackKHR"},
      {"framebuffer objects on GLES 2.0 by version", "OpenGL ES 2.0 Fake", {}, {"glBindFramebuffer"}, false,
       offsetof(GLApi, BindFramebuffer), "glBindFramebuffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Context* ctx = probe([&](zel::test::FakeDriver& d) {
      d.version = c.version;
      d.glsl = "1.30";
      d.glExtensions = c.extensions;
      d.exported = c.exported;
      d.answerEverything = c.answerEverything;
    });
    ASSERT_NE(ctx, nullptr);
    // Reads the function pointer that lies at the given byte offset from the start of the table.
    void* got = *reinterpret_cast<void**>(reinterpret_cast<char*>(ctx->api()) + c.member);
    EXPECT_EQ(got, c.expected ? fakeAddress(c.expected) : nullptr);
    // Ends this row's Context, so that nothing of its function table is left for the next row.
    EXPECT_TRUE(Context::destroyCurrent());
  }
}

TEST(FakeGLChild, DISABLED_ProbeFeaturesAndReport) {
  installFake();
  struct Case {
    const char* what;
    const char* version;
    const char* glsl;
    std::vector<std::string> extensions;
    GLint profileMask;
    uint32_t features;
    uint8_t profile;
    int glslVersion;
    const char* report;
  };
  // Versions are written as major * 100 + minor, so "4.50" gives 450. Two rows differ only in
  // GL_ARB_compatibility and show that it alone turns profile 0 into 2 on desktop 3.0. GLES 2.0
  // with GLSL 100 reports the uniform buffer extension and still gets no UBO. When the GLSL string
  // cannot be parsed, the GL version picks the fallback.
  const Case cases[] = {
      {"GLES 3.2", "OpenGL ES 3.2 Mesa", "OpenGL ES GLSL ES 3.20", {}, 0, Context::PBO | Context::RGTexture |
       Context::UBO | Context::Texture16, 0, 320, "OpenGL ES3.2 No profile, EGL150, GLSL320"},
      {"GLES 2.0 with GLSL 100 never has UBO", "OpenGL ES 2.0 Fake", "OpenGL ES GLSL ES 1.00",
       {"GL_ARB_uniform_buffer_object", "GL_EXT_texture_rg"}, 0, Context::RGTexture | Context::Texture16, 0, 100,
       "OpenGL ES2.0 No profile"},
      {"desktop 3.0 without compatibility", "3.0 Fake", "1.30", {}, 0,
       Context::PBO | Context::RGTexture | Context::Texture16, 0, 130, "OpenGL3.0 No profile"},
      {"desktop 3.0 with compatibility", "3.0 Fake", "1.30", {"GL_ARB_compatibility"}, 0,
       Context::PBO | Context::RGTexture | Context::Texture16, 2, 130, "OpenGL3.0 Compatibility profile"},
      {"desktop 4.5 core", "4.5 (Core Profile) Fake", "4.50", {}, 1, 0xF, 1, 450, "OpenGL4.5 Core profile"},
      {"unparsable GLSL on GLES 3 falls back to 300", "OpenGL ES 3.0 Fake", "garbage", {}, 0,
       Context::PBO | Context::RGTexture | Context::UBO | Context::Texture16, 0, 300, "GLSL300"},
      {"unparsable GLSL on desktop falls back to 110", "2.1 Fake", "garbage", {}, 0, Context::Texture16, 0, 110,
       "GLSL110"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Context* ctx = probe([&](zel::test::FakeDriver& d) {
      d.version = c.version;
      d.glsl = c.glsl;
      d.glExtensions = c.extensions;
      d.profileMask = c.profileMask;
    });
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->features(), c.features);
    EXPECT_EQ(ctx->profile(), c.profile);
    EXPECT_EQ(ctx->glslVersion(), c.glslVersion);
    EXPECT_EQ(ctx->eglVersion(), 150);
    // The report is matched as a substring, so a row can name just the part it is about.
    EXPECT_FALSE(log.containing(c.report).empty());
    EXPECT_TRUE(Context::destroyCurrent());
  }
}

TEST(FakeGLChild, DISABLED_Texture16Triple) {
  installFake();
  struct Case {
    const char* what;
    const char* version;
    std::vector<std::string> extensions;
    // A rejected format is not kept by the driver but raises no error, whereas one listed in
    // failing below raises a GL error. Both make the probe move on to the next triple.
    std::set<GLint> rejected;
    GLint expected;  // 0: none
    std::set<GLint> failing = {};
    std::vector<GLenum> pendingErrors = {};
    const char* line = nullptr;  // a log line the case gives
  };
  // The candidates are tried in the order R16, R16UI, LUMINANCE16, with R16UI left out below
  // version 3. With the norm16 extension R16 is taken without a test, which is why that row passes
  // although the driver rejects it. The GL error row expects the text "@273" and a function name
  // literally, so if the message changes there, this row has to follow.
  const Case cases[] = {
      {"norm16 extension without a test", "OpenGL ES 3.1 Fake", {"GL_EXT_texture_norm16"}, {GL_R16}, GL_R16},
      {"R16 rejected: R16UI", "OpenGL ES 3.0 Fake", {}, {GL_R16}, GL_R16UI},
      {"below 3 the integer triple is skipped", "2.1 Fake", {}, {GL_R16}, GL_LUMINANCE16},
      {"nothing kept", "2.1 Fake", {}, {GL_R16, GL_LUMINANCE16}, 0, {}, {},
       "Do not support texture internal format: 822a. result: 8058"},
      {"a GL error makes a triple unusable", "2.1 Fake", {}, {}, GL_LUMINANCE16, {GL_R16}, {},
       "gl.TexImage2D(0x0DE1, 0, gp.internal_format, 64, 64, 0, gp.format, gp.type, nullptr)  GL ERROR (502) @273 "
       "XRB::opengl::test_red_depth"},
      // The error left behind the lost context is read after the call: R16 counts as failed.
      {"a lost context ends the draining", "2.1 Fake", {}, {}, GL_LUMINANCE16, {}, {0x0500, GL_CONTEXT_LOST, 0x0501},
       "GL_CONTEXT_LOST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    Context* ctx = probe([&](zel::test::FakeDriver& d) {
      d.version = c.version;
      d.glExtensions = c.extensions;
      d.rejectedInternalFormats = c.rejected;
      d.failingInternalFormats = c.failing;
      // Errors that are already waiting when the probe starts. Draining them must stop at the lost
      // context, or a driver that keeps reporting it would hold the loop forever.
      d.errors = c.pendingErrors;
    });
    ASSERT_NE(ctx, nullptr);
    if (c.line) {
      EXPECT_EQ(log.containing(c.line).size(), 1u);
    }
    GLint internal = 0;
    // The two null arguments show that outputs the caller does not need can be left out. When no
    // triple works, internal has to keep its 0.
    EXPECT_EQ(ctx->texture16(&internal, nullptr, nullptr), c.expected != 0);
    EXPECT_EQ(internal, c.expected);
    // The feature bit and the triple must agree, since callers may ask for either.
    EXPECT_EQ(ctx->hasFeature(Context::Texture16), c.expected != 0);
    EXPECT_TRUE(Context::destroyCurrent());
  }
}

TEST(FakeGLChild, DISABLED_FailedProbeRetries) {
  installFake();
  struct Case {
    const char* what;
    void (*breakIt)(zel::test::FakeDriver&);
    const char* line;
  };
  const Case cases[] = {
      {"null version", [](zel::test::FakeDriver& d) { d.nullVersion = true; }, "glGetString(GL_VERSION) error"},
      {"resolver answers nothing", [](zel::test::FakeDriver& d) { d.answerNoGL = true; },
       "Failed to resolve 'glGetString'"},
      {"unparsable version", [](zel::test::FakeDriver& d) { d.version = "OpenGL ES x"; },
       "Parse OpenGL version error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // Written out instead of using probe(), because the failing script has to be followed by a
    // repair for the same native handle.
    fakeNewContext();
    c.breakIt(fake());
    EXPECT_EQ(Context::current(), nullptr);
    EXPECT_FALSE(log.containing(c.line).empty());
    // The failed Context is gone: the repaired driver is probed again with the same native context.
    void* native = fake().context;
    // This resets the script to a working driver but also makes a new native context. Putting the
    // old handle back makes the second probe see the context that failed before; a remembered
    // failure would give null again.
    fakeNewContext();
    fake().context = native;
    Context* ctx = Context::current();
    ASSERT_NE(ctx, nullptr);
    // The default script reports major version 3.
    EXPECT_EQ(ctx->major(), 3);
    EXPECT_TRUE(Context::destroyCurrent());
  }
}

TEST(FakeGLChild, DISABLED_NoContext) {
  installFake();
  fakeNewContext();
  fake().context = nullptr;
  // Runs in threads of its own because the missing context is reported once per thread. Three
  // calls to current() give one line, and the second thread must give its own line again.
  auto check = [] {
    LogCapture log;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Context::current(), nullptr);
      // Without a context gl() refers to the shared empty table, so a caller can test a member for
      // null without first testing the table.
      EXPECT_EQ(&gl(), &emptyGLApi());
    }
    EXPECT_FALSE(Context::destroyCurrent());
    EXPECT_EQ(log.containing("No current opengl context in thread").size(), 1u);
    EXPECT_EQ(log.containing("Context::destroyCurrent() is called without a valid context").size(), 1u);
  };
  // Joined before the next thread starts, so the two log captures do not overlap and each count
  // stays 1.
  std::thread(check).join();
  std::thread(check).join();  // once per thread
  EXPECT_EQ(gl().GetString, nullptr);
}

TEST(FakeGLChild, DISABLED_ThreadResolverBypassesOthers) {
  installFake();
  fakeNewContext();
  // Answers a single name that the scripted driver does not know, so the result shows which
  // resolver was asked.
  auto mine = [](const char* name) -> void* { return std::string(name) == "glMine" ? fakeAddress("mine") : nullptr; };
  std::thread([&] {
    setForeignApiResolver(mine);
    // Counted after the first installation, so the second installation and the selections below
    // must add no EGL lookup.
    const int eglBefore = fake().eglLookups;
    setForeignApiResolver(mine);  // (global too; the main thread's resolver stays its own)
    // The resolver set in this thread is chosen for each of these flag values, and a name it does
    // not know stays null with no other source tried.
    for (uint8_t flags : {uint8_t(1), uint8_t(2), uint8_t(7)}) {
      ApiResolver r = selectApiResolver(flags, false);
      ASSERT_TRUE(r);
      EXPECT_EQ(r("glMine"), fakeAddress("mine"));
      EXPECT_EQ(r("glGetString"), nullptr);  // no suffix retry, no EGL lookup
    }
    EXPECT_EQ(fake().eglLookups, eglBefore);
  }).join();
  // The main thread keeps its own resolver although the global one changed.
  EXPECT_EQ(selectApiResolver(2, true)("glMine"), nullptr);
  // Puts the global resolver back, because later tests in this process create threads that depend
  // on it.
  setForeignApiResolver(&zel::test::fakeLookup);
}

TEST(FakeGLChild, DISABLED_HasExtensionIsASubstringRule) {
  installFake();
  Context* ctx = probe([](zel::test::FakeDriver& d) { d.glExtensions = {"GL_EXT_texture_rg", "GL_OES_mapbuffer"}; });
  ASSERT_NE(ctx, nullptr);
  // The name is looked for inside each extension name, so "texture_rg" matches
  // "GL_EXT_texture_rg". It would equally match a longer name such as "GL_X_texture_rgb", so short
  // names have to be chosen with care. A list succeeds when one of its names matches.
  EXPECT_TRUE(ctx->hasExtension({"texture_rg"}));
  EXPECT_TRUE(ctx->hasExtension({"nothing", "OES_map"}));
  EXPECT_TRUE(ctx->hasExtension({"EGL_KHR_fake"}));  // display extensions count too
  EXPECT_FALSE(ctx->hasExtension({"texture_rgb"}));
  EXPECT_TRUE(Context::destroyCurrent());
}

// Carries a name so that the event list can tell values apart. Its destructor records nothing, so
// an event proves that the release function ran.
struct Tracked {
  explicit Tracked(std::vector<std::string>* log, std::string n) : events(log), name(std::move(n)) {}
  std::vector<std::string>* events;
  std::string name;
};

TEST(FakeGLChild, DISABLED_ContextLocalStorage) {
  installFake();
  std::vector<std::string> events;
  auto releaser = [&events](Tracked* t) {
    events.push_back("release " + t->name);
    delete t;
  };
  Context* ctx = probe([](zel::test::FakeDriver&) {});
  ASSERT_NE(ctx, nullptr);
  // Saved by value, because ctx is no longer valid after destroyCurrent() and the id is compared
  // after that.
  const uint32_t id = ctx->id;

  // A replaced record has its release run first.
  const uint64_t key = Context::Local<Tracked>::newKey();
  // A record stores a plain void pointer together with the function that knows its type. The
  // context calls that function when the record is replaced or the context is destroyed.
  auto first = std::make_shared<Context::LocalRecord>();
  first->value = new Tracked(&events, "first");
  first->release = [&](void* v) { releaser(static_cast<Tracked*>(v)); };
  ctx->setLocalData(key, first);
  auto second = std::make_shared<Context::LocalRecord>();
  second->value = new Tracked(&events, "second");
  // The function acts on the pointer it is given, so the copy logs "release second" for this
  // value.
  second->release = first->release;
  ctx->setLocalData(key, second);
  EXPECT_EQ(events, std::vector<std::string>{"release first"});
  EXPECT_EQ(ctx->localData(key), second.get());

  // A Local's values are made once per context; destroying the Local leaves them for the next store.
  auto* local = new Context::Local<Tracked>([&] { return new Tracked(&events, "local"); }, releaser);
  Tracked* value = local->value();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(local->value(), value);
  delete local;
  // Still just "release first": deleting the Local does not run its release at once.
  EXPECT_EQ(events.size(), 1u);
  // The record is empty and its key is new, so it replaces nothing. The store is what makes the
  // context drop values whose Local is gone, here "local".
  ctx->setLocalData(Context::Local<Tracked>::newKey(), std::make_shared<Context::LocalRecord>());
  EXPECT_EQ(events, (std::vector<std::string>{"release first", "release local"}));

  // Destruction: callbacks in order, then the remaining values, then the Context goes.
  ctx->onAboutToDestroy([&] { events.push_back("callback 1"); });
  ctx->onAboutToDestroy([&] { events.push_back("callback 2"); });
  // Cleared so that the next comparison sees the destruction alone. The callbacks run before the
  // values are released, so they can still use them.
  events.clear();
  EXPECT_TRUE(Context::destroyCurrent());
  EXPECT_EQ(events, (std::vector<std::string>{"callback 1", "callback 2", "release second"}));
  // The native context is still current in the fake driver, so this builds a new Context for the
  // same handle. The new id and the empty slot show that nothing was carried over.
  Context* again = Context::current();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->id, id);
  EXPECT_EQ(again->localData(key), nullptr);

  // Locals of different value types never share a key (each would read the other's value).
  auto stored = std::make_shared<Context::LocalRecord>();
  stored->value = new Tracked(&events, "stored");
  stored->release = first->release;
  // Occupies a key that came from Local<Tracked>. If keys were counted per value type, the first
  // Local<char> could receive the same number and read a Tracked as a char.
  again->setLocalData(key, stored);
  {
    Context::Local<char> letter([] { return new char('x'); });
    EXPECT_EQ(*letter.value(), 'x');
  }
  EXPECT_TRUE(Context::destroyCurrent());
}

TEST(FakeGLChild, DISABLED_TwoContextsKeepTheirOwnValues) {
  installFake();
  int made = 0;
  // One Local serves both contexts, and the counter gives each new value a different number, so a
  // shared value would be noticed.
  Context::Local<int> local([&] { return new int(++made); });
  void* a = fakeNewContext();
  int* va = local.value();
  void* b = fakeNewContext();
  int* vb = local.value();
  ASSERT_NE(va, nullptr);
  ASSERT_NE(vb, nullptr);
  EXPECT_NE(*va, *vb);
  // Going back to the first context has to return the same pointer and not make a third value.
  fake().context = a;
  EXPECT_EQ(local.value(), va);
  // Releases the value that belongs to the first context; the one held by the second must survive,
  // as the next check shows.
  EXPECT_TRUE(Context::destroyCurrent());
  fake().context = b;
  EXPECT_EQ(local.value(), vb);
  EXPECT_TRUE(Context::destroyCurrent());
}

TEST(FakeGLChild, DISABLED_OneContextPerThread) {
  installFake();
  fakeNewContext();
  Context* mine = Context::current();
  ASSERT_NE(mine, nullptr);
  // Threads probing the same native context at once: each gets its own Context (and all share the cached
  // native-context getter).
  constexpr int kThreads = 4;
  // Sized before the threads start, so each one writes its own slot and no lock is needed. An id
  // of 0 marks a thread that got no Context.
  std::vector<uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      Context* ctx = Context::current();
      ids[t] = ctx ? ctx->id : 0;
      // A second call in the same thread returns the Context that the first one made.
      EXPECT_EQ(Context::current(), ctx);
    });
  for (auto& t : threads) t.join();
  for (uint32_t id : ids) {
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, mine->id);
  }
  // A set drops duplicates, so four entries mean that no two threads received the same Context.
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), size_t(kThreads));
  EXPECT_TRUE(Context::destroyCurrent());
}

}  // namespace
