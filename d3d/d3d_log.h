// The one form of a failed Direct3D or DXGI call in the log: the call's text, the line, the operation's
// tag and the code with the system's message ("call ERROR@LINE tag: (0X...) text").
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <iostream>

#include "core/log.h"
#include "zel/log.h"

#define ZEL_D3D_FAILED(tag, call, hr)                                                                          \
  (std::clog << ::zel::abi::LogLevel::Warning                                                                  \
             << ::zel::hresultMessage(call, __LINE__, tag, static_cast<uint32_t>(hr),                          \
                                      ::zel::systemErrorText(static_cast<int>(hr)))                            \
             << std::endl)
