/*
 * Builds the download plan for a part with a layout of its own. BuildPartPlan walks the image in
 * steps of the part's largest copy size, and appendChunk turns each step into a write to RAM, the
 * data, a prepare and a copy. The loop starts at the second chunk, so the chunk at address 0 is
 * appended last.
 */
#include "lpc_part_plan.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kErased = 0xFF;

LpcPlanEntry command(const QByteArray& text) {
    LpcPlanEntry entry;
    entry.kind = LpcEntryKind::Command;
    entry.lines.push_back(text + "\r\n");
    return entry;
}

QByteArray number(std::uint64_t value) {
    return QByteArray::number(qulonglong(value));
}

void appendChunk(LpcPlan& plan, const std::vector<std::uint8_t>& image, std::size_t at,
                 const devices::LpcPart& part) {
    // Only the last chunk can be shorter than largestCopy. copySizeFor picks the copy size that
    // takes it, and resize fills the remainder with 0xFF. For example, if 1000 bytes are left and
    // copySizeFor gives 1024, 24 erased bytes follow the data.
    const std::size_t length = std::min<std::size_t>(part.largestCopy(), image.size() - at);
    const std::uint32_t copy = part.copySizeFor(std::uint32_t(length));
    std::vector<std::uint8_t> chunk(image.begin() + std::ptrdiff_t(at),
                                    image.begin() + std::ptrdiff_t(at + length));
    chunk.resize(copy, kErased);
    const QByteArray ram = number(part.writeRam);
    plan.push_back(command("W " + ram + " " + number(copy)));
    if (part.dataForm == devices::LpcDataForm::RawEchoed) {
        LpcPlanEntry data;
        data.kind = LpcEntryKind::RawData;
        data.lines.emplace_back(reinterpret_cast<const char*>(chunk.data()), qsizetype(copy));
        plan.push_back(std::move(data));
    } else {
        appendUuDataGroups(plan, chunk.data(), chunk.size());
    }
    // The prepare covers only the sector that holds the chunk's start address.
    const QByteArray sector = number(std::uint64_t(part.sectorAt(std::uint32_t(at))));
    plan.push_back(command("P " + sector + " " + sector));
    plan.push_back(command("C " + number(at) + " " + ram + " " + number(copy)));
}

} // namespace

int lastSectorCovered(std::size_t imageBytes, const devices::LpcPart& part) {
    if (imageBytes == 0 || imageBytes > 0xFFFFFFFFu) return -1;
    return part.sectorAt(std::uint32_t(imageBytes - 1));
}

LpcPlan BuildPartPlan(const std::vector<std::uint8_t>& image, const devices::LpcPart& part) {
    // Entry 0 stays empty, as in every plan. An empty image, or one that lastSectorCovered
    // rejects, gives a plan of that single entry.
    LpcPlan plan(1);
    if (image.empty() || lastSectorCovered(image.size(), part) < 0) return plan;
    const std::size_t chunk = part.largestCopy();
    for (std::size_t at = chunk; at < image.size(); at += chunk)
        appendChunk(plan, image, at, part);
    // The loop started at offset chunk, so the block at address 0 is added here, after every other
    // chunk.
    appendChunk(plan, image, 0, part);
    return plan;
}
