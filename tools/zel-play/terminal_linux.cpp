/*
 * Asks isatty about the standard output descriptor; 1 means a terminal.
 */
#include "terminal.h"

#include <unistd.h>

namespace zel_play {

bool standardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace zel_play
