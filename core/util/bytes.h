#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quendel {

// Little-endian reads over untrusted bytes. Every read checks its range in a form that
// cannot overflow; a read outside the buffer yields 0, so callers check Fits() before
// they rely on a structure being whole.
class ByteView {
public:
    ByteView() = default;
    explicit ByteView(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::size_t size() const { return bytes_.size(); }
    std::span<const std::byte> span() const { return bytes_; }

    bool Fits(std::size_t offset, std::size_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    ByteView Sub(std::size_t offset, std::size_t length) const
    {
        if (!Fits(offset, length))
            return ByteView();
        return ByteView(bytes_.subspan(offset, length));
    }

    std::uint8_t U8(std::size_t offset) const
    {
        return Fits(offset, 1) ? static_cast<std::uint8_t>(bytes_[offset]) : 0;
    }
    std::uint16_t U16(std::size_t offset) const { return static_cast<std::uint16_t>(Read(offset, 2)); }
    std::uint32_t U32(std::size_t offset) const { return static_cast<std::uint32_t>(Read(offset, 4)); }
    std::uint64_t U64(std::size_t offset) const { return Read(offset, 8); }

private:
    std::uint64_t Read(std::size_t offset, std::size_t width) const
    {
        if (!Fits(offset, width))
            return 0;
        std::uint64_t value = 0;
        for (std::size_t i = width; i-- > 0;)
            value = (value << 8) | static_cast<std::uint8_t>(bytes_[offset + i]);
        return value;
    }

    std::span<const std::byte> bytes_;
};

} // namespace quendel
