#pragma once
// The editor of the send list ("多条发送…"): a row per item, added, removed and moved; OK
// refuses a hex item that does not parse, naming the item and the character.

#include "send_list.h"

#include <QDialog>
#include <vector>

class QLabel;
class QTableWidget;

class SendListDialog : public QDialog {
    Q_OBJECT
public:
    enum Column { Name, Data, Hex, DelayMs, Checksum, ChecksumFrom, LineEnd, ColumnCount };

    explicit SendListDialog(const std::vector<sending::ListItem>& items, QWidget* parent = nullptr);

    QTableWidget* table() const { return table_; }
    QLabel* problemLabel() const { return problem_; }
    void addRow(const sending::ListItem& item = {});
    void removeCurrentRow();
    void moveCurrentRow(int by);
    // The rows as items, as the table shows them now.
    std::vector<sending::ListItem> rows() const;
    // The items accepted with OK.
    const std::vector<sending::ListItem>& items() const { return items_; }

    void accept() override;

private:
    void setRow(int row, const sending::ListItem& item);

    QTableWidget* table_;
    QLabel* problem_;
    std::vector<sending::ListItem> items_;
};
