#include "config/options.h"

#include <cstdlib>

namespace quendel {

namespace {

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i]))
            return false;
    return true;
}

} // namespace

std::string SettingsKeyPath() { return std::string(kProductKey) + "\\Settings"; }

void TOption::Require(Type type) const
{
    if (type_ != type)
        throw OptionError(std::string(kWrongOptionType));
}

void TOption::Changed()
{
    if (OnChange)
        OnChange(*this);
}

std::int32_t TOption::GetInteger() const
{
    Require(Integer);
    return integerValue_;
}

bool TOption::GetBoolean() const
{
    Require(Integer);
    return (integerValue_ & 0xFF) != 0;
}

void TOption::SetInteger(std::int32_t value)
{
    Require(Integer);
    if (value == integerValue_)
        return;
    integerValue_ = value;
    Changed();
}

void TOption::SetBoolean(bool value) { SetInteger(value ? 1 : 0); }

const std::string& TOption::GetString() const
{
    Require(String);
    return stringValue_;
}

void TOption::SetString(const std::string& value)
{
    Require(String);
    if (value == stringValue_)
        return;
    stringValue_ = value;
    Changed();
}

const std::vector<std::uint8_t>& TOption::GetBinary() const
{
    Require(Binary);
    return binaryValue_;
}

std::uint32_t TOption::BinaryLength() const
{
    Require(Binary);
    return binaryLength_;
}

void TOption::SetBinary(const std::uint8_t* data, std::uint32_t length)
{
    Require(Binary);
    binaryLength_ = length;
    if (data != nullptr && length != 0) {
        binaryValue_.assign(data, data + length);
        binaryHeld_ = true;
        Changed();
    } else if (binaryHeld_) {
        binaryValue_.clear();
        binaryHeld_ = false;
        Changed();
    }
}

TOptions::TOptions(std::string keyPath) : TOptions(keyPath, SettingsFileForKey(keyPath)) {}

TOptions::TOptions(std::string keyPath, std::filesystem::path file) : key_(std::move(file)), keyPath_(std::move(keyPath))
{
    DeclareBoolean("FirstLaunch", true);
}

TOptions::~TOptions()
{
    try {
        if (IsFirstLaunch()) {
            Find("FirstLaunch").SetBoolean(false);
            SaveOne("FirstLaunch");
        }
    } catch (...) {
        // The end of the program: nothing is left to report to.
    }
}

TOption& TOptions::Declare(std::unique_ptr<TOption> option)
{
    option->OnChange = [this](TOption& changed) { OptionChanged(changed); };
    options_.push_back(std::move(option));
    return *options_.back();
}

TOption& TOptions::DeclareInteger(const std::string& name, std::int32_t defaultValue)
{
    auto option = std::make_unique<TOption>(name, TOption::Integer);
    option->integerValue_ = defaultValue;
    option->integerDefault_ = defaultValue;
    return Declare(std::move(option));
}

TOption& TOptions::DeclareBoolean(const std::string& name, bool defaultValue)
{
    return DeclareInteger(name, defaultValue ? 1 : 0);
}

TOption& TOptions::DeclareString(const std::string& name, const std::string& defaultValue)
{
    auto option = std::make_unique<TOption>(name, TOption::String);
    option->stringValue_ = defaultValue;
    option->stringDefault_ = defaultValue;
    return Declare(std::move(option));
}

std::size_t TOptions::IndexOf(std::string_view name) const
{
    for (std::size_t i = 0; i < options_.size(); ++i)
        if (SameName(options_[i]->Name(), name))
            return i;
    throw OptionError("Option \"" + std::string(name) + "\" is not found.");
}

TOption& TOptions::Find(std::string_view name) { return *options_[IndexOf(name)]; }

void TOptions::RemoveListener(OptionListener* listener)
{
    std::erase(listeners_, listener);
}

void TOptions::OptionChanged(TOption& option)
{
    lastChanged_ = option.Name();
    for (OptionListener* listener : listeners_) {
        if (listener->Busy)
            continue;
        listener->Busy = true;
        try {
            if (!listener->Mute && listener->OnChange)
                listener->OnChange(option);
        } catch (...) {
            listener->Busy = false;
            throw;
        }
        listener->Busy = false;
    }
}

void TOptions::LoadAll()
{
    if (!key_.Open())
        return;
    std::string firstError;
    try {
        for (auto& option : options_) {
            const auto type = key_.TypeOf(option->Name());
            if (!type)
                continue;
            try {
                switch (*type) {
                case ValueType::Sz:
                    option->SetString(key_.ReadString(option->Name()));
                    break;
                case ValueType::DWord:
                    option->SetInteger(key_.ReadInteger(option->Name()));
                    break;
                case ValueType::Binary: {
                    const auto bytes = key_.ReadBinary(option->Name());
                    option->SetBinary(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
                    break;
                }
                case ValueType::Other:
                    break;
                }
            } catch (const OptionError& error) {
                if (firstError.empty())
                    firstError = error.what();
            }
        }
    } catch (...) {
        key_.Close();
        throw;
    }
    key_.Close();
    if (!firstError.empty())
        throw OptionError(firstError);
}

void TOptions::Write(SettingsFile& key, const TOption& option)
{
    switch (option.OptionType()) {
    case TOption::Integer:
        key.WriteInteger(option.Name(), option.integerValue_);
        break;
    case TOption::String:
        key.WriteString(option.Name(), option.stringValue_);
        break;
    case TOption::Binary:
        key.WriteBinary(option.Name(), option.binaryValue_.data(),
                        std::min<std::size_t>(option.binaryLength_, option.binaryValue_.size()));
        break;
    }
}

void TOptions::SaveAll()
{
    if (!key_.Open())
        return;
    for (const auto& option : options_)
        Write(key_, *option);
    key_.Close();
}

void TOptions::SaveOne(std::string_view name)
{
    if (!key_.Open())
        return;
    try {
        Write(key_, Find(name));
    } catch (...) {
        key_.Close();
        throw;
    }
    key_.Close();
}

bool TOptions::IsFirstLaunch() { return Find("FirstLaunch").GetBoolean(); }

std::string DefaultRecoverPath()
{
    const char* home = std::getenv("HOME");
    std::filesystem::path path = std::filesystem::path(home != nullptr ? home : ".") / "Undelete files";
    return path.string() + "/";
}

std::unique_ptr<TOptions> CreateProgramOptions()
{
    auto options = std::make_unique<TOptions>(SettingsKeyPath());
    options->DeclareBoolean("ShowStatusBar", true);
    options->DeclareBoolean("ShowToolBar", true);
    options->DeclareBoolean("ShowPreview", true);
    options->DeclareBoolean("CheckDeterminate", true);
    options->DeclareBoolean("CheckMountPoint", true);
    options->DeclareBoolean("CheckRestoreStructure", false);
    options->DeclareBoolean("CheckRecoverAll", true);
    options->DeclareBoolean("CheckRecoveryManifest", true);
    options->DeclareString("PathRecover", DefaultRecoverPath());
    options->DeclareBoolean("ShowAdvancedCommands", true);
    options->DeclareInteger("WindowWidth", 717);
    options->DeclareInteger("WindowHeight", 478);
    options->DeclareBoolean("WindowMaximized", false);
    options->DeclareString("ListColumnWidths", "");
    return options;
}

} // namespace quendel
