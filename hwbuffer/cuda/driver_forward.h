// One forwarding wrapper of a run-time library function: the symbol is resolved by `resolve` at the first
// call (a function-local static, so once per wrapper) and a missing one answers `absent` without a call.
#pragma once

#define ZEL_DRIVER_FORWARD(resolve, absent, name, symbol, params, args) \
  CUresult name params {                                                \
    using Fn = CUresult(*) params;                                      \
    static const Fn fn = reinterpret_cast<Fn>(resolve(symbol));        \
    return fn ? fn args : (absent);                                     \
  }
