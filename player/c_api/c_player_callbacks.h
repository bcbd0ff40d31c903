// The C player table's callback records made into the library's function objects. An empty record
// (zel/c_api.h: no opaque or no function) gives an empty function object, so installing it removes the
// callback; a set record gives an object that converts the library's arguments, calls the record's
// function with them and the opaque, and hands back its result.
//
// Threads: the objects run on whichever library thread calls them; they hold copies of the records, so
// the application's record may be gone.
// Ownership: frame adapters wrap each frame into a new C table and release it after the call (see
// zel/c_player.h for the reference handed over by replacing *frame); the snapshot adapter frees the
// application's path string with free().
#pragma once

#include <functional>

#include "zel/c_player.h"
#include "zel/player.h"

namespace zel::capi {

std::function<void()> callbackOf(zelCallback record);
abi::Player::TimeoutCallback callbackOf(zelTimeoutCallback record);
abi::Player::PrepareCallback callbackOf(zelPrepareCallback record);
abi::Player::StateCallback callbackOf(zelStateCallback record);
// Called with the new status only.
abi::Player::StatusCallback callbackOf(zelMediaStatusChangedCallback record);
abi::Player::StatusCallback callbackOf(zelMediaStatusCallback record);
std::function<void(void*)> callbackOf(zelRenderCallback record);
abi::Player::VideoFrameCallback callbackOf(zelVideoFrameCallback record);
abi::Player::AudioFrameCallback callbackOf(zelAudioFrameCallback record);
abi::Player::SeekCallback callbackOf(zelSeekCallback record);
abi::Player::SwitchCallback callbackOf(zelSwitchCallback record);
abi::Player::EventCallback callbackOf(zelMediaEventCallback record);
abi::Player::LoopCallback callbackOf(zelLoopCallback record);
abi::Player::SyncCallback callbackOf(zelSyncCallback record);
abi::Player::SubtitleTextCallback callbackOf(zelSubtitleTextCallback record);
// Set whenever the function is (the opaque may be null); empty for a null function.
abi::VideoPresenter::SnapshotPathCallback snapshotCallbackOf(zelSnapshotCallback record);
// The application's answer to a snapshot: the path it returned (freed here), "" for none.
std::string takeSnapshotPath(char* path);

}  // namespace zel::capi
