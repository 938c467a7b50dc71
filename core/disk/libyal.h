#pragma once

// What the image sources share over the libyal libraries (libewf, libvhdi, libvmdk, libqcow):
// their errors, and the chain of parent images a child disk is read with. Only the sources'
// own files include this.

#include <cstddef>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "disk/image_source.h"

namespace quendel::detail {

// One error slot of a libyal library: the libraries report a failure through an error object
// that the caller frees. Out() hands the slot to a call; Text() gives the cause in the
// library's words.
template <auto Backtrace, auto Free>
class LibraryError {
public:
    LibraryError() = default;
    ~LibraryError() { Clear(); }
    LibraryError(const LibraryError&) = delete;
    LibraryError& operator=(const LibraryError&) = delete;

    intptr_t** Out()
    {
        Clear();
        return &error_;
    }
    std::string Text() const
    {
        if (error_ == nullptr)
            return "unknown error";
        char text[4096] = {};
        if (Backtrace(error_, text, sizeof text) < 0)
            return "unknown error";
        const std::string cause = CauseOfBacktrace(text);
        return cause.empty() ? "unknown error" : cause;
    }
    void Clear()
    {
        if (error_ != nullptr)
            Free(&error_);
        error_ = nullptr;
    }

private:
    intptr_t* error_ = nullptr;
};

// Reads the whole buffer at the offset through read(data, size, at, error), the library's
// read at an offset that answers with the bytes read or -1; library names it in the words.
template <typename Error, typename Read>
ReadResult ReadWhole(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure, const char* library,
                     Read read)
{
    Error error;
    ReadResult result;
    while (result.bytes < buffer.size()) {
        const auto got = read(buffer.data() + result.bytes, buffer.size() - result.bytes,
                              static_cast<off64_t>(offset + result.bytes), error.Out());
        if (got <= 0) {
            // The disk is as long as the image says: no data before its end is a failure too.
            result.error = EIO;
            failure = std::string(library) + ": " +
                      (got < 0 ? error.Text() : std::string("no data where the image says its disk goes on"));
            break;
        }
        result.bytes += static_cast<std::size_t>(got);
    }
    return result;
}

// "Cannot open the qcow2 image "/x/disk.qcow2": WHY."
std::string ImageOpenFailure(ImageFormat format, const std::string& path, const std::string& why);

// The longest chain of parents followed: real chains are a few snapshots deep, and a chain
// that comes back to itself must end.
inline constexpr std::size_t kMaxParentChain = 32;

// An image and its parents, opened through a library described by Library:
//   using Handle = ...;                                  the library's handle type
//   static constexpr const char* kParentWord;            "parent" or "backing file"
//   static Handle* Open(const std::string& path, std::string& why);   null with the words
//   static bool ParentName(Handle*, std::string& name);  true when the image names a parent
//   static bool SetParent(Handle* child, Handle* parent, std::string& why);
//   static void Close(Handle*);
// handles[0] is the image; each next one is the parent of the one before. The chain closes
// them child first, as the children read through their parents to the end.
template <typename Library>
class ParentChain {
public:
    using Handle = typename Library::Handle;

    ParentChain() = default;
    ~ParentChain()
    {
        for (Handle* handle : handles_)
            Library::Close(handle);
    }
    ParentChain(const ParentChain&) = delete;
    ParentChain& operator=(const ParentChain&) = delete;

    Handle* Image() const { return handles_.front(); }

    // Opens the image and every parent it names; parents receives their paths, the nearest
    // first. On failure, why says what failed (the library's words where it was the library).
    bool Open(const std::string& path, std::vector<std::string>& parents, std::string& why)
    {
        std::vector<std::pair<dev_t, ino_t>> seen;
        std::string current = path;
        for (std::size_t depth = 0;; ++depth) {
            struct stat info {};
            if (::stat(current.c_str(), &info) == 0) {
                for (const auto& [device, inode] : seen) {
                    if (device == info.st_dev && inode == info.st_ino) {
                        why = std::string("its chain of ") + Library::kParentWord + "s comes back to \"" + current +
                              "\"";
                        return false;
                    }
                }
                seen.emplace_back(info.st_dev, info.st_ino);
            }
            Handle* handle = Library::Open(current, why);
            if (handle == nullptr) {
                if (depth != 0)
                    why = std::string("its ") + Library::kParentWord + " \"" + current + "\" cannot be read: " + why;
                return false;
            }
            if (!handles_.empty() && !Library::SetParent(handles_.back(), handle, why)) {
                Library::Close(handle);
                return false;
            }
            handles_.push_back(handle);
            std::string stored;
            if (!Library::ParentName(handle, stored))
                return true;
            if (depth + 1 >= kMaxParentChain) {
                why = std::string("its chain of ") + Library::kParentWord + "s is longer than " +
                      std::to_string(kMaxParentChain) + " images";
                return false;
            }
            const std::string found = FindParentFile(current, stored);
            if (found.empty()) {
                why = std::string("its ") + Library::kParentWord + " \"" + stored + "\" is not there (looked for it beside \"" +
                      current + "\"); the image holds only what changed since that one, and cannot be read without it";
                return false;
            }
            parents.push_back(found);
            current = found;
        }
    }

private:
    std::vector<Handle*> handles_;
};

} // namespace quendel::detail
