/*
 * Opens VMDK images through libvmdk and serves their media bytes as a sector source. A handle
 * becomes readable in steps: the descriptor is opened, the extent folder is set where there is
 * one, and the extent files are opened. VmdkSource::Open then takes size and type from the image
 * the chain gives, lists the files the image depends on, and moves the chain into the source,
 * whose reads go through it.
 */
#include <filesystem>
#include <libvmdk.h>

#include "disk/image_source.h"
#include "disk/libyal.h"

namespace quendel {

namespace {

using VmdkError = detail::LibraryError<libvmdk_error_backtrace_sprint, libvmdk_error_free>;

struct VmdkLibrary {
    using Handle = libvmdk_handle_t;
    static constexpr const char* kParentWord = "parent";

    // The descriptor, then the extent files it names, which lie beside it.
    static Handle* Open(const std::string& path, std::string& why)
    {
        VmdkError error;
        Handle* handle = nullptr;
        if (libvmdk_handle_initialize(&handle, error.Out()) != 1) {
            why = "libvmdk: " + error.Text();
            return nullptr;
        }
        if (libvmdk_handle_open(handle, path.c_str(), LIBVMDK_OPEN_READ, error.Out()) != 1) {
            why = "libvmdk: " + error.Text();
            // The open failed, so there is nothing to close yet; the later failure path goes
            // through Close because the descriptor is open by then.
            libvmdk_handle_free(&handle, nullptr);
            return nullptr;
        }
        const std::string folder = std::filesystem::path(path).parent_path().string();
        // The folder has to be set before the extents are opened, since the library looks for them
        // there. For /img/disk.vmdk it is /img; for a bare disk.vmdk it is empty and the call is
        // left out.
        if ((!folder.empty() &&
             libvmdk_handle_set_extent_data_files_path(handle, folder.c_str(), folder.size(), error.Out()) != 1) ||
            libvmdk_handle_open_extent_data_files(handle, error.Out()) != 1) {
            why = "libvmdk: " + error.Text();
            Close(handle);
            return nullptr;
        }
        return handle;
    }
    static bool ParentName(Handle* handle, std::string& name)
    {
        VmdkError error;
        std::uint8_t text[4096] = {};
        // False means that the library gave no name or an empty one; the two are not told apart,
        // and the error text is dropped.
        if (libvmdk_handle_get_utf8_parent_filename(handle, text, sizeof text, error.Out()) != 1)
            return false;
        name = reinterpret_cast<const char*>(text);
        return !name.empty();
    }
    static bool SetParent(Handle* child, Handle* parent, std::string& why)
    {
        VmdkError error;
        if (libvmdk_handle_set_parent_handle(child, parent, error.Out()) == 1)
            return true;
        why = "libvmdk: " + error.Text();
        return false;
    }
    static void Close(Handle* handle)
    {
        libvmdk_handle_close(handle, nullptr);
        libvmdk_handle_free(&handle, nullptr);
    }
};

// Spells the types as the createType field of a VMDK descriptor does; a type not listed gives an
// empty text, which then becomes the image's variant.
std::string DiskTypeText(int type)
{
    switch (type) {
    case LIBVMDK_DISK_TYPE_2GB_EXTENT_FLAT: return "twoGbMaxExtentFlat";
    case LIBVMDK_DISK_TYPE_2GB_EXTENT_SPARSE: return "twoGbMaxExtentSparse";
    case LIBVMDK_DISK_TYPE_CUSTOM: return "custom";
    case LIBVMDK_DISK_TYPE_DEVICE: return "fullDevice";
    case LIBVMDK_DISK_TYPE_DEVICE_PARITIONED: return "partitionedDevice";
    case LIBVMDK_DISK_TYPE_MONOLITHIC_FLAT: return "monolithicFlat";
    case LIBVMDK_DISK_TYPE_MONOLITHIC_SPARSE: return "monolithicSparse";
    case LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED: return "streamOptimized";
    case LIBVMDK_DISK_TYPE_VMFS_FLAT: return "vmfs";
    case LIBVMDK_DISK_TYPE_VMFS_FLAT_PRE_ALLOCATED: return "vmfsPreallocated";
    case LIBVMDK_DISK_TYPE_VMFS_FLAT_ZEROED: return "vmfsEagerZeroedThick";
    case LIBVMDK_DISK_TYPE_VMFS_RAW: return "vmfsRaw";
    case LIBVMDK_DISK_TYPE_VMFS_RDM: return "vmfsRawDeviceMap";
    case LIBVMDK_DISK_TYPE_VMFS_RDMP: return "vmfsPassthroughRawDeviceMap";
    case LIBVMDK_DISK_TYPE_VMFS_SPARSE: return "vmfsSparse";
    case LIBVMDK_DISK_TYPE_VMFS_SPARSE_THIN: return "vmfsThin";
    default: return {};
    }
}

// The files the image's extents lie in, beside the descriptor.
std::vector<std::string> ExtentFiles(libvmdk_handle_t* handle, const std::string& path)
{
    std::vector<std::string> files;
    VmdkError error;
    int count = 0;
    // Failures here do not reach Open: a failed count gives an empty list, and an extent whose
    // descriptor cannot be fetched is passed over.
    if (libvmdk_handle_get_number_of_extents(handle, &count, error.Out()) != 1)
        return files;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (int i = 0; i < count; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (libvmdk_handle_get_extent_descriptor(handle, i, &extent, error.Out()) != 1)
            continue;
        // Declared inside the loop so that each extent starts with a zeroed buffer and cannot
        // inherit the previous name.
        std::uint8_t name[4096] = {};
        if (libvmdk_extent_descriptor_get_utf8_filename(extent, name, sizeof name, error.Out()) == 1 && name[0] != 0) {
            // An absolute name keeps its own folder, a relative one is joined to the descriptor's:
            // disk-flat.vmdk beside /img/disk.vmdk becomes /img/disk-flat.vmdk.
            const std::filesystem::path given(reinterpret_cast<const char*>(name));
            files.push_back((given.is_absolute() ? given : folder / given).lexically_normal().string());
        }
        // Each descriptor obtained is released here, with or without a name; a continue added
        // between the fetch and this line would leak it.
        libvmdk_extent_descriptor_free(&extent, nullptr);
    }
    return files;
}

} // namespace

struct VmdkSource::Chain : detail::ParentChain<VmdkLibrary> {};

VmdkSource::VmdkSource(std::unique_ptr<Chain> chain, ImageInfo info)
    : ImageSource(std::move(info)), chain_(std::move(chain))
{
}

VmdkSource::~VmdkSource() = default;

Result<std::unique_ptr<SectorSource>> VmdkSource::Open(const std::string& path)
{
    auto chain = std::make_unique<Chain>();
    ImageInfo info;
    info.format = ImageFormat::Vmdk;
    std::string why;
    if (!chain->Open(path, info.parents, why))
        return Error{0, detail::ImageOpenFailure(info.format, path, why)};
    VmdkError error;
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(chain->Image(), &size, error.Out()) != 1)
        return Error{0, detail::ImageOpenFailure(info.format, path, "libvmdk: " + error.Text())};
    info.virtualSize = size;
    int diskType = 0;
    if (libvmdk_handle_get_disk_type(chain->Image(), &diskType, error.Out()) == 1)
        info.variant = DiskTypeText(diskType);
    // A single-file image can name itself as its extent, so it is compared in the same normalized
    // form that ExtentFiles uses. Given ./a.vmdk, both sides become a.vmdk and the image is listed
    // once, under the path as it was passed.
    const std::string self = std::filesystem::path(path).lexically_normal().string();
    info.files.push_back(path);
    for (std::string& extent : ExtentFiles(chain->Image(), path))
        if (extent != self)
            info.files.push_back(std::move(extent));
    // Parents go last, after the image and its extents; this must happen before info is moved into
    // the source.
    info.files.insert(info.files.end(), info.parents.begin(), info.parents.end());
    return std::unique_ptr<SectorSource>(new VmdkSource(std::move(chain), std::move(info)));
}

ReadResult VmdkSource::ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure)
{
    return detail::ReadWhole<VmdkError>(offset, buffer, failure, "libvmdk",
                                        [this](void* data, std::size_t size, off64_t at, libvmdk_error_t** error) {
                                            return libvmdk_handle_read_buffer_at_offset(chain_->Image(), data, size, at,
                                                                                        error);
                                        });
}

} // namespace quendel
