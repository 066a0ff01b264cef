// The CPU an upload's checksum costs: each algorithm the client can choose,
// fed the way an upload feeds it (one update per send block), in CPU
// milliseconds per MiB.
//
//   digest_cost [--mib N] [--runs N]
#include "FtpCli.h"
#include "FtpDigest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Processor time of the whole process, so time spent waiting or taken by other programs is not
// counted.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    int mib = 256;
    int runs = 3;
    // Options are read in pairs; a last one without a value is ignored, and a value that is no
    // number becomes 0 and is raised to 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--mib")
            mib = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::vector<unsigned char> block(kFtpSendBlockSize);
    // The cast keeps the low byte: 7, 138, then 269 - 256 = 13.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<unsigned char>(i * 131 + 7);
    // Widened before multiplying, since 2048 MiB in bytes no longer fits a 32-bit int.
    const long long blocks = static_cast<long long>(mib) * 1024 * 1024 / static_cast<long long>(block.size());
    std::printf("block %d bytes, %d MiB, best of %d runs\n", kFtpSendBlockSize, mib, runs);
    for (TFtpHashAlgorithm algorithm : {TFtpHashAlgorithm::Sha256, TFtpHashAlgorithm::Sha1,
                                        TFtpHashAlgorithm::Md5, TFtpHashAlgorithm::Crc32}) {
        double best = 1e30;
        for (int run = 0; run < runs; ++run) {
            TFtpDigest digest;
            const double start = CpuSeconds();
            digest.Start(algorithm);
            for (long long b = 0; b < blocks; ++b)
                digest.Update(block.data(), block.size());
            const std::string hex = digest.FinishHex();
            // Disturbances mostly add time, so the smallest run is nearest the true cost. Start
            // and FinishHex are inside the measured span.
            best = std::min(best, CpuSeconds() - start);
            if (hex.empty())
                return 1;
        }
        // For example, 0.512 s for 256 MiB prints 2.000 ms per MiB and 500 MiB/s.
        std::printf("%-8s %7.3f ms CPU per MiB  (%6.0f MiB/s)\n", HashAlgorithmName(algorithm),
                    best * 1000 / mib, mib / best);
    }
    return 0;
}
