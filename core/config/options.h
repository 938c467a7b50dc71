#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_file.h"

namespace quendel {

// The error the option store raises; what() is the message the user sees.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kWrongOptionType = "Wrong option type";

// The product key below the user's settings root and the store's key path under it.
inline constexpr std::string_view kProductKey = "\\Software\\Tarnwick\\Quendel\\1.0";
std::string SettingsKeyPath();

class TOption;
using OptionChangeEvent = std::function<void(TOption&)>;

// One named, typed option.
class TOption {
public:
    enum Type : std::uint8_t { Integer = 0, String = 1, Binary = 2 };

    TOption(std::string name, Type type) : name_(std::move(name)), type_(type) {}

    const std::string& Name() const { return name_; }
    Type OptionType() const { return type_; }

    std::int32_t GetInteger() const;
    bool GetBoolean() const;
    void SetInteger(std::int32_t value);
    void SetBoolean(bool value);
    const std::string& GetString() const;
    void SetString(const std::string& value);
    const std::vector<std::uint8_t>& GetBinary() const;
    std::uint32_t BinaryLength() const;
    // With data and a nonzero length: replaces the block and notifies (always). Otherwise
    // drops a held block and notifies only when there was one.
    void SetBinary(const std::uint8_t* data, std::uint32_t length);

    std::int32_t IntegerDefault() const { return integerDefault_; }
    const std::string& StringDefault() const { return stringDefault_; }

    OptionChangeEvent OnChange;

private:
    friend class TOptions;
    void Require(Type type) const;
    void Changed();

    std::string name_;
    Type type_;
    std::int32_t integerValue_ = 0;
    std::int32_t integerDefault_ = 0;
    std::string stringValue_;
    std::string stringDefault_;
    std::vector<std::uint8_t> binaryValue_;
    std::uint32_t binaryLength_ = 0;
    bool binaryHeld_ = false;
};

// A listener of the store's change notifications.
struct OptionListener {
    std::function<void(TOption&)> OnChange;
    bool Busy = false;
    bool Mute = false;
};

// The option store: options declared with their defaults, loaded over the defaults from one
// key, saved once at the end. Names are looked up case-insensitively (ASCII letters).
class TOptions {
public:
    // Sets up the store over the key; declares "FirstLaunch" (true). Touches nothing yet.
    explicit TOptions(std::string keyPath);
    TOptions(std::string keyPath, std::filesystem::path file);
    // Writes "FirstLaunch" as false when it is still true (the end of the first run).
    virtual ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    TOption& DeclareInteger(const std::string& name, std::int32_t defaultValue);
    TOption& DeclareBoolean(const std::string& name, bool defaultValue);
    TOption& DeclareString(const std::string& name, const std::string& defaultValue);

    TOption& Find(std::string_view name);
    std::size_t IndexOf(std::string_view name) const;
    std::size_t Count() const { return options_.size(); }
    TOption& At(std::size_t index) { return *options_[index]; }

    // Reads every declared option from the key, by the type the stored value carries.
    // Values of other types are skipped. A stored value whose type does not suit its option
    // leaves that option at its value and is reported after the other options have been
    // read: the first such error is raised at the end ("Wrong option type").
    void LoadAll();
    void SaveAll();
    void SaveOne(std::string_view name);

    bool IsFirstLaunch();

    void AddListener(OptionListener* listener) { listeners_.push_back(listener); }
    void RemoveListener(OptionListener* listener);
    const std::string& LastChanged() const { return lastChanged_; }
    const std::string& KeyPath() const { return keyPath_; }

private:
    TOption& Declare(std::unique_ptr<TOption> option);
    void OptionChanged(TOption& option);
    void Write(SettingsFile& key, const TOption& option);

    SettingsFile key_;
    std::string keyPath_;
    std::vector<OptionListener*> listeners_;
    std::vector<std::unique_ptr<TOption>> options_;
    std::string lastChanged_;
};

// The store of the program with its options declared (not loaded yet).
std::unique_ptr<TOptions> CreateProgramOptions();

// The default output folder of recovered files.
std::string DefaultRecoverPath();

} // namespace quendel
