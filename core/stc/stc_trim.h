#pragma once
// Trimming the internal RC oscillator of an STC15, STC8 or STC8G/STC8H to a frequency, from
// the counts the chip itself answers: every chip differs, so no trim value is taken from a
// table.
//
// The host asks the chip to measure a list of (trim, range) settings; the chip answers a
// count for each, count = f / (rate / 2) (the STC8G/STC8H: f / rate). A first round spreads
// its settings over the oscillator's whole span; the wanted count is bracketed between two
// neighbouring settings of one range and the trim interpolated. Later rounds measure the
// trims around that estimate and keep the nearest; a round whose nearest lies at its edge
// is followed by another beyond it.

#include "stc15_protocol.h"

#include <QList>
#include <optional>

namespace stc::trim {

using stc15::TrimPoint;

struct Measured {
    TrimPoint point;
    double count = 0;
};

// The first round of each series (stcgal/protocols.py): the STC15 three trims in each
// of its four ranges, the STC8 twelve trims over range 0, the STC8G/STC8H the lowest and
// highest trim of each of its four ranges 00, 10, 20, 30.
QList<TrimPoint> stc15FirstRound();
QList<TrimPoint> stc8FirstRound();
QList<TrimPoint> stc8dgFirstRound();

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
// ranges; STC8G/STC8H twelve trims of its range, six below the estimate's nearest whole
// trim to five above.
QList<TrimPoint> stc15Around(const Estimate& estimate);
QList<TrimPoint> stc8Around(const Estimate& estimate);
QList<TrimPoint> stc8dgAround(const Estimate& estimate);

// The measurement nearest to `target`, and whether it lies inside the round (not its
// lowest or highest trim, where a nearer one may lie beyond).
struct Choice {
    Measured best;
    bool inside = false;
};
Choice nearest(const QList<Measured>& round, double target);

// Where the next round goes when the nearest of a round lay at its edge: the nearest's
// trim moved by the round's own slope (counts per trim between its lowest and highest
// trim of the nearest's range) towards the target, within the span. Nothing when that
// slope does not rise.
std::optional<Estimate> beyondEdge(const QList<Measured>& round, const Measured& nearest,
                                   double target);

// The divider of the STC8 and STC8G/STC8H: the least of 1..5 whose multiple of the target
// count some range of the first round brackets (as estimate() finds it); 0 when none does.
int stc8Divider(const QList<Measured>& firstRound, double targetCountUndivided);

// How the STC8 and the STC8G/STC8H are trimmed: one procedure (a first round, a divider,
// rounds around the estimate), these the differences (stcgal's Stc8Protocol, Stc8dProtocol).
struct Profile {
    QList<TrimPoint> (*firstRound)();
    QList<TrimPoint> (*around)(const Estimate&);
    // The count covers this many bit times of the host's pulse: count = f x bits / rate.
    int pulseBitTimes;
    // The IAP wait the rate frame carries; nothing: by the programming clock (iapWait()).
    std::optional<std::uint8_t> fixedIapWait;
    // Whether a round whose nearest lies at its edge is followed by one where the round's
    // slope puts the target (beyondEdge()); otherwise by one around that nearest.
    bool followsSlopeBeyondEdge;
};
// The profile of a series trimmed with a divider; nullptr for the others.
const Profile* dividedProfile(devices::StcSeries series);

} // namespace stc::trim
