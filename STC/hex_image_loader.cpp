#include "hex_image_loader.h"

#include "hex_records.h"
#include "ihex_to_bin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <dlfcn.h>
#include <vector>

// The resource compiled from the built library; it lives in a static library, so it is
// registered by hand.
static void initConverterResource() {
    Q_INIT_RESOURCE(ihextobin_library);
}

namespace stc {

namespace {

const QString kResourcePath = QStringLiteral(":/FILE1/SRC1");

// DecodeHex's status when its walk ended without an end-of-file record.
constexpr int kDecodeNoEndRecord = 2;

// Unloads the library when the conversion ends, however it ends.
struct LibraryHandle {
    void* handle = nullptr;
    ~LibraryHandle() {
        if (handle) ::dlclose(handle);
    }
};

} // namespace

QString converterLibraryPath() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base + QStringLiteral("/Velmorix/libiHexToBin.so");
}

QByteArray carriedConverterLibrary() {
    initConverterResource();
    QFile resource(kResourcePath);
    if (!resource.open(QIODevice::ReadOnly)) return {};
    return resource.readAll();
}

bool SaveResourceToFile(const QString& resourcePath, const QString& filePath) {
    initConverterResource();
    QFile resource(resourcePath);
    if (!resource.open(QIODevice::ReadOnly)) return false;
    const QByteArray content = resource.readAll();
    QDir().mkpath(QFileInfo(filePath).absolutePath());
    QSaveFile out(filePath);
    if (!out.open(QIODevice::WriteOnly)) return false;
    if (out.write(content) != content.size()) return false;
    if (!out.commit()) return false;
    QFile::setPermissions(filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                        QFileDevice::ReadOther);
    return true;
}

bool ensureConverterLibrary() {
    const QString path = converterLibraryPath();
    const QByteArray carried = carriedConverterLibrary();
    if (carried.isEmpty()) return false;
    QFile onDisk(path);
    if (onDisk.open(QIODevice::ReadOnly) && onDisk.readAll() == carried) return true;
    onDisk.close();
    return SaveResourceToFile(kResourcePath, path);
}

HexImage LoadHexImage(const QString& path) {
    if (!ensureConverterLibrary()) throw EDLLLoadError("Unable to Load iHexToBin");
    LibraryHandle library;
    library.handle =
        ::dlopen(QFile::encodeName(converterLibraryPath()).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) throw EDLLLoadError("Unable to Load iHexToBin");
    ::dlerror();
    auto decode = reinterpret_cast<DecodeHexFunction>(::dlsym(library.handle, "DecodeHex"));
    if (!decode) {
        const char* reason = ::dlerror();
        throw std::runtime_error(reason ? reason : "DecodeHex not found");
    }

    // Decoding once into a zero-filled and once into a 0xFF-filled buffer tells which
    // bytes the file really writes: a byte equal to its fill in both was never written.
    const QByteArray name = QFile::encodeName(path);
    std::vector<std::uint8_t> zeros(kHexImageBufferSize, 0x00);
    std::vector<std::uint8_t> ones(kHexImageBufferSize, 0xFF);
    HexImage image;
    image.status = decode(name.constData(), zeros.data());
    decode(name.constData(), ones.data());

    std::int64_t last = -1;
    bool anyNonZero = false;
    for (std::int64_t i = kHexImageBufferSize - 1; i >= 0; --i) {
        const auto k = static_cast<std::size_t>(i);
        if (zeros[k] != 0) anyNonZero = true;
        if (last < 0 && (zeros[k] != 0x00 || ones[k] != 0xFF)) last = i;
    }
    if (anyNonZero && last >= 0)
        image.bytes = QByteArray(reinterpret_cast<const char*>(zeros.data()), last + 1);
    return image;
}

CheckedHexImage LoadCheckedHexImage(const QString& path) {
    CheckedHexImage checked;
    hexrecords::HexReadResult read;
    // An unreadable file is left to the library, which yields an empty image for it.
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        read = hexrecords::readHexRecords(file.readAll(), [](const hexrecords::HexRecord&) {});
    if (!read.ok()) {
        checked.refusal = hexrecords::refusalText(read);
        return checked;
    }
    HexImage image = LoadHexImage(path);
    // Status 2 with data decoded: the library found no end record although the check saw
    // one, so the file changed in between.
    if (image.status == kDecodeNoEndRecord && !image.bytes.isEmpty()) {
        checked.refusal = hexrecords::refusalText(
            {hexrecords::HexFault::NoEndRecord, read.lines + 1, read.lines});
        return checked;
    }
    checked.bytes = std::move(image.bytes);
    return checked;
}

} // namespace stc
