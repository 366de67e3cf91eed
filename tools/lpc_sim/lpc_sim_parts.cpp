// The parts the simulator plays beyond the classic LPC2000 table: part IDs, sector tables,
// copy sizes and data form as lpc21isp's lpcprog.c and lpcprog.h drive them; RAM and the
// loader's share of it, and the boot ROM the first flash bytes show during ISP, from the NXP
// user manuals (UM10360, UM10398, UM10429); the data sheets' flash times. Kept apart from
// the download's own table, so that the two are written independently and a slip in one
// shows against the other.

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

// A Cortex-M part: loader RAM low block up to `loaderRamEnd` and the top 288 bytes; copies of
// 256 to 4096 bytes on 256-byte flash addresses; UU data; the boot ROM over the first 512
// bytes; data sheet: 100 ms an erase, 1 ms per 256 bytes.
PartModel cortexM(const char* name, std::vector<std::uint32_t> ids,
                  std::vector<std::uint32_t> sectorBytes, std::uint32_t ramBytes,
                  std::uint32_t loaderRamEnd) {
    return PartModel{.name = name,
                     .ids = std::move(ids),
                     .sectorBytes = std::move(sectorBytes),
                     .ramBase = 0x10000000,
                     .ramSize = ramBytes,
                     .loaderRamEnd = loaderRamEnd,
                     .loaderTopBytes = kLoaderTop,
                     .copySizes = kCopy4K,
                     .copyAlign = 256,
                     .rawData = false,
                     .cortexM = true,
                     .bootRomShadow = 512,
                     .eraseMs = 100,
                     .copyMsPer256 = 1.0};
}

const std::vector<PartModel>& models() {
    static const std::vector<PartModel> kModels = [] {
        std::vector<PartModel> parts;
        // LPC17xx: 16 x 4 KB + 14 x 32 KB; 32 KB RAM, loader 0x10000118-0x100001FF (UM10360).
        parts.push_back(
            cortexM("LPC1768", {0x26013F37}, sectors({{16, 4}, {14, 32}}), 32 * 1024, 0x10000200));
        parts.push_back(
            cortexM("LPC1769", {0x26113F37}, sectors({{16, 4}, {14, 32}}), 32 * 1024, 0x10000200));
        // LPC1343: 8 x 4 KB; 8 KB RAM, loader 0x1000017C-0x1000025B.
        parts.push_back(cortexM("LPC1343", {0x3D00002B}, sectors({{8, 4}}), 8 * 1024, 0x1000025C));
        // LPC1114/302 and /301: 8 x 4 KB; 8 KB RAM, loader 0x1000017C-0x1000025B (UM10398).
        parts.push_back(
            cortexM("LPC1114", {0x2540102B, 0x0444102B}, sectors({{8, 4}}), 8 * 1024, 0x1000025C));
        // LPC812M101JDH20 (JDH16, JD20): 16 x 1 KB; 4 KB RAM, the loader's low block taken as
        // the LPC11xx one; raw W and R data; copies of 64 to 1024 bytes on 64-byte pages, a
        // page programmed in the time the others take for 256 bytes.
        PartModel lpc812 =
            cortexM("LPC812", {0x8122, 0x8120, 0x8121}, sectors({{16, 1}}), 4 * 1024, 0x1000025C);
        lpc812.copySizes = {64, 128, 256, 512, 1024};
        lpc812.copyAlign = 64;
        lpc812.rawData = true;
        lpc812.copyMsPer256 = 4.0;
        parts.push_back(std::move(lpc812));
        // LPC2148 (ARM7): 8 x 4 KB, 14 x 32 KB, 5 x 4 KB; 32 KB RAM at 0x40000000, loader
        // 0x40000120-0x400001FF; the vectors (64 bytes) show the boot block; the LPC2000
        // return codes and flash times (400 ms an erase).
        PartModel lpc2148 = cortexM("LPC2148", {0x0402FF25}, sectors({{8, 4}, {14, 32}, {5, 4}}),
                                    32 * 1024, 0x40000200);
        lpc2148.ramBase = 0x40000000;
        lpc2148.cortexM = false;
        lpc2148.bootRomShadow = 64;
        lpc2148.eraseMs = 400;
        parts.push_back(std::move(lpc2148));
        return parts;
    }();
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
