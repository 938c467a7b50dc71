/*
 * Builds the messages for a source that cannot be scanned. InspectSource first sorts the path into
 * a kind without opening it, and the text builders take those facts along with the error or the
 * partition table found. Object words the source for all of them, so its article and quotes are
 * the same in each message. Nothing is kept between calls, and the builders take the errno value
 * as an argument rather than reading errno, which a later call could have changed.
 */
#include "scan/failure_text.h"

#include "disk/device_rights.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace quendel {

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// "the image "/x.img"", "the device "/dev/sdb1"", and for a volume inside the source "the
// volume at byte N of the image "/x.img"".
std::string Object(const std::string& path, const SourceFacts& facts, std::uint64_t offset = 0)
{
    std::string text;
    switch (facts.kind) {
    case SourceKind::Image: text = "the image " + Quoted(path); break;
    case SourceKind::Device: text = "the device " + Quoted(path); break;
    case SourceKind::Folder: text = "the folder " + Quoted(path); break;
    case SourceKind::Other: text = Quoted(path); break;
    }
    // Offset 0 means the volume starts where the source does, so the source alone is named.
    if (offset != 0)
        text = "the volume at byte " + std::to_string(offset) + " of " + text;
    return text;
}

std::string SystemText(int error) { return std::strerror(error); }

// The first partition's device of a whole disk named /dev/NAME: "/dev/sdb1", and with a "p"
// after a name that ends in a digit ("/dev/nvme0n1p1", "/dev/mmcblk0p1"); "" for other paths.
std::string FirstPartitionName(const std::string& path)
{
    constexpr std::string_view dev = "/dev/";
    // The size test refuses "/dev/" itself, and a second slash refuses paths such as
    // "/dev/mapper/x", where adding a digit need not give a partition's name.
    if (path.size() <= dev.size() || path.compare(0, dev.size(), dev) != 0 ||
        path.find('/', dev.size()) != std::string::npos)
        return {};
    const char last = path.back();
    return path + (last >= '0' && last <= '9' ? "p1" : "1");
}

std::string WithFullStop(std::string text)
{
    if (!text.empty() && text.back() != '.')
        text.push_back('.');
    return text;
}

} // namespace

SourceFacts InspectSource(const std::string& path)
{
    SourceFacts facts;
    struct stat info {};
    // stat follows links, so a link to a block device counts as a device. When it fails for
    // whatever reason, only the spelling of the path is left to judge by.
    if (::stat(path.c_str(), &info) != 0) {
        facts.kind = path.starts_with("/dev/") ? SourceKind::Device : SourceKind::Image;
        return facts;
    }
    if (S_ISBLK(info.st_mode)) {
        facts.kind = SourceKind::Device;
        const DeviceRights rights = FindDeviceRights(path);
        facts.readingGroup = rights.readingGroup;
        facts.listedInGroup = rights.listedInGroup;
    } else if (S_ISDIR(info.st_mode)) {
        facts.kind = SourceKind::Folder;
    } else if (S_ISREG(info.st_mode)) {
        facts.kind = SourceKind::Image;
    } else {
        facts.kind = SourceKind::Other;
    }
    return facts;
}

std::string OpenFailureText(const std::string& path, const SourceFacts& facts, int error)
{
    const std::string object = Object(path, facts);
    // A folder gets this answer whatever error holds: on Linux a folder can be opened for reading,
    // so the error passed in may not tell what is wrong.
    if (facts.kind == SourceKind::Folder)
        return "Cannot scan " + object + ": " + SystemText(EISDIR) +
               ". Quendel reads a volume from an image file or a device, not from a folder; to scan a mounted "
               "volume, choose its device (findmnt shows which one it is).";
    // Other errors on such a path, EACCES for example, go on to the general text below.
    if (facts.kind == SourceKind::Other && error == ENODEV)
        return "Cannot scan " + object + ": it is neither an image file nor a block device.";

    std::string text = (error == EACCES || error == EPERM) && facts.kind == SourceKind::Device ? "Cannot read "
                                                                                               : "Cannot open ";
    text += object + ": " + SystemText(error) + ".";
    // Advice follows the system's text as a further sentence, hence the leading spaces. An error
    // without a case keeps the system's text alone.
    switch (error) {
    case EACCES:
    case EPERM:
        if (facts.kind == SourceKind::Device) {
            text += " " + DeviceRightsAdvice(DeviceRights{facts.readingGroup, facts.listedInGroup});
        } else {
            text += " Your user may not read it: ask its owner to let you read the file and enter the folders "
                    "that lead to it, or start Quendel as a user who may read it.";
        }
        break;
    case ENOENT:
        if (facts.kind == SourceKind::Device)
            text += " The device may have been removed: connect it again and choose it anew.";
        break;
    case ENOMEDIUM: text += " Insert a medium and try again."; break;
    default: break;
    }
    return text;
}

std::string FirstReadFailureText(const std::string& path, const SourceFacts& facts, std::uint64_t offset, int error)
{
    std::string text = "Cannot read the start of " + Object(path, facts, offset) + ": " + SystemText(error) + ".";
    if (error == EIO)
        text += " The medium may be damaged where the volume begins.";
    return text;
}

PartitionTable FindPartitionTable(std::span<const std::byte> start)
{
    constexpr std::size_t kSector = 512;
    constexpr char kGptSignature[] = "EFI PART";
    // This test comes first, so a GPT header counts even when the first sector holds no valid MBR.
    // With fewer than 1024 bytes only the MBR test is left.
    if (start.size() >= 2 * kSector &&
        std::memcmp(start.data() + kSector, kGptSignature, sizeof kGptSignature - 1) == 0)
        return PartitionTable::Gpt;
    // The size is tested before the bytes are indexed, as a span does not check its bounds.
    if (start.size() < kSector || start[510] != std::byte{0x55} || start[511] != std::byte{0xAA})
        return PartitionTable::None;
    bool used = false;
    bool protective = false;
    // The four 16-byte entries start at 446, 462, 478 and 494 and end where the signature begins,
    // at 510.
    for (std::size_t entry = 446; entry < 510; entry += 16) {
        const auto status = std::to_integer<unsigned>(start[entry]);
        const auto type = std::to_integer<unsigned>(start[entry + 4]);
        if (status != 0x00 && status != 0x80)
            return PartitionTable::None; // boot code, not a table
        used = used || type != 0;
        protective = protective || type == 0xEE;
    }
    // A signature with four unused entries offers no partition to choose, so it does not count as
    // a table.
    if (!used)
        return PartitionTable::None;
    return protective ? PartitionTable::Gpt : PartitionTable::Mbr;
}

std::string NoFileSystemText(const std::string& path, const SourceFacts& facts, std::uint64_t offset,
                             std::uint64_t size, PartitionTable table)
{
    const std::string object = Object(path, facts, offset);
    // The text below spells out 512, so it has to change together with kBootSectorSize.
    if (size < kBootSectorSize) {
        std::string text = "No FAT or NTFS file system was recognised in " + object + ": ";
        if (size == 0)
            return text + "it is empty.";
        return text + "it holds " + std::to_string(size) + " bytes, fewer than the 512 bytes of a boot sector.";
    }
    std::string text = "No FAT or NTFS file system was recognised at the start of " + object + ".";
    if (table == PartitionTable::None)
        return text;
    text += std::string(" It begins with a partition table (") + (table == PartitionTable::Gpt ? "GPT" : "MBR") + ")";
    if (facts.kind == SourceKind::Device) {
        text += ", so it is a whole disk: choose one of its partitions instead";
        // The name is derived from the path alone: "/dev/sdb" suggests "/dev/sdb1", whether or not
        // that partition exists.
        const std::string first = FirstPartitionName(path);
        return text + (first.empty() ? "." : ", such as " + Quoted(first) + ".");
    }
    return text + ", so it is the image of a whole disk: choose one of its partitions instead.";
}

std::string UnusableVolumeText(const std::string& path, const SourceFacts& facts, std::uint64_t offset,
                               FileSystemType type, const std::string& reason)
{
    const std::string name(FileSystemName(type));
    // The whole text is compared, so a reason with anything added to it takes the general form
    // below.
    if (reason == kNoValidFileSystem)
        return "The boot sector of " + Object(path, facts, offset) + " names " + name +
               ", but its values describe no usable " + name + " volume: the boot sector may be damaged.";
    std::string volume = "the " + name + " volume";
    // The offset is worded here, so Object is called without it below; otherwise the message would
    // give it twice.
    if (offset != 0)
        volume += " at byte " + std::to_string(offset);
    return "Cannot scan " + volume + " of " + Object(path, facts) + ": " + WithFullStop(reason);
}

} // namespace quendel
