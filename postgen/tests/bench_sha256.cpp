// Throughput of the SHA-256 paths on one large buffer, with OpenSSL's
// SHA-256 as a yardstick. Usage: bench_sha256 [MiB] (default 256).
#include "sha256.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* name, double mebibytes, double seconds, const uint8_t* digest) {
    // The size is in MiB but the rate in units of 10^6 bytes: 256 MiB in 0.5 s is 268.4 million
    // bytes and prints as 536.9 MB/s.
    printf("%-22s %8.1f MB/s  (%.3f s)  %02x%02x%02x%02x...\n", name,
           mebibytes * 1048576.0 / 1e6 / seconds, seconds, digest[0], digest[1], digest[2], digest[3]);
}

void bench_ours(const char* name, const std::vector<uint8_t>& data, double mebibytes) {
    sha256_t digest{};
    const auto start = std::chrono::steady_clock::now();
    // The cast to 32 bits holds because main allows at most 4095 MiB; 4096 MiB would be 2^32 bytes
    // and become 0.
    sha256(data.data(), uint32_t(data.size()), digest);
    report(name, mebibytes, seconds_since(start), digest.hash);
}

}  // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? strtol(argv[1], nullptr, 10) : 256;
    // Text that isn't a number gives 0 from strtol and ends here too.
    if (mebibytes <= 0 || mebibytes > 4095) {
        fprintf(stderr, "usage: bench_sha256 [MiB, 1..4095]\n");
        return 2;
    }
    std::vector<uint8_t> data(size_t(mebibytes) << 20);
    // The product alone repeats every 256 bytes; adding i >> 12 shifts the pattern from one
    // 4096-byte block to the next.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 12));
    printf("SHA-256 over %ld MiB, SHA instructions %s\n", mebibytes,
           sha256_accelerated_available() ? "present" : "absent");

    // The switch stays set between calls, so it must be turned off again before the accelerated
    // run.
    sha256_force_portable(true);
    bench_ours("portable", data, double(mebibytes));
    sha256_force_portable(false);
    if (sha256_accelerated_available()) bench_ours("SHA instructions", data, double(mebibytes));

    unsigned char digest[32];
    unsigned int digest_size = 0;
    const auto start = std::chrono::steady_clock::now();
    EVP_Digest(data.data(), data.size(), digest, &digest_size, EVP_sha256(), nullptr);
    report("OpenSSL (reference)", double(mebibytes), seconds_since(start), digest);
    return 0;
}
