// The parts the simulator plays beyond the classic LPC2000 table, written down from the
// public facts on each (lpc-cortex-facts): part IDs, sector tables, RAM and the loader's
// share of it, copy sizes, data form, the boot ROM the first flash bytes show during ISP,
// and the data sheets' flash times. Kept apart from the download's own table, so that the
// two are written independently and a slip in one shows against the other.

#include "lpc_sim.h"

namespace lpcsim {

namespace {

std::vector<std::uint32_t> sectors(std::initializer_list<std::pair<int, std::uint32_t>> runs) {
    std::vector<std::uint32_t> sizes;
    for (const auto& [count, kb] : runs)
        sizes.insert(sizes.end(), std::size_t(count), kb * 1024);
    return sizes;
}

// The loader keeps the top 32 bytes of RAM for its flash routines and up to 256 bytes of
// stack below them (UM10360 "RAM used by ISP command handler", the same in the LPC11xx
// manuals).
constexpr std::uint32_t kLoaderTop = 32 + 256;
const std::vector<std::uint32_t> kCopy4K = {256, 512, 1024, 4096};

const std::vector<PartModel>& models() {
    static const std::vector<PartModel> kModels = {
        // LPC17xx: 16 x 4 KB + 14 x 32 KB; 32 KB RAM, loader 0x10000118-0x100001FF; UM10360.
        {"LPC1768", {0x26013F37}, sectors({{16, 4}, {14, 32}}), 0x10000000, 32 * 1024,
         0x10000200, kLoaderTop, kCopy4K, 256, false, true, 512, 100, 1.0},
        {"LPC1769", {0x26113F37}, sectors({{16, 4}, {14, 32}}), 0x10000000, 32 * 1024,
         0x10000200, kLoaderTop, kCopy4K, 256, false, true, 512, 100, 1.0},
        // LPC1343: 8 x 4 KB; 8 KB RAM, loader 0x1000017C-0x1000025B.
        {"LPC1343", {0x3D00002B}, sectors({{8, 4}}), 0x10000000, 8 * 1024, 0x1000025C,
         kLoaderTop, kCopy4K, 256, false, true, 512, 100, 1.0},
        // LPC1114/302 and /301: 8 x 4 KB; 8 KB RAM, loader 0x1000017C-0x1000025B (UM10398).
        {"LPC1114", {0x2540102B, 0x0444102B}, sectors({{8, 4}}), 0x10000000, 8 * 1024,
         0x1000025C, kLoaderTop, kCopy4K, 256, false, true, 512, 100, 1.0},
        // LPC812M101JDH20 (JDH16, JD20): 16 x 1 KB; 4 KB RAM, loader's low block taken as the
        // LPC11xx one; raw W and R data; copies of 64 to 1024 bytes on 64-byte pages, a page
        // programmed in the time the others take for 256 bytes.
        {"LPC812", {0x8122, 0x8120, 0x8121}, sectors({{16, 1}}), 0x10000000, 4 * 1024,
         0x1000025C, kLoaderTop, {64, 128, 256, 512, 1024}, 64, true, true, 512, 100, 4.0},
        // LPC2148 (ARM7): 8 x 4 KB, 14 x 32 KB, 5 x 4 KB; 32 KB RAM, loader 0x40000120-
        // 0x400001FF; the vectors (64 bytes) show the boot block; LPC2000 flash times.
        {"LPC2148", {0x0402FF25}, sectors({{8, 4}, {14, 32}, {5, 4}}), 0x40000000, 32 * 1024,
         0x40000200, kLoaderTop, kCopy4K, 256, false, false, 64, 400, 1.0},
    };
    return kModels;
}

} // namespace

const PartModel* partModel(const QByteArray& partId) {
    bool ok = false;
    const qulonglong id = partId.toULongLong(&ok);
    if (!ok || partId.isEmpty() || partId.front() < '0' || partId.front() > '9') return nullptr;
    for (const PartModel& model : models())
        for (std::uint32_t own : model.ids)
            if (own == id) return &model;
    return nullptr;
}

QByteArray partIdFor(const QByteArray& nameOrId) {
    for (const PartModel& model : models())
        if (nameOrId.compare(model.name, Qt::CaseInsensitive) == 0)
            return QByteArray::number(model.ids.front());
    bool ok = false;
    nameOrId.toULongLong(&ok);
    return ok ? nameOrId : QByteArray();
}

} // namespace lpcsim
