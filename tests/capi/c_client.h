// The checks of the C99 client (c_client.c). Each returns NULL when everything held, else the first
// failed condition with its line. The records only the library can build come from the C++ side.
#pragma once

#include "zel/c_frame.h"
#include "zel/c_media_info.h"
#include "zel/c_player.h"

#ifdef __cplusplus
extern "C" {
#endif

const char* capi_check_layout(void);
const char* capi_check_global_options(void);
const char* capi_check_log_handler(void);
// info: a media record whose container metadata holds exactly three elements.
const char* capi_check_metadata(const zelMediaInfo* info);
const char* capi_check_frame_tables(void);
// convert: the C++ side's render-API conversion; gives the object's type (0 for none) and its vendor.
const char* capi_check_render_api(int (*convert)(const void* record, const char** vendor));
// The player table (c_player_client.c).
const char* capi_check_player_layout(void);
const char* capi_check_player_table(void);
// Frame callback records as an application writes them: the audio one counts its calls and puts a new
// table (f32p, 2 channels, 48000 Hz) in *frame, giving back the track; the keeper stores a reference
// of the table in *kept and gives back its width; the dropper counts and sets *frame to NULL.
zelAudioFrameCallback capi_audio_replacer(int* calls);
zelVideoFrameCallback capi_video_keeper(zelVideoFrameAPI** kept);
zelVideoFrameCallback capi_video_dropper(int* calls);
// The C++ side's waits on a playing table (C99 has no threads of its own): each false when its moment
// never came.
typedef struct capiPlaybackWaits {
  bool (*prepared)(const zelPlayerAPI* p);  // the media is prepared and the player running
  bool (*ended)(const zelPlayerAPI* p);     // the playback has ended
} capiPlaybackWaits;
// Plays url through a table with the state, status, event and frame callbacks set and the audio frames
// replaced by f32 conversions; seeks back to the start once it plays, waits for the end, resets without
// release, deletes, and checks what the callbacks saw.
const char* capi_check_player_plays(const char* url, const capiPlaybackWaits* waits);

#ifdef __cplusplus
}
#endif
