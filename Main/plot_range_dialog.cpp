/*
 * Reads and edits the plot's Y limits. readYLimits turns two texts into optional limits, or a
 * reason why not. The dialog fills its edits from the limits it is given. Its accept keeps the
 * window open with the reason shown until both texts read.
 */
#include "plot_range_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace plot {

namespace {

// Empty: automatic. Otherwise a finite number in the C form ("1.5", "-2e3"), whatever the
// locale, as the settings file keeps it.
bool readLimit(const QString& text, std::optional<double>& limit) {
    // Blank or spaces only means automatic.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        limit.reset();
        return true;
    }
    bool ok = false;
    const double value = trimmed.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return false;
    limit = value;
    return true;
}

} // namespace

YLimitsReading readYLimits(const QString& lowText, const QString& highText) {
    YLimits limits;
    if (!readLimit(lowText, limits.low)) return {std::nullopt, QStringLiteral("最小值不是数字")};
    if (!readLimit(highText, limits.high)) return {std::nullopt, QStringLiteral("最大值不是数字")};
    // Checked only when both are set, and equal values fail: 5 and 5 is refused.
    if (limits.low && limits.high && !(*limits.low < *limits.high))
        return {std::nullopt, QStringLiteral("最小值须小于最大值")};
    return {limits, QString()};
}

} // namespace plot

namespace {

QString limitText(std::optional<double> limit) {
    // 17 significant digits, so a reopened limit reads back as the same double.
    return limit ? QString::number(*limit, 'g', 17) : QString();
}

} // namespace

PlotRangeDialog::PlotRangeDialog(const plot::YLimits& limits, QWidget* parent)
    : QDialog(parent), limits_(limits) {
    setObjectName(QStringLiteral("PlotRangeDialog"));
    setWindowTitle(QStringLiteral("Y轴范围"));
    auto* column = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // An automatic limit shows as empty, under the placeholder.
    low_ = new QLineEdit(limitText(limits.low), this);
    low_->setObjectName(QStringLiteral("PlotYMin"));
    high_ = new QLineEdit(limitText(limits.high), this);
    high_->setObjectName(QStringLiteral("PlotYMax"));
    for (QLineEdit* edit : {low_, high_})
        edit->setPlaceholderText(QStringLiteral("自动"));
    // Maximum before minimum, the order they take on the axis.
    form->addRow(QStringLiteral("最大值"), high_);
    form->addRow(QStringLiteral("最小值"), low_);
    column->addLayout(form);
    column->addWidget(new QLabel(QStringLiteral("空白：由数据决定"), this));
    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: red;"));
    problem_->hide();
    column->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

// When reading fails, the reason appears in red and the dialog stays open. `limits_` changes only
// on success, so cancel leaves the limits it was given.
void PlotRangeDialog::accept() {
    const plot::YLimitsReading reading = plot::readYLimits(low_->text(), high_->text());
    if (!reading.limits) {
        problem_->setText(reading.problem);
        problem_->show();
        return;
    }
    limits_ = *reading.limits;
    QDialog::accept();
}
