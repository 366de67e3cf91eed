/*
 * Splits HEX text into lines and parses each colon line through RecordFields. The checks run in
 * order: characters, length, checksum, trailing text, then the size of an address record.
 * readHexRecords walks every line and stops judging at the first fault. findDamage runs it over a
 * file without using the records. isIntelHexText applies a stricter test used to recognise HEX
 * content. refusalText turns a fault and its line into the user's message.
 */
#include "hex_records.h"

#include "record_fields.h"

#include <QFile>
#include <algorithm>

namespace hexrecords {

namespace {

// What the refusal says about each kind of damage.
struct FaultReason {
    HexFault fault;
    const char* reason;
};
// refusalText searches this table. A fault without a row, such as None, gives an empty string.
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
        // A lone CR, a lone LF, or CR LF each ends a line, and the slice handed on excludes it.
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        onLine(text.sliced(start, end - start), ++number);
        // CR LF is stepped over as one line end, while LF CR counts as two. A line end at the very
        // end leaves start at size, so no empty last line is reported.
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

LineRecord parseRecordLine(QByteArrayView line, int lineNumber) {
    LineRecord result;
    // An empty line, or one without a leading colon, returns neither record nor fault, so callers
    // skip it.
    if (line.isEmpty() || line[0] != ':') return result;
    const RecordFields fields(std::string_view(line.data() + 1, std::size_t(line.size() - 1)));
    // A character that is no digit, among the `wanted` ones or those present, comes first;
    // then a record shorter than it should be.
    auto shortOrBad = [&](std::size_t wanted) {
        // A bad character within the wanted span is reported even when the record is also short.
        if (fields.firstNonHexDigit(wanted) != RecordFields::npos) return HexFault::BadCharacter;
        return fields.size() < wanted ? HexFault::ShortRecord : HexFault::None;
    };
    // The byte count first: it says how long the record is.
    if (const HexFault fault = shortOrBad(2); fault != HexFault::None) {
        result.fault = fault;
        return result;
    }
    // wanted() is twice the byte count plus ten. A count of 0x10 needs 42 characters: count,
    // offset, type, 16 data bytes and the checksum.
    if (const HexFault fault = shortOrBad(fields.wanted()); fault != HexFault::None) {
        result.fault = fault;
        return result;
    }
    // For ":00000001FF" the bytes 00 00 00 01 FF sum to 0x100, which is 0 modulo 256.
    if (!fields.checksumRight()) {
        result.fault = HexFault::BadChecksum;
        return result;
    }
    const std::string_view rest = fields.rest();
    if (!std::all_of(rest.begin(), rest.end(), isBlank)) {
        result.fault = HexFault::TrailingText;
        return result;
    }
    HexRecord record;
    record.line = lineNumber;
    record.offset = fields.offset();
    record.type = fields.type();
    // The checks above guarantee that every data digit is present and a hex digit.
    record.data.resize(fields.count());
    for (std::size_t k = 0; k < record.data.size(); ++k)
        record.data[k] = fields.dataByte(k);
    // Only a 02 or 04 record with exactly two bytes passes, so extendedBase always finds both.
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
        // Lines keep being counted after a fault, so lines ends as the text's line count.
        result.lines = number;
        // After the first fault, the remaining lines are counted but never parsed or visited.
        if (!result.ok()) return;
        LineRecord parsed = parseRecordLine(line, number);
        if (parsed.fault != HexFault::None) {
            result.fault = parsed.fault;
            result.line = number;
            return;
        }
        // Lines without a colon carry no record and do not set anyRecord.
        if (!parsed.record) return;
        anyRecord = true;
        // Records after the end record are still visited; endRecord only notes that one was seen.
        if (parsed.record->type == kEndOfFileRecord) endRecord = true;
        visit(*parsed.record);
    });
    // A text with no records passes here. A missing end record is reported one line past the last.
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
    // An unreadable file and a sound one both return nothing; only damage gives a value.
    if (result.ok()) return std::nullopt;
    return result;
}

std::uint32_t extendedBase(const HexRecord& record) {
    if (record.data.size() < 2) return 0;
    // Example: data 12 34 gives 0x1234. A 02 record makes that 0x12340, and a 04 record
    // 0x12340000.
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
        // Once a line fails or the end record is seen, later lines are ignored.
        if (!sound || ended) return;
        // Unlike readHexRecords, surrounding whitespace is trimmed here, and a non-blank line
        // without a colon fails the text instead of being skipped.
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
