/*
 * Asks _isatty about stdout's descriptor; any nonzero result counts as a terminal.
 */
#include "terminal.h"

#include <io.h>

#include <cstdio>

namespace zel_play {

bool standardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

}  // namespace zel_play
