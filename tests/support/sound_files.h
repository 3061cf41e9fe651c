// Sound files made in memory for the tests: WAVE and AIFF files of signed
// 16-bit samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sndt
{

inline void put16le(std::string &s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8 & 0xFF);
}
inline void put32le(std::string &s, uint32_t v)
{
    put16le(s, v & 0xFFFF);
    put16le(s, v >> 16);
}
inline void put16be(std::string &s, uint32_t v)
{
    s += char(v >> 8 & 0xFF);
    s += char(v & 0xFF);
}
inline void put32be(std::string &s, uint32_t v)
{
    put16be(s, v >> 16);
    put16be(s, v & 0xFFFF);
}

// A RIFF WAVE file of signed 16-bit samples (interleaved).
inline std::string wav16(int rate, int channels, const std::vector<int16_t> &samples)
{
    std::string s = "RIFF";
    put32le(s, uint32_t(36 + samples.size() * 2));
    s += "WAVEfmt ";
    put32le(s, 16);
    put16le(s, 1);
    put16le(s, channels);
    put32le(s, rate);
    put32le(s, rate * channels * 2);
    put16le(s, channels * 2);
    put16le(s, 16);
    s += "data";
    put32le(s, uint32_t(samples.size() * 2));
    for (int16_t v : samples)
        put16le(s, uint16_t(v));
    return s;
}

// An AIFF file of signed 16-bit samples; the rate is an 80-bit float.
inline std::string aiff16(int rate, int channels, const std::vector<int16_t> &samples)
{
    std::string comm, ssnd;
    put16be(comm, channels);
    put32be(comm, uint32_t(samples.size() / channels));
    put16be(comm, 16);
    int exponent = 0;
    for (uint32_t r = rate; r > 1; r >>= 1)
        exponent++;
    put16be(comm, 16383 + exponent);
    put32be(comm, uint32_t(rate) << (31 - exponent));
    put32be(comm, 0);
    put32be(ssnd, 0);
    put32be(ssnd, 0);
    for (int16_t v : samples)
        put16be(ssnd, uint16_t(v));
    std::string body = "AIFFCOMM";
    put32be(body, uint32_t(comm.size()));
    body += comm + "SSND";
    put32be(body, uint32_t(ssnd.size()));
    body += ssnd;
    std::string s = "FORM";
    put32be(s, uint32_t(body.size()));
    return s + body;
}

// frames of stereo (or mono) samples all of value v.
inline std::vector<int16_t> level(int frames, int channels, int16_t v)
{
    return std::vector<int16_t>(size_t(frames) * channels, v);
}

} // namespace sndt
