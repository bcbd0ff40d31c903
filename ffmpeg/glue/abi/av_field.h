// Structure access by the layout of the loaded FFmpeg release. Offsets come from the generated tables
// (av_layouts.h); nothing here knows a layout of its own.
//
//   AVGET(object, member)       the member at its position in the loaded release, as ffmpeg::abi::ref;
//                               a release without the member gives a zeroed per-thread default and one
//                               log line per (structure, member) and process. `member` may be indexed
//                               (buf[i]). `object` is evaluated twice.
//   AVGET_V(Family, object, m)  inside a routine compiled per layout family (Family<first, last>): the
//                               member at its compile-time position; a build error when the family's
//                               releases disagree on it or lack it.
//
// Threads: any thread. The release changes only while a library loads; the log-once flags are atomic and
// the defaults are per thread, so concurrent accesses of missing members never see each other's writes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "core/fnv1a.h"
#include "ffmpeg/glue/avrt.h"

namespace ffmpeg::abi {

inline constexpr int kFirstRelease = 4;
inline constexpr int kLastRelease = 9;

template <typename T>
struct Field {
  using type = T;
  int16_t offsets[6];  // releases 4..9, -1 when absent
  int16_t sizes[6];
  uint32_t since[6] = {};  // avutil version from which the release has the member (0: every minor)
  int32_t extra = 0;       // element offset inside an array member

  // The member's offset in the newest minor of a release, -1 when absent.
  constexpr int offset(int release) const {
    if (release < kFirstRelease || release > kLastRelease) return -1;
    const int o = offsets[release - kFirstRelease];
    return o < 0 ? -1 : o + extra;
  }
  // True when the loaded avutil is of an older minor of the release that lacks the member.
  bool lackedByMinor(int release) const {
    const uint32_t first = since[release - kFirstRelease];
    return first != 0 && avrt::avutilVersion() < first;
  }
  // The offset in the loaded release and minor, -1 when absent.
  int loadedOffset() const {
    const int release = avrt::version();
    const int o = offset(release);
    return o < 0 || lackedByMinor(release) ? -1 : o;
  }
};

template <typename T, int N>
struct ArrayField : Field<T[N]> {
  // Element i of the array member.
  constexpr Field<T> operator[](int i) const {
    Field<T> f{};
    for (int r = 0; r < 6; ++r) {
      f.offsets[r] = this->offsets[r];
      f.sizes[r] = static_cast<int16_t>(sizeof(T));
      f.since[r] = this->since[r];
    }
    f.extra = i * static_cast<int32_t>(sizeof(T));
    return f;
  }
};

// A member whose size changes between releases: read only per family, with the family's type.
struct SizedField {
  int16_t offsets[6];
  int16_t sizes[6];
};

// A reference to a member: reads convert, assignments write, & gives the member's address.
template <typename T>
class ref {
 public:
  explicit ref(T& target) : target_(&target) {}
  T& get() const { return *target_; }
  operator T&() const { return *target_; }
  T* operator&() const { return target_; }
  template <typename U>
  const ref& operator=(U&& value) const {
    *target_ = std::forward<U>(value);
    return *this;
  }
  const ref& operator=(const ref& other) const {
    *target_ = *other.target_;
    return *this;
  }

 private:
  T* target_;
};

namespace detail {

void logMissingMember(bool isConst, const char* structName, const char* member);

template <typename Struct, uint32_t Hash>
std::atomic<bool> g_missingLogged{false};

template <typename T, typename Struct, uint32_t Hash>
T& missingDefault() {
  thread_local T value;
  std::memset(static_cast<void*>(&value), 0, sizeof(value));  // earlier writes of this thread are dropped
  return value;
}

}  // namespace detail

// Logs "AVGET: member not found in current abi: [const ]struct S.member" once per process.
template <typename Struct, uint32_t Hash>
void avget_log_default_once(const char* structName, const char* member) {
  if (detail::g_missingLogged<Struct, Hash>.exchange(true)) return;
  detail::logMissingMember(std::is_const_v<Struct>, structName, member);
}

namespace detail {

template <uint32_t Hash, typename Struct, typename FieldT>
auto avget(Struct* object, const FieldT& field, const char* structName, const char* member) {
  using T = std::conditional_t<std::is_const_v<Struct>, const typename FieldT::type, typename FieldT::type>;
  using Byte = std::conditional_t<std::is_const_v<Struct>, const char, char>;
  const int offset = field.loadedOffset();
  if (offset >= 0) return ref<T>(*reinterpret_cast<T*>(reinterpret_cast<Byte*>(object) + offset));
  avget_log_default_once<Struct, Hash>(structName, member);
  return ref<T>(missingDefault<std::remove_const_t<T>, Struct, Hash>());
}

}  // namespace detail

// A family of releases that share the layout a routine needs.
template <int First, int Last>
struct Family {
  static constexpr int first = First;
  static constexpr int last = Last;
};

// The member's offset shared by every release and minor of a family, -1 when they differ.
template <typename FamilyT, const auto& F>
constexpr int familyOffset() {
  constexpr int o = F.offset(FamilyT::first);
  static_assert(o >= 0, "member absent in this release family");
  for (int r = FamilyT::first; r <= FamilyT::last; ++r)
    if (F.offset(r) != o || F.since[r - kFirstRelease] != 0) return -1;
  return o;
}

template <typename FamilyT, const auto& F, typename T>
constexpr bool familySizeIs() {
  for (int r = FamilyT::first; r <= FamilyT::last; ++r)
    if (F.sizes[r - kFirstRelease] != static_cast<int>(sizeof(T))) return false;
  return true;
}

template <typename FamilyT, const auto& F, typename T = typename std::remove_cvref_t<decltype(F)>::type,
          typename Struct>
auto& get_v(Struct* object) {
  constexpr int offset = familyOffset<FamilyT, F>();
  static_assert(offset >= 0, "member position differs inside the release family (or an older minor lacks it)");
  static_assert(familySizeIs<FamilyT, F, T>(), "member size differs from the type read");
  using Q = std::conditional_t<std::is_const_v<Struct>, const T, T>;
  using Byte = std::conditional_t<std::is_const_v<Struct>, const char, char>;
  return *reinterpret_cast<Q*>(reinterpret_cast<Byte*>(object) + offset);
}

}  // namespace ffmpeg::abi

#define AVGET(object, member)                                                                             \
  ::ffmpeg::abi::detail::avget<::zel::fnv1a32(#member)>(                                                    \
      (object), ::ffmpeg::abi::layoutOf(object).member, decltype(::ffmpeg::abi::layoutOf(object))::kName, #member)

#define AVGET_V(FamilyT, object, member) \
  ::ffmpeg::abi::get_v<FamilyT, decltype(::ffmpeg::abi::layoutOf(object))::member>(object)
#define AVGET_VT(FamilyT, Type, object, member) \
  ::ffmpeg::abi::get_v<FamilyT, decltype(::ffmpeg::abi::layoutOf(object))::member, Type>(object)
