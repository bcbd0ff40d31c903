// The byte layout of every C record and table, pinned: applications compiled against the C headers rely
// on these offsets, on both builds. The render-API objects' offsets are pinned beside their C records,
// as the conversion copies field to field.
#include <cstddef>

#include "zel/c_api.h"
#include "zel/c_frame.h"
#include "zel/c_media_info.h"
#include "zel/c_player.h"
#include "zel/render_api.h"

// The checks cost nothing at run time; one that fails stops the build and names the record and
// field. An offset is a promise to applications already compiled, so the record has to be brought
// back into line, not the number.
#define ZEL_AT(type, field, offset) static_assert(offsetof(type, field) == (offset), #type "." #field)

// With opaque at 8, 16 bytes leave one word ahead of it. The numbers in these checks count on
// pointers of 8 bytes and would not hold in a 32-bit build.
static_assert(sizeof(zelLogHandler) == 16);
ZEL_AT(zelLogHandler, opaque, 8);

// Every field here starts on a multiple of 8, so a count narrower than that is followed by
// padding: audioCount at 56 has the bytes up to video at 64. The last count, at 128, ends the
// record at 136.
static_assert(sizeof(zelMediaInfo) == 136);
ZEL_AT(zelMediaInfo, startTime, 0);
ZEL_AT(zelMediaInfo, duration, 8);
ZEL_AT(zelMediaInfo, bitRate, 16);
ZEL_AT(zelMediaInfo, size, 24);
ZEL_AT(zelMediaInfo, format, 32);
ZEL_AT(zelMediaInfo, streams, 40);
ZEL_AT(zelMediaInfo, audio, 48);
ZEL_AT(zelMediaInfo, audioCount, 56);
ZEL_AT(zelMediaInfo, video, 64);
ZEL_AT(zelMediaInfo, videoCount, 72);
ZEL_AT(zelMediaInfo, subtitle, 80);
ZEL_AT(zelMediaInfo, subtitleCount, 88);
// private_ sits in the middle, with the chapters and programs behind it. Moving it to the end, as
// in the stream records, would shift the four fields that follow.
ZEL_AT(zelMediaInfo, private_, 96);
ZEL_AT(zelMediaInfo, chapters, 104);
ZEL_AT(zelMediaInfo, chapterCount, 112);
ZEL_AT(zelMediaInfo, programs, 120);
ZEL_AT(zelMediaInfo, programCount, 128);

// Where such records stand in an array, the size is the distance from one to the next, so a field
// added at the end would misplace every element after the first.
static_assert(sizeof(zelAudioStreamInfo) == 40);
ZEL_AT(zelAudioStreamInfo, startTime, 8);
ZEL_AT(zelAudioStreamInfo, duration, 16);
ZEL_AT(zelAudioStreamInfo, frames, 24);
ZEL_AT(zelAudioStreamInfo, private_, 32);
// rotation at 32 stands where the audio record has private_, which moves private_ to 40 here; one
// layout cannot serve for both.
static_assert(sizeof(zelVideoStreamInfo) == 48);
ZEL_AT(zelVideoStreamInfo, frames, 24);
ZEL_AT(zelVideoStreamInfo, rotation, 32);
ZEL_AT(zelVideoStreamInfo, private_, 40);
static_assert(sizeof(zelSubtitleStreamInfo) == 32);
ZEL_AT(zelSubtitleStreamInfo, duration, 16);
ZEL_AT(zelSubtitleStreamInfo, private_, 24);
// Four words of 8 bytes: one ahead of endTime, then endTime, title and private_, which ends at 32.
static_assert(sizeof(zelChapterInfo) == 32);
ZEL_AT(zelChapterInfo, endTime, 8);
ZEL_AT(zelChapterInfo, title, 16);
ZEL_AT(zelChapterInfo, private_, 24);
static_assert(sizeof(zelProgramInfo) == 32);
ZEL_AT(zelProgramInfo, streams, 8);
ZEL_AT(zelProgramInfo, streamCount, 16);
ZEL_AT(zelProgramInfo, private_, 24);

ZEL_AT(zelAudioCodecParameters, tag, 8);
ZEL_AT(zelAudioCodecParameters, extra, 16);
ZEL_AT(zelAudioCodecParameters, extraSize, 24);
ZEL_AT(zelAudioCodecParameters, bitRate, 32);
ZEL_AT(zelAudioCodecParameters, profile, 40);
ZEL_AT(zelAudioCodecParameters, level, 44);
ZEL_AT(zelAudioCodecParameters, frameRate, 48);
// Three single bytes at 52, 53 and 54; one byte of padding at 55 brings bytesPerSample to a
// multiple of 4.
ZEL_AT(zelAudioCodecParameters, isFloat, 52);
ZEL_AT(zelAudioCodecParameters, isUnsigned, 53);
ZEL_AT(zelAudioCodecParameters, isPlanar, 54);
ZEL_AT(zelAudioCodecParameters, bytesPerSample, 56);
ZEL_AT(zelAudioCodecParameters, channels, 60);
ZEL_AT(zelAudioCodecParameters, sampleRate, 64);
ZEL_AT(zelAudioCodecParameters, blockAlign, 68);
ZEL_AT(zelAudioCodecParameters, frameSize, 72);
static_assert(sizeof(zelAudioCodecParameters) == 80);  // 76 bytes written, rounded to the pointer alignment

// The pins start at 48, where the audio record has its frameRate too. pixelFormat has the four
// bytes from 52, so formatName falls on a multiple of 8 without a gap.
ZEL_AT(zelVideoCodecParameters, frameRate, 48);
ZEL_AT(zelVideoCodecParameters, pixelFormat, 52);
ZEL_AT(zelVideoCodecParameters, formatName, 56);
ZEL_AT(zelVideoCodecParameters, width, 64);
ZEL_AT(zelVideoCodecParameters, height, 68);
ZEL_AT(zelVideoCodecParameters, bFrames, 72);
ZEL_AT(zelVideoCodecParameters, pixelAspectRatio, 76);
ZEL_AT(zelVideoCodecParameters, colorSpace, 80);
ZEL_AT(zelVideoCodecParameters, dolbyVisionProfile, 84);
static_assert(sizeof(zelVideoCodecParameters) == 88);

ZEL_AT(zelSubtitleCodecParameters, extra, 16);
ZEL_AT(zelSubtitleCodecParameters, extraSize, 24);
// A field at 28 means that extraSize takes at most 4 bytes here; in the audio record the field
// after it waits until 32.
ZEL_AT(zelSubtitleCodecParameters, width, 28);
ZEL_AT(zelSubtitleCodecParameters, height, 32);
static_assert(sizeof(zelSubtitleCodecParameters) == 40);  // 36 bytes written

static_assert(sizeof(zelStringMapEntry) == 24);
ZEL_AT(zelStringMapEntry, value, 8);
ZEL_AT(zelStringMapEntry, private_, 16);

// A table with one word an entry, so an offset divided by 8 is the entry's index: to at 120 is
// entry 15. Entries may not change places, since compiled callers fetch them by offset.
static_assert(sizeof(zelAudioFrameAPI) == 192);
ZEL_AT(zelAudioFrameAPI, planeCount, 8);
ZEL_AT(zelAudioFrameAPI, sampleFormat, 16);
ZEL_AT(zelAudioFrameAPI, channelMask, 24);
ZEL_AT(zelAudioFrameAPI, channels, 32);
ZEL_AT(zelAudioFrameAPI, sampleRate, 40);
ZEL_AT(zelAudioFrameAPI, addBuffer, 48);
ZEL_AT(zelAudioFrameAPI, setBuffers, 56);
ZEL_AT(zelAudioFrameAPI, bufferData, 64);
ZEL_AT(zelAudioFrameAPI, bytesPerPlane, 72);
ZEL_AT(zelAudioFrameAPI, setSamplesPerChannel, 80);
ZEL_AT(zelAudioFrameAPI, samplesPerChannel, 88);
ZEL_AT(zelAudioFrameAPI, setTimestamp, 96);
ZEL_AT(zelAudioFrameAPI, timestamp, 104);
ZEL_AT(zelAudioFrameAPI, duration, 112);
ZEL_AT(zelAudioFrameAPI, to, 120);
// 192 - 128 leaves 64 bytes, eight words; a new entry can take one of them without moving the
// others or changing the size.
ZEL_AT(zelAudioFrameAPI, reserved, 128);

static_assert(sizeof(zelVideoFrameAPI) == 264);
ZEL_AT(zelVideoFrameAPI, planeCount, 8);
ZEL_AT(zelVideoFrameAPI, width, 16);
ZEL_AT(zelVideoFrameAPI, height, 24);
ZEL_AT(zelVideoFrameAPI, format, 32);
ZEL_AT(zelVideoFrameAPI, addBuffer, 40);
ZEL_AT(zelVideoFrameAPI, setBuffers, 48);
ZEL_AT(zelVideoFrameAPI, bufferData, 56);
ZEL_AT(zelVideoFrameAPI, bytesPerLine, 64);
ZEL_AT(zelVideoFrameAPI, setTimestamp, 72);
ZEL_AT(zelVideoFrameAPI, timestamp, 80);
ZEL_AT(zelVideoFrameAPI, to, 88);
ZEL_AT(zelVideoFrameAPI, save, 96);
// Entry 13 is held free here, which keeps fromDX11 at 112.
ZEL_AT(zelVideoFrameAPI, reserved0, 104);
ZEL_AT(zelVideoFrameAPI, fromDX11, 112);
ZEL_AT(zelVideoFrameAPI, fromDX9, 120);
ZEL_AT(zelVideoFrameAPI, fromVAAPI, 128);
ZEL_AT(zelVideoFrameAPI, fromCUDA, 136);
ZEL_AT(zelVideoFrameAPI, getDX11, 144);
ZEL_AT(zelVideoFrameAPI, rotation, 152);
ZEL_AT(zelVideoFrameAPI, metadata, 160);
// 264 - 168 leaves 96 bytes, twelve more words for entries.
ZEL_AT(zelVideoFrameAPI, reserved1, 168);

ZEL_AT(zelDX11Resource, resource, 8);
ZEL_AT(zelDX11Resource, subresource, 16);
// planes reaches from 24 to 56, room for four pointers; planeCount comes behind the array, so a
// longer array would move it.
ZEL_AT(zelDX11Resource, planes, 24);
ZEL_AT(zelDX11Resource, planeCount, 56);
ZEL_AT(zelDX9Resource, surface, 8);
// surface at 4 fits only while the field ahead of it is at most 4 bytes wide; the two share the
// first word and display begins the second.
ZEL_AT(zelVAAPIResource, surface, 4);
ZEL_AT(zelVAAPIResource, display, 8);
ZEL_AT(zelVAAPIResource, value, 16);
ZEL_AT(zelVAAPIResource, opaque, 24);
ZEL_AT(zelVAAPIResource, release, 32);
static_assert(sizeof(zelCUDAResource) == 104);
// planes has 32 bytes from 8 and pitches 16 bytes from 48: for four planes that is 8 bytes an
// address and 4 a pitch. release at 96 ends the record at 104.
ZEL_AT(zelCUDAResource, planes, 8);
ZEL_AT(zelCUDAResource, width, 40);
ZEL_AT(zelCUDAResource, height, 44);
ZEL_AT(zelCUDAResource, pitches, 48);
ZEL_AT(zelCUDAResource, format, 64);
ZEL_AT(zelCUDAResource, context, 72);
ZEL_AT(zelCUDAResource, stream, 80);
ZEL_AT(zelCUDAResource, opaque, 88);
ZEL_AT(zelCUDAResource, release, 96);

// Render-API records (C offset) and the objects they become (object offset).
ZEL_AT(zelGLRenderAPI, fbo, 4);
// fbo lies at 4 in the record and at 8 in the object, where the vtable pointer fills the first
// word. From this field on the offsets pinned on both sides agree: 16, 32, 40, 44, 48 and 52.
ZEL_AT(zelGLRenderAPI, getProcAddress, 16);
ZEL_AT(zelGLRenderAPI, secondCallback, 24);
ZEL_AT(zelGLRenderAPI, opaque, 32);
// Four single bytes, 40 to 43, so profile follows at 44 without padding.
ZEL_AT(zelGLRenderAPI, debug, 40);
ZEL_AT(zelGLRenderAPI, egl, 41);
ZEL_AT(zelGLRenderAPI, opengl, 42);
ZEL_AT(zelGLRenderAPI, opengles, 43);
ZEL_AT(zelGLRenderAPI, profile, 44);
ZEL_AT(zelGLRenderAPI, version, 48);
ZEL_AT(zelGLRenderAPI, bitsPerChannel, 52);

ZEL_AT(zelVulkanRenderAPI, instance, 8);
ZEL_AT(zelVulkanRenderAPI, reserved1, 40);
ZEL_AT(zelVulkanRenderAPI, endFrame, 88);
ZEL_AT(zelVulkanRenderAPI, graphicsFamily, 112);
ZEL_AT(zelVulkanRenderAPI, presentFamily, 124);
// The two bytes at 128 and 129 leave a gap of two before optionInts at 132. Equal offsets carry
// other names in the object: 129 is frameCount there and 132 deviceIndex, while its own optionInts
// start at 148.
ZEL_AT(zelVulkanRenderAPI, optionByte0, 128);
ZEL_AT(zelVulkanRenderAPI, optionByte1, 129);
ZEL_AT(zelVulkanRenderAPI, optionInts, 132);

// objects covers 48 bytes from 8, room for six pointers. The last two fields change order in the
// object: pixelFormat is at 64 and extraInts at 68 here, against 72 and 64 there, so a block copy
// would mix them up.
ZEL_AT(zelMetalRenderAPI, objects, 8);
ZEL_AT(zelMetalRenderAPI, extraObject, 56);
ZEL_AT(zelMetalRenderAPI, pixelFormat, 64);
ZEL_AT(zelMetalRenderAPI, extraInts, 68);

// The fields pinned on both sides keep their offsets in the object, from context at 8 to vendor at
// 56.
ZEL_AT(zelD3D11RenderAPI, context, 8);
ZEL_AT(zelD3D11RenderAPI, renderTarget, 16);
ZEL_AT(zelD3D11RenderAPI, debug, 40);
ZEL_AT(zelD3D11RenderAPI, buffers, 44);
ZEL_AT(zelD3D11RenderAPI, adapter, 48);
ZEL_AT(zelD3D11RenderAPI, featureLevel, 52);
ZEL_AT(zelD3D11RenderAPI, vendor, 56);

ZEL_AT(zelD3D12RenderAPI, commandQueue, 8);
ZEL_AT(zelD3D12RenderAPI, renderTarget, 16);
ZEL_AT(zelD3D12RenderAPI, rtvHeapStart, 24);
// colorFormat moves from 32 here to 72 in the object, behind the command list. opaque and the
// later fields pinned on both sides lie 8 bytes further on there: 40 becomes 48, and vendor's 88
// becomes 96.
ZEL_AT(zelD3D12RenderAPI, colorFormat, 32);
ZEL_AT(zelD3D12RenderAPI, value, 36);
ZEL_AT(zelD3D12RenderAPI, opaque, 40);
ZEL_AT(zelD3D12RenderAPI, currentRenderTarget, 48);
ZEL_AT(zelD3D12RenderAPI, currentCommandList, 56);
ZEL_AT(zelD3D12RenderAPI, debug, 72);
ZEL_AT(zelD3D12RenderAPI, buffers, 76);
ZEL_AT(zelD3D12RenderAPI, adapter, 80);
ZEL_AT(zelD3D12RenderAPI, featureLevel, 84);
ZEL_AT(zelD3D12RenderAPI, vendor, 88);

// The objects: offsetof on these polymorphic classes is conditionally supported; GCC gives the layout
// offsets (the vtable pointer first).
// The player table: 600 bytes, one 8-byte word an entry (or null), size at 544.
static_assert(sizeof(zelPlayerAPI) == 600);
ZEL_AT(zelPlayerAPI, setMute, 8);
ZEL_AT(zelPlayerAPI, setVolume, 16);
ZEL_AT(zelPlayerAPI, setMedia, 24);
ZEL_AT(zelPlayerAPI, setMediaOfType, 32);
ZEL_AT(zelPlayerAPI, url, 40);
ZEL_AT(zelPlayerAPI, setPreloadImmediately, 48);
ZEL_AT(zelPlayerAPI, setNextMedia, 56);
ZEL_AT(zelPlayerAPI, currentMediaChanged, 64);
ZEL_AT(zelPlayerAPI, setAudioBackends, 72);
ZEL_AT(zelPlayerAPI, setAudioDecoders, 80);
ZEL_AT(zelPlayerAPI, setVideoDecoders, 88);
ZEL_AT(zelPlayerAPI, setTimeout, 96);
ZEL_AT(zelPlayerAPI, prepare, 104);
ZEL_AT(zelPlayerAPI, mediaInfo, 112);
ZEL_AT(zelPlayerAPI, setState, 120);
ZEL_AT(zelPlayerAPI, state, 128);
ZEL_AT(zelPlayerAPI, onStateChanged, 136);
ZEL_AT(zelPlayerAPI, waitFor, 144);
ZEL_AT(zelPlayerAPI, mediaStatus, 152);
ZEL_AT(zelPlayerAPI, onMediaStatusChanged, 160);
ZEL_AT(zelPlayerAPI, updateNativeSurface, 168);
ZEL_AT(zelPlayerAPI, createSurface, 176);
ZEL_AT(zelPlayerAPI, resizeSurface, 184);
ZEL_AT(zelPlayerAPI, showSurface, 192);
// This entry is named after its offset and keeps it occupied; without it each entry behind would
// move up by 8.
ZEL_AT(zelPlayerAPI, reserved200, 200);
ZEL_AT(zelPlayerAPI, setVideoSurfaceSize, 208);
ZEL_AT(zelPlayerAPI, setVideoViewport, 216);
ZEL_AT(zelPlayerAPI, setAspectRatio, 224);
ZEL_AT(zelPlayerAPI, rotate, 232);
ZEL_AT(zelPlayerAPI, scale, 240);
ZEL_AT(zelPlayerAPI, renderVideo, 248);
ZEL_AT(zelPlayerAPI, setBackgroundColor, 256);
ZEL_AT(zelPlayerAPI, setRenderCallback, 264);
ZEL_AT(zelPlayerAPI, onVideo, 272);
ZEL_AT(zelPlayerAPI, onAudio, 280);
ZEL_AT(zelPlayerAPI, reserved288, 288);
ZEL_AT(zelPlayerAPI, reserved296, 296);
ZEL_AT(zelPlayerAPI, position, 304);
ZEL_AT(zelPlayerAPI, seekWithFlags, 312);
ZEL_AT(zelPlayerAPI, seek, 320);
ZEL_AT(zelPlayerAPI, setPlaybackRate, 328);
ZEL_AT(zelPlayerAPI, playbackRate, 336);
ZEL_AT(zelPlayerAPI, buffered, 344);
ZEL_AT(zelPlayerAPI, switchBitrate, 352);
ZEL_AT(zelPlayerAPI, switchBitrateSingleConnection, 360);
ZEL_AT(zelPlayerAPI, onEvent, 368);
ZEL_AT(zelPlayerAPI, setBufferRange, 376);
ZEL_AT(zelPlayerAPI, snapshot, 384);
ZEL_AT(zelPlayerAPI, setProperty, 392);
ZEL_AT(zelPlayerAPI, getProperty, 400);
ZEL_AT(zelPlayerAPI, record, 408);
ZEL_AT(zelPlayerAPI, setLoopRange, 416);
ZEL_AT(zelPlayerAPI, setLoop, 424);
ZEL_AT(zelPlayerAPI, onLoop, 432);
ZEL_AT(zelPlayerAPI, setRange, 440);
ZEL_AT(zelPlayerAPI, setRenderAPI, 448);
ZEL_AT(zelPlayerAPI, renderAPI, 456);
ZEL_AT(zelPlayerAPI, mapPoint, 464);
ZEL_AT(zelPlayerAPI, onSync, 472);
ZEL_AT(zelPlayerAPI, setVideoEffect, 480);
ZEL_AT(zelPlayerAPI, setActiveTracks, 488);
ZEL_AT(zelPlayerAPI, setDecoders, 496);
ZEL_AT(zelPlayerAPI, setChannelVolume, 504);
ZEL_AT(zelPlayerAPI, setFrameRate, 512);
ZEL_AT(zelPlayerAPI, setPointMap, 520);
ZEL_AT(zelPlayerAPI, setColorSpace, 528);
ZEL_AT(zelPlayerAPI, onMediaStatus, 536);
// size takes four bytes and reserved548 the other four of this word, which keeps enqueueVideo at
// 552. The entries behind run on to onSubtitleText at 592, whose 8 bytes end the table at 600.
ZEL_AT(zelPlayerAPI, size, 544);
ZEL_AT(zelPlayerAPI, reserved548, 548);
ZEL_AT(zelPlayerAPI, enqueueVideo, 552);
ZEL_AT(zelPlayerAPI, bufferedTimeRanges, 560);
ZEL_AT(zelPlayerAPI, appendBuffer, 568);
ZEL_AT(zelPlayerAPI, subtitleText, 576);
ZEL_AT(zelPlayerAPI, setAudioMix, 584);
ZEL_AT(zelPlayerAPI, onSubtitleText, 592);
// In these pairs opaque is the second word, and 16 bytes leave room for just one word ahead of it;
// a third member would fail the size check.
static_assert(sizeof(zelCallback) == 16 && offsetof(zelCallback, opaque) == 8, "zelCallback");
static_assert(sizeof(zelTimeoutCallback) == 16 && offsetof(zelTimeoutCallback, opaque) == 8, "zelTimeoutCallback");
static_assert(sizeof(zelPrepareCallback) == 16 && offsetof(zelPrepareCallback, opaque) == 8, "zelPrepareCallback");
static_assert(sizeof(zelStateCallback) == 16 && offsetof(zelStateCallback, opaque) == 8, "zelStateCallback");
static_assert(sizeof(zelMediaStatusChangedCallback) == 16 && offsetof(zelMediaStatusChangedCallback, opaque) == 8, "zelMediaStatusChangedCallback");
static_assert(sizeof(zelMediaStatusCallback) == 16 && offsetof(zelMediaStatusCallback, opaque) == 8, "zelMediaStatusCallback");
static_assert(sizeof(zelRenderCallback) == 16 && offsetof(zelRenderCallback, opaque) == 8, "zelRenderCallback");
static_assert(sizeof(zelVideoFrameCallback) == 16 && offsetof(zelVideoFrameCallback, opaque) == 8, "zelVideoFrameCallback");
static_assert(sizeof(zelAudioFrameCallback) == 16 && offsetof(zelAudioFrameCallback, opaque) == 8, "zelAudioFrameCallback");
static_assert(sizeof(zelSeekCallback) == 16 && offsetof(zelSeekCallback, opaque) == 8, "zelSeekCallback");
static_assert(sizeof(zelSwitchCallback) == 16 && offsetof(zelSwitchCallback, opaque) == 8, "zelSwitchCallback");
static_assert(sizeof(zelMediaEventCallback) == 16 && offsetof(zelMediaEventCallback, opaque) == 8, "zelMediaEventCallback");
static_assert(sizeof(zelSnapshotCallback) == 16 && offsetof(zelSnapshotCallback, opaque) == 8, "zelSnapshotCallback");
static_assert(sizeof(zelTextCallback) == 16 && offsetof(zelTextCallback, opaque) == 8, "zelTextCallback");
static_assert(sizeof(zelLoopCallback) == 16 && offsetof(zelLoopCallback, opaque) == 8, "zelLoopCallback");
static_assert(sizeof(zelSyncCallback) == 16 && offsetof(zelSyncCallback, opaque) == 8, "zelSyncCallback");
// Other than in the pairs above, function comes last, at 16, behind opaque, and one more word
// stands first.
static_assert(sizeof(zelSubtitleTextCallback) == 24);
ZEL_AT(zelSubtitleTextCallback, opaque, 8);
ZEL_AT(zelSubtitleTextCallback, function, 16);
static_assert(sizeof(zelMediaEvent) == 32);
ZEL_AT(zelMediaEvent, category, 8);
ZEL_AT(zelMediaEvent, detail, 16);
ZEL_AT(zelMediaEvent, value1, 24);
ZEL_AT(zelMediaEvent, value2, 28);
static_assert(sizeof(zelSnapshotRequest) == 24);
// Four fields of four bytes follow the first word, at 8, 12, 16 and 20, and end the record at 24.
ZEL_AT(zelSnapshotRequest, width, 8);
ZEL_AT(zelSnapshotRequest, height, 12);
ZEL_AT(zelSnapshotRequest, stride, 16);
ZEL_AT(zelSnapshotRequest, flag, 20);
static_assert(sizeof(zelTimeRange) == 16);
ZEL_AT(zelTimeRange, end, 8);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
using namespace zel::abi;
ZEL_AT(GLRenderAPI, fbo, 8);
ZEL_AT(GLRenderAPI, getProcAddress, 16);
ZEL_AT(GLRenderAPI, opaque, 32);
ZEL_AT(GLRenderAPI, debug, 40);
ZEL_AT(GLRenderAPI, profile, 44);
ZEL_AT(GLRenderAPI, version, 48);
ZEL_AT(GLRenderAPI, bitsPerChannel, 52);
// The last field pinned above starts at 52, yet the object goes on to 88; the size check is what
// holds the rest in place.
static_assert(sizeof(GLRenderAPI) == 88);
ZEL_AT(VulkanRenderAPI, instance, 8);
ZEL_AT(VulkanRenderAPI, endFrame, 88);
ZEL_AT(VulkanRenderAPI, graphicsFamily, 112);
ZEL_AT(VulkanRenderAPI, renderTargetImage, 40);
ZEL_AT(VulkanRenderAPI, debug, 128);
ZEL_AT(VulkanRenderAPI, frameCount, 129);
ZEL_AT(VulkanRenderAPI, deviceIndex, 132);
ZEL_AT(VulkanRenderAPI, transferQueueIndex, 144);
ZEL_AT(VulkanRenderAPI, optionInts, 148);
static_assert(sizeof(VulkanRenderAPI) == 192);
ZEL_AT(MetalRenderAPI, objects, 8);
ZEL_AT(MetalRenderAPI, extraObject, 56);
ZEL_AT(MetalRenderAPI, extraInts, 64);
ZEL_AT(MetalRenderAPI, pixelFormat, 72);
static_assert(sizeof(MetalRenderAPI) == 80);
ZEL_AT(D3D11RenderAPI, context, 8);
ZEL_AT(D3D11RenderAPI, debug, 40);
ZEL_AT(D3D11RenderAPI, buffers, 44);
ZEL_AT(D3D11RenderAPI, featureLevel, 52);
ZEL_AT(D3D11RenderAPI, vendor, 56);
static_assert(sizeof(D3D11RenderAPI) == 64);
ZEL_AT(D3D12RenderAPI, commandQueue, 8);
ZEL_AT(D3D12RenderAPI, opaque, 48);
ZEL_AT(D3D12RenderAPI, currentRenderTarget, 56);
ZEL_AT(D3D12RenderAPI, currentCommandList, 64);
ZEL_AT(D3D12RenderAPI, colorFormat, 72);
ZEL_AT(D3D12RenderAPI, debug, 80);
ZEL_AT(D3D12RenderAPI, buffers, 84);
ZEL_AT(D3D12RenderAPI, featureLevel, 92);
// vendor at 96 leaves 8 bytes up to the object's end at 104, so no further word lies behind it.
ZEL_AT(D3D12RenderAPI, vendor, 96);
static_assert(sizeof(D3D12RenderAPI) == 104);
#pragma GCC diagnostic pop
