// Double to integer conversions that truncate toward zero, as every size,
// position, deadline and rate here is converted, and that stay defined for
// any input: a host's absurd rate must not make a conversion undefined.
#pragma once

#include <cmath>
#include <cstdint>

// The value truncated to 64 bits; false when no 64-bit integer holds it (not
// finite, or beyond the range).
inline bool TruncatesToInt64(double value, int64_t* out) {
    if (!std::isfinite(value) || value <= -9223372036854775808.0 || value >= 9223372036854775808.0) return false;
    *out = static_cast<int64_t>(value);
    return true;
}

// Truncated to 64 bits, saturating at the ends of the range; NaN gives 0.
inline int64_t TruncateToInt64(double value) {
    int64_t truncated = 0;
    if (TruncatesToInt64(value, &truncated)) return truncated;
    if (std::isnan(value)) return 0;
    return value > 0 ? INT64_MAX : INT64_MIN;
}

// Truncated to 32 bits, saturating at the ends of the range; NaN gives 0.
inline int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(value);
}
