// Prints what serving each compiled-in asset costs: its sizes and the time to
// look it up and decompress it, averaged over many rounds.
//
//   kestry-asset-bench [rounds]

#include "assets/asset_lookup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    using namespace kestry::assets;
    using Clock = std::chrono::steady_clock;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const auto table = compiled_assets();

    std::size_t total_size = 0, total_compressed = 0;
    double total_us = 0;
    std::printf("%-52s %10s %10s %7s %12s %10s\n", "asset", "bytes", "packed", "ratio", "us/request", "MB/s");
    for (const auto& entry : table) {
        const auto request = "/" + std::string(entry.path);
        std::size_t checksum = 0;
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) {
            const auto* found = find_asset(table, request);
            const auto bytes = found ? decompress(*found) : std::nullopt;
            if (!bytes) {
                std::fprintf(stderr, "cannot serve %s\n", request.c_str());
                return 1;
            }
            checksum += bytes->size();
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
        total_size += entry.size;
        total_compressed += entry.compressed_size;
        total_us += us;
        std::printf("%-52s %10zu %10zu %6.1f%% %12.1f %10.1f\n", request.c_str(), entry.size, entry.compressed_size,
            entry.size ? 100.0 * entry.compressed_size / entry.size : 0.0, us, entry.size / us);
        if (checksum != entry.size * rounds)
            return 1;
    }
    std::printf("%-52s %10zu %10zu %6.1f%% %12.1f\n", "all assets (one request each)", total_size, total_compressed,
        total_size ? 100.0 * total_compressed / total_size : 0.0, total_us);
    return 0;
}
