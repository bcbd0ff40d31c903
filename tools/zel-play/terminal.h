// Whether the program's standard output is a terminal (where a status line may rewrite itself with "\r").
// Threads: any. One file a platform: terminal_linux.cpp, terminal_win.cpp.
#pragma once

namespace zel_play {

bool standardOutputIsTerminal();

}  // namespace zel_play
