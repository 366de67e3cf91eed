#pragma once
// Makers of the pages' controls at their design places, and the item lists of the serial
// line settings that the ISP page and the assistant both offer. A list's item index is the
// polled driver's enumeration ordinal.

#include <QRect>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace form_controls {

inline constexpr int kRowHeight = 21;
inline constexpr int kControlPixels = 12;

const QStringList& portItems();
const QStringList& baudItems();
const QStringList& dataBitItems();
const QStringList& stopBitItems();
const QStringList& parityItems();

template <typename Widget> Widget* place(Widget* widget, const char* name, QRect geometry) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(geometry);
    return widget;
}

QLabel* label(QWidget* page, const char* name, const QString& text, QRect geometry);
QComboBox* list(QWidget* page, const char* name, const QStringList& items, int index,
                QRect geometry);
QPushButton* button(QWidget* page, const char* name, const QString& text, QRect geometry);
QCheckBox* check(QWidget* page, const char* name, const QString& text, QRect geometry);
QLineEdit* numberEdit(QWidget* page, const char* name, const QString& text, int maxLength,
                      QRect geometry);

// The number fields' rules: only digits and backspace may be typed, and an empty field or
// a lone zero becomes "1".
bool acceptsKey(QChar key);
void keepAtLeastOne(QLineEdit* field);

} // namespace form_controls
