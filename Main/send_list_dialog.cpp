/*
 * Provides a table editor for the send list. Each row has text cells for name and data, a
 * checkable cell for hex, and cell widgets (spin boxes and combo boxes) for the delay, checksum,
 * checksum start and line end. setRow fills every cell of a row, and rows() reads them all back.
 * Moving a row swaps two items and rewrites both rows from them. On OK, every hex item is checked;
 * the first fault is shown and its data cell selected, and items_ changes only when all pass.
 */
#include "send_list_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <functional>
#include <memory>
#include <utility>

namespace {

// One hour, the spin box's upper bound for a delay.
constexpr int kLongestDelayMs = 3'600'000;

QComboBox* checksumChoice(sending::Checksum chosen) {
    auto* list = new QComboBox;
    // None goes first, then the named algorithms in table order; each entry's data is the enum
    // value as an int, which rows() casts back.
    list->addItem(sending::checksumLabel(sending::Checksum::None),
                  static_cast<int>(sending::Checksum::None));
    for (const sending::ChecksumEntry& entry : sending::checksumTable())
        list->addItem(sending::checksumLabel(entry.checksum), static_cast<int>(entry.checksum));
    // The current choice is found by that stored enum value, not by position.
    list->setCurrentIndex(list->findData(static_cast<int>(chosen)));
    return list;
}

QComboBox* lineEndChoice(sending::LineEnd chosen) {
    auto* list = new QComboBox;
    list->addItem(sending::lineEndLabel(sending::LineEnd::None),
                  static_cast<int>(sending::LineEnd::None));
    for (const sending::LineEndEntry& entry : sending::lineEndTable())
        list->addItem(sending::lineEndLabel(entry.lineEnd), static_cast<int>(entry.lineEnd));
    list->setCurrentIndex(list->findData(static_cast<int>(chosen)));
    return list;
}

QSpinBox* numberChoice(int value, int most) {
    auto* box = new QSpinBox;
    // Ranges start at 0, matching the non-negative values readList produces.
    box->setRange(0, most);
    box->setValue(value);
    return box;
}

} // namespace

SendListDialog::SendListDialog(const std::vector<sending::ListItem>& items, QWidget* parent)
    : QDialog(parent), items_(items) {
    setObjectName(QStringLiteral("SendListDialog"));
    setWindowTitle(QStringLiteral("多条发送"));
    auto* column = new QVBoxLayout(this);
    table_ = new QTableWidget(0, ColumnCount, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("数据"),
                                       QStringLiteral("HEX"), QStringLiteral("延时(ms)"),
                                       QStringLiteral("校验"), QStringLiteral("校验起始字节"),
                                       QStringLiteral("行尾")});
    // Only the data column stretches; the others keep fixed widths.
    table_->horizontalHeader()->setSectionResizeMode(Data, QHeaderView::Stretch);
    // The lists' columns as wide as their longest choice, so no name is cut.
    for (const auto& [choiceColumn, list] :
         {std::pair{Checksum, std::unique_ptr<QComboBox>(checksumChoice(sending::Checksum::None))},
          std::pair{LineEnd, std::unique_ptr<QComboBox>(lineEndChoice(sending::LineEnd::None))}}) {
        // The combo boxes here are made only to be measured: each is owned by a unique_ptr and
        // deleted when the loop ends, without joining the table.
        list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        table_->setColumnWidth(choiceColumn, list->sizeHint().width());
    }
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    column->addWidget(table_);
    // Rows beyond kMaxListItems are not added, since addRow refuses them.
    for (const sending::ListItem& item : items)
        addRow(item);

    auto* row = new QHBoxLayout;
    const struct {
        const char* text;
        std::function<void()> action;
    } buttons[] = {
        {"添加", [this] { addRow(); }},
        {"删除", [this] { removeCurrentRow(); }},
        {"上移", [this] { moveCurrentRow(-1); }},
        {"下移", [this] { moveCurrentRow(1); }},
    };
    for (const auto& button : buttons) {
        auto* push = new QPushButton(QString::fromUtf8(button.text), this);
        // Turns off auto-default so that Enter in the table triggers the dialog's OK rather than
        // one of these buttons.
        push->setAutoDefault(false);
        connect(push, &QPushButton::clicked, this, button.action);
        row->addWidget(push);
    }
    row->addStretch(1);
    column->addLayout(row);
    problem_ = new QLabel(this);
    problem_->setStyleSheet(QStringLiteral("color: red;"));
    problem_->hide();
    column->addWidget(problem_);
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    ok->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(ok, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ok, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(ok);
    // The starting size is set before the dialog is shown; the user can still resize it.
    resize(860, 360);
}

void SendListDialog::addRow(const sending::ListItem& item) {
    // A full list silently ignores further adds.
    if (table_->rowCount() >= sending::kMaxListItems) return;
    const int row = table_->rowCount();
    table_->insertRow(row);
    setRow(row, item);
    // Selects the new row so the move and remove buttons act on it.
    table_->setCurrentCell(row, Name);
}

void SendListDialog::setRow(int row, const sending::ListItem& item) {
    table_->setItem(row, Name, new QTableWidgetItem(item.name));
    table_->setItem(row, Data, new QTableWidgetItem(item.data));
    auto* hex = new QTableWidgetItem;
    // Without Qt::ItemIsEditable the hex cell can only be checked, not typed into.
    hex->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    hex->setCheckState(item.hex ? Qt::Checked : Qt::Unchecked);
    table_->setItem(row, Hex, hex);
    // Every row gets all four cell widgets here; rows() relies on that when it casts them without
    // checking.
    table_->setCellWidget(row, DelayMs, numberChoice(item.delayMs, kLongestDelayMs));
    table_->setCellWidget(row, Checksum, checksumChoice(item.checksum));
    table_->setCellWidget(row, ChecksumFrom, numberChoice(item.checksumFrom, 65535));
    table_->setCellWidget(row, LineEnd, lineEndChoice(item.lineEnd));
}

void SendListDialog::removeCurrentRow() {
    const int row = table_->currentRow();
    // With no current row, nothing is removed.
    if (row >= 0) table_->removeRow(row);
}

void SendListDialog::moveCurrentRow(int by) {
    const int row = table_->currentRow();
    const int to = row + by;
    // Moving the first row up or the last row down does nothing.
    if (row < 0 || to < 0 || to >= table_->rowCount()) return;
    // Rows are swapped by reading every row back and rewriting the two affected ones, so edits not
    // yet saved move with them.
    std::vector<sending::ListItem> all = rows();
    std::swap(all[static_cast<std::size_t>(row)], all[static_cast<std::size_t>(to)]);
    // Calling setRow on an existing row replaces its items and cell widgets, and QTableWidget
    // deletes the old ones.
    setRow(row, all[static_cast<std::size_t>(row)]);
    setRow(to, all[static_cast<std::size_t>(to)]);
    // Selection follows the moved row, so repeated clicks keep moving the same item.
    table_->setCurrentCell(to, Name);
}

std::vector<sending::ListItem> SendListDialog::rows() const {
    std::vector<sending::ListItem> all;
    for (int row = 0; row < table_->rowCount(); ++row) {
        sending::ListItem item;
        item.name = table_->item(row, Name)->text();
        item.data = table_->item(row, Data)->text();
        item.hex = table_->item(row, Hex)->checkState() == Qt::Checked;
        // The static casts hold because setRow puts a QSpinBox or QComboBox in these columns of
        // every row.
        item.delayMs = static_cast<QSpinBox*>(table_->cellWidget(row, DelayMs))->value();
        item.checksum = static_cast<sending::Checksum>(
            static_cast<QComboBox*>(table_->cellWidget(row, Checksum))->currentData().toInt());
        item.checksumFrom = static_cast<QSpinBox*>(table_->cellWidget(row, ChecksumFrom))->value();
        item.lineEnd = static_cast<sending::LineEnd>(
            static_cast<QComboBox*>(table_->cellWidget(row, LineEnd))->currentData().toInt());
        all.push_back(item);
    }
    return all;
}

void SendListDialog::accept() {
    const std::vector<sending::ListItem> all = rows();
    for (std::size_t i = 0; i < all.size(); ++i) {
        // Text items are not checked; only hex data must parse strictly.
        if (!all[i].hex) continue;
        const sending::HexCheck check = sending::checkHex(all[i].data);
        if (check.problem.isEmpty()) continue;
        // Both positions count from 1: the item's number here, and the character inside
        // check.problem.
        problem_->setText(QStringLiteral("第 %1 条：%2").arg(i + 1).arg(check.problem));
        problem_->show();
        // Selects the faulty data cell and returns without accepting, so the dialog stays open.
        table_->setCurrentCell(static_cast<int>(i), Data);
        return;
    }
    // items_ is replaced only after every hex item passes, so a failed OK leaves the previous list
    // intact.
    items_ = all;
    QDialog::accept();
}
