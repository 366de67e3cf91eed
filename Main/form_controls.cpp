/*
 * Builds the fixed item lists of the serial line settings, the control makers declared in the
 * header, and the key and value rules of the number fields.
 */
#include "form_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace form_controls {

const QStringList& portItems() {
    // A function-local static is built on the first call and returned by reference, so every
    // caller shares one list for the program's life.
    static const QStringList items = {"COM1", "COM2", "COM3", "COM4",
                                      "COM5", "COM6", "COM7", "COM8"};
    return items;
}

const QStringList& baudItems() {
    static const QStringList items = {"110",   "300",   "600",   "1200",  "2400",  "4800",  "9600",
                                      "14400", "19200", "38400", "56000", "57600", "115200"};
    return items;
}

const QStringList& dataBitItems() {
    static const QStringList items = {"5", "6", "7", "8"};
    return items;
}

const QStringList& stopBitItems() {
    static const QStringList items = {"1", "1.5", "2"};
    return items;
}

const QStringList& parityItems() {
    static const QStringList items = {"None", "Odd", "Even", "Mark", "Space"};
    return items;
}

QLabel* label(QWidget* page, const char* name, const QString& text, QRect geometry) {
    auto* l = place(new QLabel(text, page), name, geometry);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return l;
}

QComboBox* list(QWidget* page, const char* name, const QStringList& items, int index,
                QRect geometry) {
    auto* box = place(new QComboBox(page), name, geometry);
    box->addItems(items);
    box->setCurrentIndex(index);
    // Thirteen visible items let the baud list, which has thirteen entries, open without a scroll
    // bar.
    box->setMaxVisibleItems(13);
    return box;
}

QPushButton* button(QWidget* page, const char* name, const QString& text, QRect geometry) {
    return place(new QPushButton(text, page), name, geometry);
}

QCheckBox* check(QWidget* page, const char* name, const QString& text, QRect geometry) {
    return place(new QCheckBox(text, page), name, geometry);
}

QLineEdit* numberEdit(QWidget* page, const char* name, const QString& text, int maxLength,
                      QRect geometry) {
    auto* edit = place(new QLineEdit(text, page), name, geometry);
    edit->setMaxLength(maxLength);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

bool acceptsKey(QChar key) {
    // QChar(8) is backspace, kept so a typed digit can be erased; every other non-digit, including
    // a minus sign, is refused.
    return key == QChar(8) || (key >= QLatin1Char('0') && key <= QLatin1Char('9'));
}

void keepAtLeastOne(QLineEdit* field) {
    // For example, "" and "0" both become "1", while "00" or "05" stay as typed, since only the
    // exact text "0" is matched.
    if (field->text().isEmpty()) field->setText(QStringLiteral("1"));
    if (field->text() == QStringLiteral("0")) field->setText(QStringLiteral("1"));
}

} // namespace form_controls
