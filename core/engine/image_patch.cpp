/*
 * Lays production bytes, such as a board's serial number, into a download image. layRequestPatch
 * asks the request's callback for the patch, hands it to applyImagePatch and logs where it went.
 * flashAddressText formats the addresses in both messages.
 */
#include "image_patch.h"

#include "download_engine.h"

namespace core {

QString flashAddressText(std::uint32_t address) {
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<DownloadResult> layRequestPatch(const DownloadRequest& request,
                                              std::vector<std::uint8_t>& image,
                                              std::uint32_t imageBase, DownloadReporter& reporter,
                                              QString* why) {
    // Without a patch callback there is nothing to lay, and nullopt lets the engine carry on.
    if (!request.imagePatch) return std::nullopt;
    const auto patch = request.imagePatch(why);
    // The bytes could not be had (the production record gave no number).
    if (!patch) return DownloadResult::PortError;
    if (!applyImagePatch(image, imageBase, *patch, why)) return DownloadResult::FileError;
    reporter.logLine(QStringLiteral("已在 %1 写入 %2 字节序列号")
                         .arg(flashAddressText(patch->address))
                         .arg(patch->bytes.size()));
    return std::nullopt;
}

bool applyImagePatch(std::vector<std::uint8_t>& image, std::uint32_t imageBase,
                     const ImagePatch& patch, QString* why) {
    const std::uint64_t end = std::uint64_t(imageBase) + image.size();
    // A patch may start exactly at the image's end, which only appends. Example: base 0x08000000
    // and 0x100 bytes give end 0x08000100; a patch there is accepted, but one at 0x08000101 is
    // refused.
    if (patch.address < imageBase || patch.address > end) {
        if (why)
            *why = QStringLiteral("序列号地址 %1 不在固件 (%2 - %3) 之内，也不紧随其后")
                       .arg(flashAddressText(patch.address), flashAddressText(imageBase),
                            flashAddressText(std::uint32_t(end == imageBase ? end : end - 1)));
        return false;
    }
    const std::size_t offset = patch.address - imageBase;
    const std::size_t reach = offset + std::size_t(patch.bytes.size());
    // Growing happens only after the range check has passed, so a refused patch leaves the image
    // as it was.
    if (reach > image.size()) image.resize(reach, 0xFF);
    for (qsizetype i = 0; i < patch.bytes.size(); ++i)
        image[offset + std::size_t(i)] = std::uint8_t(patch.bytes.at(i));
    return true;
}

} // namespace core
