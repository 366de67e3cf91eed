#pragma once
// The small dialog that fixes the plot's Y range: a lowest and a highest value, each left
// empty for the data to set it.

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;

namespace plot {

struct YLimits {
    std::optional<double> low;
    std::optional<double> high;
    bool operator==(const YLimits&) const = default;
};

// The limits two boxes spell, or the reason they spell none: each box empty or a finite
// number, and the lowest below the highest when both are given.
struct YLimitsReading {
    std::optional<YLimits> limits;
    QString problem;
};
YLimitsReading readYLimits(const QString& lowText, const QString& highText);

} // namespace plot

class PlotRangeDialog : public QDialog {
    Q_OBJECT
public:
    PlotRangeDialog(const plot::YLimits& limits, QWidget* parent = nullptr);

    QLineEdit* lowEdit() const { return low_; }
    QLineEdit* highEdit() const { return high_; }
    QLabel* problemLabel() const { return problem_; }
    // The limits accepted with OK.
    const plot::YLimits& limits() const { return limits_; }

    void accept() override;

private:
    QLineEdit* low_;
    QLineEdit* high_;
    QLabel* problem_;
    plot::YLimits limits_;
};
