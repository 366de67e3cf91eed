#pragma once
// Which STC boot loader answers, and so which session runs: the status frame decides, by
// its shape and the model's magic in it.

#include "device_table.h"
#include "stc_session.h"

#include <QByteArray>
#include <cstdint>
#include <memory>

namespace stc {

// The session for the loader whose status frame (counted from its 0x68) has come.
std::unique_ptr<LoaderSession> sessionFor(const QByteArray& statusFrame, StcEngine& engine);
// Whether a whole frame found while connecting may count as a status frame: the loaders
// with a two-byte checksum only when it is right.
bool statusFrameAcceptable(const QByteArray& counted);
// The rate the handshake runs at for the device chosen.
std::uint32_t handshakeBaudFor(const devices::Device* device);

} // namespace stc
