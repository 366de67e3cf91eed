/*
 * Turns board results into process exit statuses and short result words. Each board's result maps
 * to one status, and a run's status is the worst status found among its boards.
 */
#include "board_outcome.h"

#include "exit_codes.h"

#include <array>

namespace cli {

// Each result has its own status, except Cancelled, which borrows the interrupted range.
int exitCodeFor(core::DownloadResult result) {
    switch (result) {
    case core::DownloadResult::Programmed:
        return kExitProgrammed;
    case core::DownloadResult::ChipFailed:
        return kExitChipFailed;
    case core::DownloadResult::FileError:
        return kExitUsage;
    case core::DownloadResult::PortError:
        return kExitPort;
    case core::DownloadResult::Cancelled:
        // 128 + 2 is 130, the same status a Ctrl-C run gives, so a cancelled board reads like an
        // interruption.
        return kExitInterruptedBase + 2;
    case core::DownloadResult::VerifyFailed:
        return kExitVerifyFailed;
    }
    // Reached only for a value outside the listed enumerators.
    return kExitChipFailed;
}

int combinedExitCode(const std::vector<BoardOutcome>& boards, int interruptSignal) {
    // A run stopped by a signal reports 128 plus that signal, whatever its boards did.
    if (interruptSignal != 0) return kExitInterruptedBase + interruptSignal;
    // Worst first: a bad file spoils every board alike, a port error points at the bench,
    // a verify failure at a chip that holds a wrong image, a chip failure at one board.
    constexpr std::array kRank = {kExitUsage, kExitPort, kExitVerifyFailed, kExitChipFailed};
    // The first rank any board reaches wins. For example, boards ending Programmed, VerifyFailed
    // and PortError give 3, because the port rank is checked before verify.
    for (int code : kRank)
        for (const BoardOutcome& board : boards)
            if (board.result && exitCodeFor(*board.result) == code) return code;
    // Catches what no rank covers: a Cancelled board or one still without a result (an empty
    // optional never equals Programmed) makes the run 1.
    for (const BoardOutcome& board : boards)
        if (board.result != core::DownloadResult::Programmed) return kExitChipFailed;
    return kExitProgrammed;
}

QString resultWord(core::DownloadResult result) {
    switch (result) {
    case core::DownloadResult::Programmed:
        return QStringLiteral("programmed");
    case core::DownloadResult::ChipFailed:
        return QStringLiteral("chip failed");
    case core::DownloadResult::FileError:
        return QStringLiteral("file error");
    case core::DownloadResult::PortError:
        return QStringLiteral("port error");
    case core::DownloadResult::Cancelled:
        return QStringLiteral("cancelled");
    case core::DownloadResult::VerifyFailed:
        return QStringLiteral("verify failed");
    }
    return {};
}

} // namespace cli
