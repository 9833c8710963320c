// The core's texts (UTF-8, as views) as Qt shows them.
#pragma once

#include <QString>
#include <string_view>

namespace sevrak::ui {

inline QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace sevrak::ui
