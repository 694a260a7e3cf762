// Small helpers of the video processor's tests.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace vp_test {

// A number written so that reading it back (as a double, or as a float for a
// float value) gives the same value.
inline std::string exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// Names parameterised tests after their case's readable name: letters and
// digits, '_' elsewhere.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        std::string name = info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    }
};

}  // namespace vp_test
