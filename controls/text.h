// The core's texts (UTF-8, as views) as Qt shows them.
#pragma once

#include <QStringList>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak::ui {

inline QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A list of the core's texts, for a list box or a drop-down list.
inline QStringList Texts(const std::vector<std::string>& texts)
{
    QStringList list;
    for (const std::string& text : texts) list << QString::fromStdString(text);
    return list;
}

} // namespace sevrak::ui
