#pragma once
// The program's side of the converter library: the copy it carries as a resource is put
// in the per-user data folder, checked against that copy before each use, and loaded by
// its absolute path for one conversion at a time.

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace stc {

// The converter library could not be loaded.
class EDLLLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the library is put: <per-user data folder>/Velmorix/libiHexToBin.so.
QString converterLibraryPath();
// The copy the program carries (resource type "FILE1", name "SRC1").
QByteArray carriedConverterLibrary();

// Writes the resource at `resourcePath` byte for byte to `filePath`, creating folders and
// overwriting. False when it cannot be read or written.
bool SaveResourceToFile(const QString& resourcePath, const QString& filePath);
// Puts the library in place when it is missing or differs from the carried copy.
bool ensureConverterLibrary();

struct HexImage {
    QByteArray bytes; // the program, from address 0 to its last written byte
    int status = 0;   // what DecodeHex returned
};

// Converts an Intel HEX file through the library. The image ends at the last byte the file
// writes, so a program whose last bytes are zero keeps them; gaps stay zero. An image
// with no non-zero byte comes back empty. Throws EDLLLoadError ("Unable to Load iHexToBin")
// when the library cannot be put in place or loaded, std::runtime_error when its export
// is missing.
HexImage LoadHexImage(const QString& path);

struct CheckedHexImage {
    QByteArray bytes; // as LoadHexImage gives it; empty when refused
    QString refusal;  // why the file must not be downloaded; empty when it may
};

// What the download takes from a target file. The file's records are checked first (line
// ends, checksums, cut-off records, the end record), since the library decodes a wrong
// checksum as written and a cut-off file as far as it goes; only a sound file is converted,
// and a conversion that did not reach the end record is refused as well.
CheckedHexImage LoadCheckedHexImage(const QString& path);

} // namespace stc
