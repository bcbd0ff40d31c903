/*
 * Runs the body on a new thread that nobody joins.
 */
#include "core/own_thread.h"

#include <thread>
#include <utility>

namespace zel {

void startDetachedThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace zel
