// The error state shared by the instrument operations and the conversion
// engine: a code and the file a failure is about. One per thread, so that
// jobs on several threads keep their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sevrak {

int16_t& LastError();
std::string& ErrorName();

// Records a failure; returns false so that callers can `return SetError(...)`.
bool SetError(int16_t code, std::string_view name = {});

} // namespace sevrak
