/* The decode floor of -M: the I/O floor (read the MIDI file, write as many
   bytes as the MUS file holds, in 4096-byte writes) plus the least any converter does between
   the two, one pass over every track's events in file order (delta time,
   running status, data bytes, meta and system exclusive events skipped) with
   one to three bytes put for each and a delay byte after a delta. No merge of
   the tracks, no tempo map, no checks of what is read or written, no
   console: what it costs over the I/O floor is the cost of touching every
   event once.
     decode_floor in.mid out.mus <bytes> */
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

static unsigned char input[1 << 20], output[1 << 21];

static const unsigned char* skipNumber(const unsigned char* at, const unsigned char* end, uint32_t* value) {
    *value = 0;
    while (at < end) {
        unsigned char byte = *at++;
        *value = (*value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) break;
    }
    return at;
}

static unsigned char* decodeTrack(const unsigned char* at, const unsigned char* end, unsigned char* out) {
    unsigned char volume[16] = {0};
    unsigned runningStatus = 0;
    while (at < end) {
        uint32_t delta;
        at = skipNumber(at, end, &delta);
        if (at >= end) break;
        unsigned status = *at;
        if (status >= 0x80) {
            ++at;
        } else {
            status = runningStatus;
        }
        if (status >= 0xF0) {
            uint32_t length;
            if (status == 0xFF) ++at;
            at = skipNumber(at, end, &length) + length;
            runningStatus = 0;
            continue;
        }
        runningStatus = status;
        unsigned kind = status & 0xF0, channel = status & 0x0F;
        unsigned oneByte = kind == 0xC0 || kind == 0xD0;
        if (at + 2 > end) break;
        unsigned first = at[0], second = oneByte ? 0 : at[1];
        at += oneByte ? 1 : 2;
        if (kind == 0x90 && second != 0) {
            out[0] = (unsigned char)(0x10 | channel);
            if (volume[channel] != second) {
                out[1] = (unsigned char)(first | 0x80);
                out[2] = (unsigned char)second;
                volume[channel] = (unsigned char)second;
                out += 3;
            } else {
                out[1] = (unsigned char)first;
                out += 2;
            }
        } else if (kind == 0x80 || kind == 0x90) {
            out[0] = (unsigned char)channel;
            out[1] = (unsigned char)first;
            out += 2;
        } else {
            out[0] = (unsigned char)(0x40 | channel);
            out[1] = (unsigned char)first;
            out[2] = (unsigned char)second;
            out += 3;
        }
        if (delta != 0) {
            out[-1] |= 0x80;
            *out++ = (unsigned char)(delta & 0x7F);
        }
    }
    return out;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 1;
    long length = 0, got;
    while ((got = read(in, input + length, sizeof input - (size_t)length)) > 0) length += got;
    const unsigned char *at = input + 14, *end = input + length;
    unsigned char* put = output;
    while (at + 8 <= end) {
        uint32_t size = ((uint32_t)at[4] << 24) | ((uint32_t)at[5] << 16) | ((uint32_t)at[6] << 8) | at[7];
        const unsigned char* chunkEnd = (size_t)(end - at - 8) < size ? end : at + 8 + size;
        put = decodeTrack(at + 8, chunkEnd, put);
        at = chunkEnd;
    }
    /* The score's length of what was put, written as the I/O floor writes, so
       that the two differ by the decoding alone. */
    for (long left = atol(argv[3]), done = 0; left > 0; left -= 4096, done += 4096) {
        long chunk = left < 4096 ? left : 4096;
        if (write(out, output + done, (size_t)chunk) != chunk) return 1;
    }
    return close(out) != 0 || close(in) != 0;
}
