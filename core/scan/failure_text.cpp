/*
 * Composes the messages for a source that cannot be scanned. InspectSource turns a path into
 * SourceFacts without opening it, and the text functions choose their wording from these facts,
 * the error number and what was found at the start of the source. They share Object, which names
 * the source the same way in every message. Nothing is kept between calls, so the facts have to be
 * passed along by the caller.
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
    // Offset 0 means that the volume begins where the source does, so only the source is named
    // then.
    std::string text;
    switch (facts.kind) {
    case SourceKind::Image: text = "the image " + Quoted(path); break;
    case SourceKind::Device: text = "the device " + Quoted(path); break;
    case SourceKind::Folder: text = "the folder " + Quoted(path); break;
    case SourceKind::Other: text = Quoted(path); break;
    }
    if (offset != 0)
        text = "the volume at byte " + std::to_string(offset) + " of " + text;
    return text;
}

// Returns a copy, because the buffer behind strerror may be overwritten by the next call.
std::string SystemText(int error) { return std::strerror(error); }

// The first partition's device of a whole disk named /dev/NAME: "/dev/sdb1", and with a "p"
// after a name that ends in a digit ("/dev/nvme0n1p1", "/dev/mmcblk0p1"); "" for other paths.
std::string FirstPartitionName(const std::string& path)
{
    constexpr std::string_view dev = "/dev/";
    // Needs at least one character after "/dev/" and no further slash: the naming rule does not
    // extend to paths such as "/dev/mapper/data". The name is built from the text alone; whether
    // that partition exists is not checked.
    if (path.size() <= dev.size() || path.compare(0, dev.size(), dev) != 0 ||
        path.find('/', dev.size()) != std::string::npos)
        return {};
    const char last = path.back();
    return path + (last >= '0' && last <= '9' ? "p1" : "1");
}

// For texts from elsewhere that may or may not end in a full stop. An empty text stays empty.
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
    // Without a stat result the kind is judged from the path alone, so that a message can still
    // say "device" or "image". The reason for the failure is not stored; the text functions get
    // the error from their caller.
    if (::stat(path.c_str(), &info) != 0) {
        facts.kind = path.starts_with("/dev/") ? SourceKind::Device : SourceKind::Image;
        return facts;
    }
    // stat follows symbolic links, so a link to a block device counts as the device. The group is
    // looked up only here, which leaves readingGroup empty for all other kinds.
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
    // Tested first and independent of error: a folder gets the text for EISDIR whatever number was
    // passed in.
    if (facts.kind == SourceKind::Folder)
        return "Cannot scan " + object + ": " + SystemText(EISDIR) +
               ". Quendel reads a volume from an image file or a device, not from a folder; to scan a mounted "
               "volume, choose its device (findmnt shows which one it is).";
    // Only ENODEV says that the kind itself is the obstacle. A pipe or socket with another error
    // gets the general message below.
    if (facts.kind == SourceKind::Other && error == ENODEV)
        return "Cannot scan " + object + ": it is neither an image file nor a block device.";

    // "Cannot read" is for a device that refuses access; all other cases say "Cannot open".
    std::string text = (error == EACCES || error == EPERM) && facts.kind == SourceKind::Device ? "Cannot read "
                                                                                               : "Cannot open ";
    text += object + ": " + SystemText(error) + ".";
    // Adds advice after the system's own text. Errors without a case of their own end with the
    // plain message.
    switch (error) {
    case EACCES:
    case EPERM:
        // For a device the advice depends on the group found by InspectSource; for anything else
        // it concerns the rights on the file and on the folders above it.
        if (facts.kind == SourceKind::Device) {
            text += " " + DeviceRightsAdvice(DeviceRights{facts.readingGroup, facts.listedInGroup});
        } else {
            text += " Your user may not read it: ask its owner to let you read the file and enter the folders "
                    "that lead to it, or start Quendel as a user who may read it.";
        }
        break;
    case ENOENT:
        // A missing image gets no advice, as only a device is likely to have been unplugged.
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
    // Only an input/output error points to the medium, so other errors get no such hint.
    if (error == EIO)
        text += " The medium may be damaged where the volume begins.";
    return text;
}

// The cases go from the plainest to the most specific: an offset past the end, too few bytes for a
// boot sector, no partition table, a table that cannot be read, and last a readable table.
std::string NoFileSystemText(const std::string& path, const SourceFacts& facts, const StartFacts& start)
{
    const std::string object = Object(path, facts, start.offset);
    // An empty source with offset 0 is left to the size check below. Here the source is named
    // without the offset, because Object would otherwise speak of a volume that is not there.
    // Offset 1048576 in an image of 1000000 bytes ends up here.
    if (start.offset != 0 && start.offset >= start.sourceSize) {
        const std::string whole = facts.kind == SourceKind::Device ? "device" : "image";
        return "There is no volume at byte " + std::to_string(start.offset) + " of " + Object(path, facts) + ": the " +
               whole + " ends at byte " + std::to_string(start.sourceSize) +
               ", before it (an image cut short, or a partition entry that points past the disk's end).";
    }
    if (start.size < kBootSectorSize) {
        std::string text = "No FAT, NTFS or exFAT file system was recognised in " + object + ": ";
        if (start.size == 0)
            return text + "it is empty.";
        return text + "it holds " + std::to_string(start.size) + " bytes, fewer than the 512 bytes of a boot sector.";
    }
    std::string text = "No FAT, NTFS or exFAT file system was recognised at the start of " + object + ".";
    if (start.table == PartitionTable::None)
        return text;
    const std::string kind = start.table == PartitionTable::Gpt ? "GPT" : "MBR";
    const std::string whole = facts.kind == SourceKind::Device ? "a whole disk" : "the image of a whole disk";
    // A damaged table offers no partition to choose, so this has to come before the advice to pick
    // one.
    if (!start.tableDamage.empty())
        return text + " It begins with a " + kind + " partition table that cannot be read: " + start.tableDamage +
               ". So it is " + whole + " whose partitions cannot be listed: search it for lost partitions instead.";
    text += " It begins with a partition table (" + kind + "), so it is " + whole + ": choose one of its partitions instead";
    // Only a device has partition devices that can be named: "/dev/sdb" leads to the example
    // "/dev/sdb1". For an image, or a device path without such a name, the sentence ends without
    // an example.
    if (facts.kind == SourceKind::Device) {
        const std::string first = FirstPartitionName(path);
        return text + (first.empty() ? "." : ", such as " + Quoted(first) + ".");
    }
    return text + ".";
}

std::string UnusableVolumeText(const std::string& path, const SourceFacts& facts, std::uint64_t offset,
                               FileSystemType type, const std::string& reason)
{
    const std::string name(FileSystemName(type));
    // This reason gets a sentence of its own about the boot sector; other reasons are quoted at
    // the end of the general message.
    if (reason == kNoValidFileSystem)
        return "The boot sector of " + Object(path, facts, offset) + " names " + name +
               ", but its values describe no usable " + name + " volume: the boot sector may be damaged.";
    // The offset is attached to the volume here, so Object is called without it below; otherwise
    // the message would give it twice.
    std::string volume = "the " + name + " volume";
    if (offset != 0)
        volume += " at byte " + std::to_string(offset);
    return "Cannot scan " + volume + " of " + Object(path, facts) + ": " + WithFullStop(reason);
}

} // namespace quendel
