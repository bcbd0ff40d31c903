// One more reference to a COM object handed to FFmpeg, which releases the interfaces of its Direct3D
// device contexts when it frees them (also those the application set).
//
// Threads: any. Ownership: the reference taken belongs to whoever the object is handed to.
#pragma once

namespace ffmpeg {

// object: an IUnknown (null: nothing). Linux has no COM objects: there it does nothing.
void takeComReference(void* object);

}  // namespace ffmpeg
