/*
 * Builds one sunken label per given width in a horizontal row, kept at the left by a trailing
 * stretch. The labels ignore the mouse, so every release over them reaches this widget.
 */
#include "status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

TStatusLine::TStatusLine(const std::vector<int>& panelWidths, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(2);
    for (int width : panelWidths) {
        auto* panel = new QLabel(this);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(width);
        panel->setAttribute(Qt::WA_TransparentForMouseEvents);
        panels_.push_back(panel);
        row->addWidget(panel);
    }
    row->addStretch(1);
    setCursor(Qt::PointingHandCursor);
}

// An index outside 0..panelCount()-1 reads as an empty string, and setPanelText ignores it.
QString TStatusLine::panelText(int index) const {
    return index >= 0 && index < panelCount() ? panels_[index]->text() : QString();
}

void TStatusLine::setPanelText(int index, const QString& text) {
    if (index >= 0 && index < panelCount()) panels_[index]->setText(text);
}

void TStatusLine::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the line and released outside it is not a click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}
