/*
 * Emits clicked on a left-button release, then lets QLabel handle the event too.
 */
#include "picture_box.h"

#include <QMouseEvent>

void TPictureBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) emit clicked();
    QLabel::mouseReleaseEvent(event);
}
