// Bounded reading of untrusted bytes: every read checks what is left first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sevrak {

// Little-endian fields of on-disk records. Byte arrays, so a record struct
// built from them has no padding and mirrors the file byte for byte.
struct le16 {
    uint8_t bytes[2];

    constexpr operator uint16_t() const { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
    constexpr le16& operator=(uint16_t v)
    {
        bytes[0] = static_cast<uint8_t>(v);
        bytes[1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
};

struct le32 {
    uint8_t bytes[4];

    constexpr operator uint32_t() const
    {
        return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    }
    constexpr le32& operator=(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
        return *this;
    }
};

struct le64 {
    uint8_t bytes[8];

    constexpr operator uint64_t() const
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
        return v;
    }
};

static_assert(sizeof(le16) == 2 && alignof(le16) == 1);
static_assert(sizeof(le64) == 8 && alignof(le64) == 1);
static_assert(sizeof(le32) == 4 && alignof(le32) == 1);

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

    size_t pos() const { return pos_; }
    size_t left() const { return data_.size() - pos_; }
    size_t size() const { return data_.size(); }
    bool atEnd() const { return pos_ >= data_.size(); }

    // A read that runs short returns false and leaves the cursor where it was.
    bool u8(uint8_t& out)
    {
        if (left() < 1) return false;
        out = data_[pos_++];
        return true;
    }

    bool be16(uint16_t& out)
    {
        if (left() < 2) return false;
        out = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return true;
    }

    bool be24(uint32_t& out)
    {
        if (left() < 3) return false;
        out = uint32_t{data_[pos_]} << 16 | uint32_t{data_[pos_ + 1]} << 8 | data_[pos_ + 2];
        pos_ += 3;
        return true;
    }

    bool be32(uint32_t& out)
    {
        if (left() < 4) return false;
        out = uint32_t{data_[pos_]} << 24 | uint32_t{data_[pos_ + 1]} << 16 |
              uint32_t{data_[pos_ + 2]} << 8 | data_[pos_ + 3];
        pos_ += 4;
        return true;
    }

    bool le16(uint16_t& out)
    {
        if (left() < 2) return false;
        out = static_cast<uint16_t>(data_[pos_] | data_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }

    bool le32(uint32_t& out)
    {
        if (left() < 4) return false;
        out = uint32_t{data_[pos_]} | uint32_t{data_[pos_ + 1]} << 8 | uint32_t{data_[pos_ + 2]} << 16 |
              uint32_t{data_[pos_ + 3]} << 24;
        pos_ += 4;
        return true;
    }

    bool bytes(size_t n, std::span<const uint8_t>& out)
    {
        if (left() < n) return false;
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }

    bool skip(size_t n)
    {
        if (left() < n) return false;
        pos_ += n;
        return true;
    }

    // A child reader over the next n bytes, clipped to what is left; the
    // parent moves past them.
    ByteReader sub(size_t n)
    {
        const size_t take = n < left() ? n : left();
        ByteReader child(data_.subspan(pos_, take));
        pos_ += take;
        return child;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

} // namespace sevrak
