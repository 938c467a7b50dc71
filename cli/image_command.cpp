#include "cli/image_command.h"

#include "cli/session.h"
#include "image/save_image.h"
#include "util/text.h"

namespace quendel::cli {

int RunImage(const ImageOptions& options, std::FILE* messages)
{
    ImageRequest request;
    request.source = options.source;
    request.offset = options.offset.value_or(0);
    request.length = options.length;
    request.target = options.target;
    request.replace = options.force;
    ImageFailure failure;
    std::unique_ptr<ImageSaver> saver = ImageSaver::Open(request, failure);
    if (!saver)
        return Fail(failure.exists ? failure.message + " Give --force to replace it." : failure.message);
    if (saver->SpaceShort() && !options.force) {
        std::string text = InsufficientSpaceText(saver->Bytes(), saver->FreeSpace());
        text = text.substr(1, text.find(" Do you want") - 1); // the question is for the window
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return Fail(options.target, text + " Give --force to write anyway.");
    }

    WorkerControl control;
    StopOnSignals signals(control);
    ImageReport report;
    RunWithProgress(control, "Writing image...", [&] { report = saver->Run(control); });
    if (report.outcome == ImageReport::Outcome::Failed)
        return Fail(report.error);
    std::fprintf(messages, "%s\n", EscapeControls(ImageSummary(report)).c_str());
    if (report.outcome == ImageReport::Outcome::Stopped)
        return signals.Received() != 0 ? signals.ExitCode() : 130;
    return report.zeroFilled != 0 || !report.error.empty() ? 3 : 0;
}

} // namespace quendel::cli
