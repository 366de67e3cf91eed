#include "stc_models.h"

#include <array>

namespace devices {

namespace {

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

QString stcSeriesName(StcSeries series) {
    switch (series) {
    case StcSeries::Stc12:
        return QStringLiteral("STC12");
    case StcSeries::Stc15:
        return QStringLiteral("STC15");
    case StcSeries::Stc8:
        return QStringLiteral("STC8");
    case StcSeries::Stc8dg:
        return QStringLiteral("STC8G/STC8H");
    }
    return {};
}

bool stcSeriesTrims(StcSeries series) {
    return series == StcSeries::Stc15 || series == StcSeries::Stc8 || series == StcSeries::Stc8dg;
}

} // namespace devices
