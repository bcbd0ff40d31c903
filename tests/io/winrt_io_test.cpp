// The Windows storage byte IO on COM fakes: a storage file whose random-access stream is an IStream over a
// host file, asynchronous operations that a thread of the test completes, and the conversion entry point
// replaced (Wine's ends the process). What a real Windows.Storage file does is proved only against these
// fakes. On Linux the back-end opens nothing.
#include <gtest/gtest.h>

#include <memory>

#include "io/winrt_io.h"
#include "support/log_capture.h"
#include "zel/media_io.h"

namespace zel {
namespace {

// Leading blanks, a plus sign and trailing text are tolerated, as "  +42x" gives 42. A number too
// large for int64_t is refused, not clamped: twenty nines fail, while INT64_MAX itself passes.
TEST(WinRTAddress, OnlyAPositiveDecimalInRangeIsAnAddress) {
  const struct {
    const char* text;
    bool ok;
    int64_t address;
  } cases[] = {{"123", true, 123},   {"  +42x", true, 42}, {"0", false, 0},   {"-5", false, 0},
               {"", false, 0},       {"abc", false, 0},    {"99999999999999999999", false, 0},
               {"9223372036854775807", true, INT64_MAX}};
  for (const auto& c : cases) {
    int64_t a = 0;
    EXPECT_EQ(parseWinRTAddress(c.text, &a), c.ok) << c.text;
    // The output is compared only on success, so the test leaves open what a refused text does to
    // it.
    if (c.ok) {
      EXPECT_EQ(a, c.address) << c.text;
    }
  }
}

TEST(WinRTIO, IsRegisteredAndClosedWithoutAUrl) {
  std::unique_ptr<abi::MediaIO> io(abi::MediaIO::create("WinRT"));
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->protocols(), std::set<std::string>{"winrt"});
  EXPECT_FALSE(io->isSeekable());
  EXPECT_FALSE(io->isWritable());
  uint8_t b[4];
  // Without a URL, reads and writes give 0, not -1; the negative result is what a failed stream
  // read gives in the fake tests below.
  EXPECT_EQ(io->read(b, 4), 0);
  EXPECT_EQ(io->write(b, 4), 0);
  EXPECT_FALSE(io->seek(0, 0));
  EXPECT_EQ(io->size(), 0);
  // Closing something that isn't open counts as success.
  EXPECT_TRUE(io->setUrl(""));
}

}  // namespace
}  // namespace zel

#ifndef _WIN32

namespace zel {
namespace {

TEST(WinRTIO, OpensNothingWithoutTheWindowsRuntime) {
  test::LogCapture log;
  WinRTIO io;
  // 4096 is a well-formed address above 0, so the refusal comes from the missing platform and not
  // from the parser. That also means the number is not used as a pointer here.
  EXPECT_FALSE(io.setUrl("winrt:IStorageFile@4096"));
  EXPECT_EQ(log.containing("needs the Windows Runtime").size(), 1u);
  EXPECT_FALSE(io.isSeekable());
}

}  // namespace
}  // namespace zel

#else

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "io/winrt_storage_functions.h"
#include "io/winrt_storage_interfaces.h"
#include "support/counted_com_fake_win.h"
#include "support/scratch_directory.h"
#include "support/wait_until.h"

namespace zel {
namespace {

using namespace storage;

// The fakes answer this id with the same pointer as IID_IUnknown.
constexpr GUID kInspectableIid = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
// Asked of the fake random-access stream by the fake conversion: the IStream behind it.
constexpr GUID kFakeStreamIid = {0x6A1D0C4B, 0x1E0F, 0x4C55, {0x9A, 0x11, 0x3B, 0x20, 0x7C, 0x42, 0x55, 0x01}};

using test::CountedComFake;
using Counted = CountedComFake;

// Counts the live fakes of every class built on CountedComFake. The fixture expects 0 at its end,
// so a reference that the io or a test forgets shows up as a failure.
int liveObjectCount() { return CountedComFake::liveObjects().load(); }

// An IStream over a host file.
class FakeStream final : public IStream, public Counted {
 public:
  // "rb+" allows reading and writing without truncating, but the file must already exist. The
  // fixture writes it first, and the methods below rely on the open having worked.
  explicit FakeStream(const std::filesystem::path& path) : file_(_wfopen(path.c_str(), L"rb+")) {}
  ~FakeStream() override {
    if (file_) std::fclose(file_);
  }
  ZEL_FAKE_UNKNOWN_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const bool known = iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream;
    return give(known ? static_cast<IStream*>(this) : nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG n, ULONG* done) override {
    // Noted before the failure check, so a test can see the count the io passed on even for a read
    // that fails.
    lastCount = n;
    // Returns before the file is touched, so the stream position stays where it was.
    if (failRead) return STG_E_READFAULT;
    *done = static_cast<ULONG>(std::fread(data, 1, std::min<ULONG>(n, bufferLimit), file_));
    // A short read is still a success; the caller learns from the count alone that it got less
    // than it asked for.
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG n, ULONG* done) override {
    lastCount = n;
    *done = static_cast<ULONG>(std::fwrite(data, 1, n, file_));
    // A C stream opened for update needs a flush or a seek between a write and a following read.
    // It also puts the bytes in the host file at once, not only when the stream is closed.
    std::fflush(file_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) override {
    // An origin other than SET or CUR is taken as the end, so this fake would accept an unknown
    // one. The refusal of seek(0, 5) in the test must therefore come from the io.
    if (_fseeki64(file_, move.QuadPart, origin == STREAM_SEEK_SET ? SEEK_SET : origin == STREAM_SEEK_CUR ? SEEK_CUR : SEEK_END) != 0)
      return STG_E_INVALIDFUNCTION;
    // COM lets the caller pass null when it doesn't want the new position.
    if (out) out->QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
    *st = {};
    // The size is found by going to the end, so the old position is kept and restored. Without
    // that, asking for the size between two reads would move the second one.
    const int64_t at = _ftelli64(file_);
    _fseeki64(file_, 0, SEEK_END);
    st->cbSize.QuadPart = static_cast<ULONGLONG>(_ftelli64(file_));
    _fseeki64(file_, at, SEEK_SET);
    st->pwcsName = static_cast<LPOLESTR>(CoTaskMemAlloc(8));  // the io frees the name it is given
    // Ends the name at its first character, which makes it empty. If the allocation failed, the
    // name stays null.
    if (st->pwcsName) st->pwcsName[0] = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  bool failRead = false;
  ULONG lastCount = 0;
  ULONG bufferLimit = 0x7FFFFFFF;  // what the caller's buffer really holds

 private:
  FILE* file_;
};

// A random-access stream: only handed to the conversion, which asks it for the stream behind it.
class FakeRandomAccessStream final : public IInspectable, public Counted {
 public:
  // Takes a reference of its own, so the stream outlives whichever of the file and this object
  // goes first.
  explicit FakeRandomAccessStream(FakeStream* stream) : stream_(stream) { stream_->AddRef(); }
  ~FakeRandomAccessStream() override { stream_->Release(); }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == kFakeStreamIid) return stream_->QueryInterface(IID_IStream, out);
    return give(iid == IID_IUnknown || iid == kInspectableIid ? static_cast<IInspectable*>(this) : nullptr, out);
  }

 private:
  FakeStream* stream_;
};

// Threads of the test that complete asynchronous operations; joined by the fixture.
std::mutex completersMutex;
// Guarded by completersMutex. Each FakeOperation adds one thread, and the fixture's destructor
// takes them out and joins them.
std::vector<std::thread> completers;

// An operation that a thread of the test completes once the io has polled it.
class FakeOperation final : public IAsyncOperation, public IAsyncInfo, public Counted {
 public:
  // The outcome and error are fixed at construction. The new object starts with one reference,
  // which goes to the caller of OpenAsync.
  FakeOperation(IUnknown* result, AsyncStatus outcome, HRESULT error) : result_(result), outcome_(outcome), error_(error) {
    if (result_) result_->AddRef();
    // Taken before the thread starts, because the thread uses this object. Without it, an io that
    // drops the operation early would leave the thread with a dead one.
    addRef();  // the completer's reference
    std::lock_guard<std::mutex> lock(completersMutex);
    completers.emplace_back([this] {
      // Holds the outcome back until get_Status has been called, so the io has to cope with an
      // operation that is still running.
      test::waitUntil([this] { return polled_.load(); });
      status_ = outcome_;
      // This may be the last reference and delete the object on this thread, so no member may be
      // used after it.
      release();
    });
  }
  ~FakeOperation() override {
    if (result_) result_->Release();
  }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The class has two COM bases, each with its own pointer. IUnknown is answered through
    // IAsyncOperation alone, so the object keeps one identity.
    if (iid == kAsyncInfoIid) return give(static_cast<IAsyncInfo*>(this), out);
    return give(iid == IID_IUnknown || iid == kInspectableIid ? static_cast<IAsyncOperation*>(this) : nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE GetResults(IUnknown** result) override {
    // A canceled or failed operation ends here too, not only one still running, so there is a
    // result to fetch only after Completed.
    if (status_ != Completed) return E_UNEXPECTED;
    *result = result_;
    // The caller receives a reference of its own, besides the one this object releases in its
    // destructor.
    if (result_) result_->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override {
    *id = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override {
    *status = status_;
    // Set after the status has been copied out, so the first poll sees Started before the
    // completer thread is let go.
    polled_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override {
    *code = error_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    ++closes;
    return S_OK;
  }
  std::atomic<int> closes{0};

 private:
  IUnknown* result_;
  const AsyncStatus outcome_;
  const HRESULT error_;
  // Written by the completer thread while the io polls it from another, hence atomic.
  std::atomic<AsyncStatus> status_{Started};
  std::atomic<bool> polled_{false};
};

// A storage file over a host file: OpenAsync gives a random-access stream of it.
class FakeFile final : public IStorageFile, public IStorageItem, public Counted {
 public:
  // The file owns the stream's first reference. Random-access streams opened from it add theirs,
  // so they all read and move one shared position.
  explicit FakeFile(const std::filesystem::path& path) : stream(new FakeStream(path)) {}
  ~FakeFile() override { stream->Release(); }
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The item and file interfaces are separate bases at different addresses, so the cast decides
    // which one the caller gets.
    if (iid == kStorageItemIid) return give(static_cast<IStorageItem*>(this), out);
    const bool file = iid == kStorageFileIid || iid == IID_IUnknown || iid == kInspectableIid;
    return give(file ? static_cast<IStorageFile*>(this) : nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE get_Path(HSTRING* path) override {
    *path = nullptr;  // an empty string
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OpenAsync(FileAccessMode mode, IAsyncOperation** op) override {
    openedMode = mode;
    // The operation takes its own reference to the new stream object, and the local one is dropped
    // right after. From then on the operation alone decides how long an unclaimed result lives.
    auto* ras = new FakeRandomAccessStream(stream);
    *op = new FakeOperation(static_cast<IInspectable*>(ras), outcome, outcome == Completed ? S_OK : error);
    ras->Release();
    return S_OK;
  }

  FakeStream* stream;
  // -1 means that OpenAsync has not been called.
  int openedMode = -1;
  // Set this and the error before setUrl, since OpenAsync copies both into the operation.
  AsyncStatus outcome = Completed;
  HRESULT error = S_OK;
};

// A folder: a storage item that is no file.
class FakeFolder final : public IStorageItem, public Counted {
 public:
  ZEL_FAKE_INSPECTABLE_BODY
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // The file interface is missing from this list, which is what makes the io's request for it
    // fail with 0X80004002.
    const bool item = iid == kStorageItemIid || iid == IID_IUnknown || iid == kInspectableIid;
    return give(item ? static_cast<IStorageItem*>(this) : nullptr, out);
  }
  HRESULT STDMETHODCALLTYPE get_Path(HSTRING* path) override {
    *path = nullptr;
    return S_OK;
  }
};

std::atomic<int> conversions{0};
std::atomic<int> activations{0};

winrt::HResult fakeConversion(void* ras, void** stream) {
  ++conversions;
  // QueryInterface adds the reference that the caller of the conversion then owns.
  return static_cast<IUnknown*>(ras)->QueryInterface(kFakeStreamIid, stream);
}

class WinRTIOFake : public ::testing::Test {
 protected:
  // The function table is shared by the whole process, so it is saved here and restored in the
  // destructor. Only these two entries are replaced.
  WinRTIOFake() : dir_("zel-winrt-io-") {
    // The name has a character outside ASCII, and FakeStream opens it through the wide-character
    // call.
    path_ = dir_.path() / L"stream-é.bin";
    // The temporary stream closes at the end of this statement, so the 36 bytes are in the file
    // before a fake opens it.
    std::ofstream(path_, std::ios::binary) << content();
    saved_ = winrtStorageFunctions();
    winrtStorageFunctions().createStreamOverRandomAccessStream = fakeConversion;
    winrtStorageFunctions().getActivationFactory = [](winrt::StringHandle c, const void* i, void** f) {
      ++activations;
      // Counts the call and passes it on, so the path form still meets the platform's real answer.
      return defaultWinRTStorageFunctions().getActivationFactory(c, i, f);
    };
    conversions = activations = 0;
  }
  ~WinRTIOFake() override {
    winrtStorageFunctions() = saved_;
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> lock(completersMutex);
      // The list is emptied under the lock but joined outside it, so the mutex isn't held while
      // waiting for threads.
      done.swap(completers);
    }
    for (auto& t : done) t.join();
    // Checked only after the joins, because a completer thread holds a reference to its operation
    // until it ends.
    EXPECT_EQ(liveObjectCount(), 0);
  }
  static std::string content() { return "0123456789abcdefghijklmnopqrstuvwxyz"; }
  // The void pointer loses its type, so a caller must cast to the interface named in the form
  // first. FakeFile has two bases, and the address of the wrong one would be read as the other
  // interface. FakeFolder has IStorageItem as its first base and needs no cast.
  static std::string urlOf(const char* form, void* p) {
    return std::string("winrt:") + form + std::to_string(reinterpret_cast<intptr_t>(p));
  }

  test::ScratchDirectory dir_;
  std::filesystem::path path_;
  WinRTStorageFunctions saved_{};
};

TEST_F(WinRTIOFake, AStorageFileOpensReadsSeeksWritesAndIsGivenBack) {
  auto* file = new FakeFile(path_);
  {
    WinRTIO io;
    ASSERT_TRUE(io.setUrl(urlOf("IStorageFile@", static_cast<IStorageFile*>(file))));
    EXPECT_EQ(file->openedMode, FileAccessMode_Read);
    EXPECT_TRUE(io.isSeekable());
    EXPECT_TRUE(io.isWritable());
    EXPECT_EQ(io.size(), 36);
    uint8_t b[64] = {};
    EXPECT_EQ(io.read(b, 10), 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 10), "0123456789");
    EXPECT_EQ(io.position(), 10);
    // Six bytes before the end of 36 is position 30, so the read of 64 that follows gets only the
    // last six.
    EXPECT_TRUE(io.seek(-6, 2));
    EXPECT_EQ(io.position(), 30);
    EXPECT_EQ(io.read(b, 64), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 6), "uvwxyz");
    EXPECT_TRUE(io.seek(2, 0));
    // Relative to the current position: 2 + 1 = 3.
    EXPECT_TRUE(io.seek(1, 1));
    EXPECT_EQ(io.position(), 3);
    // The unknown origin must also leave the position at 3. The write below lands there, which the
    // final text confirms: "34" became "XY".
    EXPECT_FALSE(io.seek(0, 5));
    EXPECT_EQ(io.write(reinterpret_cast<const uint8_t*>("XY"), 2), 2);
    EXPECT_EQ(io.position(), 5);
    EXPECT_EQ(conversions, 1);
    EXPECT_GT(file->references(), 1u);
  }
  // Only the test's own reference is left once the io is gone.
  EXPECT_EQ(file->references(), 1u);
  file->Release();
  std::ifstream in(path_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "012XY56789abcdefghijklmnopqrstuvwxyz");
}

TEST_F(WinRTIOFake, CountsAboveTheStreamsLimitAreClampedAndAFailedReadKeepsThePosition) {
  auto* file = new FakeFile(path_);
  {
    WinRTIO io;
    ASSERT_TRUE(io.setUrl(urlOf("IStorageItem@", static_cast<IStorageItem*>(file))));
    std::vector<uint8_t> b(64);
    // The io will claim far more room than the vector has, so the fake is told the real size and
    // keeps fread within it.
    file->stream->bufferLimit = 64;
    // 5 << 30 does not fit the 32-bit count of IStream::Read. Cut to its low 32 bits it would be 1
    // << 30, so the count checked next tells clamping from truncation.
    EXPECT_EQ(io.read(b.data(), 5LL << 30), 36);  // the file is shorter than the buffer's claim
    EXPECT_EQ(file->stream->lastCount, 0x7FFFFFFFu);
    ASSERT_TRUE(io.seek(4, 0));
    test::LogCapture log;
    file->stream->failRead = true;
    EXPECT_EQ(io.read(b.data(), 8), -1);
    EXPECT_EQ(io.position(), 4);
    EXPECT_EQ(log.containing("stream_->Read(data, (ULONG)maxSize, &bytesRead) ERROR@69 read").size(), 1u);
  }
  file->Release();
}

TEST_F(WinRTIOFake, WriteModeBeforeOpenReads) {
  auto* file = new FakeFile(path_);
  {
    std::unique_ptr<abi::MediaIO> io(
        abi::MediaIO::createForUrl(urlOf("IStorageFile@", static_cast<IStorageFile*>(file)), abi::MediaIO::AccessMode::Write));
    ASSERT_NE(io, nullptr);
    EXPECT_STREQ(io->name(), "WinRT");
    // Write was asked for, but the io must report the mode it really opened with.
    EXPECT_EQ(io->accessMode(), abi::MediaIO::AccessMode::Read);
    EXPECT_EQ(file->openedMode, FileAccessMode_Read);
    uint8_t b[4];
    EXPECT_EQ(io->read(b, 4), 4);
  }
  file->Release();
}

TEST_F(WinRTIOFake, ACloseGivesTheFileBackAtOnce) {
  auto* file = new FakeFile(path_);
  WinRTIO io;
  ASSERT_TRUE(io.setUrl(urlOf("IStorageFile@", static_cast<IStorageFile*>(file))));
  EXPECT_TRUE(io.setUrl(""));
  // The io is still alive here, so the reference went with the close and not with the destructor.
  // The Release below then deletes the file while the io is in scope, which works only because
  // nothing in it points there any more.
  EXPECT_EQ(file->references(), 1u);
  EXPECT_FALSE(io.isSeekable());
  uint8_t b[4];
  EXPECT_EQ(io.read(b, 4), 0);
  file->Release();
}

TEST_F(WinRTIOFake, FailuresAreLoggedWithTheirCheckTextsAndOpenNothing) {
  auto* folder = new FakeFolder;
  auto* canceled = new FakeFile(path_);
  // The error stays S_OK for this one, so the io can recognise the cancellation only by the status
  // and not by the error code.
  canceled->outcome = Canceled;
  auto* failed = new FakeFile(path_);
  failed->outcome = Error;
  // E_ACCESSDENIED is the 0X80070005 expected in the log, so the operation's own code has to
  // travel through both check lines.
  failed->error = E_ACCESSDENIED;
  const struct {
    std::string url;
    std::vector<std::string> lines;  // texts the log must hold
  } cases[] = {
      {urlOf("IStorageItem@", folder), {"item.As(&ifile) ERROR@128 onUrlChanged: (0X80004002)"}},
      {urlOf("IStorageFile@", static_cast<IStorageFile*>(canceled)),
       {"(hr = _await_impl(asyncOp)) ERROR@168 yield_await", "yield_await(op, ras.GetAddressOf()) ERROR@198 open"}},
      {urlOf("IStorageFile@", static_cast<IStorageFile*>(failed)),
       {"ERROR@168 yield_await: (0X80070005)", "ERROR@198 open: (0X80070005)"}},
      {"winrt:C:\\media\\a.mp4", {"RoGetActivationFactory(HString::MakeReference(", "ERROR@180 openFromPath: (0X80040154)"}},
      {"winrt:IStorageFile@0", {"no object address above 0"}},
      {"winrt:IStorageItem@-5", {"no object address above 0"}},
      {"file:IStorageFile@123", {}},
      {"winrtx:IStorageFile@123", {}},
  };
  for (const auto& c : cases) {
    test::LogCapture log;
    WinRTIO io;
    EXPECT_FALSE(io.setUrl(c.url)) << c.url;
    EXPECT_FALSE(io.isSeekable()) << c.url;
    // Exactly one line per text: a failed wait is logged where it happens and once more by the
    // open that called it. The two URLs with a foreign scheme list no texts, so only their refusal
    // is checked.
    for (const auto& line : c.lines) EXPECT_EQ(log.containing(line).size(), 1u) << c.url << ": " << line;
  }
  // None of these got as far as having a stream to convert.
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(activations, 1) << "only the path form asks for the factory";
  // A failed open must also give back whatever references it took on the object.
  EXPECT_EQ(folder->references(), 1u);
  EXPECT_EQ(canceled->references(), 1u);
  folder->Release();
  canceled->Release();
  failed->Release();
}

}  // namespace
}  // namespace zel

#endif  // _WIN32
