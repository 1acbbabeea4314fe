#include "playback/sound_clock.h"

#include <algorithm>

void ClockRestart(SoundClockState& c, uint32_t sampleRate) {
    c = SoundClockState{};
    c.sampleRate = sampleRate;
}

void ClockQueued(SoundClockState& c, uint32_t now) {
    if (c.started) return;
    c.started = true;
    c.startedAt = now;
    c.countAt = now;
}

void ClockRead(SoundClockState& c, uint64_t count, uint32_t at) {
    if (count > c.count) {
        c.step = static_cast<int64_t>(count - c.count);
        c.count = count;
        c.countAt = at;
        ++c.moves;
    }
    if (!c.started || at - c.startedAt > kSoundLeadWindowMs) return;
    // No device plays faster than the time since its first block: what its
    // count is ahead of that early on, it counts without having played.
    // Later a count ahead is a device that skipped, or runs fast: heard.
    const int64_t possible = int64_t{at - c.startedAt} * c.sampleRate / 1000;
    c.lead = std::max(c.lead, static_cast<int64_t>(count) - possible);
}

int64_t ClockLead(const SoundClockState& c) { return c.lead; }

namespace {

struct Heard {
    int64_t at;
    bool draining;
};

Heard Place(const SoundClockState& c, uint32_t now, int64_t end, int64_t most) {
    const int64_t count = static_cast<int64_t>(c.count);
    const int64_t lead = ClockLead(c);
    // A device whose count keeps a lead and has taken all it was given plays
    // the lead out by the clock: the count stands, what is heard goes on,
    // from the last place given.
    if (lead > 0 && count >= end) {
        // cppcheck-suppress redundantAssignment ; read, not assigned: cppcheck mistakes it
        const int64_t on = c.heard + int64_t{now - c.heardAt} * c.sampleRate / 1000;
        return {std::min(on, end), true};
    }
    int64_t at = count;
    if (c.moves > 0) {
        // Between two moves of the count, on by the clock, no further than a
        // move (a device that counts in steps), nor past what it holds.
        const int64_t since = int64_t{now - c.countAt} * c.sampleRate / 1000;
        at = std::min(count + std::min(since, std::min(c.step, most)), std::max(end, count));
    }
    at = std::max<int64_t>(0, at - lead);
    return {std::max(at, c.heard), false};
}

}  // namespace

int64_t ClockHeard(SoundClockState& c, uint32_t now, int64_t end, int64_t most) {
    const Heard h = Place(c, now, end, most);
    if (!h.draining || !c.draining) {
        c.heard = h.at;
        c.heardAt = now;
    }
    c.draining = h.draining;
    return h.at;
}

int64_t ClockHeardNow(const SoundClockState& c, uint32_t now, int64_t end, int64_t most) {
    return Place(c, now, end, most).at;
}
