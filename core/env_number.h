// Numbers from environment variables, read like option texts (parseInt32 rules): a text that is not a
// number or lies outside int32 never becomes a value.
//
// Threads: any thread (the environment is only read).
#pragma once

#include <cstdint>

namespace zel {

enum class EnvNumber : uint8_t { Unset, Number, NotANumber };

// The variable's number in *out (left unchanged unless the result is Number). Logs nothing, for the load
// steps that run before logging is set up; they call logEnvNotANumber once it is.
EnvNumber readEnvInt32(const char* name, int32_t* out);
// "environment: NAME = 'TEXT' is not a number, ignored".
void logEnvNotANumber(const char* name);
// True with *out set when the variable holds a number; a set variable that does not is logged.
bool envInt32(const char* name, int32_t* out);

}  // namespace zel
