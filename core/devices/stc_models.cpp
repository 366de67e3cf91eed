#include "stc_models.h"

#include "stc15_protocol.h"

#include <array>
#include <cstdlib>

namespace devices {

namespace {

// One row per series, in the order of StcSeries. Trim spans: the STC15W4K56S4 spans about 4
// to 35 MHz over its ranges (the trim rounds in stcgal's
// doc/reverse-engineering/stc15w4k56s4.txt), below 5 MHz the lowest range runs out on slow
// chips; the STC8's RC runs at about 16 to 31 MHz and a divider of up to 5 reaches below;
// of the STC8G/STC8H only the handshake that trims below 27.36 MHz is served: above it
// another round set is needed, and the 33 MHz band of the STC8G was found not to trim
// (stcgal/protocols.py, Stc8gProtocol; users of area-8051/stcgal-patched), while the 20 MHz
// band (about 14.7 MHz up, STC8G data sheet, internal IRC) with a divider of up to 5 reaches
// below. Programming clocks, stored-clock places and leave commands: stcgal/protocols.py
// (Stc12Protocol, Stc15Protocol, Stc8Protocol); the STC12 leaves on the STC15's 82
// (stcgal's doc/reverse-engineering/stc12c5a60s2.txt). The chips chosen by name shake hands
// at 2400 baud, where the trimming counts of the fastest RC settings stay inside 16 bits.
constexpr std::array kProfiles = {
    StcSeriesProfile{StcSeries::Stc12, "STC12", StcSession::Crystal, StcTrimming::None, 2400, 128,
                     0, 128, 0, 0, 0, -1, 0, false, 0x82},
    StcSeriesProfile{StcSeries::Stc15, "STC15", StcSession::TrimmedRc, StcTrimming::TwoClocks, 2400,
                     128, 0xF2, 64, stc::stc15::kStc15ProgrammingHz, 5e6, 35e6, 8, 7, true, 0x82},
    StcSeriesProfile{StcSeries::Stc8, "STC8", StcSession::TrimmedRc, StcTrimming::Divided, 2400,
                     128, 0, 128, stc::stc15::kStc8ProgrammingHz, 5e6, 30e6, 1, 0, false, 0xFF},
    StcSeriesProfile{StcSeries::Stc8dg, "STC8G/STC8H", StcSession::TrimmedRc,
                     StcTrimming::DividedByRange, 2400, 128, 0, 128, stc::stc15::kStc8ProgrammingHz,
                     5e6, 27.36e6, 1, 0, false, 0xFF},
};

// Magic, sizes and family from stcgal's model table (stcgal/models.py); where a recorded
// status frame of a real chip carries the magic, that recording is named too: a capture in
// stcgal's doc/reverse-engineering/ or a trace in its tests/.
constexpr std::array kModels = {
    // STC10/11/12: crystal.
    StcModel{"STC12C5A60S2", 0xD17E, StcSeries::Stc12, 61440, 2048}, // stc12c5a60s2.txt (6.2I)
    StcModel{"STC12C5A56S2", 0xD17C, StcSeries::Stc12, 57344, 6144},
    StcModel{"STC12C5A32S2", 0xD170, StcSeries::Stc12, 32768, 30720},
    StcModel{"STC11F08XE", 0xD364, StcSeries::Stc12, 8192, 55296},
    // STC15: internal RC, boot loader 7.x.
    StcModel{"STC15W4K56S4", 0xF528, StcSeries::Stc15, 57344, 3072}, // stc15w4k56s4.txt (7.3.4T)
    StcModel{"IAP15F2K61S2", 0xF449, StcSeries::Stc15, 62464, 0},    // iap15f2k61s2.txt (7.1.4S)
    StcModel{"STC15F2K60S2", 0xF408, StcSeries::Stc15, 61440, 1024},
    StcModel{"STC15L104W", 0xF2D4, StcSeries::Stc15, 4096, 1024}, // stc15l104w.txt (7.1.4Q)
    StcModel{"STC15F104W", 0xF294, StcSeries::Stc15, 4096, 1024}, // 7.2.5Q: doc/MODELS.md
    StcModel{"STC15W408AS", 0xF51F, StcSeries::Stc15, 8192, 5120},
    StcModel{"STC15W4K32S4", 0xF525, StcSeries::Stc15, 32768, 27648},
    // STC8A/STC8F: internal RC with a divider, programming at 24 MHz. Traces in stcgal's
    // tests/stc8a8k64s4a12.yml (7.3.9U) and tests/stc8f2k08s2-untrimmed.yml (7.3.10U).
    StcModel{"STC8A8K64S4A12", 0xF628, StcSeries::Stc8, 65024, 512},
    StcModel{"STC8F2K08S2", 0xF641, StcSeries::Stc8, 8192, 57344},
    // STC8G/STC8H and the STC8A8K64D4: the STC8's session with their own trimming handshake
    // (stcgal/protocols.py, Stc8dProtocol and Stc8gProtocol), up to 27.36 MHz.
    StcModel{"STC8A8K64D4", 0xF7F4, StcSeries::Stc8dg, 65024, 512},
    StcModel{"STC8G1K08", 0xF754, StcSeries::Stc8dg, 8192, 4096},
    StcModel{"STC8H1K08", 0xF734, StcSeries::Stc8dg, 8192, 4096},
    StcModel{"STC8H3K64S4", 0xF744, StcSeries::Stc8dg, 65024, 512},
    StcModel{"STC8H8K64U", 0xF784, StcSeries::Stc8dg, 65024, 512},
};

} // namespace

std::span<const StcModel> stcModels() {
    return kModels;
}

const StcModel* stcModelByMagic(std::uint16_t magic) {
    for (const StcModel& model : kModels)
        if (model.magic == magic) return &model;
    return nullptr;
}

const StcSeriesProfile& stcSeriesProfile(StcSeries series) {
    for (const StcSeriesProfile& profile : kProfiles)
        if (profile.series == series) return profile;
    // Every series has its row; a missing one must not pass unnoticed.
    std::abort();
}

QString stcSeriesName(StcSeries series) {
    return QString::fromLatin1(stcSeriesProfile(series).name);
}

bool stcSeriesTrims(StcSeries series) {
    return stcSeriesProfile(series).trimming != StcTrimming::None;
}

} // namespace devices
