// Sha256HexOfFile: stdio reads of 1 MiB into one buffer, each handed to
// nettle's sha256_update.
#include "host/codec/nettle_adapter.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace blankpage::codec {

namespace {

// Hashes a file block by block, or a string in one go, through a Nettle context on the stack; both
// ways end in HexOfDigest, which turns the 32-byte digest into 64 hex digits.
constexpr std::size_t kReadBlockBytes = std::size_t{1} << 20;

std::string HexOfDigest(sha256_ctx* context) {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(context, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (std::uint8_t byte : digest) {
        // High four bits first: 0xA7 gives 'a', then '7'.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

}  // namespace

page::Result<std::string> Sha256HexOfFile(const std::string& path, const std::atomic<bool>* stop) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return page::Status(page::Failure::Input, std::strerror(errno));
    sha256_ctx context;
    sha256_init(&context);
    std::vector<std::uint8_t> block(kReadBlockBytes);
    std::size_t got = 0;
    bool stopped = false;
    // The stop flag is looked at before each read, so stopping waits for at most one block; a
    // count of zero means end of file or an error, which ferror tells apart.
    while (!(stopped = stop != nullptr && stop->load()) && (got = std::fread(block.data(), 1, block.size(), file)) > 0)
        sha256_update(&context, got, block.data());
    const bool failed = std::ferror(file) != 0;
    // Taken before fclose, which may overwrite errno.
    const int readError = errno;
    std::fclose(file);
    if (failed) return page::Status(page::Failure::Input, std::strerror(readError));
    // A stopped read gives a failure, never the hash of a part.
    if (stopped) return page::Status(page::Failure::Input, "stopped");
    return HexOfDigest(&context);
}

std::string Sha256HexOf(const std::string& bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    return HexOfDigest(&context);
}

}  // namespace blankpage::codec
