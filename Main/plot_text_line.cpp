/*
 * Reads one text line by choosing its form: with no colon it is positional; with exactly one colon
 * and a prefix free of commas and blanks it is a prefixed list of at least two numbers; otherwise
 * it is read as name:value pairs. Each number goes through parseNumber, and any number that fails
 * to parse rejects the whole line rather than dropping one value.
 */
#include "plot_text_line.h"

#include "gbk.h"

#include <charconv>
#include <cmath>

namespace plot {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// Splits at any of `separators`, runs of them counting as one; no empty parts.
std::vector<QByteArrayView> tokens(QByteArrayView text, QByteArrayView separators) {
    std::vector<QByteArrayView> parts;
    qsizetype start = 0;
    // i runs up to text.size() itself so the last part is flushed without a trailing separator.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.contains(text[i])) {
            if (i > start) parts.push_back(text.sliced(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// "1.5,2,-3e2", "1 2 3", "1, ,3" (the second channel missing from this sample).
std::optional<std::vector<LineValue>> positionalLine(QByteArrayView line) {
    std::vector<LineValue> values;
    const std::vector<QByteArrayView> fields = [&] {
        std::vector<QByteArrayView> parts;
        qsizetype start = 0;
        // Unlike tokens, this keeps empty fields, so in "1, ,3" position 1 stays unfilled.
        for (qsizetype i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == ',') {
                parts.push_back(line.sliced(start, i - start));
                start = i + 1;
            }
        }
        // A comma after the last number ("1,2,") ends the list rather than adding a channel.
        if (parts.size() > 1 && trimmed(parts.back()).isEmpty()) parts.pop_back();
        return parts;
    }();
    int position = 0;
    for (const QByteArrayView field : fields) {
        // Blanks inside one comma field split it into several values, so "1 2 3" gives positions
        // 0, 1 and 2; an empty field still uses up a position.
        const std::vector<QByteArrayView> numbers = tokens(field, " \t");
        if (numbers.empty()) {
            ++position;
            continue;
        }
        for (const QByteArrayView number : numbers) {
            const std::optional<double> value = parseNumber(number);
            if (!value) return std::nullopt;
            values.push_back({position++, {}, *value});
        }
    }
    if (values.empty()) return std::nullopt;
    return values;
}

// "data:1,2,3": the prefix names the line, not a channel.
std::optional<std::vector<LineValue>> prefixedLine(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    // The colon must be past the first character and the only one; otherwise the line is left to
    // namedLine.
    if (colon <= 0 || line.indexOf(':', colon + 1) >= 0) return std::nullopt;
    const QByteArrayView prefix = line.first(colon);
    if (prefix.contains(',') || prefix.contains(' ') || prefix.contains('\t')) return std::nullopt;
    const QByteArrayView rest = line.sliced(colon + 1);
    std::vector<LineValue> values;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == ',') {
            // Every field here must be a number: "data:1,,3" fails this form.
            const std::optional<double> value = parseNumber(trimmed(rest.sliced(start, i - start)));
            if (!value) return std::nullopt;
            values.push_back({static_cast<int>(values.size()), {}, *value});
            start = i + 1;
        }
    }
    // A single value ("temp:21.5") is not a prefixed list and falls through to namedLine, which
    // reads it as one named pair.
    if (values.size() < 2) return std::nullopt;
    return values;
}

// "temp:21.5 hum:40", "temp:21.5,hum:40", "temp: 21.5".
std::optional<std::vector<LineValue>> namedLine(QByteArrayView line) {
    QByteArray joined; // blanks after a colon removed, so "temp: 21.5" is one pair
    joined.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        // Only blanks right after a colon are dropped; a blank before one splits the pair, so
        // "temp :1" is rejected.
        if (isBlank(line[i]) && !joined.isEmpty() && joined.back() == ':') continue;
        joined.append(line[i]);
    }
    std::vector<LineValue> values;
    for (const QByteArrayView pair : tokens(joined, ", \t")) {
        const qsizetype colon = pair.indexOf(':');
        if (colon <= 0 || pair.indexOf(':', colon + 1) >= 0) return std::nullopt;
        const std::optional<double> value = parseNumber(pair.sliced(colon + 1));
        if (!value) return std::nullopt;
        // Position -1 marks a named value; the name's bytes are converted by platform::fromGbk.
        values.push_back({-1, platform::fromGbk(pair.first(colon).toByteArray()), *value});
    }
    if (values.empty()) return std::nullopt;
    return values;
}

} // namespace

std::optional<double> parseNumber(QByteArrayView text) {
    // One leading '+' is stripped here, because from_chars does not take it; "+-1" and "++1" are
    // rejected.
    if (text.startsWith('+')) {
        text = text.sliced(1);
        if (text.startsWith('-') || text.startsWith('+')) return std::nullopt;
    }
    if (text.isEmpty()) return std::nullopt;
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    // Anything left unread, such as "1.5x" or a trailing blank, rejects the text.
    if (end != last) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // from_chars leaves the value alone then: tell an overflow from an underflow by the
        // exponent's sign.
        const bool negative = *first == '-';
        const QByteArrayView lower = QByteArrayView(first, last - first);
        // "1e-400" becomes 0 and "-1e400" becomes -infinity.
        const bool tiny = lower.contains("e-") || lower.contains("E-");
        value = tiny ? (negative ? -0.0 : 0.0) : (negative ? -HUGE_VAL : HUGE_VAL);
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::vector<LineValue>> parseTextLine(QByteArrayView line) {
    line = trimmed(line);
    if (line.isEmpty()) return std::nullopt;
    // No colon at all means positional; with one, the prefixed form is tried before the named one.
    if (!line.contains(':')) return positionalLine(line);
    if (auto values = prefixedLine(line)) return values;
    return namedLine(line);
}

} // namespace plot
