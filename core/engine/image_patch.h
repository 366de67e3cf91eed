#pragma once
// Bytes laid into a board's image once its chip has answered and before anything is erased:
// a serial number of its own for each board of a production run.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace core {

struct DownloadRequest;
class DownloadReporter;
enum class DownloadResult;

struct ImagePatch {
    std::uint32_t address = 0; // a flash address
    QByteArray bytes;
};

// Lays `patch` into `image`, whose first byte stands at flash address `imageBase`. The patch
// must begin inside the image or right after its last byte; the image grows where the patch
// reaches past its end (with 0xFF between, which never happens when it begins right after).
// False, with the reason, and `image` untouched otherwise.
bool applyImagePatch(std::vector<std::uint8_t>& image, std::uint32_t imageBase,
                     const ImagePatch& patch, QString* why);

// What every engine does once the chip has answered and before it erases: asks the request
// for its patch and lays it into `image` (first byte at flash address `imageBase`), saying so
// in the log. Nothing to do without a patch. On failure, the result the download ends with
// (PortError: the bytes could not be had; FileError: they do not fit the image), and why.
std::optional<DownloadResult> layRequestPatch(const DownloadRequest& request,
                                              std::vector<std::uint8_t>& image,
                                              std::uint32_t imageBase, DownloadReporter& reporter,
                                              QString* why);

// "0x08001000"
QString flashAddressText(std::uint32_t address);

} // namespace core
