#pragma once
// The three text forms a plot line may take, read from one line without its line end.

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <vector>

namespace plot {

struct LineValue {
    int position = -1; // 0, 1, ... for positional values; -1 for a named one
    QString name;      // named values only
    double value = 0;
};

// The values of a line, or nothing when the line is none of the forms.
std::optional<std::vector<LineValue>> parseTextLine(QByteArrayView line);

// A decimal number as C writes it ("-3e2", ".5", "+1.", "nan", "inf"), with nothing before
// or after it. A value beyond the range of a double is infinite; one below it is zero.
std::optional<double> parseNumber(QByteArrayView text);

} // namespace plot
