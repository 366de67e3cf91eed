#pragma once
// The send list's small panel: a button for every item (F1..F12 named on the first twelve),
// "依次发送" with "循环", a stop button and the way to the editor. A tool window beside the
// main window, so that the page keeps its design size.

#include "send_list.h"

#include <QWidget>
#include <vector>

class QCheckBox;
class QGridLayout;
class QPushButton;

class SendListPanel : public QWidget {
    Q_OBJECT
public:
    explicit SendListPanel(QWidget* parent = nullptr);

    void setItems(const std::vector<sending::ListItem>& items);
    void setSequenceRunning(bool running);
    QPushButton* itemButton(int index) const;
    QPushButton* sequenceButton() const { return sequence_; }
    QCheckBox* loopCheck() const { return loop_; }
    QPushButton* stopButton() const { return stop_; }
    QPushButton* editButton() const { return edit_; }

signals:
    void itemClicked(int index);
    void sequenceRequested(bool loop);
    void stopRequested();
    void editRequested();

private:
    QGridLayout* grid_;
    std::vector<QPushButton*> buttons_;
    QPushButton* sequence_;
    QCheckBox* loop_;
    QPushButton* stop_;
    QPushButton* edit_;
};
