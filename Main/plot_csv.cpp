#include "plot_csv.h"

#include <QDateTime>
#include <charconv>

namespace plot {

QByteArray shortestNumber(double value, NumberWidth width) {
    char text[40];
    // Without a format, to_chars writes the shortest text that reads back exactly.
    const std::to_chars_result result =
        width == NumberWidth::Float
            ? std::to_chars(text, text + sizeof text, static_cast<float>(value))
            : std::to_chars(text, text + sizeof text, value);
    return QByteArray(text, result.ptr - text);
}

QByteArray csvField(const QString& text) {
    QByteArray field = text.toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') || field.contains('\r'))
        field = '"' + field.replace("\"", "\"\"") + '"';
    return field;
}

QByteArray csvTime(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch).toString(Qt::ISODateWithMs).toLatin1();
}

QByteArray CsvWriter::header(const QStringList& names) const {
    QByteArray row;
    if (timeColumn_) row += "time";
    for (int column = 0; column < columns_; ++column) {
        if (timeColumn_ || column > 0) row += ',';
        row += csvField(names.value(column));
    }
    return row + '\n';
}

QByteArray CsvWriter::rows(const Sample& sample, const QStringList& names) {
    QByteArray text;
    // Channel ids are handed out in order of appearance, so the highest id of a sample says
    // how many channels have appeared by then.
    const int needed = sample.values.empty() ? 0 : sample.values.back().channel + 1;
    if (needed > columns_ || !headerWritten_) {
        columns_ = std::max(columns_, needed);
        text += header(names);
        headerWritten_ = true;
    }
    if (timeColumn_) text += csvTime(sample.arrivalMs);
    auto next = sample.values.begin();
    for (int column = 0; column < columns_; ++column) {
        if (timeColumn_ || column > 0) text += ',';
        if (next != sample.values.end() && next->channel == column) {
            text += shortestNumber(next->value, sample.width);
            ++next;
        }
    }
    return text + '\n';
}

} // namespace plot
