// Decoder: the operations every decoder implements, whatever it decodes (the video, audio and subtitle
// decoder bases derive from it and add their frame handling and registries).
//
// Threads: called by the thread that owns the decoder (its decode thread).
#pragma once

#include "zel/export.h"
#include "zel/packet.h"
#include "zel/property.h"

namespace zel::abi {

class ZEL_API Decoder : public Property {
 public:
  ~Decoder() override;

  // The registered name of the implementation.
  virtual const char* name() const = 0;
  virtual bool open() = 0;
  virtual bool close() = 0;
  // Flushes the codec and calls the base's onFlush.
  virtual bool flushCodec() = 0;
  // The number of bytes at the end of the packet not consumed (0: all; for a packet without payload, 0
  // asks for the same packet again), negative on error, INT_MAX once the end of the stream has been
  // answered (every frame handed out).
  virtual int decode(const Packet& packet) = 0;

 protected:
  Decoder();
};

}  // namespace zel::abi
