#pragma once
// The plot's samples as CSV, for the record file and the export alike: one row per sample,
// one column per channel in the order the channels first appeared, a time column first when
// time stamps are on, an empty field for a channel missing from a sample, and the header row
// (the names) at the start and again whenever a new channel appears. Numbers are written in
// the shortest form that reads back to the same value: as a double for text, as a float for
// float32 frames. Rows end in LF; the text is UTF-8.

#include "plot_sample.h"

#include <QByteArray>
#include <QStringList>

namespace plot {

// The shortest text that reads back to `value` at its width ("0.1", "1e+20", "nan", "-inf").
QByteArray shortestNumber(double value, NumberWidth width);
// A CSV field: quoted, with its quotes doubled, when it holds a comma, a quote or a line end.
QByteArray csvField(const QString& text);
// Local date and time to the millisecond: "2026-03-14T12:00:00.005".
QByteArray csvTime(qint64 msSinceEpoch);

class CsvWriter {
public:
    // `columns`: channels known from the start, so that a file written at once (the export)
    // has one header naming them all.
    explicit CsvWriter(bool timeColumn, int columns = 0)
        : timeColumn_(timeColumn), columns_(columns) {}

    // The text for one more sample: a header row first when needed, then its row. `names`
    // holds every channel's name by id.
    QByteArray rows(const Sample& sample, const QStringList& names);
    int columns() const { return columns_; }

private:
    QByteArray header(const QStringList& names) const;

    bool timeColumn_;
    int columns_;
    bool headerWritten_ = false;
};

} // namespace plot
