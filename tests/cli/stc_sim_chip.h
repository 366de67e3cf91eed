#pragma once
// A simulated STC chip on a pseudo-terminal for the mcu-flash tests, and a firmware file in
// Intel HEX beside it.

#include "stc_test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

struct SimChip {
    std::unique_ptr<stcsim::Simulator> sim;
    explicit SimChip(const stcsim::Options& options) {
        sim = std::make_unique<stcsim::Simulator>(options);
        EXPECT_TRUE(sim->ok());
        sim->start();
    }
    ~SimChip() { sim->stop(); }
    QString port() const { return sim->devicePath(); }
    // The leaving frame is not answered: the chip may take it a moment after the program
    // ended.
    bool finished() const {
        for (int i = 0; i < 100 && !sim->finished(); ++i)
            QThread::msleep(20);
        return sim->finished();
    }
    // Nothing was erased or written.
    void expectUntouched() const {
        EXPECT_FALSE(sim->erased());
        EXPECT_EQ(sim->blocksWritten(), 0);
    }
};

struct HexFile {
    QTemporaryDir dir;
    QString path = dir.path() + "/firmware.hex";
    QByteArray image;
    explicit HexFile(const QByteArray& bytes) : image(bytes) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(stc_e2e::hexText(image));
    }
    // A binary file beside the firmware, such as an EEPROM image.
    QString writeBeside(const QString& name, const QByteArray& bytes) const {
        const QString at = dir.path() + "/" + name;
        QFile file(at);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return at;
    }
};
