/*
 * Draws the window's pixmaps with QPainter at run time, so no image files are needed. windowFont
 * and fixedFont give font fallback lists that include Chinese glyphs. lamp fills a circle with a
 * radial gradient to make the port lamps. db9SignalChart draws the pin table from kPins, then
 * calls drawWiring twice for the modem and simple cables.
 */
#include "artwork.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>
#include <array>

namespace artwork {

namespace {

// The highlight sits up and to the left, at 0.38 and 0.35 of the size with radius 0.6. The circle
// is inset by 1 px so its outline is not clipped.
QPixmap lamp(int size, QColor light, QColor dark) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient glow(size * 0.38, size * 0.35, size * 0.6);
    glow.setColorAt(0, Qt::white);
    glow.setColorAt(0.35, light);
    glow.setColorAt(1, dark);
    painter.setBrush(glow);
    painter.setPen(QPen(dark.darker(150), 1));
    painter.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return picture;
}

struct PinRow {
    const char* pin;
    const char* name;
    const char* direction;
    const char* meaning;
};

// Rows are drawn in this order, with row r at y = 4 + 16 * (r + 1), under the heading row.
constexpr std::array<PinRow, 9> kPins = {{
    {"1", "PG", "---", "保护地"},
    {"2", "RXD", "I", "接收数据"},
    {"3", "TXD", "O", "发送数据"},
    {"4", "DTR", "O", "数据终端就绪"},
    {"5", "GND", "---", "信号地"},
    {"6", "DSR", "I", "数据设备就绪"},
    {"7", "RTS", "O", "请求发送"},
    {"8", "CTS", "I", "清除发送"},
    {"9", "RI", "I", "振铃指示"},
}};

using Wire = std::pair<int, int>;
// Each pair joins a pin on the left connector to a pin on the right one; this set crosses 2-3, 4-6
// and 7-8.
constexpr std::array<Wire, 9> kModemWiring = {
    {{1, 1}, {2, 3}, {3, 2}, {4, 6}, {6, 4}, {5, 5}, {7, 8}, {8, 7}, {9, 9}}};
constexpr std::array<Wire, 3> kSimpleWiring = {{{2, 3}, {3, 2}, {5, 5}}};

// Two 9-pin connectors facing each other with a line per wire.
template <size_t N>
void drawWiring(QPainter& painter, const QRect& area, const QString& title,
                const std::array<Wire, N>& wires) {
    painter.setPen(Qt::black);
    painter.setFont(windowFont(12, true));
    painter.drawText(QRect(area.left(), area.top(), area.width(), 16), Qt::AlignCenter, title);
    const int top = area.top() + 20;
    // Example: an area 160 px high gives (160 - 22) / 9 = 15 px per pin row.
    const int rowHeight = (area.height() - 22) / 9;
    const int leftX = area.left() + 14;
    const int rightX = area.right() - 14;
    painter.setFont(windowFont(11));
    for (int pin = 1; pin <= 9; ++pin) {
        // A pin row's line sits at its middle, so pin 1 is at top + 7 when rows are 15 px high.
        const int y = top + (pin - 1) * rowHeight + rowHeight / 2;
        painter.drawText(QRect(area.left(), y - 7, 12, 14), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(pin));
        painter.drawText(QRect(area.right() - 11, y - 7, 12, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(pin));
        painter.drawEllipse(QPoint(leftX, y), 2, 2);
        painter.drawEllipse(QPoint(rightX, y), 2, 2);
    }
    painter.drawRect(QRect(leftX - 4, top - 2, 8, 9 * rowHeight + 4));
    painter.drawRect(QRect(rightX - 4, top - 2, 8, 9 * rowHeight + 4));
    painter.setPen(QPen(QColor(0, 0, 170), 1));
    for (const auto& [from, to] : wires) {
        const int y1 = top + (from - 1) * rowHeight + rowHeight / 2;
        const int y2 = top + (to - 1) * rowHeight + rowHeight / 2;
        // Lines start and end 3 px inside the connector columns so they meet the pin dots.
        painter.drawLine(leftX + 3, y1, rightX - 3, y2);
    }
}

} // namespace

QFont windowFont(int pixelSize, bool bold) {
    QFont font;
    // Qt tries these families in order; the first ones usually exist on Windows and the later ones
    // on Linux.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Serif CJK SC"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont fixedFont(int pixelSize) {
    QFont font;
    font.setFamilies({QStringLiteral("NSimSun"), QStringLiteral("新宋体"),
                      QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("WenQuanYi Zen Hei Mono"), QStringLiteral("monospace")});
    // If none of the families exist, the style hint still asks for a fixed-width face.
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

QPixmap redLamp() {
    return lamp(20, QColor(255, 40, 40), QColor(140, 0, 0));
}
QPixmap greenLamp() {
    return lamp(19, QColor(40, 230, 40), QColor(0, 110, 0));
}

QPixmap db9SignalChart() {
    QPixmap picture(560, 168);
    picture.fill(QColor(255, 255, 240));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // Vertical title down the left edge.
    painter.setPen(QColor(160, 0, 0));
    painter.setFont(windowFont(13, true));
    QStringList titleLines{QStringLiteral("DB9")};
    for (const QChar ch : QStringLiteral("串口信号线定义"))
        titleLines << QString(ch);
    // Joining with newlines puts "DB9" and then each Chinese character on its own line, which
    // gives a vertical title.
    painter.drawText(QRect(0, 2, 30, 164), Qt::AlignCenter, titleLines.join(QLatin1Char('\n')));

    // The pin table.
    const int columns[] = {32, 62, 100, 160, 256};
    const char* headings[] = {"引脚", "简称", "信号方向", "信号名称"};
    const int rowHeight = 16;
    painter.setPen(Qt::black);
    painter.setFont(windowFont(12, true));
    for (int c = 0; c < 4; ++c)
        painter.drawText(QRect(columns[c], 4, columns[c + 1] - columns[c], rowHeight),
                         Qt::AlignCenter, QString::fromUtf8(headings[c]));
    painter.setFont(windowFont(12));
    for (size_t r = 0; r < kPins.size(); ++r) {
        const int y = 4 + rowHeight * static_cast<int>(r + 1);
        const char* cells[] = {kPins[r].pin, kPins[r].name, kPins[r].direction, kPins[r].meaning};
        for (int c = 0; c < 4; ++c)
            painter.drawText(QRect(columns[c], y, columns[c + 1] - columns[c], rowHeight),
                             Qt::AlignCenter, QString::fromUtf8(cells[c]));
    }
    painter.setPen(QColor(120, 120, 120));
    // Eleven rules frame the heading plus nine rows, and 10 * 16 = 160 puts the bottom rule at
    // 164.
    for (int r = 0; r <= 10; ++r)
        painter.drawLine(columns[0], 4 + r * rowHeight, columns[4], 4 + r * rowHeight);
    for (int x : columns)
        painter.drawLine(x, 4, x, 4 + 10 * rowHeight);

    drawWiring(painter, QRect(266, 4, 136, 160), QStringLiteral("调制解调连线"), kModemWiring);
    drawWiring(painter, QRect(414, 4, 140, 160), QStringLiteral("简易连线"), kSimpleWiring);
    return picture;
}

QPixmap downloadGlyph() {
    QPixmap picture(18, 18);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    // The shaft runs from x = 6 to x = 12, down to y = 8; the head widens from 2 to 16 and ends at
    // the tip (9, 16).
    arrow.moveTo(6, 1);
    arrow.lineTo(12, 1);
    arrow.lineTo(12, 8);
    arrow.lineTo(16, 8);
    arrow.lineTo(9, 16);
    arrow.lineTo(2, 8);
    arrow.lineTo(6, 8);
    arrow.closeSubpath();
    painter.fillPath(arrow, QColor(200, 0, 0));
    return picture;
}

QPixmap makerMark() {
    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 120, 215));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(1, 1, 20, 20), 4, 4);
    painter.setPen(Qt::white);
    painter.setFont(windowFont(14, true));
    painter.drawText(QRect(0, 0, 22, 22), Qt::AlignCenter, QStringLiteral("V"));
    return picture;
}

} // namespace artwork
