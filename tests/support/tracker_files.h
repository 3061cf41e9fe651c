// Tracker modules made in memory for the tests: Extended Modules of any
// channel count and ProTracker modules, each of one pattern whose note is
// struck again on every row of one channel, with a looped square wave.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/sound_files.h"

namespace sndt
{

// A square wave of period 32 as 8-bit samples stored as differences, as
// the Extended Module keeps them.
inline std::string xm_square(size_t length)
{
    std::string s(length, '\0');
    int8_t last = 0;
    for (size_t i = 0; i < length; i++) {
        int8_t v = (i / 16) % 2 ? -96 : 96;
        s[i] = char(int8_t(v - last));
        last = v;
    }
    return s;
}

// An Extended Module of `channels` channels (1..64): one pattern of `rows`
// rows at 6 ticks a row and 125 beats a minute, C-4 of its one instrument on
// channel `note_channel` (every channel for -1) of every row; the
// instrument's sample is a looped square of sample_bytes bytes. With a
// sustain point the instrument has a volume envelope of two points (0, 64)
// and (16, 32), sustained at that point.
inline std::string xm_module(int channels, int note_channel, size_t sample_bytes = 256, int rows = 16,
                             int sustain_point = -1)
{
    std::string s = "Extended Module: ";
    s += std::string("generated").append(11, ' ');
    s += '\x1A';
    s += std::string("generator").append(11, ' ');
    put16le(s, 0x0104);
    put32le(s, 276); // header from here: 20 bytes, then the order table
    put16le(s, 1);   // orders
    put16le(s, 0);   // restart
    put16le(s, (uint32_t)channels);
    put16le(s, 1); // patterns
    put16le(s, 1); // instruments
    put16le(s, 1); // linear frequencies
    put16le(s, 6);
    put16le(s, 125);
    s += std::string(256, '\0'); // order 0: pattern 0

    std::string cells;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < channels; c++) {
            if (c == note_channel || note_channel < 0) {
                cells += char(0x83); // a note and an instrument follow
                cells += char(49);   // C-4
                cells += char(1);
            } else {
                cells += char(0x80); // empty
            }
        }
    put32le(s, 9);
    s += '\0';
    put16le(s, (uint32_t)rows);
    put16le(s, (uint32_t)cells.size());
    s += cells;

    std::string inst;
    put32le(inst, 263);
    inst += std::string("square").append(16, '\0');
    inst += '\0';
    put16le(inst, 1);                                 // samples
    put32le(inst, 40);                                // sample header size
    std::string envelope(96 + 48 + 48 + 16 + 2, '\0'); // notes, envelopes, flags, fade-out
    if (sustain_point >= 0) {
        envelope[96 + 2] = 64;   // (0, 64)
        envelope[96 + 4] = 16;   // (16, 32)
        envelope[96 + 6] = 32;
        envelope[192] = 2;       // points
        envelope[194] = char(sustain_point);
        envelope[200] = 1 | 2;   // on, sustained
    }
    inst += envelope;
    inst.resize(263, '\0');
    s += inst;
    put32le(s, (uint32_t)sample_bytes);
    put32le(s, 0);
    put32le(s, (uint32_t)sample_bytes); // loop length
    s += char(64);                      // volume
    s += '\0';                          // finetune
    s += char(1);                       // forward loop, 8 bits
    s += char(128);                     // panning
    s += '\0';                          // relative note
    s += '\0';
    s += std::string(22, '\0');
    s += xm_square(sample_bytes);
    return s;
}

// A ProTracker module of 4 channels ("M.K.") or 8 ("8CHN"): one pattern of
// 64 rows, note C-2 of sample 1 on channel note_channel of every row, played
// `orders` times; first_row, when given, is the first row's cells (4 bytes
// a channel).
inline std::string mod_module(int channels, int note_channel, int orders = 1, const std::string &first_row = "")
{
    std::string s = std::string("generated").append(11, '\0');
    const int sample_words = 128;
    for (int i = 0; i < 31; i++) {
        std::string name(22, '\0');
        s += name;
        put16be(s, i == 0 ? sample_words : 0);
        s += '\0';                             // finetune
        s += char(i == 0 ? 64 : 0);            // volume
        put16be(s, 0);                         // loop start
        put16be(s, i == 0 ? sample_words : 1); // loop length
    }
    s += char(orders);
    s += char(127);
    s += std::string(128, '\0');
    s += channels == 8 ? "8CHN" : "M.K.";
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < channels; c++) {
            if (r == 0 && !first_row.empty()) {
                s += first_row.substr(4 * c, 4);
            } else if (c == note_channel) {
                s += char(428 >> 8); // sample 1's high nibble 0, period 428
                s += char(428 & 0xFF);
                s += char(0x10); // sample's low nibble 1, no effect
                s += '\0';
            } else {
                s += std::string(4, '\0');
            }
        }
    for (int i = 0; i < sample_words * 2; i++)
        s += char((i / 16) % 2 ? -96 : 96);
    return s;
}

// A UNIMod module (format 6) of one channel at one tick a row: one pattern
// of 64 rows, a looped sample of 16 frames, no instruments (though the
// header may count some) and the given orders (each a byte; 255 ends the
// song). The first row holds first_row's operations (by default a pattern
// break); the others are empty. flags are the player's (UF_*), speed the
// sample's; the header may count more tracks than the one there is (the
// file then ends after it, and the sample is empty). The sample's loop
// starts at loop_start and ends at its end.
inline std::string uni_module(const std::string &orders, const std::string &first_row = std::string("\x10\0", 2),
                              int instruments = 0, int flags = 0, uint32_t speed = 8363, int tracks = 1,
                              uint32_t loop_start = 0)
{
    std::string s = "UN06";
    s += '\0';
    put16be(s, (uint32_t)flags);
    s += "\x01\x01";              // channels, voices
    put16be(s, (uint32_t)orders.size());
    put16be(s, 1);                // patterns
    put16be(s, (uint32_t)tracks);
    put16be(s, (uint32_t)instruments);
    put16be(s, 1);                // samples
    put16be(s, 0);                // reprise
    s += "\x01\x7d\x80";          // speed, tempo, volume
    s += std::string(6, '\0');   // name, former format, comment
    s += orders;
    put16be(s, 128);              // the channel's pan
    s += char(64);                // and volume
    const uint32_t frames = tracks == 1 ? 16 : 0;
    put16be(s, 2);                // a signed sample
    put32be(s, speed);
    s += char(64);
    put16be(s, 128);
    put32be(s, frames);
    put32be(s, loop_start);
    put32be(s, frames);
    put32be(s, 0);                // sustain
    put32be(s, 0);
    s += char(64);                // global volume
    s += std::string(5, '\0');   // vibrato
    s += std::string(2, '\0');   // name
    put16be(s, 64);               // rows
    put16be(s, 0);                // the pattern's track
    std::string track = char(1 + first_row.size()) + first_row + '\0';
    put16be(s, (uint32_t)track.size());
    s += track;
    for (uint32_t i = 0; i < frames; i++)
        s += char(i < 8 ? 100 : -100);
    return s;
}

// A General DigiMusic module of one channel, one pattern (numbered 0), one
// order naming a pattern and one sample of 16 bytes: the header, the order,
// the sample's header and data, then the pattern (by default one empty row)
// and `tail` bytes. With the pattern's offset past what a seek takes (the
// loader then reads on where it is), the pattern follows the sample's header.
inline std::string gdm_module(uint8_t order, const std::string &pattern = std::string("\x03\0\0", 3), size_t tail = 64,
                bool offset_unreachable = false)
{
    std::string s = "GDM\xFE";
    s.resize(68, ' ');
    s += "\r\n\x1AGMFS";
    s.resize(81, '\0');
    s += '\x08';          // the channel's pan
    s.append(31, '\xFF'); // no other channels
    s += "\x40\x06\x7D";   // volume, speed, tempo
    put16le(s, 0);
    put32le(s, 157); // the order
    s += '\0';
    put32le(s, offset_unreachable ? 0xFF00FF07u : 220 + 16); // the pattern
    s += '\0';
    put32le(s, 158); // the sample's header
    put32le(s, 220);
    s += '\0';
    s.resize(157, '\0'); // no message, scroller or picture
    s += char(order);
    s.append(32 + 12 + 1, '\0');
    put32le(s, 16);
    put32le(s, 0);
    put32le(s, 16);
    s += '\0';
    put16le(s, 8363);
    s += "\x40\xFF";
    if (!offset_unreachable) s.append(16, '\x40'); // the sample
    s += pattern;
    return s.append(tail, '\0');
}

} // namespace sndt
