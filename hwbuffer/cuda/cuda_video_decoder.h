// The video decoder "CUDA": NVDEC's parser and decoder (cuvid_api.h) with pictures that stay in device
// memory as buffers of the "CUDA" pool (type 8), or host copies with the option "copy".
//
// Threads: open, decode, flushCodec and close run on the reader's decode thread; the parser calls the
// three callbacks on that thread inside cuvidParseVideoData, and the decoder takes no lock. The release
// of a mapped surface runs on the thread that drops the frame's buffer last, possibly after the decoder is
// gone: it keeps the NVDEC decoder alive by reference and makes the context current itself.
// Ownership: the decoder owns its parser and context lock; the NVDEC decoder belongs to the decoder and
// every mapped surface together (the last one destroys it).
#pragma once

namespace zel::abi {

// Registers "CUDA" with VideoDecoder (the load sequence calls it once).
void registerCudaVideoDecoder();

}  // namespace zel::abi
