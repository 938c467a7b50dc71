#include "scan/scan_report.h"

namespace quendel {

namespace {

std::string Count(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::string ReportSummary(const ScanReport& report)
{
    std::string line;
    switch (report.outcome) {
    case ScanReport::Outcome::Complete: line = "Scan complete: "; break;
    case ScanReport::Outcome::Stopped: line = "Scan stopped (results are partial): "; break;
    case ScanReport::Outcome::Failed: line = "Scan failed (" + report.error + "): "; break;
    }
    line += Count(report.folders, "folder", "folders") + ", " + Count(report.files, "file", "files") + ", " +
            std::to_string(report.deleted) + " deleted";
    if (report.good + report.bad != 0)
        line += " (" + std::to_string(report.good) + " Good, " + std::to_string(report.bad) + " Bad)";
    if (report.foldersNotRead != 0)
        line += "; " + Count(report.foldersNotRead, "folder not read", "folders not read");
    if (report.HasUnreadable()) {
        line += "; " + Count(report.unreadable.size(), "unreadable range", "unreadable ranges") + " (" +
                Count(report.unreadableBytes, "byte", "bytes") + ", first at byte " +
                std::to_string(report.unreadable.front().offset) + ": " + report.firstReadError + ")";
    }
    if (report.skippedRecords != 0)
        line += "; " + Count(report.skippedRecords, "record skipped", "records skipped");
    if (report.loops != 0)
        line += "; " + Count(report.loops, "looping or crossed folder chain", "looping or crossed folder chains");
    if (report.cutChains != 0)
        line += "; " + Count(report.cutChains, "folder chain cut short", "folder chains cut short");
    if (!report.volumeDamage.empty())
        line += "; " + report.volumeDamage;
    return line;
}

} // namespace quendel
