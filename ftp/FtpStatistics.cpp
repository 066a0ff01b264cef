// The statistics line written at the end of every completed transfer.
#include "FtpCli.h"
#include "SocketMessages.h"

namespace {

// Counts up to this are multiplied before the division, larger ones divided
// first; the rate keeps the whole-thousands precision it always had.
constexpr std::int64_t kLastCountMultipliedFirst = 32767;

} // namespace

std::string TCustomFtpCli::TransferStatsText() const {
    // Tick counts wrap: the elapsed time is their difference read as signed.
    const std::int64_t ms = static_cast<std::int32_t>(StopTick - StartTick);
    std::string text = std::to_string(Transfer.TransferredBytes) + " bytes received/sent in " +
                       std::to_string(ms / 1000) + " seconds";
    if (ms != 0) {
        const std::int64_t rate = Transfer.TransferredBytes <= kLastCountMultipliedFirst
                                      ? Transfer.TransferredBytes * 1000 / ms
                                      : Transfer.TransferredBytes / ms * 1000;
        text += " (" + std::to_string(rate) + " Bytes/sec)";
    }
    return text;
}

void TCustomFtpCli::ReportTransferStats() {
    StopTick = platform::GetTickCount();
    FireDisplay("! " + TransferStatsText());
}
