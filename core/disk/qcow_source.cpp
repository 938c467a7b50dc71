#include <algorithm>
#include <array>
#include <fstream>
#include <libqcow.h>

#include "disk/image_source.h"
#include "disk/libyal.h"

namespace quendel {

namespace {

using QcowError = detail::LibraryError<libqcow_error_backtrace_sprint, libqcow_error_free>;

struct QcowLibrary {
    using Handle = libqcow_file_t;
    static constexpr const char* kParentWord = "backing file";

    static Handle* Open(const std::string& path, std::string& why)
    {
        QcowError error;
        Handle* file = nullptr;
        if (libqcow_file_initialize(&file, error.Out()) != 1) {
            why = "libqcow: " + error.Text();
            return nullptr;
        }
        if (libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, error.Out()) != 1) {
            why = "libqcow: " + error.Text();
            libqcow_file_free(&file, nullptr);
            return nullptr;
        }
        // An encrypted image asks for its password, which nobody has given.
        std::uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
        if (libqcow_file_get_encryption_method(file, &encryption, error.Out()) == 1 &&
            encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
            why = "it is encrypted, and Quendel reads no encrypted images (qemu-img convert with its password makes "
                  "a plain copy)";
            Close(file);
            return nullptr;
        }
        return file;
    }
    static bool ParentName(Handle* file, std::string& name)
    {
        QcowError error;
        std::uint8_t text[4096] = {};
        if (libqcow_file_get_utf8_backing_filename(file, text, sizeof text, error.Out()) != 1)
            return false;
        name = reinterpret_cast<const char*>(text);
        return !name.empty();
    }
    static bool SetParent(Handle* child, Handle* parent, std::string& why)
    {
        QcowError error;
        if (libqcow_file_set_parent_file(child, parent, error.Out()) == 1)
            return true;
        why = "libqcow: " + error.Text();
        return false;
    }
    static void Close(Handle* file)
    {
        libqcow_file_close(file, nullptr);
        libqcow_file_free(&file, nullptr);
    }
};

// The size of a qcow file's clusters, from its header (big-endian): cluster_bits at byte 32 in
// the first version, at byte 20 in the later ones. 0 when the header cannot be read.
std::uint64_t ClusterBytes(const std::string& path)
{
    std::array<unsigned char, 36> header{};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header.data()), header.size()))
        return 0;
    const std::uint32_t version = (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) |
                                  (std::uint32_t{header[6]} << 8) | header[7];
    const std::uint32_t bits = version == 1 ? header[32] : header[23];
    return bits >= 9 && bits <= 21 ? std::uint64_t{1} << bits : 0; // 512 bytes to 2 MiB
}

} // namespace

struct QcowSource::Chain : detail::ParentChain<QcowLibrary> {
    // libqcow reads the wrong bytes for a read that spans clusters of an image with a backing
    // file (what the image holds of a later cluster is taken from the backing file instead):
    // such reads go one cluster at a time, of the smallest cluster size of the chain. 0 for an
    // image without one.
    std::uint64_t pieceBytes = 0;
};

QcowSource::QcowSource(std::unique_ptr<Chain> chain, ImageInfo info)
    : ImageSource(std::move(info)), chain_(std::move(chain))
{
}

QcowSource::~QcowSource() = default;

Result<std::unique_ptr<SectorSource>> QcowSource::Open(const std::string& path)
{
    auto chain = std::make_unique<Chain>();
    ImageInfo info;
    info.format = ImageFormat::Qcow;
    std::string why;
    if (!chain->Open(path, info.parents, why))
        return Error{0, detail::ImageOpenFailure(info.format, path, why)};
    QcowError error;
    size64_t size = 0;
    if (libqcow_file_get_media_size(chain->Image(), &size, error.Out()) != 1)
        return Error{0, detail::ImageOpenFailure(info.format, path, "libqcow: " + error.Text())};
    info.virtualSize = size;
    std::uint32_t version = 0;
    if (libqcow_file_get_format_version(chain->Image(), &version, error.Out()) == 1)
        info.variant = (version == 1 ? "qcow version " : "version ") + std::to_string(version);
    info.files.push_back(path);
    info.files.insert(info.files.end(), info.parents.begin(), info.parents.end());
    if (!info.parents.empty()) {
        chain->pieceBytes = 512; // the smallest cluster of the format, when a header cannot tell
        std::uint64_t smallest = UINT64_MAX;
        for (const std::string& file : info.files)
            if (const std::uint64_t bytes = ClusterBytes(file); bytes != 0)
                smallest = std::min(smallest, bytes);
        if (smallest != UINT64_MAX)
            chain->pieceBytes = smallest;
    }
    return std::unique_ptr<SectorSource>(new QcowSource(std::move(chain), std::move(info)));
}

ReadResult QcowSource::ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure)
{
    const std::uint64_t piece = chain_->pieceBytes;
    return detail::ReadWhole<QcowError>(
        offset, buffer, failure, "libqcow", [this, piece](void* data, std::size_t size, off64_t at, libqcow_error_t** error) {
            if (piece != 0)
                size = static_cast<std::size_t>(
                    std::min<std::uint64_t>(size, piece - static_cast<std::uint64_t>(at) % piece));
            return libqcow_file_read_buffer_at_offset(chain_->Image(), data, size, at, error);
        });
}

} // namespace quendel
