/*
 * Builds a tool window with a four-column grid of item send buttons above a row of sequence, loop,
 * stop and edit controls, and turns their clicks into signals carrying the item index or the loop
 * flag. setItems rebuilds every item button from scratch each time it is called.
 * setSequenceRunning keeps sequence and stop opposite, and setItems reads stop's enabled state so
 * that a rebuild keeps that rule.
 */
#include "send_list_panel.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Buttons fill rows left to right: index 5 goes to row 1, column 1.
constexpr int kColumns = 4;
// Only indexes 0 to 11 get the "F" prefix; index 12 shows just its name.
constexpr int kFunctionKeys = 12;

} // namespace

SendListPanel::SendListPanel(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("SendListPanel"));
    setWindowTitle(QStringLiteral("多条发送"));
    auto* column = new QVBoxLayout(this);
    grid_ = new QGridLayout;
    column->addLayout(grid_);
    auto* row = new QHBoxLayout;
    sequence_ = new QPushButton(QStringLiteral("依次发送"), this);
    sequence_->setObjectName(QStringLiteral("SendSequence"));
    loop_ = new QCheckBox(QStringLiteral("循环"), this);
    loop_->setObjectName(QStringLiteral("SendLoop"));
    stop_ = new QPushButton(QStringLiteral("停止"), this);
    stop_->setObjectName(QStringLiteral("SendStop"));
    // Disabled stop means no sequence is running, and setItems relies on that.
    stop_->setEnabled(false);
    edit_ = new QPushButton(QStringLiteral("编辑..."), this);
    edit_->setObjectName(QStringLiteral("SendListEdit"));
    row->addWidget(sequence_);
    row->addWidget(loop_);
    row->addWidget(stop_);
    row->addStretch(1);
    row->addWidget(edit_);
    column->addLayout(row);
    connect(sequence_, &QPushButton::clicked, this,
            [this] { emit sequenceRequested(loop_->isChecked()); });
    connect(stop_, &QPushButton::clicked, this, &SendListPanel::stopRequested);
    connect(edit_, &QPushButton::clicked, this, &SendListPanel::editRequested);
}

void SendListPanel::setItems(const std::vector<sending::ListItem>& items) {
    // The old buttons are deleted, so pointers from itemButton do not outlive the next setItems.
    for (QPushButton* button : buttons_)
        delete button;
    buttons_.clear();
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        // An empty name falls back to the 1-based position: item 0 shows "F1 1".
        const QString name = items[static_cast<std::size_t>(i)].name.isEmpty()
                                 ? QString::number(i + 1)
                                 : items[static_cast<std::size_t>(i)].name;
        auto* button = new QPushButton(
            i < kFunctionKeys ? QStringLiteral("F%1 %2").arg(i + 1).arg(name) : name, this);
        button->setObjectName(QStringLiteral("SendItem%1").arg(i + 1));
        button->setToolTip(items[static_cast<std::size_t>(i)].data);
        // i is captured by value, so each button emits its own index.
        connect(button, &QPushButton::clicked, this, [this, i] { emit itemClicked(i); });
        grid_->addWidget(button, i / kColumns, i % kColumns);
        buttons_.push_back(button);
    }
    // Sequence stays disabled while stop is enabled, so a rebuild during a run cannot re-enable
    // it.
    sequence_->setEnabled(!items.empty() && !stop_->isEnabled());
    adjustSize();
}

void SendListPanel::setSequenceRunning(bool running) {
    sequence_->setEnabled(!running && !buttons_.empty());
    stop_->setEnabled(running);
}

// An out-of-range index, negative included, gives nullptr.
QPushButton* SendListPanel::itemButton(int index) const {
    return index >= 0 && index < static_cast<int>(buttons_.size())
               ? buttons_[static_cast<std::size_t>(index)]
               : nullptr;
}
