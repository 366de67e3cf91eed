#pragma once
// A raw binary firmware file of random bytes in a folder of its own, for the end-to-end runs
// of mcu-flash: the simulated flash must equal `bytes` afterwards.

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

struct Firmware {
    QTemporaryDir dir;
    QString path = dir.path() + "/firmware.bin";
    std::vector<std::uint8_t> bytes;
    explicit Firmware(std::size_t size, unsigned seed = 19) {
        std::mt19937 random(seed);
        for (std::size_t i = 0; i < size; ++i)
            bytes.push_back(std::uint8_t(random()));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
};
