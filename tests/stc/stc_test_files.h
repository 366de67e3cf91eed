#pragma once
// Firmware files and chip options for the STC89 end-to-end tests and the benchmark.

#include "stc_simulator.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace stc_e2e {

inline stcsim::Options optionsFor(const char* chipName, double crystalHz) {
    stcsim::Options o;
    for (const stcsim::Part& p : stcsim::parts()) {
        if (QString(p.name) == chipName) {
            o.modelBytes = QByteArray::fromHex(p.modelHex);
            o.flashBytes = p.flashBytes;
        }
    }
    o.crystalHz = crystalHz;
    return o;
}

// An STC89C52 with the newer boot loader (7.2.5C) on `crystalHz`.
inline stcsim::Options newerLoaderOptions(double crystalHz) {
    stcsim::Options o = optionsFor("STC89C52", crystalHz);
    o.newerLoader = true;
    return o;
}

// Intel HEX text of `image` from address 0, 16 data bytes a record.
inline QByteArray hexText(const QByteArray& image) {
    QByteArray text;
    for (int at = 0; at < image.size(); at += 16) {
        const QByteArray data = image.mid(at, 16);
        QByteArray record;
        record.append(char(data.size())).append(char(at >> 8)).append(char(at & 0xFF)).append('\0');
        record.append(data);
        unsigned sum = 0;
        for (char b : record)
            sum += std::uint8_t(b);
        record.append(char((0x100 - (sum & 0xFF)) & 0xFF));
        text += ":" + record.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}

inline QByteArray patternImage(int size, int seed = 3) {
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char(((i * 7 + seed) % 251) + 1); // never zero
    return image;
}

} // namespace stc_e2e
