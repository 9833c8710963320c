// Builds Standard MIDI Files byte by byte, for fixtures and the example song.
// Every event takes its delta time first; raw() writes anything at all, so
// that tests can build running status and broken files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak::smf {

using Bytes = std::vector<uint8_t>;

// Splits the value into groups of seven bits, lowest first, then writes them highest first with
// the top bit set on each byte but the last. 200 is 1 * 128 + 72, so it becomes 0x81 0x48.
inline void PutVarLen(Bytes& out, uint32_t value)
{
    // Five groups of seven bits hold 35 bits, enough for any 32-bit value. The loop body runs
    // before its test, so 0 still yields one byte.
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value != 0);
    while (n-- > 0) out.push_back(static_cast<uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
}

inline void PutBe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Highest byte first: a length of 6 is written as 00 00 00 06.
inline void PutBe32(Bytes& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Collects the events of one track as they are called. Each call appends at once and returns the
// track, so calls chain in playing order. Nothing is sorted or checked, and the end event is
// written only when end() is called.
class Track {
public:
    Track& noteOn(uint32_t dt, int channel, int note, int velocity) { return channelEvent(dt, 0x90, channel, {note, velocity}); }
    Track& noteOff(uint32_t dt, int channel, int note, int velocity = 64) { return channelEvent(dt, 0x80, channel, {note, velocity}); }
    Track& controller(uint32_t dt, int channel, int number, int value) { return channelEvent(dt, 0xB0, channel, {number, value}); }
    Track& program(uint32_t dt, int channel, int program) { return channelEvent(dt, 0xC0, channel, {program}); }
    Track& pressure(uint32_t dt, int channel, int value) { return channelEvent(dt, 0xD0, channel, {value}); }
    Track& aftertouch(uint32_t dt, int channel, int note, int value) { return channelEvent(dt, 0xA0, channel, {note, value}); }
    // value -8192..8191, 0 = centre
    Track& pitchWheel(uint32_t dt, int channel, int value)
    {
        // Shifts the value to 0..16383 and sends the low seven bits first. The centre, 0, becomes
        // 8192 and goes out as 0 and 64.
        const int raw = value + 8192;
        return channelEvent(dt, 0xE0, channel, {raw & 0x7F, raw >> 7});
    }
    // Any event as bytes after its delta time; leave the status byte out to
    // write data under running status.
    Track& event(uint32_t dt, std::initializer_list<int> data)
    {
        PutVarLen(bytes_, dt);
        for (int d : data) bytes_.push_back(static_cast<uint8_t>(d));
        return *this;
    }
    Track& meta(uint32_t dt, uint8_t type, const Bytes& body)
    {
        PutVarLen(bytes_, dt);
        bytes_.push_back(0xFF);
        bytes_.push_back(type);
        // The length counts the body alone and has the same variable form as a delta time, so a
        // body of 200 bytes takes two length bytes.
        PutVarLen(bytes_, static_cast<uint32_t>(body.size()));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    Track& name(uint32_t dt, std::string_view text) { return meta(dt, 0x03, Bytes(text.begin(), text.end())); }
    Track& tempo(uint32_t dt, uint32_t microsecondsPerQuarter)
    {
        // The tempo is a 24-bit number, highest byte first: 500000, which is 120 beats a minute,
        // gives 07 A1 20. Bits above the 24th are dropped.
        return meta(dt, 0x51, {static_cast<uint8_t>(microsecondsPerQuarter >> 16),
                               static_cast<uint8_t>(microsecondsPerQuarter >> 8),
                               static_cast<uint8_t>(microsecondsPerQuarter)});
    }
    Track& timeSignature(uint32_t dt, int numerator, int denominatorPower)
    {
        // The denominator is given as a power of two, so 6/8 is passed as 6 and 3.
        return meta(dt, 0x58, {static_cast<uint8_t>(numerator), static_cast<uint8_t>(denominatorPower), 24, 8});
    }
    Track& sysex(uint32_t dt, const Bytes& body, uint8_t status = 0xF0)
    {
        PutVarLen(bytes_, dt);
        bytes_.push_back(status);
        // The length covers what follows it and leaves out the status byte. A closing 0xF7 has to
        // be part of the body if the message needs one.
        PutVarLen(bytes_, static_cast<uint32_t>(body.size()));
        bytes_.insert(bytes_.end(), body.begin(), body.end());
        return *this;
    }
    Track& end(uint32_t dt = 0) { return meta(dt, 0x2F, {}); }
    Track& raw(const Bytes& data)
    {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }

    const Bytes& bytes() const { return bytes_; }

private:
    Track& channelEvent(uint32_t dt, uint8_t status, int channel, std::initializer_list<int> data)
    {
        PutVarLen(bytes_, dt);
        // Callers count channels from 1, the file from 0, so channel 10 with 0x90 becomes 0x99.
        // The mask keeps the number inside the low four bits: 17 wraps round to the first channel.
        // Data bytes are not limited to seven bits.
        bytes_.push_back(static_cast<uint8_t>(status | ((channel - 1) & 0x0F)));
        for (int d : data) bytes_.push_back(static_cast<uint8_t>(d));
        return *this;
    }

    Bytes bytes_;
};

// The left operand is taken by value, so the result grows in a copy and both arguments stay as
// they were.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes Chunk(std::string_view id, const Bytes& body)
{
    Bytes out(id.begin(), id.end());
    // The size is that of the body, without the id and the size field itself.
    PutBe32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division)
{
    // Three 16-bit numbers make a body of 6 bytes, so the whole header chunk takes 14.
    Bytes body;
    PutBe16(body, format);
    PutBe16(body, tracks);
    PutBe16(body, division);
    return Chunk("MThd", body);
}

// A whole file; the header announces as many tracks as are given.
inline Bytes File(uint16_t format, uint16_t division, const std::vector<Track>& tracks)
{
    Bytes out = Header(format, static_cast<uint16_t>(tracks.size()), division);
    for (const Track& t : tracks) {
        const Bytes chunk = Chunk("MTrk", t.bytes());
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

} // namespace sevrak::smf
