// Table-driven tests name each case by its `name` field, in test names and
// in failure messages alike.
#pragma once

#include <ostream>
#include <string>

namespace sevrak::test {

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

template <class Case>
    requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace sevrak::test
