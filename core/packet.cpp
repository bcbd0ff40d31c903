/*
 * Copies and moves packets, with the plain fields going through one shared helper.
 */
#include "zel/packet.h"

#include <utility>

namespace zel::abi {
namespace {

// Both assignments, and the move constructor through them, rely on this list. A plain field added
// to Packet must be added here too, or they drop it while the defaulted copy constructor keeps it.
void copyScalars(Packet& to, const Packet& from) {
  to.type = from.type;
  to.hasKeyFrame = from.hasKeyFrame;
  to.pts = from.pts;
  to.duration = from.duration;
  to.dts = from.dts;
  to.position = from.position;
  to.streamIndex = from.streamIndex;
}

}  // namespace

Packet::Packet(const Packet& other) = default;

Packet& Packet::operator=(const Packet& other) {
  if (this != &other) {
    copyScalars(*this, other);
    buffer = other.buffer;
    sideData = other.sideData;
  }
  return *this;
}

Packet::Packet(Packet&& other) noexcept { *this = std::move(other); }

Packet& Packet::operator=(Packet&& other) noexcept {
  if (this != &other) {
    copyScalars(*this, other);
    // The source gives up its buffer and side data but keeps its timestamps and other plain
    // fields.
    buffer = std::exchange(other.buffer, nullptr);
    sideData = std::exchange(other.sideData, {});
  }
  return *this;
}

Packet::~Packet() = default;

Packet Packet::make(Position position) {
  Packet packet;
  packet.position = position;
  return packet;
}

Packet::operator bool() const { return isValid(); }

}  // namespace zel::abi
