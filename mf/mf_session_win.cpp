/*
 * Loads the Media Foundation functions and starts the platform, each once per process.
 * mediaFoundationStarted builds the static Session, which gets the function table from mfPlatform
 * and calls MFStartup. Both results are kept, failures included, so later calls only read them.
 */
#include "mf/mf_session.h"

#include <iostream>

#include "core/module_loader.h"
#include "mf/mf_failure_win.h"
#include "mf/mf_platform_win.h"
#include "zel/log.h"

namespace zel {

namespace {

// The record of the loaded functions; made once and never destroyed (decoder threads may still read it
// while the process exits).
struct LoadedPlatform {
  MFPlatformFunctions fn;
  bool ok = false;

  LoadedPlatform() {
    // The slots marked false are optional: load() can succeed without them and their pointers stay
    // null, so test them before a call.
    RuntimeLibrary mfplat("Media Foundation", {"mfplat.dll"},
                          {symbolSlot("MFStartup", fn.MFStartup), symbolSlot("MFShutdown", fn.MFShutdown),
                           symbolSlot("MFCreateSample", fn.MFCreateSample),
                           symbolSlot("MFCreateAlignedMemoryBuffer", fn.MFCreateAlignedMemoryBuffer),
                           symbolSlot("MFCreateMediaType", fn.MFCreateMediaType), symbolSlot("MFTEnum", fn.MFTEnum),
                           symbolSlot("MFTGetInfo", fn.MFTGetInfo), symbolSlot("MFTEnumEx", fn.MFTEnumEx, false),
                           symbolSlot("MFCreateTrackedSample", fn.MFCreateTrackedSample, false)});
    ok = mfplat.load();
    if (!ok) {
      std::clog << abi::LogLevel::Warning << "Media Foundation: mfplat.dll is not available" << std::endl;
      return;
    }
    RuntimeLibrary mf("Media Foundation", {"mf.dll"}, {symbolSlot("MFGetService", fn.MFGetService, false)});
    // The result is not used, since the one function wanted from mf.dll is optional; ok depends on
    // mfplat.dll alone.
    mf.load();
  }
};

// Media Foundation from the first decoder open to unload.
class Session {
 public:
  Session() {
    const MFPlatformFunctions* fn = mfPlatform();
    if (!fn) return;
    // Set only after a successful MFStartup, so the destructor calls MFShutdown only to match one.
    started_ = !MF_FAILED(fn->MFStartup(0x00020070, 0), "Session");
  }
  ~Session() {
    if (started_) mfPlatform()->MFShutdown();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace

const MFPlatformFunctions* mfPlatform() {
  // Never deleted, so ~Session can still call through it at unload.
  static const LoadedPlatform* platform = new LoadedPlatform;
  return platform->ok ? &platform->fn : nullptr;
}

bool mediaFoundationStarted() {
  static Session session;
  if (!session.started())
    std::clog << abi::LogLevel::Debug << "Media Foundation: not started, the decoder cannot open" << std::endl;
  return session.started();
}

}  // namespace zel
