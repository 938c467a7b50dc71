/*
 * Opens VHD and VHDX images through libvhdi and serves the media bytes they hold as a sector
 * source. Open has the chain open the image together with its parents, then asks the image the
 * chain gives for its type, size and sector size, and hands chain and description over to the new
 * source. Later reads use that same chain, which the source owns until it is destroyed.
 */
#include <bit>
#include <cerrno>
#include <libvhdi.h>

#include "disk/image_source.h"
#include "disk/libyal.h"

namespace quendel {

namespace {

using VhdiError = detail::LibraryError<libvhdi_error_backtrace_sprint, libvhdi_error_free>;

struct VhdiLibrary {
    using Handle = libvhdi_file_t;
    static constexpr const char* kParentWord = "parent";

    static Handle* Open(const std::string& path, std::string& why)
    {
        VhdiError error;
        Handle* file = nullptr;
        if (libvhdi_file_initialize(&file, error.Out()) != 1) {
            why = "libvhdi: " + error.Text();
            return nullptr;
        }
        // A handle that was initialized but not opened is freed without a close; the library's
        // text is copied into why before that.
        if (libvhdi_file_open(file, path.c_str(), LIBVHDI_OPEN_READ, error.Out()) != 1) {
            why = "libvhdi: " + error.Text();
            libvhdi_file_free(&file, nullptr);
            return nullptr;
        }
        return file;
    }
    static bool ParentName(Handle* file, std::string& name)
    {
        VhdiError error;
        std::uint8_t text[4096] = {};
        if (libvhdi_file_get_utf8_parent_filename(file, text, sizeof text, error.Out()) != 1)
            return false;
        name = reinterpret_cast<const char*>(text);
        return !name.empty();
    }
    static bool SetParent(Handle* child, Handle* parent, std::string& why)
    {
        VhdiError error;
        if (libvhdi_file_set_parent_file(child, parent, error.Out()) == 1)
            return true;
        why = "libvhdi: " + error.Text();
        return false;
    }
    static void Close(Handle* file)
    {
        libvhdi_file_close(file, nullptr);
        // Free gets the address of the parameter, which is a copy, so the caller's own pointer
        // still holds the old address afterwards and must not be used again.
        libvhdi_file_free(&file, nullptr);
    }
};

std::string DiskTypeText(std::uint32_t type)
{
    switch (type) {
    case LIBVHDI_DISK_TYPE_FIXED: return "fixed";
    case LIBVHDI_DISK_TYPE_DYNAMIC: return "dynamic";
    case LIBVHDI_DISK_TYPE_DIFFERENTIAL: return "differencing";
    default: return {};
    }
}

} // namespace

struct VhdiSource::Chain : detail::ParentChain<VhdiLibrary> {};

VhdiSource::VhdiSource(std::unique_ptr<Chain> chain, ImageInfo info)
    : ImageSource(std::move(info)), chain_(std::move(chain))
{
}

// Stands after the definition of Chain, because deleting it through the unique_ptr needs the
// complete type.
VhdiSource::~VhdiSource() = default;

Result<std::unique_ptr<SectorSource>> VhdiSource::Open(const std::string& path)
{
    auto chain = std::make_unique<Chain>();
    ImageInfo info;
    info.format = ImageFormat::Vhd;
    std::string why;
    const bool opened = chain->Open(path, info.parents, why);
    VhdiError error;
    int fileType = 0;
    // The format starts as Vhd and only the library's answer makes it Vhdx. Testing opened first
    // keeps a failed chain from being asked for its image.
    if (opened && libvhdi_file_get_file_type(chain->Image(), &fileType, error.Out()) == 1 &&
        fileType == LIBVHDI_FILE_TYPE_VHDX)
        info.format = ImageFormat::Vhdx;
    if (!opened)
        return Error{0, detail::ImageOpenFailure(info.format, path, why)};
    size64_t size = 0;
    // Without a size the image is refused, while the questions about sector size and disk type
    // below may fail and leave their fields as they were.
    if (libvhdi_file_get_media_size(chain->Image(), &size, error.Out()) != 1)
        return Error{0, detail::ImageOpenFailure(info.format, path, "libvhdi: " + error.Text())};
    info.virtualSize = size;
    std::uint32_t bytesPerSector = 0;
    // Only a power of two from 512 to 65536 is taken: 4096 passes, 520 leaves the sector size as
    // it was.
    if (libvhdi_file_get_bytes_per_sector(chain->Image(), &bytesPerSector, error.Out()) == 1 &&
        bytesPerSector >= 512 && bytesPerSector <= 65536 && std::has_single_bit(bytesPerSector))
        info.sectorSize = bytesPerSector;
    std::uint32_t diskType = 0;
    if (libvhdi_file_get_disk_type(chain->Image(), &diskType, error.Out()) == 1)
        info.variant = DiskTypeText(diskType);
    info.files.push_back(path);
    info.files.insert(info.files.end(), info.parents.begin(), info.parents.end());
    return std::unique_ptr<SectorSource>(new VhdiSource(std::move(chain), std::move(info)));
}

ReadResult VhdiSource::ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure)
{
    return detail::ReadWhole<VhdiError>(offset, buffer, failure, "libvhdi",
                                        [this](void* data, std::size_t size, off64_t at, libvhdi_error_t** error) {
                                            return libvhdi_file_read_buffer_at_offset(chain_->Image(), data, size, at,
                                                                                      error);
                                        });
}

} // namespace quendel
