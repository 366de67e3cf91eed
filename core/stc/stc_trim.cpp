#include "stc_trim.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace stc::trim {

namespace {

constexpr int kMostDivider = 5;

std::uint8_t clampTrim(int trim) {
    return std::uint8_t(std::clamp(trim, 0, 255));
}

} // namespace

QList<TrimPoint> stc15FirstRound() {
    // From the slowest range (C0) to the fastest (00); the fastest stops at trim C0, past
    // which the count would leave 16 bits at low handshake rates.
    return {{0x00, 0xC0}, {0x80, 0xC0}, {0xFF, 0xC0}, {0x00, 0x80}, {0x80, 0x80}, {0xFF, 0x80},
            {0x00, 0x40}, {0x80, 0x40}, {0xFF, 0x40}, {0x00, 0x00}, {0x80, 0x00}, {0xC0, 0x00}};
}

QList<TrimPoint> stc8FirstRound() {
    QList<TrimPoint> points;
    for (int i = 0; i < 11; ++i)
        points << TrimPoint{std::uint8_t(i * 23), 0};
    points << TrimPoint{0xFF, 0};
    return points;
}

QList<TrimPoint> stc8dgFirstRound() {
    // stcgal's Stc8dProtocol: 00 00 FF 00 00 10 FF 10 00 20 FF 20 00 30 FF 30.
    QList<TrimPoint> points;
    for (std::uint8_t range = 0x00; range <= 0x30; range += 0x10)
        points << TrimPoint{0x00, range} << TrimPoint{0xFF, range};
    return points;
}

std::optional<Estimate> estimate(const QList<Measured>& measured, double target) {
    std::map<std::uint8_t, QList<Measured>> byRange;
    for (const Measured& m : measured)
        byRange[m.point.range] << m;
    std::optional<Estimate> best;
    for (auto& [range, points] : byRange) {
        std::sort(points.begin(), points.end(),
                  [](const Measured& a, const Measured& b) { return a.point.trim < b.point.trim; });
        for (qsizetype i = 0; i + 1 < points.size(); ++i) {
            const Measured& low = points[i];
            const Measured& high = points[i + 1];
            // A count that does not rise with the trim (one that ran past 16 bits) brackets
            // nothing.
            if (high.count <= low.count || target < low.count || target > high.count) continue;
            const double fraction = (target - low.count) / (high.count - low.count);
            const double trim = low.point.trim + fraction * (high.point.trim - low.point.trim);
            if (!best || std::fabs(trim - 127.5) < std::fabs(best->trim - 127.5))
                best = Estimate{trim, range};
        }
    }
    return best;
}

QList<TrimPoint> stc15Around(const Estimate& e) {
    const int whole = int(std::floor(e.trim));
    // Six neighbours; at the ends of the span, six inside it.
    const int first = std::clamp(whole - 2, 0, 255 - 5);
    QList<TrimPoint> points;
    for (int t = first; t < first + 6; ++t)
        points << TrimPoint{clampTrim(t), e.range};
    return points;
}

QList<TrimPoint> stc8Around(const Estimate& e) {
    const int whole = int(std::floor(e.trim));
    const int first = std::clamp(whole - 1, 0, 255 - 2);
    QList<TrimPoint> points;
    for (int t = first; t < first + 3; ++t)
        for (std::uint8_t range = 0; range < 4; ++range)
            points << TrimPoint{clampTrim(t), range};
    return points;
}

QList<TrimPoint> stc8dgAround(const Estimate& e) {
    const int whole = int(std::lround(e.trim));
    // -6..+5 around the estimate (stcgal's Stc8dProtocol); at the ends of the span,
    // twelve inside it.
    const int first = std::clamp(whole - 6, 0, 255 - 11);
    QList<TrimPoint> points;
    for (int t = first; t < first + 12; ++t)
        points << TrimPoint{clampTrim(t), e.range};
    return points;
}

Choice nearest(const QList<Measured>& round, double target) {
    Choice choice;
    if (round.isEmpty()) return choice;
    int lowest = 255, highest = 0;
    for (const Measured& m : round) {
        lowest = std::min<int>(lowest, m.point.trim);
        highest = std::max<int>(highest, m.point.trim);
    }
    choice.best = round.first();
    for (const Measured& m : round)
        if (std::fabs(m.count - target) < std::fabs(choice.best.count - target)) choice.best = m;
    const int trim = choice.best.point.trim;
    // The ends of the oscillator's span have nothing beyond them.
    choice.inside = (trim != lowest || trim == 0) && (trim != highest || trim == 255);
    return choice;
}

std::optional<Estimate> beyondEdge(const QList<Measured>& round, const Measured& nearest,
                                   double target) {
    std::optional<Measured> lowest, highest;
    for (const Measured& m : round) {
        if (m.point.range != nearest.point.range) continue;
        if (!lowest || m.point.trim < lowest->point.trim) lowest = m;
        if (!highest || m.point.trim > highest->point.trim) highest = m;
    }
    if (!lowest || highest->point.trim == lowest->point.trim) return std::nullopt;
    const double slope =
        (highest->count - lowest->count) / double(highest->point.trim - lowest->point.trim);
    if (slope <= 0) return std::nullopt;
    const double trim = nearest.point.trim + (target - nearest.count) / slope;
    return Estimate{std::clamp(trim, 0.0, 255.0), nearest.point.range};
}

int stc8Divider(const QList<Measured>& firstRound, double targetCountUndivided) {
    // A range bracketing the count, not merely the span of all counts: the STC8G/STC8H's
    // ranges need not join up.
    for (int divider = 1; divider <= kMostDivider; ++divider)
        if (estimate(firstRound, targetCountUndivided * divider)) return divider;
    return 0;
}

const Profile* dividedProfile(devices::StcSeries series) {
    // The STC8 counts two bit times and waits by its 24 MHz programming clock; the
    // STC8G/STC8H counts one and takes a fixed wait (stcgal/protocols.py, Stc8Protocol and
    // Stc8dProtocol). The STC8G/STC8H's first round has only the two ends of each range to
    // interpolate between, so its estimate may be far off where the oscillator does not
    // rise evenly: the next rounds follow the slope their twelve trims measure.
    static constexpr Profile kStc8{stc8FirstRound, stc8Around, 2, std::nullopt, false};
    static constexpr Profile kStc8dg{stc8dgFirstRound, stc8dgAround, 1, 0x98, true};
    switch (devices::stcSeriesProfile(series).trimming) {
    case devices::StcTrimming::Divided:
        return &kStc8;
    case devices::StcTrimming::DividedByRange:
        return &kStc8dg;
    case devices::StcTrimming::None:
    case devices::StcTrimming::TwoClocks:
        return nullptr;
    }
    return nullptr;
}

} // namespace stc::trim
