#include "quorvel/images/image_completeness.hpp"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quorvel::images {

namespace {

std::uint32_t byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at)
{
    return byte_at(bytes, at) << 24 | byte_at(bytes, at + 1) << 16 | byte_at(bytes, at + 2) << 8 | byte_at(bytes, at + 3);
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at)
{
    return byte_at(bytes, at) | byte_at(bytes, at + 1) << 8;
}

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at)
{
    return little_endian_16(bytes, at) | little_endian_16(bytes, at + 2) << 16;
}

// Bytes of filtered image data a PNG of this header holds: one filter byte per row of each interlace pass.
std::optional<std::uint64_t> png_data_size(std::string_view ihdr)
{
    std::uint64_t const width = big_endian_32(ihdr, 0);
    std::uint64_t const height = big_endian_32(ihdr, 4);
    std::uint64_t const depth = byte_at(ihdr, 8);
    std::uint64_t channels = 0;
    switch (byte_at(ihdr, 9)) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return std::nullopt;
    }
    if (width == 0 || height == 0 || depth == 0 || depth > 16)
        return std::nullopt;
    auto rows = [&](std::uint64_t pass_width, std::uint64_t pass_height) -> std::uint64_t {
        if (pass_width == 0 || pass_height == 0)
            return 0;
        return pass_height * (1 + (pass_width * channels * depth + 7) / 8);
    };
    if (byte_at(ihdr, 12) == 0)
        return rows(width, height);
    struct Pass {
        std::uint64_t x, y, step_x, step_y;
    };
    constexpr std::array<Pass, 7> ADAM7 { { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
        { 1, 0, 2, 2 }, { 0, 1, 1, 2 } } };
    std::uint64_t total = 0;
    for (auto const& pass : ADAM7) {
        auto const pass_width = width > pass.x ? (width - pass.x + pass.step_x - 1) / pass.step_x : 0;
        auto const pass_height = height > pass.y ? (height - pass.y + pass.step_y - 1) / pass.step_y : 0;
        total += rows(pass_width, pass_height);
    }
    return total;
}

// Inflates the IDAT stream only to count it: the output goes to a small scratch buffer, and the work stops once
// every row is there.
class IdatCounter {
public:
    explicit IdatCounter(std::uint64_t expected)
        : m_expected(expected)
    {
        m_ready = inflateInit(&m_stream) == Z_OK;
    }
    ~IdatCounter()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    IdatCounter(IdatCounter const&) = delete;
    IdatCounter& operator=(IdatCounter const&) = delete;

    // False when the data is not a valid zlib stream.
    bool feed(std::string_view data)
    {
        if (!m_ready)
            return false;
        if (m_ended || complete())
            return true;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        m_stream.avail_in = static_cast<uInt>(data.size());
        while (m_stream.avail_in > 0 && !complete()) {
            m_stream.next_out = m_scratch.data();
            m_stream.avail_out = static_cast<uInt>(m_scratch.size());
            auto const result = inflate(&m_stream, Z_NO_FLUSH);
            m_count += m_scratch.size() - m_stream.avail_out;
            if (result == Z_STREAM_END) {
                m_ended = true;
                return true;
            }
            if (result != Z_OK && result != Z_BUF_ERROR)
                return false;
            if (result == Z_BUF_ERROR && m_stream.avail_out != 0)
                break;
        }
        return true;
    }

    bool complete() const { return m_count >= m_expected; }

private:
    std::uint64_t m_expected;
    std::uint64_t m_count { 0 };
    bool m_ready { false };
    bool m_ended { false };
    z_stream m_stream {};
    std::array<Bytef, 64 * 1024> m_scratch {};
};

bool is_whole_png(std::string_view bytes)
{
    constexpr std::string_view SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };
    if (!bytes.starts_with(SIGNATURE))
        return false;
    std::size_t at = SIGNATURE.size();
    std::optional<IdatCounter> idat;
    bool first = true;
    while (bytes.size() - at >= 12) {
        std::uint64_t const length = big_endian_32(bytes, at);
        if (length > 0x7FFF'FFFF || bytes.size() - at - 12 < length)
            return false;
        auto const type_and_data = bytes.substr(at + 4, 4 + length);
        auto const crc = crc32(0, reinterpret_cast<Bytef const*>(type_and_data.data()), static_cast<uInt>(type_and_data.size()));
        auto const type = type_and_data.substr(0, 4);
        if (crc != big_endian_32(bytes, at + 8 + length)) {
            // A damaged ancillary chunk (its type begins in lower case) is one the decoder skips with a warning;
            // the image itself is whole.
            bool const ancillary = (byte_at(type, 0) & 0x20) != 0;
            if (!ancillary || first)
                return false;
            at += 12 + length;
            continue;
        }
        auto const data = type_and_data.substr(4);
        if (first) {
            if (type != "IHDR" || length != 13)
                return false;
            auto const expected = png_data_size(data);
            if (!expected)
                return false;
            idat.emplace(*expected);
            first = false;
        } else if (type == "IDAT") {
            if (!idat->feed(data))
                return false;
        } else if (type == "IEND") {
            return idat->complete();
        }
        at += 12 + length;
    }
    return false;
}

// The components a JPEG's frame declares and those its scans have coded so far, by component id.
struct JpegComponents {
    std::array<bool, 256> declared {};
    std::array<bool, 256> scanned {};

    // From a frame or scan header's body (after its length); false when it is too short for its own count.
    bool read(std::string_view segment, bool frame)
    {
        std::size_t const count_at = frame ? 5 : 0;
        std::size_t const size = frame ? 3 : 2;
        if (segment.size() <= count_at)
            return false;
        auto const count = byte_at(segment, count_at);
        if (segment.size() < count_at + 1 + count * size)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            (frame ? declared : scanned)[byte_at(segment, count_at + 1 + i * size)] = true;
        return true;
    }

    bool all_scanned() const
    {
        for (std::size_t id = 0; id < declared.size(); ++id)
            if (declared[id] && !scanned[id])
                return false;
        return true;
    }
};

bool is_whole_jpeg(std::string_view bytes)
{
    if (bytes.size() < 4 || byte_at(bytes, 0) != 0xFF || byte_at(bytes, 1) != 0xD8)
        return false;
    std::size_t at = 2;
    bool frame = false;
    bool scan = false;
    // A sequential Huffman-coded image may end without its end marker: the decoder then reports any coded data it
    // still needs as missing. A progressive or arithmetic-coded one may not: its later scans could be missing
    // without a word from the decoder.
    bool end_marker_optional = false;
    JpegComponents components;
    while (at < bytes.size()) {
        // Decoders skip stray bytes before a marker; so does this walk.
        auto const next = bytes.find('\xFF', at);
        if (next == std::string_view::npos)
            return false;
        at = next;
        while (at < bytes.size() && byte_at(bytes, at) == 0xFF)
            ++at;
        if (at >= bytes.size())
            return false;
        auto const marker = byte_at(bytes, at++);
        if (marker == 0xD9)
            return frame && scan && components.all_scanned();
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0x00 || bytes.size() - at < 2)
            return false;
        auto const length = byte_at(bytes, at) << 8 | byte_at(bytes, at + 1);
        if (length < 2 || bytes.size() - at < length)
            return false;
        auto const segment = bytes.substr(at + 2, length - 2);
        at += length;
        bool const start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (start_of_frame) {
            if (frame || !components.read(segment, true))
                return false;
            frame = true;
            end_marker_optional = marker == 0xC0 || marker == 0xC1;
        }
        if (marker != 0xDA)
            continue;
        if (!frame || !components.read(segment, false))
            return false;
        scan = true;
        // The coded data runs to the next marker: 0xFF followed by anything but 0x00 (a coded 0xFF) or a restart.
        while (true) {
            auto const ff = bytes.find('\xFF', at);
            if (ff == std::string_view::npos)
                return end_marker_optional && components.all_scanned();
            if (ff + 1 >= bytes.size())
                return false;
            auto const after = byte_at(bytes, ff + 1);
            if (after == 0x00 || (after >= 0xD0 && after <= 0xD7)) {
                at = ff + 2;
                continue;
            }
            at = ff;
            break;
        }
    }
    return false;
}

// A run-length stream ends with the end-of-bitmap code (0, 1); a stream cut before it is not the whole image.
bool has_whole_run_lengths(std::string_view data, bool four_bit)
{
    std::size_t at = 0;
    while (data.size() - at >= 2) {
        auto const count = byte_at(data, at);
        auto const value = byte_at(data, at + 1);
        at += 2;
        if (count > 0 || value == 0)
            continue;
        if (value == 1)
            return true;
        if (value == 2) {
            if (data.size() - at < 2)
                return false;
            at += 2;
            continue;
        }
        // An absolute run of `value` pixels, padded to a whole number of 16-bit words.
        std::size_t run = four_bit ? (value + 1) / 2 : value;
        run += run % 2;
        if (data.size() - at < run)
            return false;
        at += run;
    }
    return false;
}

bool is_whole_bmp(std::string_view bytes)
{
    if (bytes.size() < 18 || !bytes.starts_with("BM"))
        return false;
    std::uint64_t const offset = little_endian_32(bytes, 10);
    std::uint64_t const header_size = little_endian_32(bytes, 14);
    if (bytes.size() < 14 + header_size || offset > bytes.size())
        return false;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    std::uint32_t compression = 0;
    if (header_size == 12) {
        width = little_endian_16(bytes, 18);
        height = little_endian_16(bytes, 20);
        depth = little_endian_16(bytes, 24);
    } else if (header_size >= 40) {
        auto const signed_width = static_cast<std::int32_t>(little_endian_32(bytes, 18));
        auto const signed_height = static_cast<std::int32_t>(little_endian_32(bytes, 22));
        if (signed_width <= 0 || signed_height == 0 || signed_height == INT32_MIN)
            return false;
        width = static_cast<std::uint64_t>(signed_width);
        height = static_cast<std::uint64_t>(signed_height < 0 ? -signed_height : signed_height);
        depth = little_endian_16(bytes, 28);
        compression = little_endian_32(bytes, 30);
    } else {
        return false;
    }
    if (width == 0 || height == 0)
        return false;
    auto const pixels = bytes.substr(offset);
    switch (compression) {
    case 0: // BI_RGB
    case 3: // BI_BITFIELDS
    case 6: // BI_ALPHABITFIELDS
        return depth > 0 && pixels.size() / height >= (width * depth + 31) / 32 * 4;
    case 1: // BI_RLE8
        return has_whole_run_lengths(pixels, false);
    case 2: // BI_RLE4
        return has_whole_run_lengths(pixels, true);
    default:
        return false;
    }
}

bool is_whole_webp(std::string_view bytes)
{
    if (bytes.size() < 12 || !bytes.starts_with("RIFF") || bytes.substr(8, 4) != "WEBP")
        return false;
    std::uint64_t const end = 8 + std::uint64_t { little_endian_32(bytes, 4) };
    if (end > bytes.size())
        return false;
    std::uint64_t at = 12;
    bool image = false;
    while (at < end) {
        if (end - at < 8)
            return false;
        auto const type = bytes.substr(at, 4);
        std::uint64_t const size = little_endian_32(bytes, at + 4);
        image = image || type == "VP8 " || type == "VP8L" || type == "ANMF";
        at += 8;
        // Chunks are padded to an even size; the padding of the last one may be left out.
        if (end - at < size)
            return false;
        at += size + size % 2;
    }
    return image;
}

}

bool is_whole_image(ImageFormat format, std::string_view bytes)
{
    switch (format) {
    case ImageFormat::Png:
        return is_whole_png(bytes);
    case ImageFormat::Jpeg:
        return is_whole_jpeg(bytes);
    case ImageFormat::Bmp:
        return is_whole_bmp(bytes);
    case ImageFormat::Webp:
        return is_whole_webp(bytes);
    default:
        return false;
    }
}

}
