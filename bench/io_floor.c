/* The I/O floor of a conversion: reads the MUS file, writes as many bytes
   as the MIDI file holds, in 4096-byte writes as scorvert does, and exits.
     io_floor in.mus out.mid <bytes> */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    static char buffer[1 << 16];
    if (argc != 4) return 2;
    int in = open(argv[1], O_RDONLY);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) return 1;
    while (read(in, buffer, sizeof buffer) > 0) {
    }
    for (long left = atol(argv[3]); left > 0; left -= 4096) {
        long chunk = left < 4096 ? left : 4096;
        if (write(out, buffer, (size_t)chunk) != chunk) return 1;
    }
    return close(out) != 0 || close(in) != 0;
}
