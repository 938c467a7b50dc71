#include "util/sha256.h"

#include <algorithm>
#include <openssl/evp.h>
#include <stdexcept>

namespace quendel {

namespace {

EVP_MD_CTX* Context(void* context) { return static_cast<EVP_MD_CTX*>(context); }

} // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new())
{
    if (context_ == nullptr || EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { EVP_MD_CTX_free(Context(context_)); }

void Sha256::Update(std::span<const std::byte> bytes)
{
    if (!bytes.empty())
        EVP_DigestUpdate(Context(context_), bytes.data(), bytes.size());
}

void Sha256::UpdateZeros(std::uint64_t n)
{
    static const std::array<std::byte, 65536> zeros{};
    while (n > 0) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
        Update(std::span(zeros).first(piece));
        n -= piece;
    }
}

void Sha256::Reset() { EVP_DigestInit_ex(Context(context_), EVP_sha256(), nullptr); }

std::string Sha256::FinalHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(Context(context_), digest, &length);
    Reset();
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

} // namespace quendel
