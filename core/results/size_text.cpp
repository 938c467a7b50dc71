#include "results/size_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quendel {

namespace {

std::string WithUnit(double value, const char* unit, std::string_view decimalPoint)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string text = buffer;
    const std::size_t dot = text.find('.');
    if (dot != std::string::npos)
        text.replace(dot, 1, decimalPoint);
    return text + " " + unit;
}

} // namespace

std::string FormatSize(std::int64_t size, std::string_view decimalPoint)
{
    if (size < 0)
        return {};
    const double value = static_cast<double>(size);
    if (size > 10737418240LL)
        return WithUnit(value / 1073741824.0, "Gb", decimalPoint);
    if (size > 1048576)
        return WithUnit(value / 1048576.0, "Mb", decimalPoint);
    if (size > 1024)
        return WithUnit(value / 1024.0, "kb", decimalPoint);
    return std::to_string(size) + " bytes";
}

std::int64_t ParseSize(std::string_view text, std::string_view decimalPoint)
{
    const std::string_view number = text.substr(0, text.find(' '));
    if (number.empty())
        return 0;
    // Digits, an optional sign at the front, at most one decimal separator.
    std::string plain;
    bool seenPoint = false;
    bool seenDigit = false;
    for (std::size_t i = 0; i < number.size();) {
        if (!seenPoint && !decimalPoint.empty() && number.substr(i).starts_with(decimalPoint)) {
            seenPoint = true;
            plain += '.';
            i += decimalPoint.size();
            continue;
        }
        const char c = number[i];
        if (c >= '0' && c <= '9')
            seenDigit = true;
        else if (!(i == 0 && (c == '-' || c == '+')))
            return 0;
        if (c != '+')
            plain += c;
        ++i;
    }
    if (!seenDigit)
        return 0;
    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error != std::errc() || end != plain.data() + plain.size())
        return 0;
    if (text.find("Gb") != std::string_view::npos)
        value *= 1073741824.0;
    else if (text.find("Mb") != std::string_view::npos)
        value *= 1048576.0;
    else if (text.find("kb") != std::string_view::npos)
        value *= 1024.0;
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18)
        return 0;
    return static_cast<std::int64_t>(value);
}

} // namespace quendel
