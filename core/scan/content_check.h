#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "results/file_info.h"
#include "results/results_model.h"
#include "util/worker_control.h"
#include "volume/volume.h"

struct magic_set; // libmagic's state (magic_t)

namespace quendel {

// Whether the first bytes of a file are what its name's extension promises.
enum class ContentVerdict : std::uint8_t { Unknown, Matches, Differs };

// "matches", "differs", "unknown": as listings write it.
const char* ContentVerdictText(ContentVerdict verdict);

struct ContentResult {
    ContentVerdict verdict = ContentVerdict::Unknown;
    std::string mime;   // what libmagic takes the bytes for; empty when it was not asked
    std::string reason; // for Differs: "content does not match .jpg" or "content is zeros"
};

// The bytes of a file's start the check looks at.
inline constexpr std::size_t kContentCheckBytes = 4096;

// The name's extension after its last dot, lower-cased; empty when it has none.
std::string NameExtension(std::string_view name);

// Tells a file's content from its first bytes with libmagic's MIME types. libmagic's state
// is not shared between threads: one checker per thread. The database is loaded once.
class ContentChecker {
public:
    ContentChecker();
    ~ContentChecker();
    ContentChecker(const ContentChecker&) = delete;
    ContentChecker& operator=(const ContentChecker&) = delete;

    // False with Error() when libmagic or its database could not be loaded: every verdict
    // is then Unknown.
    bool Usable() const { return cookie_ != nullptr; }
    const std::string& Error() const { return error_; }

    // The verdict for a name and the first bytes of its file.
    ContentResult Check(std::string_view name, std::span<const std::byte> head);
    // Whether the check knows what the extension promises.
    static bool KnownExtension(std::string_view extension);

private:
    magic_set* cookie_ = nullptr;
    std::string error_;
};

// The verdicts of checked files, kept beside a scan's results (never in them, so the scan's
// memory does not grow). A file is known by what its entry says (number, folder, size and
// name), so the same file in the full and the filtered tree finds the same verdict. A file
// not in it was not checked, or its content is not known.
class ContentResults {
public:
    void Set(const FileEntry& file, ContentResult result);
    const ContentResult* Find(const FileEntry& file) const;
    ContentVerdict Verdict(const FileEntry& file) const;
    void Clear() { results_.clear(); }
    std::size_t Size() const { return results_.size(); }

private:
    static std::string Key(const FileEntry& file);

    std::unordered_map<std::string, ContentResult> results_;
};

// Checks count files one after another, each from its first block, through one reader of the
// volume: entry(i) gives the i-th, done(i, result) takes its verdict. A stop ends it early;
// the control's progress goes through the files.
void CheckContent(const RecoverySource& source, std::size_t count, const std::function<TFileInfo(std::size_t)>& entry,
                  const std::function<void(std::size_t, ContentResult)>& done, ContentChecker& checker,
                  WorkerControl& control);

} // namespace quendel
