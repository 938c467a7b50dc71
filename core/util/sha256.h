#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quendel {

// SHA-256 over bytes given in pieces (OpenSSL's libcrypto underneath).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const std::byte> bytes);
    // Adds n bytes of zeros (a hole in the file being hashed).
    void UpdateZeros(std::uint64_t n);
    // The digest in lower-case hex; the hash starts over afterwards.
    std::string FinalHex();
    // Starts over.
    void Reset();

private:
    void* context_; // EVP_MD_CTX
};

} // namespace quendel
