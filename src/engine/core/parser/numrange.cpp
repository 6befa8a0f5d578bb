// Number conversions that see a value before it overflows its field.
#include "core/parser/numrange.h"

#include <cfloat>
#include <cstdlib>
#include <limits>

#include "core/util/utils.h"

double NumberOfText(const char* text) {
    if (!text) return 0.0;
    // strtod reads what atof reads; out of the double's range it gives the
    // infinity of the sign (or 0 below the smallest), which no range holds
    // but a range that starts at 0.
    return std::strtod(text, nullptr);
}

bool WholeNumberOfText(const char* text, double* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0') return false;
    *out = value;
    return true;
}

int64_t IntegerOfText(const char* text) {
    if (!text) return 0;
    const long long value = std::strtoll(text, nullptr, 10);  // saturates at the 64-bit ends
    return static_cast<int64_t>(value);
}

float FloatOfNumber(double value) {
    // Converting a double beyond the float's range is undefined: say it as the infinity instead.
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::string NumRangeText(const TNumRange& range) { return TempFormat("%.10g to %.10g", range.min, range.max); }
