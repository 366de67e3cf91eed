#include "stc_loaders.h"

#include "stc12_session.h"
#include "stc15_protocol.h"
#include "stc15_session.h"
#include "stc89_classic_session.h"
#include "stc89_v7_protocol.h"
#include "stc89_v7_session.h"
#include "stc_model_session.h"
#include "stc_protocol.h"

namespace stc {

namespace {

bool isStc89V7(const QByteArray& counted) {
    const auto status = v7::readStatus(counted);
    if (!v7::isStatusFrame(counted) || !status || status->magic.size() < 2) return false;
    if (v7::modelByMagic(status->magic)) return true;
    // A magic of no known model: the STC89 and STC90 go by F0xx and F1xx, and are told so
    // as they always were; any other is reported as an unknown model of today.
    const std::uint8_t high = std::uint8_t(status->magic[0]);
    const std::uint16_t magic = std::uint16_t((high << 8) | std::uint8_t(status->magic[1]));
    return !devices::stcModelByMagic(magic) && (high == 0xF0 || high == 0xF1);
}

} // namespace

std::unique_ptr<LoaderSession> sessionFor(const QByteArray& statusFrame, StcEngine& engine) {
    if (isStc89V7(statusFrame)) return std::make_unique<Stc89V7Session>(engine);
    if (stc15::isStatusFrame(statusFrame)) {
        const auto status = stc15::readStatus(statusFrame);
        const devices::StcModel* model = status ? devices::stcModelByMagic(status->magic) : nullptr;
        if (!model) return std::make_unique<UnknownModelSession>(engine);
        switch (devices::stcSeriesProfile(model->series).session) {
        case devices::StcSession::Crystal:
            return std::make_unique<Stc12Session>(engine);
        case devices::StcSession::TrimmedRc:
            return std::make_unique<Stc15Session>(engine);
        }
    }
    return std::make_unique<Stc89ClassicSession>(engine);
}

bool statusFrameAcceptable(const QByteArray& counted) {
    // The classic loader's status frame is taken as it comes, checksum unread.
    const bool checksummed = v7::isStatusFrame(counted) || stc15::isStatusFrame(counted);
    return !checksummed || v7::checksumOk(counted);
}

std::uint32_t handshakeBaudFor(const devices::Device* device) {
    // The STC89 items and "stc" keep the STC89's rate.
    if (!device || !device->stcModel) return kHandshakeBaud;
    return devices::stcSeriesProfile(device->stcModel->series).handshakeBaud;
}

} // namespace stc
