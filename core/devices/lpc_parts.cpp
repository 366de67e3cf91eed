#include "lpc_parts.h"

#include <QByteArray>

namespace devices {

namespace {

constexpr std::uint32_t kKiB = 1024;

// Flash the user code may use: LPC2131 32 KB, LPC2132 64 KB, LPC2136 256 KB, LPC2138
// 512 KB less the boot loader's top 12 KB; map A parts 248 KB.
constexpr LpcPart kParts[] = {
    {"196353", true, "7", 32u * 1024u},   // 0x0002FF01 LPC2131
    {"196369", true, "8", 64u * 1024u},   // 0x0002FF11 LPC2132
    {"196387", true, "14", 256u * 1024u}, // 0x0002FF23 LPC2136
    {"196389", true, "26", 500u * 1024u}, // 0x0002FF25 LPC2138
    {"4293984018", true, "14", 0u},       // 0xFFF0FF12
};
constexpr LpcPart kOtherPart = {"", false, "16", 248u * 1024u};

// ---- The rows with a layout of their own ----
//
// Sources: part IDs, sector tables, the RAM address of W, the largest copy size, the data
// form and the checksum word as the open-source host lpc21isp 1.97 drives these parts
// (lpcprog.c, lpcprog.h); the loader's RAM, the return codes and the UU data form from the
// NXP user manuals named at each row. Cortex-M loaders take the
// checksum in word 7 (0x1C) and show their boot ROM over the first 512 bytes of flash
// during ISP (UM10503 "Criterion for valid user code"; UM10429 compare table); ARM7 ones
// use word 5 (0x14) and shadow 64 bytes. The Cortex-M loaders run from their internal RC
// oscillator and take 115200 baud.

constexpr std::uint32_t kCortexChecksumWord = 0x1C;
constexpr std::uint32_t kCortexBootRomShadow = 512;
constexpr std::uint32_t kCortexMaxBaud = 115200;

// LPC1768 / LPC1769: 16 x 4 KB then 14 x 32 KB (512 KB); W at 0x10000200, above the
// loader's 0x10000118-0x100001FF (UM10360 "RAM used by ISP command handler"); UU data
// with checksums (UM10360 W table); copies up to 4096 bytes.
constexpr LpcSectorRun kLpc17xxSectors[] = {{16, 4 * kKiB}, {14, 32 * kKiB}};
constexpr std::uint32_t kLpc1768Ids[] = {0x26013F37}; // 637615927
constexpr std::uint32_t kLpc1769Ids[] = {0x26113F37}; // 638664503

// LPC1343: 8 x 4 KB; W at 0x10000300, above the loader's 0x1000017C-0x1000025B; UU data
// (UM10375 data format); copies up to 4096 bytes.
constexpr LpcSectorRun kLpc13xx11xxSectors[] = {{8, 4 * kKiB}};
constexpr std::uint32_t kLpc1343Ids[] = {0x3D00002B}; // 1023410219

// LPC1114 with 8 KB RAM (/302, /301): 8 x 4 KB; W at 0x10000300 (UM10398 loader RAM
// 0x1000017C-0x1000025B); UU data with checksums (UM10398 W); copies up to 4096 bytes.
// The 4 KB RAM variants (/102, /201, /202) take 1024-byte copies at most and are not here.
constexpr std::uint32_t kLpc1114Ids[] = {0x2540102B, 0x0444102B}; // 624955435, 71569451

// LPC812 (M101JDH20, JDH16, JD20): 16 x 1 KB; W at 0x10000270; the data of W and R are
// the raw bytes (lpc21isp; the LPC82x/84x manuals); copies of 64 to 1024 bytes to a flash
// address on 64 (NXP forum, LPC flash characteristics). The loader's low RAM block is taken
// to be the LPC11xx one, which 0x10000270 clears.
constexpr LpcSectorRun kLpc812Sectors[] = {{16, 1 * kKiB}};
constexpr std::uint32_t kLpc812Ids[] = {0x8122, 0x8120, 0x8121}; // 33058, 33056, 33057
constexpr std::uint32_t kLpc8xxCopySizes[] = {64, 128, 256, 512, 1024};

// LPC2148 (ARM7): the LPC213x/214x table, 8 x 4 KB, 14 x 32 KB, 5 x 4 KB (500 KB for
// user code); W at 0x40000200, above the loader's 0x40000120-0x400001FF; UU data; copies
// up to 4096 bytes; checksum word 5.
constexpr LpcSectorRun kLpc214xSectors[] = {{8, 4 * kKiB}, {14, 32 * kKiB}, {5, 4 * kKiB}};
constexpr std::uint32_t kLpc2148Ids[] = {0x0402FF25}; // 67305253

constexpr LpcPart cortexM(const char* name, std::span<const std::uint32_t> ids,
                          std::span<const LpcSectorRun> sectors, std::uint32_t flash,
                          std::uint32_t writeRam) {
    LpcPart part;
    part.lastSector = "";
    part.flashSize = flash;
    part.name = name;
    part.ids = ids;
    part.sectors = sectors;
    part.writeRam = writeRam;
    part.checksumWord = kCortexChecksumWord;
    part.bootRomShadow = kCortexBootRomShadow;
    part.maxBaud = kCortexMaxBaud;
    return part;
}

constexpr LpcPart lpc812() {
    LpcPart part = cortexM("LPC812", kLpc812Ids, kLpc812Sectors, 16 * kKiB, 0x10000270);
    part.copySizes = kLpc8xxCopySizes;
    part.copyAlign = 64;
    part.dataForm = LpcDataForm::RawEchoed;
    return part;
}

constexpr LpcPart lpc2148() {
    LpcPart part;
    part.lastSector = "";
    part.flashSize = 500 * kKiB;
    part.name = "LPC2148";
    part.ids = kLpc2148Ids;
    part.sectors = kLpc214xSectors;
    return part;
}

constexpr LpcPart kOwnLayoutParts[] = {
    cortexM("LPC1768", kLpc1768Ids, kLpc17xxSectors, 512 * kKiB, 0x10000200),
    cortexM("LPC1769", kLpc1769Ids, kLpc17xxSectors, 512 * kKiB, 0x10000200),
    cortexM("LPC1343", kLpc1343Ids, kLpc13xx11xxSectors, 32 * kKiB, 0x10000300),
    cortexM("LPC1114", kLpc1114Ids, kLpc13xx11xxSectors, 32 * kKiB, 0x10000300),
    lpc812(),
    lpc2148(),
};

} // namespace

std::uint32_t LpcPart::sectorCount() const {
    std::uint32_t count = 0;
    for (const LpcSectorRun& run : sectors)
        count += run.count;
    return count;
}

int LpcPart::sectorAt(std::uint32_t address) const {
    std::uint32_t start = 0;
    int sector = 0;
    for (const LpcSectorRun& run : sectors) {
        const std::uint64_t end = std::uint64_t(start) + std::uint64_t(run.count) * run.bytes;
        if (address < end) return sector + int((address - start) / run.bytes);
        start = std::uint32_t(end);
        sector += run.count;
    }
    return -1;
}

std::uint32_t LpcPart::copySizeFor(std::uint32_t bytes) const {
    for (std::uint32_t size : copySizes)
        if (size >= bytes) return size;
    return 0;
}

bool LpcPart::answersTo(std::uint32_t id) const {
    for (std::uint32_t own : ids)
        if (own == id) return true;
    return false;
}

std::span<const LpcPart> lpcPartsById() {
    return kParts;
}

std::span<const LpcPart> lpcOwnLayoutParts() {
    return kOwnLayoutParts;
}

const LpcPart& lpcOtherPart() {
    return kOtherPart;
}

const LpcPart& lpcPartById(QByteArrayView idText) {
    for (const LpcPart& part : kParts)
        if (idText == QByteArrayView(part.idText)) return part;
    // The chip sends the number in decimal, nothing around it.
    bool digits = !idText.isEmpty() && idText.size() <= 10;
    for (char c : idText)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        bool ok = false;
        const qulonglong id = idText.toByteArray().toULongLong(&ok);
        if (ok && id <= 0xFFFFFFFFull)
            for (const LpcPart& part : kOwnLayoutParts)
                if (part.answersTo(std::uint32_t(id))) return part;
    }
    return kOtherPart;
}

} // namespace devices
