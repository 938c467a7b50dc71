#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "config/options.h"
#include "config/settings_file.h"

namespace quendel {
namespace {

namespace fs = std::filesystem;

class OptionsStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("quendel-options-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        file_ = dir_ / "Tarnwick" / "Quendel" / "1.0" / "Settings.conf";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The program's store over the test's file, declared as the program declares it.
    std::unique_ptr<TOptions> Store()
    {
        auto options = std::make_unique<TOptions>(SettingsKeyPath(), file_);
        options->DeclareBoolean("ShowStatusBar", true);
        options->DeclareBoolean("ShowToolBar", true);
        options->DeclareBoolean("CheckDeterminate", true);
        options->DeclareBoolean("CheckMountPoint", true);
        options->DeclareBoolean("CheckRestoreStructure", false);
        options->DeclareBoolean("CheckRecoverAll", true);
        options->DeclareString("PathRecover", "/home/u/Undelete files/");
        return options;
    }

    // Plants values in the file before a run.
    template <typename Fill>
    void Plant(Fill&& fill)
    {
        SettingsFile key(file_);
        ASSERT_TRUE(key.Open());
        fill(key);
        ASSERT_TRUE(key.Close());
    }

    std::string FileText() const
    {
        std::ifstream in(file_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(OptionsStore, FirstRunCreatesTheKeyKeepsDefaultsAndEndsWithFirstLaunchZero)
{
    {
        auto options = Store();
        options->LoadAll();
        EXPECT_TRUE(fs::exists(file_)) << "loading creates the empty key";
        EXPECT_TRUE(options->IsFirstLaunch());
        EXPECT_EQ(options->Find("PathRecover").GetString(), "/home/u/Undelete files/");
        EXPECT_FALSE(options->Find("CheckRestoreStructure").GetBoolean());
        options->SaveAll();
        EXPECT_NE(FileText().find("\"FirstLaunch\"=dword:00000001"), std::string::npos);
    }
    SettingsFile key(file_);
    ASSERT_TRUE(key.Open());
    const char* names[] = {"FirstLaunch",     "ShowStatusBar",         "ShowToolBar",     "CheckDeterminate",
                           "CheckMountPoint", "CheckRestoreStructure", "CheckRecoverAll", "PathRecover"};
    for (const char* name : names)
        EXPECT_TRUE(key.ValueExists(name)) << name;
    EXPECT_EQ(key.TypeOf("PathRecover"), ValueType::Sz);
    EXPECT_EQ(key.TypeOf("ShowToolBar"), ValueType::DWord);
    EXPECT_EQ(key.ReadInteger("FirstLaunch"), 0);
    EXPECT_EQ(key.ReadInteger("CheckRecoverAll"), 1);
    EXPECT_EQ(key.ReadInteger("CheckRestoreStructure"), 0);

    auto second = Store();
    second->LoadAll();
    EXPECT_FALSE(second->IsFirstLaunch());
}

TEST_F(OptionsStore, StoredValuesAreReadByTheirStoredType)
{
    Plant([](SettingsFile& key) {
        key.WriteInteger("ShowToolBar", 0);
        key.WriteInteger("CheckRecoverAll", 2);
        key.WriteInteger("CheckDeterminate", 0x100); // low byte zero: false
        key.WriteString("PathRecover", "/media/out \"x\"\\y/");
    });
    auto options = Store();
    options->LoadAll();
    EXPECT_FALSE(options->Find("ShowToolBar").GetBoolean());
    EXPECT_TRUE(options->Find("CheckRecoverAll").GetBoolean());
    EXPECT_EQ(options->Find("CheckRecoverAll").GetInteger(), 2);
    EXPECT_FALSE(options->Find("CheckDeterminate").GetBoolean());
    EXPECT_EQ(options->Find("PathRecover").GetString(), "/media/out \"x\"\\y/");
}

TEST_F(OptionsStore, OtherTypesAreSkipped)
{
    Plant([](SettingsFile& key) { key.WriteOther("PathRecover", "hex(2):25,00,48,00"); });
    auto options = Store();
    EXPECT_NO_THROW(options->LoadAll());
    EXPECT_EQ(options->Find("PathRecover").GetString(), "/home/u/Undelete files/");
}

TEST_F(OptionsStore, AStoredValueOfTheWrongTypeIsReportedAndTheOthersStillLoad)
{
    struct Case {
        const char* what;
        void (*plant)(SettingsFile&);
    };
    const Case cases[] = {
        {"dword for a string", [](SettingsFile& k) { k.WriteInteger("PathRecover", 5); }},
        {"string for a Boolean", [](SettingsFile& k) { k.WriteString("ShowToolBar", "1"); }},
        {"binary for a Boolean", [](SettingsFile& k) {
             const std::uint8_t bytes[] = {1, 2};
             k.WriteBinary("ShowStatusBar", bytes, 2);
         }},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir_);
        Plant([&](SettingsFile& key) {
            c.plant(key);
            key.WriteInteger("CheckRecoverAll", 0); // declared after every planted name
        });
        auto options = Store();
        try {
            options->LoadAll();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const OptionError& error) {
            EXPECT_STREQ(error.what(), "Wrong option type") << c.what;
        }
        EXPECT_EQ(options->Find("PathRecover").GetString(), "/home/u/Undelete files/") << c.what;
        EXPECT_TRUE(options->Find("ShowToolBar").GetBoolean()) << c.what;
        EXPECT_TRUE(options->Find("ShowStatusBar").GetBoolean()) << c.what;
        EXPECT_FALSE(options->Find("CheckRecoverAll").GetBoolean()) << c.what << ": later options still load";
    }
}

TEST_F(OptionsStore, GettersAndSettersCheckTheType)
{
    auto options = Store();
    TOption& path = options->Find("PathRecover");
    TOption& bar = options->Find("ShowToolBar");
    EXPECT_THROW(path.GetInteger(), OptionError);
    EXPECT_THROW(path.SetBoolean(true), OptionError);
    EXPECT_THROW(bar.GetString(), OptionError);
    EXPECT_THROW(bar.SetString("x"), OptionError);
    EXPECT_THROW(bar.SetBinary(nullptr, 0), OptionError);
}

TEST_F(OptionsStore, LookupIgnoresCaseAndNamesTheMissingOptionAsGiven)
{
    auto options = Store();
    EXPECT_EQ(&options->Find("pathrecover"), &options->Find("PathRecover"));
    EXPECT_EQ(options->IndexOf("FIRSTLAUNCH"), 0u);
    try {
        options->Find("PathRecovery");
        ADD_FAILURE() << "no error";
    } catch (const OptionError& error) {
        EXPECT_STREQ(error.what(), "Option \"PathRecovery\" is not found.");
    }
    EXPECT_THROW(options->SaveOne("nosuch"), OptionError);
    // A duplicate declaration is found second: the first wins.
    options->DeclareInteger("showtoolbar", 7);
    EXPECT_EQ(options->Find("SHOWTOOLBAR").GetInteger(), 1);
}

TEST_F(OptionsStore, ChangeNotificationOnlyForRealChanges)
{
    auto options = Store();
    std::vector<std::string> heard;
    OptionListener listener;
    listener.OnChange = [&](TOption& option) { heard.push_back(option.Name()); };
    OptionListener muted;
    muted.Mute = true;
    muted.OnChange = [&](TOption&) { heard.push_back("muted"); };
    options->AddListener(&listener);
    options->AddListener(&muted);

    options->Find("ShowToolBar").SetBoolean(true); // unchanged
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(options->LastChanged(), "");
    options->Find("ShowToolBar").SetBoolean(false);
    options->Find("PathRecover").SetString("/tmp/");
    options->Find("PathRecover").SetString("/tmp/");
    EXPECT_EQ(heard, (std::vector<std::string>{"ShowToolBar", "PathRecover"}));
    EXPECT_EQ(options->LastChanged(), "PathRecover");
    options->Find("CheckDeterminate").SetInteger(1); // same value: last changed stays
    EXPECT_EQ(options->LastChanged(), "PathRecover");

    // A listener that fails is not left busy.
    OptionListener failing;
    failing.OnChange = [](TOption&) { throw std::runtime_error("boom"); };
    options->RemoveListener(&listener);
    options->RemoveListener(&muted);
    options->AddListener(&failing);
    EXPECT_THROW(options->Find("ShowStatusBar").SetBoolean(false), std::runtime_error);
    EXPECT_FALSE(failing.Busy);
    options->RemoveListener(&failing);
}

TEST_F(OptionsStore, NothingIsWrittenBeforeTheEndAndForeignValuesSurvive)
{
    Plant([](SettingsFile& key) {
        key.WriteString("SomethingElse", "keep me");
        key.WriteOther("Expand", "hex(2):41,00");
    });
    const std::string before = FileText();
    {
        auto options = Store();
        options->LoadAll();
        options->Find("ShowToolBar").SetBoolean(false);
        EXPECT_EQ(FileText(), before) << "setting an option does not write";
        options->SaveAll();
    }
    SettingsFile key(file_);
    ASSERT_TRUE(key.Open());
    EXPECT_EQ(key.ReadString("SomethingElse"), "keep me");
    EXPECT_EQ(key.TypeOf("Expand"), ValueType::Other);
    EXPECT_EQ(key.ReadInteger("ShowToolBar"), 0);
    // No temporary file is left beside the settings.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file_.parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(OptionsStore, AKeyThatCannotBeOpenedLeavesDefaultsAndWritesNothing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads and writes everything";
    fs::create_directories(file_.parent_path());
    fs::permissions(file_.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    {
        auto options = Store();
        EXPECT_NO_THROW(options->LoadAll());
        EXPECT_TRUE(options->Find("ShowToolBar").GetBoolean());
        options->Find("ShowToolBar").SetBoolean(false);
        EXPECT_NO_THROW(options->SaveAll());
    }
    EXPECT_FALSE(fs::exists(file_));
    fs::permissions(file_.parent_path(), fs::perms::owner_all);
}

TEST_F(OptionsStore, BinaryValuesAndUnreadableLinesRoundTrip)
{
    fs::create_directories(file_.parent_path());
    {
        std::ofstream out(file_);
        out << "; a comment\n\"Blob\"=hex:00,ff,10\n\"Broken\"=dword:12\nnot a value\n\"Text\"=\"a\\\"b\"\n";
    }
    SettingsFile key(file_);
    ASSERT_TRUE(key.Open());
    EXPECT_EQ(key.TypeOf("Blob"), ValueType::Binary);
    EXPECT_EQ(key.ReadBinary("Blob"), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
    EXPECT_EQ(key.ValueSize("Blob"), 3u);
    EXPECT_EQ(key.TypeOf("Broken"), ValueType::Other);
    EXPECT_EQ(key.ReadString("text"), "a\"b");
    key.WriteInteger("New", -1);
    ASSERT_TRUE(key.Close());
    EXPECT_EQ(FileText(), "; a comment\n\"Blob\"=hex:00,ff,10\n\"Broken\"=dword:12\nnot a value\n\"Text\"=\"a\\\"b\"\n"
                          "\"New\"=dword:ffffffff\n");

    TOption blob("Blob", TOption::Binary);
    int fired = 0;
    blob.OnChange = [&](TOption&) { ++fired; };
    const std::uint8_t data[] = {1, 2, 3};
    blob.SetBinary(data, 3);
    blob.SetBinary(data, 3); // always notifies
    EXPECT_EQ(fired, 2);
    blob.SetBinary(nullptr, 0);
    blob.SetBinary(nullptr, 0); // nothing held any more
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(blob.GetBinary().empty());
}

TEST(SettingsFileForKey, MapsTheKeyPathUnderTheConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string keep = saved != nullptr ? saved : "";
    const char* savedHome = std::getenv("HOME");
    const std::string keepHome = savedHome != nullptr ? savedHome : "";
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(SettingsFileForKey(SettingsKeyPath()), fs::path("/cfg/Tarnwick/Quendel/1.0/Settings.conf"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(SettingsFileForKey("\\Software\\A\\..\\B"), fs::path("/home/u/.config/A/_/B.conf"));
    ::setenv("HOME", keepHome.c_str(), 1);
    if (saved != nullptr)
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
} // namespace quendel
