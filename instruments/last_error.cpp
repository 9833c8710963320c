/*
 * Hands out references to per-thread state, so callers can also write it directly; a failure
 * recorded without a name keeps the earlier name.
 */
#include "instruments/last_error.h"

namespace sevrak {

namespace {
thread_local int16_t tLastError = 0;
thread_local std::string tErrorName;
} // namespace

int16_t& LastError()
{
    return tLastError;
}

std::string& ErrorName()
{
    return tErrorName;
}

bool SetError(int16_t code, std::string_view name)
{
    tLastError = code;
    if (!name.empty()) tErrorName = std::string(name);
    return false;
}

} // namespace sevrak
