// Pictures to 8-bit RGB and PNG, sound to WAV.
#include "tools/qrun/qrun.h"

#include <cstdio>
#include <cstring>
#include <png.h>

// Turns a core's pictures into packed 8-bit RGB, and stores RGB as PNG and 16-bit stereo sound as
// WAV. qrun_to_rgb widens narrow channels by repeating their top bits below, so full scale stays
// full: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132. Its tight rows, three bytes per pixel,
// are the layout qrun_write_png expects, while qrun_frame_path builds a numbered file name.
static uint8_t expand5(unsigned v)
{
    return (uint8_t)((v << 3) | (v >> 2));
}

static uint8_t expand6(unsigned v)
{
    return (uint8_t)((v << 2) | (v >> 4));
}

// pitch is the distance between rows in bytes and may exceed the pixels' own size; the surplus is
// skipped. A null picture or too short a pitch fails before rgb is touched: 320 pixels of 2 bytes
// need at least 640.
bool qrun_to_rgb(int pixel_format, const void *data, unsigned width, unsigned height, size_t pitch,
                 std::vector<uint8_t> *rgb)
{
    size_t bpp = pixel_format == RETRO_PIXEL_FORMAT_XRGB8888 ? 4 : 2;
    if (!data || pitch < width * bpp) return false;
    rgb->resize((size_t)width * height * 3);
    uint8_t *out = rgb->data();
    for (unsigned y = 0; y < height; y++) {
        const uint8_t *row = (const uint8_t *)data + y * pitch;
        for (unsigned x = 0; x < width; x++, out += 3) {
            if (bpp == 4) {
                uint32_t p;
                // Copying into a local avoids any demand on the alignment of data or pitch. The
                // pixel is read in host byte order, and the top byte is ignored.
                memcpy(&p, row + x * 4, 4);
                out[0] = (uint8_t)(p >> 16);
                out[1] = (uint8_t)(p >> 8);
                out[2] = (uint8_t)p;
                continue;
            }
            uint16_t p;
            memcpy(&p, row + x * 2, 2);
            if (pixel_format == RETRO_PIXEL_FORMAT_RGB565) {
                out[0] = expand5(p >> 11);
                out[1] = expand6((p >> 5) & 63);
                out[2] = expand5(p & 31);
            } else {
                out[0] = expand5((p >> 10) & 31);
                out[1] = expand5((p >> 5) & 31);
                out[2] = expand5(p & 31);
            }
        }
    }
    return true;
}

bool qrun_write_png(const char *path, unsigned width, unsigned height, const std::vector<uint8_t> &rgb)
{
    if (width == 0 || height == 0 || rgb.size() < (size_t)width * height * 3) return false;
    png_image image;
    // libpng's simplified interface wants the structure cleared and its version set before the
    // write call.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    bool ok = png_image_write_to_file(&image, path, 0, rgb.data(), (png_int_32)(width * 3), nullptr) != 0;
    png_image_free(&image);
    return ok;
}

static void put16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

bool qrun_write_wav(const char *path, unsigned sample_rate, const std::vector<int16_t> &samples)
{
    // Two bytes per sample value, so a stereo pair takes four.
    uint32_t data_bytes = (uint32_t)(samples.size() * 2);
    uint8_t header[44];
    memcpy(header, "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
    put32(header + 4, 36 + data_bytes);
    memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1); // PCM
    put16(header + 22, 2); // stereo
    put32(header + 24, sample_rate);
    put32(header + 28, sample_rate * 4);
    put16(header + 32, 4);
    put16(header + 34, 16);
    memcpy(header + 36, "data", 4);
    put32(header + 40, data_bytes);

    FILE *fp = fopen(path, "wb");
    if (!fp) return false;
    bool ok = fwrite(header, 1, sizeof header, fp) == sizeof header;
    std::vector<uint8_t> bytes(data_bytes);
    // Samples go out low byte first whatever the host's byte order.
    for (size_t i = 0; i < samples.size(); i++)
        put16(&bytes[i * 2], (uint16_t)samples[i]);
    ok = ok && fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a failed write; it also
    // reports errors in flushing buffered data.
    return fclose(fp) == 0 && ok;
}

std::string qrun_frame_path(const std::string &pattern, int frame)
{
    std::string out;
    bool done = false;
    for (size_t i = 0; i < pattern.size(); i++) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i++;
            continue;
        }
        // With frame 42, "%05d" gives "00042" and "%5d" pads with spaces. A leading 0 selects zero
        // padding and adds nothing to the width.
        size_t j = i + 1;
        bool zero = j < pattern.size() && pattern[j] == '0';
        int width = 0;
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        // Anything but the first valid %d keeps its percent sign, and the characters after it are
        // then copied as ordinary text.
        if (done || j >= pattern.size() || pattern[j] != 'd') {
            out += '%';
            continue;
        }
        std::string digits = std::to_string(frame);
        if ((int)digits.size() < width) digits.insert(0, width - digits.size(), zero ? '0' : ' ');
        out += digits;
        done = true;
        i = j;
    }
    return out;
}
