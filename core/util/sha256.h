#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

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

// The same digest, computed on a thread of its own while the caller goes on: Update copies
// the bytes and returns, so hashing overlaps the reading and writing around it. At most
// kQueuedBytes wait to be hashed; past that Update waits for the thread. Pieces of up to
// kInlineBytes given while the thread is idle are hashed at once on the caller's thread.
// Zeros (a hole, which costs no reading or writing to overlap) are hashed on the caller's
// thread once what came before them is: when UpdateZeros returns they are hashed, so a
// caller that hashes a long hole in pieces can stop between them.
class BackgroundSha256 {
public:
    BackgroundSha256();
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    void Update(std::span<const std::byte> bytes);
    void UpdateZeros(std::uint64_t n);
    // Waits for every byte given so far; the hash starts over afterwards.
    std::string FinalHex();
    void Reset();

private:
    static constexpr std::size_t kQueuedBytes = 8u << 20;
    static constexpr std::size_t kInlineBytes = 64u << 10;

    struct Piece {
        std::vector<std::byte> bytes;
    };

    void Push(Piece piece, std::size_t queued);
    void WaitIdle(std::unique_lock<std::mutex>& lock);
    void Run();

    Sha256 hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> queue_;
    std::vector<std::vector<std::byte>> spare_; // buffers hashed already, to be filled again
    std::size_t queuedBytes_ = 0;
    bool hashing_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace quendel
