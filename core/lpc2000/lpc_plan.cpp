/*
 * Builds the plain LPC2000 plan from a padded image and a sector map. BuildDownloadPlan cuts the
 * image into 4 KB blocks plus at most one shorter tail. For each, appendBlock emits a write to the
 * fixed RAM buffer, the UU groups from appendUuDataGroups, a prepare of the block's sector and a
 * copy to the block's flash address.
 */
#include "lpc_plan.h"

#include "uuencode.h"

#include <algorithm>

namespace {

LpcPlanEntry command(const QByteArray& text) {
    LpcPlanEntry entry;
    entry.kind = LpcEntryKind::Command;
    entry.lines.push_back(text + "\r\n");
    return entry;
}

} // namespace

void appendUuDataGroups(LpcPlan& plan, const std::uint8_t* data, std::size_t size) {
    const std::size_t lineCount = size / kLpcBytesPerLine + 1;
    LpcPlanEntry group;
    group.kind = LpcEntryKind::DataGroup;
    std::uint32_t sum = 0;
    for (std::size_t line = 0; line < lineCount; ++line) {
        const std::size_t at = line * kLpcBytesPerLine;
        const std::size_t n = std::min(kLpcBytesPerLine, size - at);
        UULine encoded = UUEncodeLine(data + at, n);
        group.lines.push_back(std::move(encoded.text));
        sum += encoded.checksum;
        // group.lines counts only data lines at this point, because the checksum line is pushed
        // just before the group is moved out and a fresh one started. Each group's sum restarts at
        // zero.
        if (group.lines.size() == kLpcLinesPerGroup || line + 1 == lineCount) {
            group.lines.push_back(QByteArray::number(sum) + "\r\n");
            plan.push_back(std::move(group));
            group = LpcPlanEntry();
            group.kind = LpcEntryKind::DataGroup;
            sum = 0;
        }
    }
}

namespace {

void appendBlock(LpcPlan& plan, const std::uint8_t* data, std::size_t size, std::size_t index,
                 const LpcSectorMap& map) {
    const QByteArray ram = QByteArray::number(kLpcRamBuffer);
    plan.push_back(command("W " + ram + " " + QByteArray::number(qulonglong(size))));
    appendUuDataGroups(plan, data, size);
    // The map counts blocks from 1, so block index k reads entry k + 1. An index past the map's
    // end falls back to its last entry.
    const QByteArray sector = QByteArray::number(map[std::min(index + 1, map.size() - 1)]);
    plan.push_back(command("P " + sector + " " + sector));
    plan.push_back(command("C " + QByteArray::number(qulonglong(index * kLpcBlockSize)) + " " +
                           ram + " " + QByteArray::number(qulonglong(kLpcBlockSize))));
}

} // namespace

LpcPlan BuildDownloadPlan(const std::vector<std::uint8_t>& image, const LpcSectorMap& map) {
    LpcPlan plan(1);
    const std::size_t whole = image.size() / kLpcBlockSize;
    const std::size_t rest = image.size() % kLpcBlockSize;
    for (std::size_t k = 0; k < whole; ++k)
        appendBlock(plan, image.data() + k * kLpcBlockSize, kLpcBlockSize, k, map);
    if (rest > 0) appendBlock(plan, image.data() + whole * kLpcBlockSize, rest, whole, map);
    return plan;
}
