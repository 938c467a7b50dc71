/*
 * Describes a source without scanning it: its format, its size and the facts stored in its image.
 * RunSourceInfo puts the facts into one table of Fact rows, and both output formats walk that
 * table, so a new row appears in text and in JSON alike. The whole output is built in one string
 * and written at the end, where write errors are checked once.
 */
#include "cli/source_info_command.h"

#include <vector>

#include "cli/listing.h"
#include "cli/session.h"
#include "disk/image_source.h"
#include "results/size_text.h"
#include "util/text.h"

namespace quendel::cli {

namespace {

// One fact of the image: a text (empty when the image holds none) or a list of them.
struct Fact {
    // The label is for text output, the key for JSON.
    const char* label;
    const char* key;
    std::string value;
    // When set, the list is used and value is ignored. It is borrowed, so the vector must outlive
    // the Fact.
    const std::vector<std::string>* list = nullptr;
};

// Escapes each value itself, so the result must not be escaped again: "a.001" and "a.002" give
// "a.001, a.002". An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& values)
{
    std::string text;
    for (const std::string& value : values)
        text += (text.empty() ? "" : ", ") + EscapeControls(value);
    return text;
}

} // namespace

int RunSourceInfo(const SourceInfoOptions& options, std::FILE* out)
{
    const std::unique_ptr<SectorSource> source = OpenSourceOrFail(options.source);
    if (!source)
        return 1;
    // Null when the source is not an image in a known container; the format is then "block device"
    // or "raw", depending on what the opened file is.
    const ImageInfo* image = source->Image();
    const auto* file = dynamic_cast<const FileSource*>(source.get());
    const std::string format = image != nullptr                           ? std::string(ImageFormatName(image->format))
                               : file != nullptr && file->IsBlockDevice() ? "block device"
                                                                          : "raw";
    // Stands in when there is no image, so the table below needs no null checks. It lives as long
    // as the rows that point into its lists.
    const ImageInfo none;
    const ImageInfo& facts = image != nullptr ? *image : none;
    // The order of the rows is the order of output in both formats.
    const std::vector<Fact> all = {
        {"Variant", "variant", facts.variant},
        {"Files", "files", {}, &facts.files},
        {"Parents", "parents", {}, &facts.parents},
        {"Case number", "case_number", facts.caseNumber},
        {"Evidence number", "evidence_number", facts.evidenceNumber},
        {"Examiner", "examiner", facts.examiner},
        {"Description", "description", facts.description},
        {"Notes", "notes", facts.notes},
        {"Acquired", "acquisition_date", facts.acquisitionDate},
        {"MD5", "md5", facts.md5},
        {"SHA1", "sha1", facts.sha1},
    };

    std::string text;
    if (options.format == SourceInfoFormat::Text) {
        text += "Source: " + EscapeControls(options.source) + "\n";
        text += "Format: " + format + "\n";
        text += "Disk size: " + FormatSize(static_cast<std::int64_t>(source->Size())) + " (" +
                std::to_string(source->Size()) + " bytes)\n";
        text += "Sector size: " + std::to_string(source->SectorSize()) + "\n";
        for (const Fact& fact : all) {
            // A fact without a value gets no line in text output.
            const std::string value = fact.list != nullptr ? Joined(*fact.list) : EscapeControls(fact.value);
            if (!value.empty())
                text += std::string(fact.label) + ": " + value + "\n";
        }
        if (facts.incomplete)
            text += "Incomplete: segment files are missing or cut short; what they held cannot be read\n";
    } else {
        text += "{\"source\":";
        AppendJsonString(text, options.source);
        text += ",\"format\":";
        AppendJsonString(text, format);
        text += ",\"bytes\":" + std::to_string(source->Size());
        text += ",\"sector_size\":" + std::to_string(source->SectorSize());
        // Unlike the text, JSON keeps every key: a missing text becomes null and an empty list
        // becomes [], so readers find the same fields for each source.
        for (const Fact& fact : all) {
            text += ",\"" + std::string(fact.key) + "\":";
            if (fact.list != nullptr) {
                text += '[';
                for (std::size_t k = 0; k < fact.list->size(); ++k) {
                    // The comma goes before every element but the first, which leaves none at the
                    // end.
                    if (k != 0)
                        text += ',';
                    AppendJsonString(text, (*fact.list)[k]);
                }
                text += ']';
            } else if (fact.value.empty()) {
                text += "null";
            } else {
                AppendJsonString(text, fact.value);
            }
        }
        // The explicit std::string is needed, because + cannot join two character pointers.
        text += std::string(",\"incomplete\":") + (facts.incomplete ? "true" : "false") + "}\n";
    }
    // The flush brings out errors that buffering would hide until the program ends.
    if (std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0 || std::ferror(out))
        return Fail("stdout", "write error");
    return 0;
}

} // namespace quendel::cli
