// Sample rates and channel counts of sound files, checked before the mixer
// sees them, in the format each decoder gives. The mixer hands them to the
// media library's converter, whose table of ten filters also holds the null
// that ends them: at most nine filters (one for the byte order, the sign,
// the sample size, each channel step, each halving or doubling of the rate),
// a tenth overruns it. It converts rates only for 1, 2, 4 or 6 channels and
// sizes its buffer in an int: a file whose format lies outside that is
// refused, as is one a decoder would fail on after allocating. The walks
// count their work: on the engine the frontend gets its turn meanwhile, and
// a game being closed stops them.
#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "modules/sound/sound_internal.h"
#include "runtime/files.h"
#include "runtime/work.h"

namespace
{

constexpr int max_filters = 9;
// A song is converted as it plays, each pull of the audio reading the
// source rate's share of the output: its rate may be at most this many
// times the mixer's.
constexpr int64_t max_song_rate_factor = 32;
constexpr int max_chunks = 4096;
// The start of a file read to tell its kind: the furthest magic is a
// tracker loader's at 0x3C.
constexpr int head_bytes = 64;

struct mixer_spec {
    int rate;
    uint16_t format;
    int channels;
};

// What a decoder will give the converter.
struct sound_spec {
    uint16_t format;
    uint32_t channels; // as the file declares it
    int64_t rate;      // as the decoder computes it
};

// The converter's filters for spec -> mix and the factor its buffer grows
// by; false when it would fail or overrun.
bool converter_accepts(const sound_spec &s, const mixer_spec &mix, int64_t *growth)
{
    if (s.rate < 1 || s.rate > INT_MAX) return false;
    if (s.channels != 1 && s.channels != 2 && s.channels != 4 && s.channels != 6) return false;
    int filters = 0;
    int64_t mult = 1;
    uint16_t src = s.format, dst = mix.format;
    if ((src & 0x1000) != (dst & 0x1000) && (src & 0xFF) == 16 && (dst & 0xFF) == 16) filters++;
    if ((src & 0x8000) != (dst & 0x8000)) filters++;
    if ((src & 0xFF) != (dst & 0xFF)) {
        filters++;
        if ((dst & 0xFF) == 16) mult *= 2;
    }
    int ch = (int)s.channels, want = mix.channels;
    if (ch != want) {
        if (ch == 1 && want > 1) filters++, mult *= 2, ch = 2;
        if (ch == 2 && want == 6) filters++, mult *= 3, ch = 6;
        if (ch == 2 && want == 4) filters++, mult *= 2, ch = 4;
        while (ch * 2 <= want)
            filters++, mult *= 2, ch *= 2;
        if (ch == 6 && want <= 2) filters++, ch = 2;
        if (ch == 6 && want == 4) filters++, ch = 4;
        while (ch % 2 == 0 && ch / 2 >= want)
            filters++, ch /= 2;
    }
    int rate = (int)s.rate;
    if (rate / 100 != mix.rate / 100) {
        if (ch != 1 && ch != 2 && ch != 4 && ch != 6) return false;
        bool up = rate < mix.rate;
        uint32_t hi = (uint32_t)(up ? mix.rate : rate), lo = (uint32_t)(up ? rate : mix.rate);
        while ((lo * 2) / 100 <= hi / 100) {
            if (++filters > max_filters) return false;
            if (up) mult *= 2;
            lo *= 2;
        }
    }
    *growth = mult;
    return filters <= max_filters;
}

uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t be16(const uint8_t *p)
{
    return (uint16_t)(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// The checks of one file: every spec found goes through accept().
struct file_check {
    FILE_HANDLE *fp;
    int64_t size;
    mixer_spec mix;
    bool whole_buffer; // the decoder converts the whole file in one buffer
    // Bytes the converter's buffer takes for the samples found so far (only
    // counted for whole-buffer decoding).
    mutable int64_t converted = 0;
    // The game is being closed: the walk ends, the file is refused.
    mutable bool stopped = false;

    // Counts n units of the walk; true once it must stop.
    bool halted(int32_t n) const { return stopped || (stopped = work_done(n)); }

    // The decoded bytes of a PCM file are at most 4 times its size (4-bit
    // ADPCM); converted in one buffer they must still fit an int. decoded:
    // the bytes the decoder gives for this part.
    bool accept(const sound_spec &s, int64_t decoded) const
    {
        int64_t growth = 1;
        if (!converter_accepts(s, mix, &growth)) return false;
        if (!whole_buffer && s.rate > max_song_rate_factor * mix.rate) return false;
        if (whole_buffer) converted += decoded * growth;
        return !whole_buffer || size * 4 * growth <= INT_MAX;
    }
};

// Reads exactly n bytes at offset, counting a seek and the bytes as the file
// layer does; false when they are not there or the walk must stop.
bool read_at(const file_check &c, int64_t offset, void *buffer, int n)
{
    if (c.halted(work_io_units((size_t)n))) return false;
    if (offset < 0 || offset > INT_MAX) return false;
    if (file_seek(c.fp, (int32_t)offset, SEEK_SET) < 0) return false;
    return file_read(c.fp, buffer, n) == n;
}

// A file's bytes one at a time from pos: -1 past its end (and once the walk
// must stop).
struct byte_reader {
    const file_check &c;
    int64_t pos;
    uint8_t buf[4096];
    int64_t start = 0, have = 0;

    int get()
    {
        if (pos >= c.size) return -1;
        if (pos < start || pos >= start + have) {
            start = pos;
            have = std::min<int64_t>(sizeof buf, c.size - pos);
            if (!read_at(c, start, buf, (int)have)) {
                have = 0;
                return -1;
            }
        }
        return buf[pos++ - start];
    }
};

// The same for a loader's walk through its records: bytes, words and
// lengths, and `ok` false once a read or a skip went past the end.
struct record_walk {
    byte_reader r;
    bool ok = true;

    int u8()
    {
        int b = r.get();
        if (b < 0) ok = false;
        return b < 0 ? 0xFF : b;
    }
    int le16()
    {
        int lo = u8();
        return lo | u8() << 8;
    }
    void skip(int64_t n)
    {
        r.pos += n;
        if (r.pos > r.c.size) ok = false;
    }
    // A string of a 16-bit length and its bytes.
    void string() { skip(le16()); }
    bool at_end() const { return r.pos >= r.c.size; }
};

uint64_t le64(const uint8_t *p)
{
    return (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
}

// The effect decoder's ADPCM formats: the fields it reads from the format
// chunk (whose length it checks) and what it makes of n bytes of samples.
struct adpcm_format {
    uint16_t encoding, channels, block_align, samples_per_block;
};

// Whether the effect decoder decodes the n bytes of ADPCM samples at
// offset data in full; *decoded gets the bytes it gives. It sizes its
// output by the blocks the samples hold, then walks them from the first
// byte on by what each block's header and samples take (not by the block
// alignment), and fails, keeping that output allocated, where a block
// reads past the samples, writes past the output or (MS) names a
// predictor past the seven of the format.
bool adpcm_decodes(const file_check &c, const adpcm_format &f, int64_t data, int64_t n, int64_t *decoded)
{
    static constexpr int piece = 65536;
    if (f.block_align == 0) return false; // the decoder divides by it
    int64_t blocks = n / f.block_align, ch = f.channels, spb = f.samples_per_block;
    // The decoder multiplies in an int.
    if (blocks * spb * ch > INT_MAX) return false;
    *decoded = blocks * spb * ch * 2;
    if (blocks == 0) return true;
    bool ms = f.encoding == 2, stereo = ch == 2;
    int64_t in, out; // bytes a block reads and writes
    if (ms) {
        int64_t pairs = spb > 2 ? ((spb - 2) * ch + 1) / 2 : 0;
        in = 7 * (stereo ? 2 : 1) + pairs;
        out = 4 * (stereo ? 2 : 1) + 4 * pairs;
    } else {
        if (ch > 2) return false;
        int64_t rounds = spb > 1 ? (spb - 1 + 7) / 8 : 0;
        in = 4 * ch + 4 * ch * rounds;
        out = 2 * ch + 16 * ch * rounds;
    }
    if (blocks * in > n || blocks * out > *decoded) return false;
    if (!ms) return true;
    // The predictor bytes that open every block.
    std::unique_ptr<uint8_t[]> held(new (std::nothrow) uint8_t[piece]);
    if (!held) return false;
    int64_t base = 0, have = 0;
    for (int64_t b = 0; b < blocks; b++) {
        int64_t at = b * in, need = stereo ? 2 : 1;
        if (at < base || at + need > base + have) {
            base = at;
            have = std::min<int64_t>(piece, n - at);
            if (!read_at(c, data + base, held.get(), (int)have)) return false;
        }
        for (int64_t i = 0; i < need; i++)
            if (held[at - base + i] >= 7) return false;
    }
    return true;
}

// RIFF WAVE: the decoders skip "fact" and "LIST" chunks and take the next
// one as the format chunk. They read each such chunk whole: one cut short
// fails them. The effect decoder also reads every chunk from the format on
// to the samples whole, allocating what its length declares first, so each
// of them must lie inside the file; its ADPCM samples must decode in full.
bool check_wave(const file_check &c, const uint8_t *head)
{
    auto inside = [&](int64_t at, const uint8_t *chunk) { return at + 8 + (int64_t)le32(chunk + 4) <= c.size; };
    // Only the effect decoder takes "WAVE" for the length as the magic.
    int64_t pos = c.whole_buffer && memcmp(head + 4, "WAVE", 4) == 0 ? 8 : 12;
    if (pos == 12 && (memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0)) return false;
    uint8_t chunk[8];
    for (int n = 0; n < max_chunks; n++) {
        if (!read_at(c, pos, chunk, 8)) return false;
        if (c.whole_buffer && !inside(pos, chunk)) return false;
        if (memcmp(chunk, "fact", 4) == 0 || memcmp(chunk, "LIST", 4) == 0) {
            pos += 8 + (int64_t)le32(chunk + 4);
            continue;
        }
        uint8_t fmt[22];
        if (memcmp(chunk, "fmt ", 4) != 0 || !read_at(c, pos + 8, fmt, 16)) return false;
        // Both decoders read the format's fields from the chunk they read.
        if (le32(chunk + 4) < 16) return false;
        uint16_t encoding = le16(fmt), channels = le16(fmt + 2), bits = le16(fmt + 14);
        sound_spec s{AUDIO_S16LSB, channels, le32(fmt + 4)};
        if (encoding == 1 && bits == 8)
            s.format = AUDIO_U8;
        else if (encoding == 1 && bits == 16)
            s.format = AUDIO_S16LSB;
        else if ((encoding == 2 || encoding == 0x11) && bits == 4)
            s.format = AUDIO_S16LSB;
        else
            return false;
        // The ADPCM decoders keep state for two channels.
        if (encoding != 1 && channels > 2) return false;
        adpcm_format adpcm{encoding, channels, le16(fmt + 12), 0};
        if (encoding != 1 && c.whole_buffer) {
            // The samples per block, and for MS the seven coefficient pairs
            // after their count.
            uint32_t len = le32(chunk + 4);
            if (len < (encoding == 2 ? 50u : 20u) || !read_at(c, pos + 8 + 16, fmt + 16, encoding == 2 ? 6 : 4))
                return false;
            if (encoding == 2 && le16(fmt + 20) != 7) return false;
            adpcm.samples_per_block = le16(fmt + 18);
        }
        if (!c.accept(s, 0)) return false;
        // Then on from chunk to chunk to the samples: the song decoder
        // seeks over them and reads garbage past the end.
        pos += 8 + (int64_t)le32(chunk + 4);
        for (int m = 0; m < max_chunks; m++) {
            if (!read_at(c, pos, chunk, 8) || le32(chunk + 4) > INT_MAX) return false;
            if (c.whole_buffer && !inside(pos, chunk)) return false;
            if (memcmp(chunk, "data", 4) == 0) {
                int64_t bytes = le32(chunk + 4);
                if (encoding != 1 && c.whole_buffer && !adpcm_decodes(c, adpcm, pos + 8, bytes, &bytes)) return false;
                return c.accept(s, bytes);
            }
            pos += 8 + (int64_t)le32(chunk + 4);
        }
        return false;
    }
    return false;
}

// An 80-bit float sample rate as the AIFF decoders read it: the song
// decoder clamps what lies out of its range, the effect decoder makes it 0
// (and fails).
int64_t aiff_rate(const uint8_t *b, bool effect)
{
    bool out = (b[0] & 0x80) || b[0] <= 0x3F || b[0] > 0x40 || (b[0] == 0x40 && b[1] > 0x1C);
    if (out && effect) return 0;
    if (b[0] & 0x80) return 0;
    if (b[0] <= 0x3F) return 1;
    if (b[0] > 0x40) return 0x4000000;
    if (b[0] == 0x40 && b[1] > 0x1C) return 800000000;
    uint32_t mantissa = (uint32_t)b[2] << 23 | (uint32_t)b[3] << 15 | (uint32_t)b[4] << 7 | (uint32_t)(b[5] >> 1);
    return (int64_t)(mantissa >> (29 - b[1]));
}

// AIFF and 8SVX. The decoders walk the chunks until they have the format
// and the sample chunk, seeking to each next chunk with a 32-bit position:
// a length that leads back makes them walk for ever, and past the end they
// read garbage. So the walk must go forward inside the file to both chunks.
// Songs take AIFF only and read its two chunks. The effect decoder reads
// all four chunks in either kind of file, each setting what it carries (an
// 8SVX header in an AIFF file sets its rate and channels too), pads odd
// chunks, and takes a header whose length reads "AIFF" backwards for the
// magic. It allocates the samples the format declares and keeps that block
// when they are not all in the file, so they must be.
bool check_iff(const file_check &c, const uint8_t *head)
{
    bool effect = c.whole_buffer;
    bool short_head = effect && memcmp(head + 4, "FFIA", 4) == 0;
    int64_t pos = short_head ? 8 : 12;
    bool svx = !short_head && memcmp(head + 8, "8SVX", 4) == 0;
    if (!short_head && !svx && memcmp(head + 8, "AIFF", 4) != 0) return false;
    if (svx && !effect) return false;
    bool comm = false, ssnd = false, vhdr = false, body = false;
    uint32_t channels = 0, frames = 0, bits = 0;
    int64_t rate = 0, start = 0;
    uint8_t chunk[8];
    for (int n = 0; n < max_chunks && !(svx ? vhdr && body : comm && ssnd); n++) {
        if (!read_at(c, pos, chunk, 8)) return false;
        uint32_t len = be32(chunk + 4);
        if (len == 0) return false;
        uint8_t d[18];
        if (memcmp(chunk, "COMM", 4) == 0) {
            if (!read_at(c, pos + 8, d, 18)) return false;
            channels = be16(d);
            frames = be32(d + 2);
            bits = be16(d + 6);
            rate = aiff_rate(d + 8, effect);
            if (effect && rate == 0) return false;
            comm = true;
        } else if (memcmp(chunk, "SSND", 4) == 0) {
            if (!read_at(c, pos + 8, d, 8)) return false;
            start = pos + 16 + be32(d);
            ssnd = true;
        } else if (effect && memcmp(chunk, "VHDR", 4) == 0) {
            if (!read_at(c, pos + 8, d, 14)) return false;
            rate = be16(d + 12);
            channels = 1;
            bits = 8;
            vhdr = true;
        } else if (effect && memcmp(chunk, "BODY", 4) == 0) {
            frames = len;
            start = pos + 8;
            body = true;
        }
        int64_t next = (int32_t)(uint32_t)(pos + 8 + len + (effect && (len & 1)));
        if (next <= pos) return false;
        pos = next;
    }
    if (!(svx ? vhdr && body : comm && ssnd) || (bits != 8 && bits != 16)) return false;
    sound_spec spec{bits == 8 ? (uint16_t)AUDIO_S8 : (uint16_t)AUDIO_S16MSB, channels, rate};
    int64_t bytes = (uint32_t)(channels * frames * (bits / 8));
    if (!c.accept(spec, bytes)) return false;
    return !effect || (bytes > 0 && start + bytes <= c.size);
}

// Creative Voice, walked block by block as the decoder reads it. The
// decoder grows its buffer by each block it takes between two reads, but
// when that block gives no samples (a terminator, the end, an empty block)
// the read that follows takes the next block itself and writes its samples
// past the buffer; a broken block after the first leaves what it gathered
// allocated; a block's samples missing from the file are left uninitialised.
// Such files are refused, as are formats the converter cannot take and more
// than max_silence bytes of silence blocks. The format the converter gets is
// the decoder's: the sample size and channels of the first block, the
// channels changed by any extended block after it, the rate of the last
// block that sets one.
struct voc_walk {
    static constexpr uint32_t bad_rate = ~0u;
    const file_check &c;
    int64_t pos;
    uint32_t rate = bad_rate; // the rate code or rate the blocks share
    bool extended = false;
    // The decoder's format: channels 0 until the first block is read or an
    // extended block sets them.
    uint32_t channels = 0;
    int64_t freq = 0;
    uint32_t block_channels = 0; // of the block read last
    int sample_size = 0;         // of the block read last
    int64_t rest = 0;            // bytes of the current block still to read
    bool silent = false;
    int blocks = 0;

    // Bytes of a block's data, which must be in the file.
    bool take(int64_t n)
    {
        if (n < 0 || pos + n > c.size) return false;
        pos += n;
        return true;
    }

    // The decoder's next block unless bytes of one are left; false where
    // the decoder fails (and for more than max_chunks blocks).
    bool next()
    {
        silent = false;
        uint8_t b[4], d[12];
        while (rest == 0) {
            if (++blocks > max_chunks) return false;
            if (!read_at(c, pos, b, 1)) return true; // the end
            pos++;
            if (b[0] == 0 || !read_at(c, pos, b + 1, 3)) return true;
            pos += 3;
            int64_t len = b[1] | b[2] << 8 | b[3] << 16;
            switch (b[0]) {
            case 1:
                if (!read_at(c, pos, d, 2) || d[1] != 0) return false;
                if (!extended) {
                    if (d[0] == 0 || (rate != bad_rate && d[0] != rate)) return false;
                    rate = d[0];
                    // The decoder keeps the rate in 16 bits.
                    freq = (uint16_t)(1000000 / (256 - d[0]));
                    block_channels = 1;
                }
                extended = false;
                sample_size = 1;
                if (!take(2)) return false;
                rest = len - 2;
                return rest >= 0 && pos + rest <= c.size;
            case 2:
                rest = len;
                return pos + rest <= c.size;
            case 3: {
                if (!read_at(c, pos, d, 3) || d[2] == 0) return false;
                uint32_t period = le16(d);
                if (rate != bad_rate && d[2] != rate) {
                    // The decoder scales the period by 256 - rate.
                    if (rate == 256) return false;
                    period = (uint16_t)((period * (256 - d[2])) / (256 - rate));
                } else {
                    rate = d[2];
                }
                pos += 3;
                rest = period;
                silent = true;
                return true;
            }
            case 4:
                if (!take(2) || !take(len)) return false;
                break;
            case 8:
                if (!read_at(c, pos, d, 4) || le16(d) == 0 || d[2] != 0) return false;
                if (rate != bad_rate && le16(d) != rate) return false;
                rate = le16(d);
                extended = true;
                if (d[3]) channels = 2;
                // The decoder divides by the channels it has so far.
                if (!channels) return false;
                freq = (256000000L / (65536L - rate)) / channels;
                pos += 4;
                break;
            case 9:
                if (!read_at(c, pos, d, 12) || (d[4] != 8 && d[4] != 16)) return false;
                if (le32(d) == 0 || (rate != bad_rate && le32(d) != rate)) return false;
                rate = le32(d);
                // Taken into an int.
                freq = (int32_t)rate;
                sample_size = d[4] / 8;
                block_channels = d[5];
                if (!take(12)) return false;
                rest = len - 12;
                return rest >= 0 && pos + rest <= c.size;
            default:
                if (!take(len)) return false;
                break;
            }
        }
        return true;
    }
};

bool check_voc(const file_check &c)
{
    constexpr int64_t max_silence = 16 << 20;
    uint8_t head[22];
    if (!read_at(c, 0, head, 22) || memcmp(head, "Creative Voice File\x1A", 20) != 0) return false;
    voc_walk w{c, le16(head + 20)};
    if (!w.next() || w.rate == voc_walk::bad_rate || !w.sample_size || !w.rest) return false;
    // The first block fixes the sample format, and the channels unless an
    // extended block set them.
    uint16_t format = w.sample_size == 2 ? (uint16_t)AUDIO_S16LSB : (uint16_t)AUDIO_U8;
    if (!w.channels) w.channels = w.block_channels;
    int64_t bytes = w.rest, silence = 0;
    for (;;) {
        // A read: the samples of the block taken last, or of one it takes.
        bool took = w.rest == 0;
        if (took && !w.next()) return false;
        if (w.rest == 0) break;
        if (took) return false;
        if (w.silent) silence += w.rest;
        else w.pos += w.rest;
        if (silence > max_silence) return false;
        int64_t done = w.silent || w.sample_size == 1 ? w.rest : w.rest / 2;
        w.rest = 0;
        if (done == 0) break;
        // The block between two reads.
        if (!w.next()) return false;
        bytes += w.rest;
    }
    int64_t growth = 1;
    if (!converter_accepts(sound_spec{format, w.channels, w.freq}, c.mix, &growth)) return false;
    c.converted = bytes * growth;
    return bytes * growth <= INT_MAX;
}

// Ogg Vorbis: the identification header of every logical stream, wherever
// a page that begins one is found (a chained file changes its rate at each
// link). The effect decoder sizes its buffer by the streams' last granule
// positions: the highest one of each stream bounds it.
bool check_ogg(const file_check &c)
{
    static constexpr int piece = 65536;
    static constexpr int64_t max_granule = int64_t(1) << 40;
    // The call's own: a thread-local one would make every thread's block
    // too large for the static one.
    std::unique_ptr<uint8_t[]> held(new (std::nothrow) uint8_t[piece + 3]);
    if (!held) return false;
    uint8_t *buffer = held.get();
    struct stream {
        sound_spec spec;
        int64_t granule;
    };
    std::vector<stream> streams;
    std::unordered_map<uint32_t, size_t> latest; // serial: its last stream
    bool found = false;
    int64_t base = 0;
    int want = 0;
    // n bytes at offset at as read_at gives them, from the piece when they
    // are in it (a page visited counts a unit then).
    auto bytes_at = [&](int64_t at, void *to, int n) {
        if (at < base || at > INT_MAX || at + n > base + want) return read_at(c, at, to, n);
        memcpy(to, buffer + (at - base), (size_t)n);
        return !c.halted(1);
    };
    for (; base < c.size; base += piece) {
        want = (int)(c.size - base < piece + 3 ? c.size - base : piece + 3);
        if (!read_at(c, base, buffer, want)) return false;
        for (int i = 0; i + 4 <= want && !c.stopped; i++) {
            if (buffer[i] != 'O' || memcmp(buffer + i, "OggS", 4) != 0) continue;
            if (i >= piece) break; // the next piece sees it whole
            uint8_t page[27 + 255 + 16];
            int64_t at = base + i;
            if (!bytes_at(at, page, 27)) continue;
            uint32_t serial = le32(page + 14);
            if (!(page[5] & 2)) { // not the first page of a stream
                auto it = latest.find(serial);
                int64_t granule = std::min((int64_t)le64(page + 6), max_granule);
                if (it != latest.end() && granule > streams[it->second].granule) streams[it->second].granule = granule;
                continue;
            }
            int segments = page[26];
            if (!bytes_at(at + 27, page + 27, segments)) continue;
            uint8_t *body = page + 27 + segments;
            int first = 0;
            for (int s = 0; s < segments; s++) {
                first += page[27 + s];
                if (page[27 + s] < 255) break;
            }
            if (!bytes_at(at + 27 + segments, body, first < 16 ? first : 16)) return false;
            if (first < 7 || memcmp(body, "\x01vorbis", 7) != 0) continue; // another codec
            if (first < 16) return false;
            sound_spec spec{AUDIO_S16LSB, body[11], le32(body + 12)};
            if (!c.accept(spec, 0)) return false;
            if (c.whole_buffer) {
                if (streams.size() >= max_chunks) return false;
                latest[serial] = streams.size();
                streams.push_back(stream{spec, 0});
            }
            found = true;
        }
    }
    // The effect decoder takes one buffer for the samples of every link, at
    // the channels of the link it opened on, and converts it as that link.
    int64_t frames = 0, growth = 1;
    uint32_t most = 0;
    for (const stream &st : streams) {
        int64_t g = 1;
        if (!converter_accepts(st.spec, c.mix, &g)) return false;
        frames = std::min(frames + st.granule, max_granule);
        most = std::max(most, st.spec.channels);
        growth = std::max(growth, g);
    }
    c.converted += frames * most * 2 * growth;
    return found;
}

// Extended Module: the tracker plays 1 to 64 channels at the mixer's rate.
bool check_xm(const file_check &c)
{
    uint8_t head[70];
    if (!read_at(c, 0, head, 70)) return false;
    uint16_t channels = le16(head + 68);
    return channels >= 1 && channels <= 64;
}

// MultiTracker: the tracker's loader looks each sample's finetune byte up
// in a table of 16 and copies each pattern's 32 track numbers for every
// channel the header declares; the player takes each order's pattern
// without a look at the patterns there are.
bool check_mtm(const file_check &c)
{
    constexpr int head_size = 66, sample_size = 37;
    uint8_t head[head_size];
    if (!read_at(c, 0, head, head_size) || head[33] > 32) return false;
    for (int s = 0; s < head[30]; s++) {
        uint8_t d[sample_size];
        if (!read_at(c, head_size + sample_size * s, d, sample_size) || d[34] >= 16) return false;
    }
    // The orders (128, or more when the header declares more); the patterns
    // are allocated with an empty one after the last.
    uint8_t orders[256];
    int count = head[27] + 1;
    if (!read_at(c, head_size + sample_size * head[30], orders, count)) return false;
    for (int o = 0; o < count; o++)
        if (orders[o] > head[26] + 1) return false;
    return true;
}

// The tracker's loaders seek from block to block with 32-bit positions: a
// length that leads back makes them read the same blocks for ever. The
// next block's position after one whose header is at pos and whose length
// is len, as they compute it; false unless it lies past pos.
bool tracker_next(int64_t pos, uint32_t len, int64_t *next)
{
    *next = (int32_t)(uint32_t)(pos + 8 + len);
    return *next > pos;
}

// DSIK: the loader finds its song block and then, block by block, one
// block for each sample and pattern, skipping any others. The song block
// declares at most 128 orders and 16 channels (the sizes of its tables).
bool check_dsm(const file_check &c)
{
    constexpr int max_orders = 128, max_channels = 16;
    int64_t pos = 12;
    // The next sample, pattern or song block from pos on: its header's
    // position, or false where the loader fails or walks for ever.
    uint8_t b[8];
    auto block = [&](int64_t *at) {
        for (;;) {
            if (!read_at(c, pos, b, 8)) return false;
            if (!memcmp(b, "SONG", 4) || !memcmp(b, "INST", 4) || !memcmp(b, "PATT", 4)) {
                *at = pos;
                return true;
            }
            int64_t next;
            if (!tracker_next(pos, le32(b + 4), &next)) return false;
            pos = next;
        }
    };
    int64_t at;
    if (!block(&at) || memcmp(b, "SONG", 4)) return false;
    uint8_t song[44];
    if (!read_at(c, at + 8, song, 44)) return false;
    if (le16(song + 36) > max_orders || le16(song + 42) > max_channels) return false;
    int samples = le16(song + 38), patterns = le16(song + 40);
    // The player takes each order's pattern as it stands.
    uint8_t orders[max_orders];
    if (!read_at(c, at + 8 + 64, orders, max_orders)) return false;
    for (int o = 0; o < le16(song + 36); o++)
        if (orders[o] < 0xFE && orders[o] > patterns) return false;
    while (samples > 0 || patterns > 0) {
        if (!tracker_next(at, le32(b + 4), &pos) || !block(&at)) return false;
        if (!memcmp(b, "INST", 4) && samples > 0) samples--;
        else if (!memcmp(b, "PATT", 4) && patterns > 0) patterns--;
    }
    return true;
}

// Oktalyzer: the loader walks its blocks until the file ends. The player
// takes each order (of the first 128 the order block holds, as many as the
// order count block says) as a pattern the pattern count block allows.
bool check_okt(const file_check &c)
{
    uint8_t b[8], orders[128];
    int patterns = -1, count = 0, have = 0;
    for (int64_t pos = 8, next; read_at(c, pos, b, 8); pos = next) {
        uint8_t n[2];
        if (!memcmp(b, "SLEN", 4) && patterns < 0 && read_at(c, pos + 8, n, 2)) patterns = be16(n);
        if (!memcmp(b, "PLEN", 4) && read_at(c, pos + 8, n, 2)) count = be16(n);
        if (!memcmp(b, "PATT", 4) && !have) {
            have = std::min(count, 128);
            if (have && !read_at(c, pos + 8, orders, have)) return false;
        }
        if (!tracker_next(pos, be32(b + 4), &next)) return false;
    }
    for (int o = 0; o < have; o++)
        if (orders[o] > patterns) return false;
    return !c.stopped;
}

// UNIMod 4 and 5: after the song's strings, each instrument's record, then
// as many sample records as it says. The loader keeps the samples in a
// table it grows by 64 when the count of samples so far plus the sample's
// number within its instrument meets the table's size (a sum that can step
// over the size, and the samples are then written past the table).
bool uni5_samples_fit(record_walk &w, int instruments)
{
    constexpr int grow = 64, instrument_record = 96 + 2 * (5 + 12 * 4) + 4 + 2, sample_record = 19;
    int table = 0, next = 0, total = 0;
    for (int i = 0; i < instruments; i++) {
        int samples = w.u8();
        w.skip(instrument_record);
        w.string();
        for (int u = 0; u < samples; u++, next++, total++) {
            if (total + u == table) {
                table += grow;
                next = table - grow;
            }
            if (next >= table) return false;
            w.skip(sample_record);
            w.string();
            // The loader stops at the end of the file.
            if (w.at_end()) return true;
        }
    }
    return true;
}

// UNIMod 6 and APlayer: after the orders, a pan and a volume per channel,
// the sample records, then (with instruments) the instrument records. Each
// of an instrument's three envelopes has a header of six bytes whose second
// is its point count; APlayer files hold 32 points, UNIMod 6 files as many
// as the count says, which the loader reads into a table of 32.
bool uni6_envelopes_fit(record_walk &w, int version, int channels, int samples, int instruments)
{
    constexpr int instrument_head = 13, sample_record = 35, envelope_points = 32;
    w.skip(3 * (int64_t)channels);
    for (int s = 0; s < samples; s++) {
        w.skip(sample_record);
        w.string();
        if (w.at_end()) return true;
    }
    for (int i = 0; i < instruments; i++) {
        w.skip(instrument_head);
        for (int e = 0; e < 3; e++) {
            w.skip(1);
            int points = w.u8();
            if (version < 0x100 && (!w.ok || points > envelope_points)) return false;
            w.skip(4 + 4 * (int64_t)(version >= 0x100 ? envelope_points : points));
        }
        w.skip(version >= 0x103 ? 240 : 120);
        w.skip(120);
        w.string();
        if (w.at_end()) return true;
    }
    return true;
}

// UNIMod and APlayer: from format 6 on the loader reads a pan and a volume
// for each channel the header declares into tables of 64. The orders lie
// in the header before format 6, after the song's strings from it on; the
// player takes each order's pattern as it stands. The instruments' and
// samples' records follow.
bool check_uni(const file_check &c, const uint8_t *head)
{
    constexpr int max_channels = 64, uf_inst = 0x0004;
    constexpr uint16_t last_pattern = 0xFFFF;
    int version;
    if (!memcmp(head, "UN0", 3) && head[3] >= '4' && head[3] <= '6')
        version = head[3] - '0';
    else if (!memcmp(head, "APUN\x01", 5) && head[5] >= 1 && head[5] <= 6)
        version = 0x100 | head[5];
    else
        return true;
    int count, patterns, instruments, channels = 0, samples = 0;
    bool with_instruments = true;
    int64_t at;
    if (version < 6) {
        // The orders in the header, after the reprise for format 5.
        int shift = version == 5 ? 2 : 0;
        count = le16(head + 5);
        patterns = le16(head + 7 + shift);
        instruments = le16(head + 11 + shift);
        at = 15 + shift;
        if (count > 256) return true; // the loader refuses it
    } else {
        bool aplayer = version >= 0x100;
        channels = head[aplayer ? 8 : 7];
        if (channels > max_channels) return false;
        with_instruments = be16(head + (aplayer ? 6 : 5)) & uf_inst;
        const uint8_t *f = head + (aplayer ? 10 : 9);
        count = be16(f);
        patterns = be16(f + 2);
        instruments = be16(f + 6);
        samples = be16(f + 8);
        at = (aplayer ? 25 : 24) + (version >= 0x106 ? 2 : 0);
        // The song's name, the name of the format it came from (before
        // 1.02) and its comment, each of a length and its bytes.
        for (int n = version < 0x102 ? 3 : 2; n > 0; n--) {
            uint8_t len[2];
            if (!read_at(c, at, len, 2)) return false;
            at += 2 + le16(len);
        }
    }
    int size = version >= 0x100 ? 2 : 1;
    for (int o = 0; o < count; o++) {
        uint8_t b[2];
        if (!read_at(c, at + (int64_t)size * o, b, size)) return false;
        int order = size == 2 ? be16(b) : b[0];
        if (order == last_pattern || (version < 0x106 && order == 255)) continue;
        if (order > patterns) return false;
    }
    if (version < 6) {
        // The instruments follow the song's name, former format and comment
        // after the header's tables.
        record_walk w{{c, 304 + (version == 5 ? 2 : 0), {}}};
        for (int n = 0; n < 3; n++)
            w.string();
        return uni5_samples_fit(w, instruments);
    }
    record_walk w{{c, at + (int64_t)size * count, {}}};
    return uni6_envelopes_fit(w, version, channels, samples, with_instruments ? instruments : 0);
}

// Asylum: the loader looks each note up in a table of 96 periods, reading
// the patterns whole (a byte past the end reads as 255), and the player
// takes each order's pattern as it stands.
bool check_asy(const file_check &c)
{
    constexpr int periods = 96, pattern_bytes = 64 * 8 * 4;
    constexpr int64_t patterns_at = 0xA66;
    uint8_t head[0x26 + 256];
    if (!read_at(c, 0, head, (int)sizeof head)) return false;
    int patterns = head[0x23], orders = head[0x24];
    for (int o = 0; o < orders; o++)
        if (head[0x26 + o] > patterns) return false;
    uint8_t pattern[pattern_bytes];
    for (int p = 0; p < patterns; p++) {
        if (!read_at(c, patterns_at + (int64_t)pattern_bytes * p, pattern, pattern_bytes)) return false;
        for (int n = 0; n < pattern_bytes; n += 4)
            if (pattern[n] >= periods) return false;
    }
    return true;
}

// Imago Orpheus: the player takes each order's pattern as it stands.
bool check_imf(const file_check &c, const uint8_t *head)
{
    constexpr int64_t orders_at = 64 + 32 * 16;
    uint8_t orders[256];
    int count = le16(head + 32), patterns = le16(head + 34);
    if (count > 256 || !read_at(c, orders_at, orders, 256)) return false;
    for (int o = 0; o < count; o++)
        if (orders[o] != 0xFF && orders[o] > patterns) return false;
    return true;
}

// STMIK: the loader reads the first pattern's pointer (there must be a
// pattern) and one order every five bytes up to the first end mark; the
// player takes each order's pattern as it stands.
bool check_stx(const file_check &c, const uint8_t *head)
{
    int patterns = le16(head + 48), count = le16(head + 52);
    if (patterns == 0 || count > 256) return false;
    int64_t at = ((int64_t)le16(head + 36) << 4) + 32;
    for (int o = 0; o < count; o++) {
        uint8_t order;
        if (!read_at(c, at + 5 * o, &order, 1)) return false;
        if (order == 0xFF) break;
        if (order < 0xFE && order > patterns) return false;
    }
    return true;
}

// Farandole: the orders follow the header and its song text; the patterns
// are those up to the last of non-zero size, and the player takes each
// order's pattern as it stands.
bool check_far(const file_check &c)
{
    constexpr int header = 98;
    uint8_t head[header], second[256 + 3 + 512];
    if (!read_at(c, 0, head, header) || !read_at(c, header + le16(head + 96), second, (int)sizeof second))
        return false;
    int patterns = 0;
    for (int p = 0; p < 256; p++)
        if (le16(second + 259 + 2 * p)) patterns = p + 1;
    for (int o = 0; o < second[257] && second[o] != 0xFF; o++)
        if (second[o] > patterns) return false;
    return true;
}

// General DigiMusic patterns as the loader reads them, one after another
// from where the header says: each a length, then rows of a flag byte, a
// note and an instrument after it when the flag has bit 5, and when it has
// bit 6 effects of two bytes for as long as their first has bit 5. The
// loader stops once a flag is the file's last byte or past it, but not
// inside the effects, where every byte past the end reads as 255: there it
// would read for ever.
bool gdm_patterns_end(const file_check &c, int64_t at, int patterns)
{
    byte_reader r{c, at, {}};
    for (int p = 0; p < patterns; p++) {
        int lo = r.get(), hi = r.get();
        int64_t length = ((lo < 0 ? 255 : lo) | (hi < 0 ? 255 : hi) << 8) - 2;
        for (int64_t x = 0; x < length;) {
            int flag = r.get();
            x++;
            if (flag < 0 || r.pos >= c.size) return true;
            if (flag & 0x20) {
                r.get(), r.get();
                x += 2;
            }
            if (flag & 0x40) {
                int effect;
                do {
                    effect = r.get();
                    if (effect < 0) return false;
                    r.get();
                    x += 2;
                } while (effect & 32);
            }
        }
    }
    return true;
}

// Impulse Tracker: the header, the orders and then the records' offsets
// lie one after another; the loader takes up to 256 rows a pattern but
// reads its patterns through a buffer of 200 rows. A pattern must lie
// inside the file (the loader seeks to it twice and reads where it lands).
bool check_it(const file_check &c)
{
    constexpr int header = 0xC0, max_rows = 200;
    uint8_t head[header];
    if (!read_at(c, 0, head, header)) return true; // the loader refuses it
    int orders = le16(head + 0x20), records = le16(head + 0x22) + le16(head + 0x24);
    int patterns = le16(head + 0x26);
    if (orders > 256 || records > 510 || patterns > 255) return true;
    for (int p = 0; p < patterns; p++) {
        uint8_t at[4], rows[2];
        if (!read_at(c, header + orders + 4 * (int64_t)(records + p), at, 4)) return true;
        const int64_t pattern = le32(at);
        if (!pattern) continue;
        if (pattern + 8 > c.size || !read_at(c, pattern + 2, rows, 2) || le16(rows) > max_rows) return false;
    }
    return true;
}

// Where a tracker loader reads next after a seek from `from` to `to`: the
// mixer's reader hands the offset on as an int, and a seek that fails leaves
// it where it was.
int64_t loader_seek(const file_check &c, int64_t from, uint32_t to)
{
    if (file_seek(c.fp, (int32_t)to, SEEK_SET) < 0) return from;
    int64_t pos = file_pos(c.fp);
    return pos < 0 ? from : pos;
}

// Where it is after reading n bytes from pos: a read stops at the end.
int64_t loader_read(const file_check &c, int64_t pos, int64_t n)
{
    return pos < c.size ? std::min(pos + n, c.size) : pos;
}

// General DigiMusic: the orders lie where the header says; the player
// takes each order's pattern as it stands. The loader reads the header,
// seeks to the orders, then to the sample headers, then to the patterns,
// and gives up after each part that leaves it at the end of the file.
bool check_gdm(const file_check &c)
{
    constexpr int header = 157, sample_header = 62;
    uint8_t head[header], orders[256];
    if (!read_at(c, 0, head, header)) return false;
    int count = head[122] + 1, patterns = head[127] + 1;
    if (!read_at(c, le32(head + 118), orders, count)) return false;
    for (int o = 0; o < count; o++)
        if (orders[o] < 0xFE && orders[o] > patterns) return false;
    int64_t pos = loader_read(c, loader_seek(c, header, le32(head + 118)), count);
    if (pos >= c.size) return true;
    pos = loader_seek(c, pos, le32(head + 128));
    for (int s = 0; s <= head[136]; s++)
        if ((pos = loader_read(c, pos, sample_header)) >= c.size) return true;
    return gdm_patterns_end(c, loader_seek(c, pos, le32(head + 123)), patterns);
}

// UltraTracker: the orders (up to the first end mark) follow the song text
// (from version 2 on) and the samples (longer from version 4 on), the
// pattern count after them; the player takes each order's pattern as it
// stands.
bool check_ult(const file_check &c, const uint8_t *head)
{
    char version = (char)head[14];
    int64_t pos = 48 + (version > '1' ? 32 * head[47] : 0);
    uint8_t samples;
    if (!read_at(c, pos, &samples, 1)) return false;
    pos += 1 + (int64_t)samples * (version >= '4' ? 66 : 64);
    uint8_t orders[256 + 2];
    if (!read_at(c, pos, orders, (int)sizeof orders)) return false;
    int patterns = orders[257] + 1;
    for (int o = 0; o < 256 && orders[o] != 0xFF; o++)
        if (orders[o] > patterns) return false;
    return true;
}

// OctaMED: the song block the header points to holds 63 sample entries,
// then the block count, the song length and its play sequence; the player
// takes each entry's pattern as it stands.
bool check_med(const file_check &c, const uint8_t *head)
{
    uint8_t song[4 + 256];
    if (!read_at(c, (int64_t)be32(head + 8) + 63 * 8, song, (int)sizeof song)) return false;
    int patterns = be16(song), count = be16(song + 2);
    if (patterns > 255 || count > 256) return true; // the loader refuses it
    for (int o = 0; o < count; o++)
        if (song[4 + o] > patterns) return false;
    return true;
}

// General DigiMusic files carry a second magic at 71.
bool check_gdm_magic(const file_check &c)
{
    uint8_t id[4];
    if (!read_at(c, 71, id, 4)) return !c.stopped;
    return memcmp(id, "GMFS", 4) != 0 || check_gdm(c);
}

// A song for the tracker. It unpacks packed modules first, with decoders
// of its own that read past what they are given: those are refused. Then
// it tries its loaders in turn and takes the first that knows the file:
// each loader's check runs whose magic the file holds.
bool check_trackers(const file_check &c, const uint8_t *head)
{
    static const char *const stm_signatures[] = {"!Scream!", "BMOD2STM", "WUZAMOD!"};
    if (!memcmp(head, "PP20", 4) || !memcmp(head, "ziRCONia", 8) || !memcmp(head, "XPKF", 4) ||
        !memcmp(head, "S404", 4))
        return false;
    if (!memcmp(head, "ASYLUM Music Format V1.0", 24) && !check_asy(c)) return false;
    if (!memcmp(head, "RIFF", 4) && !memcmp(head + 8, "DSMF", 4) && !check_dsm(c)) return false;
    if (!memcmp(head, "FAR\xFE", 4) && !memcmp(head + 44, "\r\n\x1A", 3) && !check_far(c)) return false;
    if (!memcmp(head, "GDM\xFE", 4) && c.size >= 75 && !check_gdm_magic(c)) return false;
    if (!memcmp(head, "MAS_UTrack_V00", 14) && head[14] >= '1' && head[14] <= '4' && !check_ult(c, head))
        return false;
    if ((!memcmp(head, "MMD0", 4) || !memcmp(head, "MMD1", 4)) && !check_med(c, head)) return false;
    if (!memcmp(head, "MTM", 3) && !check_mtm(c)) return false;
    if (!memcmp(head, "IMPM", 4) && !check_it(c)) return false;
    if (!memcmp(head, "OKTASONG", 8) && !check_okt(c)) return false;
    if ((!memcmp(head, "UN0", 3) || !memcmp(head, "APUN", 4)) && !check_uni(c, head)) return false;
    if (!memcmp(head, "Extended Module: ", 17) && head[37] == 0x1A && !check_xm(c)) return false;
    // The magics past the start: Imago Orpheus, and STMIK (with a Scream
    // Tracker signature at 0x14).
    if (c.size < head_bytes) return true;
    if (!memcmp(head + 0x3C, "IM10", 4) && !check_imf(c, head)) return false;
    if (!memcmp(head + 0x3C, "SCRM", 4))
        for (const char *sig : stm_signatures)
            if (!memcmp(head + 0x14, sig, 8) && !check_stx(c, head)) return false;
    return true;
}

} // namespace

SOUND_CHECK sound_file_check(FILE_HANDLE *fp, int32_t kind, int64_t *converted)
{
    file_check c{fp, file_size(fp), {}, kind == SOUND_EFFECT};
    if (c.size < 0 || !Mix_QuerySpec(&c.mix.rate, &c.mix.format, &c.mix.channels)) return SOUND_CHECK_REFUSED;
    uint8_t head[head_bytes] = {};
    bool ok = true;
    if (read_at(c, 0, head, c.size < head_bytes ? (int)c.size : head_bytes)) {
        if (kind == SOUND_EFFECT) {
            if (!memcmp(head, "RIFF", 4) || !memcmp(head, "WAVE", 4))
                ok = check_wave(c, head);
            else if (!memcmp(head, "FORM", 4))
                ok = check_iff(c, head);
            else if (!memcmp(head, "OggS", 4))
                ok = check_ogg(c);
            else if (!memcmp(head, "Crea", 4))
                ok = check_voc(c);
        } else if (!memcmp(head, "RIFF", 4) && !memcmp(head + 8, "WAVE", 4)) {
            // A song is a wave only with "WAVE" after the length.
            ok = check_wave(c, head);
        } else if (!memcmp(head, "FORM", 4)) {
            ok = check_iff(c, head);
        } else if (!memcmp(head, "OggS", 4)) {
            ok = check_ogg(c);
        } else {
            ok = check_trackers(c, head);
        }
    }
    if (converted) *converted = c.converted;
    if (c.stopped) return SOUND_CHECK_STOPPED;
    return file_seek(fp, 0, SEEK_SET) >= 0 && ok ? SOUND_CHECK_OK : SOUND_CHECK_REFUSED;
}
