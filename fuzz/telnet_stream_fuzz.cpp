// What an RFC 2217 server sends, on arbitrary bytes cut at arbitrary places: the telnet reader
// must neither crash nor grow without bound, and must give the same data and commands however
// the network cuts the stream. The first byte chooses where to cut; the rest is the stream.

#include "telnet_codec.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

using platform::telnet::Decoder;
using platform::telnet::Event;

bool sameEvents(const std::vector<Event>& a, const std::vector<Event>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].verb != b[i].verb || a[i].option != b[i].option ||
            a[i].payload != b[i].payload)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t step = std::size_t(data[0] % 16) + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    Decoder whole;
    QByteArray wholeData;
    std::vector<Event> wholeEvents;
    whole.feed(stream, wholeData, wholeEvents);

    Decoder pieces;
    QByteArray piecesData;
    std::vector<Event> piecesEvents;
    for (qsizetype at = 0; at < stream.size(); at += qsizetype(step))
        pieces.feed(QByteArrayView(stream).sliced(
                        at, std::min<qsizetype>(qsizetype(step), stream.size() - at)),
                    piecesData, piecesEvents);

    require(wholeData == piecesData);
    require(sameEvents(wholeEvents, piecesEvents));
    require(wholeData.size() <= stream.size());
    for (const Event& event : wholeEvents)
        require(event.payload.size() <= Decoder::kMaxPayload);
    // Data the client sends, escaped, reads back unchanged and without commands.
    Decoder echo;
    QByteArray echoData;
    std::vector<Event> echoEvents;
    echo.feed(platform::telnet::escaped(stream), echoData, echoEvents);
    require(echoData == stream && echoEvents.empty());
    return 0;
}
