// zel_mf_probe PATH_OF_ZEL_DLL: opens a Media Foundation decoder twice through the library's objects,
// then loads zel.dll, and prints what happened between child-value markers. Run with mfplat.dll
// disabled by the start-up tests; it imports nothing of Media Foundation itself.
#include <windows.h>

#include <cstdio>
#include <string>

#include "mf/mft_codec_win.h"

namespace {

class ProbeCodec final : public zel::abi::MFTCodec {
 protected:
  bool onMFTCreated(IMFTransform*) override { return true; }
  std::shared_ptr<zel::abi::Buffer> preprocess(const zel::abi::Packet& p) override { return p.buffer; }
  bool setInputTypeAttributes(IMFAttributes*) override { return true; }
  bool setOutputTypeAttributes(IMFAttributes*) override { return true; }
  int getInputTypeScore(IMFAttributes*) override { return 1; }
  int getOutputTypeScore(IMFAttributes*) override { return 1; }
  bool onOutputTypeChanged(DWORD, const ComPtr<IMFMediaType>&) override { return true; }
  bool onOutput(const ComPtr<IMFSample>&) override { return true; }
};

struct Options : zel::abi::Property {};

void print(const char* name, const std::string& value) {
  std::printf("<<<%s\n%s\n>>>%s\n", name, value.c_str(), name);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const GUID h264{MAKEFOURCC('H', '2', '6', '4'), 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  Options options;
  std::string opens;
  for (int i = 0; i < 2; ++i) {
    ProbeCodec codec;
    opens += std::string(i ? " " : "") + (codec.openCodec(zel::abi::MediaType::Video, h264, options) ? "1" : "0");
  }
  print("mfplat", GetModuleHandleW(L"mfplat.dll") ? "present" : "absent");
  print("open", opens);
  print("zel.dll", argc > 1 && LoadLibraryA(argv[1]) ? "loaded" : "not loaded");
  return 0;
}
