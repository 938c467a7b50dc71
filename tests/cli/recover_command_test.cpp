// quendel-cli recover run as a program on image files: exit codes, what is left in the output
// folder, and how SIGINT and SIGTERM end it.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/support/fat_image_builder.h"

using namespace quendel;
using test::FatGeometry;
using test::FatImage;
using test::FatKind;
namespace fs = std::filesystem;

namespace {

test::ShortEntry File(const char* name, std::uint32_t cluster, std::uint32_t size, bool deleted = false)
{
    return {.name = name, .attributes = test::kAttrArchive, .cluster = cluster, .size = size, .deleted = deleted};
}

// quendel-cli running with its standard streams on pipes.
class Cli {
public:
    // Its standard output goes to output when given, else nowhere.
    explicit Cli(const std::vector<std::string>& arguments, const fs::path& output = {})
    {
        int in[2], err[2];
        if (::pipe(in) != 0 || ::pipe(err) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            // Whoever started the tests may have left these ignored, and ignored they never arrive.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            const int null = output.empty() ? ::open("/dev/null", O_WRONLY)
                                            : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, STDOUT_FILENO);
            ::close(in[1]);
            ::close(err[0]);
            std::vector<char*> argv{const_cast<char*>(QUENDEL_CLI)};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execv(QUENDEL_CLI, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(err[1]);
        input_ = in[1];
        errors_ = err[0];
    }
    ~Cli()
    {
        if (input_ >= 0)
            ::close(input_);
        ::close(errors_);
        if (pid_ > 0 && !waited_)
            ::kill(pid_, SIGKILL), ::waitpid(pid_, nullptr, 0);
    }

    // Reads stderr until the text has appeared; false at its end without it.
    bool WaitFor(const std::string& text)
    {
        char chunk[4096];
        while (messages_.find(text) == std::string::npos) {
            const ssize_t n = ::read(errors_, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            messages_.append(chunk, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Signal(int signal) { ::kill(pid_, signal); }
    void CloseInput()
    {
        ::close(input_);
        input_ = -1;
    }
    // Waits for the end; the exit code, or 128 + the signal that ended it.
    int Wait()
    {
        CloseInput();
        WaitFor(std::string(1, '\0')); // reads stderr to its end
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& Messages() const { return messages_; }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    int input_ = -1;
    int errors_ = -1;
    std::string messages_;
};

class RecoverCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quendel-recover-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Save(const FatImage& image)
    {
        const fs::path path = dir_ / "volume.img";
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.Bytes().data()), static_cast<std::streamsize>(image.Bytes().size()));
        return path.string();
    }
    std::vector<std::string> Written(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(fs::relative(entry.path(), folder).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir_;
};

} // namespace

TEST_F(RecoverCommand, TheExitCodeSaysWhetherEveryFileWasWrittenWhole)
{
    struct Case {
        const char* what;
        std::uint32_t size; // of the deleted file at cluster 20
        bool reused;        // a live file holds cluster 20 now: the deleted one is judged Bad
        std::vector<std::string> options;
        int code;
        const char* counts; // the summary line's counts
    };
    const Case cases[] = {
        {"a file the volume holds", 100, false, {}, 0, ": 1 recovered, 0 damaged, 1 renamed, 0 skipped, 0 failed; 0 of"},
        {"a file that claims more than the volume holds", 0xFFFFFFF0, false, {}, 3, ": 0 recovered, 1 damaged, "},
        {"a file whose cluster is in use again", 100, true, {}, 3,
         ": 1 recovered, 0 damaged, 1 renamed, 0 skipped, 0 failed; 1 of them judged Bad\n"},
        {"the same without a manifest", 100, true, {"--no-manifest"}, 3, "; 1 of them judged Bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        auto root = image.Root();
        root.Add(File("GONE    TXT", 20, c.size, true));
        if (c.reused) {
            image.Chain({20});
            root.Add(File("LIVE    TXT", 20, 100));
        }
        const std::string source = Save(image);
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        std::vector<std::string> arguments{"recover", source, "--output", out.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Cli cli(arguments, dir_ / "stdout");
        EXPECT_EQ(cli.Wait(), c.code) << cli.Messages();
        std::vector<std::string> written{"_ONE.TXT"};
        if (c.options.empty())
            written.push_back("recovery-manifest.csv");
        EXPECT_EQ(Written(out), written);
        std::ifstream in(dir_ / "stdout");
        const std::string printed((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(printed.find(c.counts), std::string::npos) << printed;
        const std::string named = (out / "_ONE.TXT").string() + ": judged Bad (clusters in use again)";
        EXPECT_EQ(cli.Messages().find(named) != std::string::npos, c.reused) << cli.Messages();
    }
}

TEST_F(RecoverCommand, NoOutputFolderIsMadeWhenNothingCanBeRecovered)
{
    // A source that cannot be opened leaves no folder behind; a folder that cannot be made
    // says why.
    Cli missing({"recover", (dir_ / "no-such.img").string(), "--output", (dir_ / "out").string()});
    EXPECT_EQ(missing.Wait(), 1);
    EXPECT_FALSE(fs::exists(dir_ / "out"));

    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(File("GONE    TXT", 20, 100, true));
    const std::string source = Save(image);
    std::ofstream(dir_ / "a-file") << "x";
    Cli blocked({"recover", source, "--output", (dir_ / "a-file" / "out").string()});
    EXPECT_EQ(blocked.Wait(), 1);
    EXPECT_NE(blocked.Messages().find("Folder has not been created! (Not a directory)"), std::string::npos)
        << blocked.Messages();
}

TEST_F(RecoverCommand, ABrokenNameTakesALetterOfAnyScript)
{
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.Root().Add(File("REPORT  TXT", 20, 100, true));
    const std::string source = Save(image);
    const fs::path out = dir_ / "out";
    Cli cli({"recover", source, "--output", out.string(), "--broken", "ж", "--no-manifest"});
    EXPECT_EQ(cli.Wait(), 0) << cli.Messages();
    EXPECT_EQ(Written(out), (std::vector<std::string>{"жEPORT.TXT"}));

    for (const char* refused : {"!", "ab", "\xE9"}) {
        Cli bad({"recover", source, "--output", (dir_ / "other").string(), "--broken", refused});
        EXPECT_EQ(bad.Wait(), 2) << refused;
        EXPECT_NE(bad.Messages().find("--broken takes ask, skip, or one letter or digit"), std::string::npos);
    }
}

TEST_F(RecoverCommand, SignalsStopTheRunWithTheSummaryAndTheirExitCode)
{
    // FIRST.TXT is written; the prompt about ?ECOND.TXT is where the signal comes; THIRD.TXT
    // is never reached.
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        FatImage image(FatGeometry::Small(FatKind::Fat16));
        image.Chain({20});
        image.Root()
            .Add(File("FIRST   TXT", 20, 100))
            .Add(File("SECOND  TXT", 21, 100, true))
            .Add(File("THIRD   TXT", 22, 100));
        const std::string source = Save(image);
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        Cli cli({"recover", source, "--output", out.string(), "--all", "--broken", "ask"});
        ASSERT_TRUE(cli.WaitFor("New file name")) << cli.Messages();
        cli.Signal(signal);
        ASSERT_TRUE(cli.WaitFor("stopping...")) << cli.Messages();
        EXPECT_EQ(cli.Wait(), signal == SIGINT ? 130 : 143) << cli.Messages();
        EXPECT_NE(cli.Messages().find("stopped; 1 chosen files were not written"), std::string::npos) << cli.Messages();
        EXPECT_EQ(Written(out), (std::vector<std::string>{"FIRST.TXT", "recovery-manifest.csv"}));
    }
}

TEST_F(RecoverCommand, TheManifestIsWrittenAndItsPathPrintedUnlessLeftOut)
{
    struct Case {
        const char* what;
        std::vector<std::string> options;
        const char* manifest; // null: none
    };
    const Case cases[] = {
        {"csv by default", {}, "recovery-manifest.csv"},
        {"jsonl", {"--manifest-format", "jsonl"}, "recovery-manifest.jsonl"},
        {"left out", {"--no-manifest"}, nullptr},
    };
    FatImage image(FatGeometry::Small(FatKind::Fat16));
    image.WriteCluster(20, std::vector<std::byte>(512, std::byte{'q'}));
    image.Root().Add(File("GONE    TXT", 20, 100, true));
    const std::string source = Save(image);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string content(100, 'q');
    ASSERT_EQ(EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr), 1);
    std::string sha256;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        sha256 += two;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir_ / "out";
        fs::remove_all(out);
        // Named relative to the working folder, the source is kept in the manifest by its full path.
        std::vector<std::string> arguments{"recover", fs::relative(source).string(), "--output", out.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Cli cli(arguments, dir_ / "stdout");
        EXPECT_EQ(cli.Wait(), 0) << cli.Messages();
        std::ifstream in(dir_ / "stdout");
        const std::string printed((std::istreambuf_iterator<char>(in)), {});
        if (c.manifest == nullptr) {
            EXPECT_EQ(Written(out), std::vector<std::string>{"_ONE.TXT"});
            EXPECT_EQ(printed.find("Manifest:"), std::string::npos) << printed;
            continue;
        }
        EXPECT_EQ(Written(out), (std::vector<std::string>{"_ONE.TXT", c.manifest}));
        EXPECT_NE(printed.find("Manifest: " + (out / c.manifest).string() + "\n"), std::string::npos) << printed;
        std::ifstream manifest(out / c.manifest);
        std::vector<std::string> lines;
        for (std::string line; std::getline(manifest, line);)
            lines.push_back(line);
        const std::string full = fs::weakly_canonical(source).string();
        const std::string expected = std::string(c.manifest).ends_with(".csv")
            ? full + "," + std::to_string(image.Bytes().size()) + ",?ONE.TXT,_ONE.TXT,100,"
            : "{\"source\":\"" + full + "\",\"source_size\":" + std::to_string(image.Bytes().size()) +
                  ",\"volume_path\":\"?ONE.TXT\",\"output_path\":\"_ONE.TXT\",\"size\":100,";
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind(expected, 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find(sha256), std::string::npos) << lines.back();
    }
}
