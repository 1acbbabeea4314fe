// The project's frame rate as the host reports it: two integers, rate over
// scale, divided in double precision. Every reader asks here whether it is a
// rate at all, so that none divides by zero or paces by an infinity.
#pragma once

#include <cmath>
#include <cstdint>

struct FrameRate {
    int32_t rate = 0;
    int32_t scale = 0;

    // Frames per second: finite and above zero. A host is expected to report
    // a positive rate and scale; a tiny rate is still a rate.
    bool Usable() const {
        const double perSecond = Quotient();
        return std::isfinite(perSecond) && perSecond > 0.0;
    }
    // Frames per second, rate / scale; 0 when the rate is not usable.
    double PerSecond() const { return Usable() ? Quotient() : 0.0; }

private:
    double Quotient() const { return scale == 0 ? 0.0 : static_cast<double>(rate) / static_cast<double>(scale); }
};
