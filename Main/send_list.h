#pragma once
// The send list (多条发送): up to fifty prepared items, each text or hex, with a delay after
// it and a line end or a checksum, kept in the settings file as Qt's array "SendList"
// (size=N; per item i from 1: i\name, i\data, i\hex, i\delayMs, i\checksum, i\checksumFrom,
// i\lineEnd). No widgets: the editor, the panel and the function keys use it.

#include "send_checksum.h"

#include <QByteArray>
#include <QString>
#include <vector>

class QSettings;

namespace sending {

inline constexpr int kMaxListItems = 50;

struct ListItem {
    QString name;
    QString data; // the text, or the hex as typed
    bool hex = false;
    int delayMs = 0;                    // waited after the item in a sequence
    Checksum checksum = Checksum::None; // hex items
    int checksumFrom = 0;
    LineEnd lineEnd = LineEnd::None; // text items
    bool operator==(const ListItem&) const = default;
};

// The names a menu or the editor shows ("无" for none).
QString checksumLabel(Checksum checksum);
QString lineEndLabel(LineEnd lineEnd);

// The bytes hex digits spell, as the send box reads them: every character that is not a hex
// digit is skipped, and a last lone digit is dropped.
QByteArray hexDigitBytes(const QByteArray& text);

// Hex as an item may hold it: digits in pairs, separated or not by blanks, commas, line
// breaks, or a "0x" before a pair. `problem` names the first character (counted from 1)
// that breaks it; empty when the text is sound.
struct HexCheck {
    QByteArray bytes;
    QString problem;
};
HexCheck checkHex(const QString& text);

// What an item puts on the wire: hex with its checksum, or the text in the system code page
// with CR LF line breaks and its line end.
QByteArray itemBytes(const ListItem& item);

// The list from the settings file: at most kMaxListItems items; an unreadable value leaves
// that field at its default.
std::vector<ListItem> readList(QSettings& settings);
void writeList(QSettings& settings, const std::vector<ListItem>& items);

} // namespace sending
