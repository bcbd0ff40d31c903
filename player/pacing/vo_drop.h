// The VO_DROP setting: the share of very late video frames that pacing may drop (0, the default, drops
// none). Read from the environment on first use and kept for the life of the process.
//
// Threads: any thread.
#pragma once

namespace zel {

// atof of VO_DROP on the first call (0 when it is not set); the same value afterwards.
float voDropValue();

}  // namespace zel
