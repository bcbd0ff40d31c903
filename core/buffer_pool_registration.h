// The built-in native buffer pools live above core (hwbuffer/). The load sequence hands core the function
// that registers them, and core runs it once, on the first pool query, creation or registration (so an
// application's factory registered under a built-in name replaces the built-in one).
//
// Threads: the setter runs only in the load sequence; registerBuiltinBufferPoolsOnce() from any thread,
// any number of times (the registration runs once per process, later callers wait for it).
#pragma once

namespace zel {

void setBuiltinBufferPoolRegistration(void (*registration)());
void registerBuiltinBufferPoolsOnce();

}  // namespace zel
