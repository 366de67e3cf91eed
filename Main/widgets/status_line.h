#pragma once
// The status line: fixed-width text panels in a row; a click anywhere on it is reported.

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;

class TStatusLine : public QWidget {
    Q_OBJECT
public:
    TStatusLine(const std::vector<int>& panelWidths, QWidget* parent = nullptr);
    int panelCount() const { return static_cast<int>(panels_.size()); }
    QString panelText(int index) const;
    void setPanelText(int index, const QString& text);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::vector<QLabel*> panels_;
};
