#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libewf.h>
#include <optional>
#include <utility>
#include <vector>

#include "disk/image_source.h"
#include "disk/libyal.h"

namespace quendel {

namespace {

using EwfError = detail::LibraryError<libewf_error_backtrace_sprint, libewf_error_free>;

std::string FormatText(std::uint8_t format)
{
    switch (format) {
    case LIBEWF_FORMAT_ENCASE1: return "EnCase 1";
    case LIBEWF_FORMAT_ENCASE2: return "EnCase 2";
    case LIBEWF_FORMAT_ENCASE3: return "EnCase 3";
    case LIBEWF_FORMAT_ENCASE4: return "EnCase 4";
    case LIBEWF_FORMAT_ENCASE5: return "EnCase 5";
    case LIBEWF_FORMAT_ENCASE6: return "EnCase 6";
    case LIBEWF_FORMAT_ENCASE7: return "EnCase 7";
    case LIBEWF_FORMAT_SMART: return "SMART";
    case LIBEWF_FORMAT_FTK_IMAGER: return "FTK Imager";
    case LIBEWF_FORMAT_LINEN5: return "linen 5";
    case LIBEWF_FORMAT_LINEN6: return "linen 6";
    case LIBEWF_FORMAT_LINEN7: return "linen 7";
    case LIBEWF_FORMAT_EWF: return "EWF";
    case LIBEWF_FORMAT_EWFX: return "EWFX";
    default: return {};
    }
}

std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

} // namespace

struct EwfSource::Handle {
    libewf_handle_t* raw = nullptr;
    std::uint32_t bytesPerSector = 512;
    std::uint64_t missingFrom = UINT64_MAX; // where the chunks of missing segments begin

    ~Handle()
    {
        if (raw != nullptr) {
            libewf_handle_close(raw, nullptr);
            libewf_handle_free(&raw, nullptr);
        }
    }

    // A header value the examiner entered ("case_number"), or "".
    std::string HeaderValue(const char* identifier) const
    {
        std::uint8_t text[1024] = {};
        EwfError error;
        if (libewf_handle_get_utf8_header_value(raw, reinterpret_cast<const std::uint8_t*>(identifier),
                                                std::strlen(identifier), text, sizeof text, error.Out()) != 1)
            return {};
        return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), sizeof text));
    }

    // The first of the sectors that libewf has found to fail their checksum that lie in the
    // bytes [begin, end), with the last sector of its range; nothing when none does.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> FirstDamaged(std::uint64_t begin, std::uint64_t end) const
    {
        EwfError error;
        std::uint32_t count = 0;
        if (libewf_handle_get_number_of_checksum_errors(raw, &count, error.Out()) != 1)
            return std::nullopt;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> found;
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t start = 0;
            std::uint64_t sectors = 0;
            if (libewf_handle_get_checksum_error(raw, i, &start, &sectors, error.Out()) != 1 || sectors == 0 ||
                start > UINT64_MAX / bytesPerSector || sectors > UINT64_MAX / bytesPerSector - start)
                continue;
            const std::uint64_t from = std::max(begin / bytesPerSector, start);
            if (from * bytesPerSector < end && from < start + sectors && (!found || from < found->first))
                found = std::make_pair(from, start + sectors - 1);
        }
        return found;
    }

    // Where the data of an incomplete set of segments ends. The segments are found up to the
    // first one that is missing, and a segment cut short ends what can be linked, so the lost
    // chunks are the last ones: libewf reads each as zeros that fail their checksum. Each
    // such read also loses libewf the memory of the chunk (as Debian's 20140813 does), so the
    // end is found in as few reads as a binary search takes, and the lost chunks are never
    // read again. A chunk that is damaged but there holds the damaged bytes, not zeros.
    std::uint64_t FirstMissingByte(std::uint64_t mediaSize) const
    {
        EwfError error;
        std::uint32_t chunkBytes = 0;
        if (libewf_handle_get_chunk_size(raw, &chunkBytes, error.Out()) != 1 || chunkBytes == 0 ||
            chunkBytes % bytesPerSector != 0 || chunkBytes > (64u << 20))
            return mediaSize;
        const std::uint64_t chunks = (mediaSize + chunkBytes - 1) / chunkBytes;
        std::vector<std::byte> data(chunkBytes);
        const auto missing = [&](std::uint64_t chunk) {
            const std::uint64_t at = chunk * chunkBytes;
            const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, mediaSize - at));
            const ssize_t got = libewf_handle_read_random(raw, data.data(), size, static_cast<off64_t>(at), error.Out());
            if (got < 0)
                return true;
            const bool zeros = std::all_of(data.begin(), data.begin() + got, [](std::byte b) { return b == std::byte{0}; });
            return zeros && FirstDamaged(at, at + bytesPerSector).has_value();
        };
        if (chunks == 0 || !missing(chunks - 1))
            return mediaSize;
        std::uint64_t low = 0;           // every chunk before it is there
        std::uint64_t high = chunks - 1; // it is missing
        while (low < high) {
            const std::uint64_t middle = low + (high - low) / 2;
            if (missing(middle))
                high = middle;
            else
                low = middle + 1;
        }
        return high * chunkBytes;
    }
};

EwfSource::EwfSource(std::unique_ptr<Handle> handle, ImageInfo info)
    : ImageSource(std::move(info)), handle_(std::move(handle))
{
}

EwfSource::~EwfSource() = default;

Result<std::unique_ptr<SectorSource>> EwfSource::Open(const std::string& path)
{
    const auto fail = [&path](const std::string& why) {
        return Error{0, detail::ImageOpenFailure(ImageFormat::Ewf, path, why)};
    };
    EwfError error;
    // The second version of the format is read only by the libraries that know it.
    char signature[8] = {};
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        (void)std::fread(signature, 1, sizeof signature, file);
        std::fclose(file);
    }
    const bool second = std::memcmp(signature, "EVF2", 4) == 0;
    if (second && libewf_check_file_signature(path.c_str(), error.Out()) != 1)
        return Error{0, detail::ImageOpenFailure(ImageFormat::Ewf2, path,
                                                 std::string("it is in the second version of the format, which the "
                                                             "libewf installed (") +
                                                     libewf_get_version() +
                                                     ") cannot read; ewfexport of a newer libewf makes a raw or E01 "
                                                     "copy of it")};

    // Every segment of the set, found from any of them; a file whose name follows no
    // segment pattern is a set of its own.
    std::vector<std::string> files;
    char** globbed = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &globbed, &count, error.Out()) == 1 &&
        count > 0) {
        for (int i = 0; i < count; ++i)
            files.emplace_back(globbed[i]);
        libewf_glob_free(globbed, count, nullptr);
    } else {
        files.push_back(path);
    }
    std::vector<char*> names;
    for (std::string& file : files)
        names.push_back(file.data());

    auto handle = std::make_unique<Handle>();
    if (libewf_handle_initialize(&handle->raw, error.Out()) != 1)
        return fail("libewf: " + error.Text());
    if (libewf_handle_open(handle->raw, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ,
                           error.Out()) != 1) {
        const std::string why = error.Text();
        libewf_handle_free(&handle->raw, nullptr);
        handle->raw = nullptr;
        return fail("libewf: " + why);
    }

    ImageInfo info;
    info.format = second ? ImageFormat::Ewf2 : ImageFormat::Ewf;
    info.files = files;
    size64_t size = 0;
    if (libewf_handle_get_media_size(handle->raw, &size, error.Out()) != 1)
        return fail("libewf: " + error.Text());
    info.virtualSize = size;
    std::uint32_t bytesPerSector = 0;
    if (libewf_handle_get_bytes_per_sector(handle->raw, &bytesPerSector, error.Out()) == 1 && bytesPerSector >= 512 &&
        bytesPerSector <= 65536 && std::has_single_bit(bytesPerSector))
        handle->bytesPerSector = bytesPerSector;
    info.sectorSize = handle->bytesPerSector;
    std::uint8_t format = 0;
    if (libewf_handle_get_format(handle->raw, &format, error.Out()) == 1)
        info.variant = FormatText(format);

    (void)libewf_handle_set_header_values_date_format(handle->raw, LIBEWF_DATE_FORMAT_ISO8601, error.Out());
    info.caseNumber = handle->HeaderValue("case_number");
    info.evidenceNumber = handle->HeaderValue("evidence_number");
    info.examiner = handle->HeaderValue("examiner_name");
    info.description = handle->HeaderValue("description");
    info.notes = handle->HeaderValue("notes");
    info.acquisitionDate = handle->HeaderValue("acquiry_date");
    std::uint8_t md5[16] = {};
    if (libewf_handle_get_md5_hash(handle->raw, md5, sizeof md5, error.Out()) == 1)
        info.md5 = Hex(md5, sizeof md5);
    std::uint8_t sha1[20] = {};
    if (libewf_handle_get_sha1_hash(handle->raw, sha1, sizeof sha1, error.Out()) == 1)
        info.sha1 = Hex(sha1, sizeof sha1);
    info.incomplete = libewf_handle_segment_files_corrupted(handle->raw, error.Out()) == 1;
    if (info.incomplete)
        handle->missingFrom = handle->FirstMissingByte(info.virtualSize);

    return std::unique_ptr<SectorSource>(new EwfSource(std::move(handle), std::move(info)));
}

ReadResult EwfSource::ReadLocked(std::uint64_t offset, std::span<std::byte> buffer, std::string& failure)
{
    // What missing segments held is not asked of libewf at all.
    const std::uint64_t missingFrom = handle_->missingFrom;
    const bool reachesMissing = buffer.size() > missingFrom || offset > missingFrom - buffer.size();
    const std::span<std::byte> there =
        reachesMissing ? buffer.first(static_cast<std::size_t>(offset < missingFrom ? missingFrom - offset : 0)) : buffer;
    ReadResult result =
        there.empty() ? ReadResult{}
                      : detail::ReadWhole<EwfError>(
                            offset, there, failure, "libewf",
                            [this](void* data, std::size_t size, off64_t at, libewf_error_t** error) {
                                return libewf_handle_read_random(handle_->raw, data, size, at, error);
                            });
    // libewf hands over the bytes of a chunk that fails its checksum and only records the
    // chunk's sectors: those bytes are not the disk's.
    if (result.bytes != 0) {
        if (const auto damaged = handle_->FirstDamaged(offset, offset + result.bytes)) {
            result.bytes = static_cast<std::size_t>(std::max(offset, damaged->first * handle_->bytesPerSector) - offset);
            result.error = EIO;
            failure = "libewf: sectors " + std::to_string(damaged->first) + " to " + std::to_string(damaged->second) +
                      " fail their checksum";
            return result;
        }
    }
    if (reachesMissing && result.error == 0) {
        result.error = EIO;
        failure = "libewf: the sectors from " + std::to_string(missingFrom / handle_->bytesPerSector) +
                  " on are missing (a segment file of the image is missing or cut short)";
    }
    return result;
}

} // namespace quendel
