#include "hex_records.h"

#include <QFile>
#include <algorithm>

namespace hexrecords {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What the refusal says about each kind of damage.
struct FaultReason {
    HexFault fault;
    const char* reason;
};
constexpr FaultReason kFaultReasons[] = {
    {HexFault::BadCharacter, "非法字符"},    {HexFault::ShortRecord, "记录不完整"},
    {HexFault::BadChecksum, "校验和错误"},   {HexFault::BadAddressRecord, "地址记录长度错误"},
    {HexFault::NoEndRecord, "缺少结束记录"}, {HexFault::TrailingText, "校验和后有多余字符"},
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

void forEachLine(QByteArrayView text, const std::function<void(QByteArrayView, int)>& onLine) {
    int number = 0;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        onLine(text.sliced(start, end - start), ++number);
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

LineRecord parseRecordLine(QByteArrayView line, int lineNumber) {
    LineRecord result;
    if (line.isEmpty() || line[0] != ':') return result;
    // Digits after the colon: byte count, offset (2 bytes), type, data, checksum.
    const QByteArrayView digits = line.sliced(1);
    auto shortOrBad = [&](qsizetype wanted) {
        for (qsizetype i = 0; i < std::min(wanted, digits.size()); ++i)
            if (hexDigit(digits[i]) < 0) return HexFault::BadCharacter;
        return digits.size() < wanted ? HexFault::ShortRecord : HexFault::None;
    };
    if (const HexFault fault = shortOrBad(2); fault != HexFault::None) {
        result.fault = fault;
        return result;
    }
    const int count = hexDigit(digits[0]) * 16 + hexDigit(digits[1]);
    const qsizetype wanted = 2 * (count + 5);
    if (const HexFault fault = shortOrBad(wanted); fault != HexFault::None) {
        result.fault = fault;
        return result;
    }
    std::vector<std::uint8_t> bytes(std::size_t(count + 5));
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto at = qsizetype(2 * i);
        bytes[i] = std::uint8_t(hexDigit(digits[at]) * 16 + hexDigit(digits[at + 1]));
        sum = std::uint8_t(sum + bytes[i]);
    }
    if (sum != 0) {
        result.fault = HexFault::BadChecksum;
        return result;
    }
    if (!std::all_of(digits.begin() + wanted, digits.end(), isBlank)) {
        result.fault = HexFault::TrailingText;
        return result;
    }
    HexRecord record;
    record.line = lineNumber;
    record.offset = std::uint16_t(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    record.data.assign(bytes.begin() + 4, bytes.end() - 1);
    if ((record.type == kExtendedSegmentRecord || record.type == kExtendedLinearRecord) &&
        record.data.size() != 2) {
        result.fault = HexFault::BadAddressRecord;
        return result;
    }
    result.record = std::move(record);
    return result;
}

HexReadResult readHexRecords(QByteArrayView text,
                             const std::function<void(const HexRecord&)>& visit) {
    HexReadResult result;
    bool anyRecord = false;
    bool endRecord = false;
    forEachLine(text, [&](QByteArrayView line, int number) {
        result.lines = number;
        if (!result.ok()) return;
        LineRecord parsed = parseRecordLine(line, number);
        if (parsed.fault != HexFault::None) {
            result.fault = parsed.fault;
            result.line = number;
            return;
        }
        if (!parsed.record) return;
        anyRecord = true;
        if (parsed.record->type == kEndOfFileRecord) endRecord = true;
        visit(*parsed.record);
    });
    if (result.ok() && anyRecord && !endRecord) {
        result.fault = HexFault::NoEndRecord;
        result.line = result.lines + 1;
    }
    return result;
}

std::optional<HexReadResult> findDamage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    const HexReadResult result = readHexRecords(text, [](const HexRecord&) {});
    if (result.ok()) return std::nullopt;
    return result;
}

std::uint32_t extendedBase(const HexRecord& record) {
    if (record.data.size() < 2) return 0;
    const std::uint32_t value = std::uint32_t(record.data[0]) << 8 | record.data[1];
    return record.type == kExtendedSegmentRecord ? value << 4 : value << 16;
}

QString refusalText(const HexReadResult& damage) {
    for (const FaultReason& row : kFaultReasons)
        if (row.fault == damage.fault)
            return QStringLiteral("HEX文件格式错误，第%1行：%2")
                .arg(damage.line)
                .arg(QString::fromUtf8(row.reason));
    return {};
}

bool isIntelHexText(QByteArrayView text) {
    bool sound = true;
    bool anyRecord = false;
    bool ended = false;
    forEachLine(text, [&](QByteArrayView line, int number) {
        if (!sound || ended) return;
        const QByteArrayView trimmed = line.trimmed();
        if (trimmed.isEmpty()) return;
        if (!trimmed.startsWith(':')) {
            sound = false;
            return;
        }
        const LineRecord parsed = parseRecordLine(trimmed, number);
        if (parsed.fault != HexFault::None || !parsed.record) {
            sound = false;
            return;
        }
        anyRecord = true;
        ended = parsed.record->type == kEndOfFileRecord;
    });
    return sound && anyRecord && ended;
}

} // namespace hexrecords
