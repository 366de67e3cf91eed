/*
 * Handles the send list's data: converts items to wire bytes, checks hex typed into the editor,
 * and reads and writes the list in QSettings. Two hex parsers serve different callers.
 * hexDigitBytes is lenient and skips anything that is not a hex digit. checkHex is strict and
 * reports the first offending character. itemBytes re-reads stored hex with the lenient parser.
 * readList and writeList use the checksum and line-end names from send_checksum, so an empty name
 * stands for None.
 */
#include "send_list.h"

#include "gbk.h"

#include <QSettings>
#include <algorithm>

namespace sending {

namespace {

const QString kArray = QStringLiteral("SendList");

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    // Only ASCII digits and letters count as hex digits; every other character gives -1.
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

bool isSeparator(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char(',') ||
           c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

int readInt(const QSettings& settings, const QString& key, int fallback) {
    bool ok = false;
    // Values go through toString and trimmed first, so " 1 " reads as 1, while text such as "true"
    // fails toInt and gives the fallback.
    const int value = settings.value(key).toString().trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

QString checksumLabel(Checksum checksum) {
    switch (checksum) {
    case Checksum::None:
        return QStringLiteral("无");
    case Checksum::Sum8:
        return QStringLiteral("8位累加和");
    case Checksum::Xor8:
        return QStringLiteral("8位异或");
    case Checksum::Crc16Modbus:
        return QStringLiteral("CRC-16/MODBUS");
    case Checksum::Crc16Ccitt:
        return QStringLiteral("CRC-16/CCITT-FALSE");
    case Checksum::Crc32:
        return QStringLiteral("CRC-32");
    }
    return QString();
}

QString lineEndLabel(LineEnd lineEnd) {
    switch (lineEnd) {
    case LineEnd::None:
        return QStringLiteral("无");
    case LineEnd::Cr:
        return QStringLiteral("CR");
    case LineEnd::Lf:
        return QStringLiteral("LF");
    case LineEnd::CrLf:
        return QStringLiteral("CR LF");
    }
    return QString();
}

QByteArray hexDigitBytes(const QByteArray& text) {
    QByteArray bytes;
    int high = -1;
    for (const char c : text) {
        // Each char is widened as Latin-1 before testing; non-digits are skipped, so "1 2,3" gives
        // 0x12 and the lone 3 is dropped.
        const int value = hexValue(QLatin1Char(c));
        if (value < 0) continue;
        if (high < 0) {
            high = value;
        } else {
            // high holds the first digit of a pair; -1 means no digit is waiting.
            bytes.append(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    return bytes;
}

HexCheck checkHex(const QString& text) {
    HexCheck check;
    const auto refuse = [&](qsizetype at, const char* what) {
        check.problem = QStringLiteral("第 %1 个字符%2").arg(at + 1).arg(QString::fromUtf8(what));
        check.bytes.clear();
        return check;
    };
    qsizetype loneDigit = -1; // where a first digit waits for its second
    int high = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // "0x" counts as a prefix only between pairs: in "0x12" it is skipped, but in "10x" the 0
        // completes the pair 0x10 and the x is then refused.
        const bool prefix =
            loneDigit < 0 && c == QLatin1Char('0') && i + 1 < text.size() &&
            (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'));
        if (prefix) {
            // Skips the 'x' too; the loop's own increment passes the '0'.
            ++i;
            continue;
        }
        const int value = hexValue(c);
        if (value >= 0) {
            if (loneDigit < 0) {
                loneDigit = i;
                high = value;
            } else {
                check.bytes.append(static_cast<char>(high << 4 | value));
                loneDigit = -1;
            }
        } else if (!isSeparator(c)) {
            // Reported as 1-based: for "12 G3", i = 3 shows as character 4.
            return refuse(i, "不是十六进制数字");
        } else if (loneDigit >= 0) {
            // A separator after a lone digit is refused at that digit: in "1 23" the error points
            // at character 1.
            return refuse(loneDigit, "：十六进制数字不成对");
        }
    }
    // A digit left over at the end of the text is refused the same way.
    if (loneDigit >= 0) return refuse(loneDigit, "：十六进制数字不成对");
    return check;
}

QByteArray itemBytes(const ListItem& item) {
    if (item.hex)
        return withChecksum(item.checksum, hexDigitBytes(item.data.toLatin1()), item.checksumFrom);
    QString text = item.data;
    // "a\nb" becomes "a\r\nb" before encoding, and the item's line end follows only after the last
    // line.
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return platform::toGbk(text) + lineEndBytes(item.lineEnd);
}

std::vector<ListItem> readList(QSettings& settings) {
    std::vector<ListItem> items;
    // Entries beyond kMaxListItems in the file are ignored.
    const int size = std::min(settings.beginReadArray(kArray), kMaxListItems);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        ListItem item;
        item.name = settings.value(QStringLiteral("name")).toString();
        item.data = settings.value(QStringLiteral("data")).toString();
        item.hex = readInt(settings, QStringLiteral("hex"), 0) != 0;
        item.delayMs = std::max(0, readInt(settings, QStringLiteral("delayMs"), 0));
        if (const auto checksum =
                checksumNamed(settings.value(QStringLiteral("checksum")).toString().trimmed()))
            item.checksum = *checksum;
        // Negative delays and offsets from a hand-edited file are raised to 0.
        item.checksumFrom = std::max(0, readInt(settings, QStringLiteral("checksumFrom"), 0));
        if (const auto lineEnd =
                lineEndNamed(settings.value(QStringLiteral("lineEnd")).toString().trimmed()))
            item.lineEnd = *lineEnd;
        items.push_back(item);
    }
    settings.endArray();
    return items;
}

void writeList(QSettings& settings, const std::vector<ListItem>& items) {
    // Without the removal, saving 3 items over 5 would leave entries 4 and 5 in the file, though
    // size would say 3.
    settings.remove(kArray); // no items of a longer list left behind
    settings.beginWriteArray(kArray, static_cast<int>(items.size()));
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        const ListItem& item = items[static_cast<std::size_t>(i)];
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), item.name);
        settings.setValue(QStringLiteral("data"), item.data);
        settings.setValue(QStringLiteral("hex"), item.hex ? 1 : 0);
        settings.setValue(QStringLiteral("delayMs"), item.delayMs);
        // None is written as an empty string, which checksumNamed reads back as None.
        settings.setValue(QStringLiteral("checksum"), checksumName(item.checksum));
        settings.setValue(QStringLiteral("checksumFrom"), item.checksumFrom);
        settings.setValue(QStringLiteral("lineEnd"), lineEndName(item.lineEnd));
    }
    settings.endArray();
}

} // namespace sending
