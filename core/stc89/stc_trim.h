#pragma once
// Trimming the internal RC oscillator of an STC15 or STC8 to a frequency, from the counts
// the chip itself answers: every chip differs, so no trim value is taken from a table.
//
// The host asks the chip to measure a list of (trim, range) settings; the chip answers a
// count for each, count = f / (rate / 2). A first round spreads its settings over the
// oscillator's whole span; the wanted count is bracketed between two neighbouring settings
// of one range and the trim interpolated. Later rounds measure the trims around that
// estimate and keep the nearest; a round whose nearest lies at its edge is followed by
// another around it.

#include "stc_modern_protocol.h"

#include <QList>
#include <optional>

namespace stc::trim {

using modern::TrimPoint;

struct Measured {
    TrimPoint point;
    double count = 0;
};

// The first round of each series (facts, sections 4 and 5): the STC15 three trims in each
// of its four ranges, the STC8 twelve trims over range 0.
QList<TrimPoint> stc15FirstRound();
QList<TrimPoint> stc8FirstRound();

// The trim, with its fraction, that should give `target`, from measurements of one round:
// within each range, a pair of neighbouring trims whose counts rise across the target;
// of several ranges, the one that puts the trim nearest the middle of its span. Nothing
// when no range brackets the target.
struct Estimate {
    double trim = 0;
    std::uint8_t range = 0;
};
std::optional<Estimate> estimate(const QList<Measured>& measured, double target);

// The trims the next round measures around an estimate: STC15 six trims of its range
// (two below the estimate's whole trim to three above); STC8 three trims by its four fine
// ranges.
QList<TrimPoint> stc15Around(const Estimate& estimate);
QList<TrimPoint> stc8Around(const Estimate& estimate);

// The measurement nearest to `target`, and whether it lies inside the round (not its
// lowest or highest trim, where a nearer one may lie beyond).
struct Choice {
    Measured best;
    bool inside = false;
};
Choice nearest(const QList<Measured>& round, double target);

// The STC8's divider: the least of 1..5 that puts divider x `hertz` within the span the
// first round measured (range 0 from its lowest trim to its highest); 0 when none does.
int stc8Divider(const QList<Measured>& firstRound, double targetCountUndivided);

} // namespace stc::trim
