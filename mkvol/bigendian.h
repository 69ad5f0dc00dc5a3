// Stores and loads of HFS fields in a byte buffer. Every multi-byte integer on an
// HFS volume (and in the Mac's file formats) is big-endian, whatever the host's
// order; values are written and read byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace mkvol {

constexpr void store_u8(std::span<std::uint8_t> buf, std::size_t offset, std::uint8_t value) {
    buf[offset] = value;
}

constexpr void store_be16(std::span<std::uint8_t> buf, std::size_t offset, std::uint16_t value) {
    buf[offset] = static_cast<std::uint8_t>(value >> 8);
    buf[offset + 1] = static_cast<std::uint8_t>(value);
}

constexpr void store_be32(std::span<std::uint8_t> buf, std::size_t offset, std::uint32_t value) {
    store_be16(buf, offset, static_cast<std::uint16_t>(value >> 16));
    store_be16(buf, offset + 2, static_cast<std::uint16_t>(value));
}

// Bytes copied unchanged, such as a four-character type code or a name.
constexpr void store_bytes(std::span<std::uint8_t> buf, std::size_t offset, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        buf[offset + i] = static_cast<std::uint8_t>(bytes[i]);
    }
}

// A Pascal string: a length byte, then exactly that many bytes, no terminator.
constexpr void store_pstring(std::span<std::uint8_t> buf, std::size_t offset, std::string_view text) {
    store_u8(buf, offset, static_cast<std::uint8_t>(text.size()));
    store_bytes(buf, offset + 1, text);
}

constexpr std::uint16_t load_be16(std::span<const std::uint8_t> buf, std::size_t offset) {
    return static_cast<std::uint16_t>(buf[offset] << 8 | buf[offset + 1]);
}

constexpr std::uint32_t load_be32(std::span<const std::uint8_t> buf, std::size_t offset) {
    return std::uint32_t{load_be16(buf, offset)} << 16 | load_be16(buf, offset + 2);
}

} // namespace mkvol
