/*
 * The constructor starts the timer at once. setCaption puts the text back at the right edge by
 * zeroing offset_, which grows by kStepPixels each tick until the text has crossed the whole
 * width.
 */
#pragma once
// A text line that scrolls its caption sideways, 3 pixels a step.

#include <QColor>
#include <QTimer>
#include <QWidget>

class TMarqueeLine : public QWidget {
    Q_OBJECT
public:
    explicit TMarqueeLine(QWidget* parent = nullptr);
    QString caption() const { return caption_; }
    void setCaption(const QString& text);
    QColor background() const { return background_; }
    void setBackground(const QColor& colour);
    int offset() const { return offset_; }

    static constexpr int kStepPixels = 3;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void step();

    QString caption_;
    QColor background_;
    QTimer timer_;
    int offset_ = 0;
};
