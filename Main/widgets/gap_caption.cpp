/*
 * Draws a label's first space-separated word at the left and its last word after a blank gap of
 * gapWidth_ pixels. gapGeometry reports that gap in the parent's coordinates so that another
 * widget can sit in it.
 */
#include "gap_caption.h"

#include <QPainter>

TGapCaption::TGapCaption(const QString& caption, int gapWidth, QWidget* parent)
    : QLabel(caption, parent), gapWidth_(gapWidth) {}

QString TGapCaption::before() const {
    // The text is not trimmed here, so a leading space makes before() empty.
    return text().section(QLatin1Char(' '), 0, 0);
}

QString TGapCaption::after() const {
    return text().trimmed().section(QLatin1Char(' '), -1);
}

QSize TGapCaption::sizeHint() const {
    const QFontMetrics metrics(font());
    // The extra 4 pixels match the 2-pixel inset that gapGeometry leaves on each side of the gap.
    return {metrics.horizontalAdvance(before()) + gapWidth_ + metrics.horizontalAdvance(after()) +
                4,
            QLabel::sizeHint().height()};
}

QRect TGapCaption::gapGeometry() const {
    const int start = fontMetrics().horizontalAdvance(before()) + 2;
    // Adding x() and y() puts the rectangle in the parent's coordinates.
    return {x() + start, y(), gapWidth_ - 4, height()};
}

void TGapCaption::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const int beforeWidth = fontMetrics().horizontalAdvance(before());
    painter.drawText(QRect(0, 0, beforeWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     before());
    // after() starts right after the full gap and takes the rest of the width.
    painter.drawText(QRect(beforeWidth + gapWidth_, 0, width() - beforeWidth - gapWidth_, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, after());
}
