// Packets between the library and FFmpeg. AVPackets made here carry microseconds (time base 1/1000000);
// Packet times are seconds, NaN when not set.
//
// Threads: any thread; no state. Ownership: toAVPacket puts a new buffer reference into out, which must
// hold none yet (the caller unrefs the packet as usual); fromAVPacket shares in's payload through a reference of its own when in has
// a buffer, else copies it, and always copies the side data.
#pragma once

#include "ffmpeg/glue/av_types.h"
#include "zel/packet.h"

namespace ffmpeg {

using zel::abi::Packet;

void toAVPacket(const Packet& packet, avrt::AVPacket* out);
// timeBase: seconds per tick of in's times, or 0 to leave the packet's times alone.
void fromAVPacket(Packet& packet, const avrt::AVPacket* in, double timeBase);

// Each side-data entry of in, copied into packet.sideData under its FFmpeg type (a later entry of a type
// replaces an earlier one).
void copyPacketSideData(Packet& packet, const avrt::AVPacket* in);
// The other way: each packet.sideData entry added to out (a new FFmpeg-owned copy); false when one could not
// be allocated (that one is missing, logged).
bool addPacketSideData(const Packet& packet, avrt::AVPacket* out);

}  // namespace ffmpeg
