#include "util/sha256.h"

#include <algorithm>
#include <openssl/evp.h>
#include <stdexcept>
#include <utility>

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

BackgroundSha256::BackgroundSha256() : worker_([this] { Run(); }) {}

BackgroundSha256::~BackgroundSha256()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void BackgroundSha256::Update(std::span<const std::byte> bytes)
{
    if (bytes.empty())
        return;
    Piece piece;
    {
        const std::lock_guard lock(mutex_);
        // Small pieces with nothing before them in the queue are hashed here: handing them
        // over would cost more than hashing them (a volume of small files is mostly such).
        if (bytes.size() <= kInlineBytes && queue_.empty() && !hashing_) {
            hash_.Update(bytes);
            return;
        }
        if (!spare_.empty()) {
            piece.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    piece.bytes.assign(bytes.begin(), bytes.end());
    Push(std::move(piece), bytes.size());
}

void BackgroundSha256::UpdateZeros(std::uint64_t n)
{
    if (n == 0)
        return;
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    hash_.UpdateZeros(n);
}

void BackgroundSha256::Push(Piece piece, std::size_t queued)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queuedBytes_ < kQueuedBytes; });
    queuedBytes_ += queued;
    queue_.push_back(std::move(piece));
    changed_.notify_all();
}

void BackgroundSha256::WaitIdle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [this] { return queue_.empty() && !hashing_; });
}

std::string BackgroundSha256::FinalHex()
{
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    return hash_.FinalHex();
}

void BackgroundSha256::Reset()
{
    std::unique_lock lock(mutex_);
    WaitIdle(lock);
    hash_.Reset();
}

void BackgroundSha256::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Piece piece = std::move(queue_.front());
        queue_.pop_front();
        hashing_ = true;
        lock.unlock();
        hash_.Update(piece.bytes);
        lock.lock();
        hashing_ = false;
        queuedBytes_ -= piece.bytes.size();
        if (!piece.bytes.empty() && spare_.size() < 4)
            spare_.push_back(std::move(piece.bytes));
        changed_.notify_all();
    }
}

} // namespace quendel
