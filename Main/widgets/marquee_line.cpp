/*
 * Scrolls the caption leftwards. A 60 ms timer calls step, which moves offset_ on by kStepPixels
 * and repaints, and paintEvent draws the text starting offset_ pixels in from the right edge.
 */
#include "marquee_line.h"

#include <QMouseEvent>
#include <QPainter>

TMarqueeLine::TMarqueeLine(QWidget* parent)
    : QWidget(parent), background_(palette().color(QPalette::Base)) {
    connect(&timer_, &QTimer::timeout, this, &TMarqueeLine::step);
    timer_.start(60);
}

void TMarqueeLine::setCaption(const QString& text) {
    caption_ = text;
    offset_ = 0;
    update();
}

void TMarqueeLine::setBackground(const QColor& colour) {
    background_ = colour;
    update();
}

void TMarqueeLine::step() {
    // A hidden line does not advance, so it picks up where it stopped.
    if (!isVisible()) return;
    const int textWidth = fontMetrics().horizontalAdvance(caption_);
    offset_ += kStepPixels;
    // The text enters from the right edge and leaves on the left, then starts again.
    if (offset_ > width() + textWidth) offset_ = 0;
    update();
}

void TMarqueeLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(
        QRect(width() - offset_, 0, fontMetrics().horizontalAdvance(caption_) + 4, height()),
        Qt::AlignVCenter | Qt::AlignLeft, caption_);
}

void TMarqueeLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QWidget::mouseReleaseEvent(event);
}
