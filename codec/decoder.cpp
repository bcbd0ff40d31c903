/*
 * Defines Decoder's constructor and destructor out of line with default behaviour.
 */
#include "zel/decoder.h"

namespace zel::abi {

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

}  // namespace zel::abi
