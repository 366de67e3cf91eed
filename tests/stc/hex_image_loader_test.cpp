// The program's side of the converter library: putting it in place and converting.
#include "hex_image_loader.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace stc;

namespace {

class LoaderTest : public ::testing::Test {
protected:
    testing_support::PrivateConfigHome home_;
    QTemporaryDir dir_;
    QString write(const QByteArray& text) {
        const QString path = dir_.filePath("p.hex");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
};

TEST_F(LoaderTest, PutsTheLibraryInTheUserDataFolder) {
    const QString path = converterLibraryPath();
    EXPECT_TRUE(path.startsWith(home_.path() + "/data/")) << path.toStdString();
    ASSERT_FALSE(QFile::exists(path));
    ASSERT_FALSE(carriedConverterLibrary().isEmpty());
    ASSERT_TRUE(ensureConverterLibrary());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), carriedConverterLibrary());
}

TEST_F(LoaderTest, RewritesAFileThatDiffersFromTheCarriedCopy) {
    ASSERT_TRUE(ensureConverterLibrary());
    {
        QFile f(converterLibraryPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a library");
    }
    const HexImage image = LoadHexImage(write(":0100000055AA\n:00000001FF\n"));
    EXPECT_EQ(image.bytes, QByteArray("\x55", 1));
    QFile f(converterLibraryPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), carriedConverterLibrary());
}

TEST_F(LoaderTest, UnwritableFolderRaisesTheLoadError) {
    // A plain file where the folder should be: the library cannot be put in place.
    QFile blocker(home_.path() + "/data");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        LoadHexImage(write(":0100000055AA\n:00000001FF\n"));
        FAIL() << "no exception";
    } catch (const EDLLLoadError& e) {
        EXPECT_STREQ(e.what(), "Unable to Load iHexToBin");
    }
}

TEST_F(LoaderTest, ImageEndsAtTheLastWrittenByte) {
    struct C {
        const char* name;
        QByteArray text;
        QByteArray image;
    };
    const C cases[] = {
        {"trailing zeros of the program kept", ":0400000012340000B6\n:00000001FF\n",
         QByteArray::fromHex("12340000")},
        {"gap stays zero", ":0100000011EE\n:0100040022D9\n:00000001FF\n",
         QByteArray::fromHex("1100000022")},
        {"all zero program is unusable", ":020000000000FE\n:00000001FF\n", QByteArray()},
        {"not a hex file", "binary\x01\x02", QByteArray()},
        {"last byte at 0xFFFF", ":01FFFF0077AA\n:00000001FF\n",
         QByteArray(65535, '\0') + QByteArray("\x77", 1)},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadHexImage(write(c.text)).bytes, c.image);
    }
}

} // namespace
