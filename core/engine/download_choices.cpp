/*
 * Turns the choices shared by the front ends into a DownloadRequest. Fields left unset keep the
 * request's own defaults.
 */
#include "download_choices.h"

namespace core {

DownloadRequest buildDownloadRequest(const DownloadChoices& choices) {
    DownloadRequest request;
    request.device = choices.device;
    request.firmwarePath = choices.firmwarePath;
    if (choices.baud) request.baud = *choices.baud;
    // The "named" flag only holds when a rate was actually given.
    request.baudNamed = choices.baud.has_value() && choices.baudNamed;
    request.reset.pulse = choices.resetPulse;
    if (choices.resetMs) request.reset.pulseMs = *choices.resetMs;
    request.waitFactor = choices.waitFactor;
    request.doubleSpeed = choices.doubleSpeed.value_or(false);
    request.verify = choices.verify;
    // Converts MHz to Hz: 11.0592 becomes 11059200.
    if (choices.clockMHz) request.clockHz = *choices.clockMHz * 1e6;
    if (choices.connectLimitSeconds) request.connectLimitSeconds = *choices.connectLimitSeconds;
    return request;
}

} // namespace core
