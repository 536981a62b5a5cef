/* A C99 program against the installed library: the whole song at tick 1 in render calls of odd
 * sizes, its 16-bit PCM's FNV-1a checked against the golden hash. */
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <veltrane.h>

#include "song.h"

/* Opens the song with the tick pinned to 1 and renders all of render_frames. Each 16-bit sample is
   hashed low byte then high byte with 64-bit FNV-1a. The exit status is 0 only when the printed
   hash text equals the argument, 1 on a mismatch or a library failure, and 2 on wrong usage. */
int main(int argc, char** argv)
{
    static const size_t sizes[] = {1, 383, 385, 4096};
    static int16_t pcm[2 * 4096];
    char error[VELTRANE_ERROR_SIZE];
    veltrane_settings settings;
    veltrane_facts facts;
    veltrane_song* song;
    /* This is the FNV-1a 64-bit offset basis; 1099511628211 below is its prime. */
    uint64_t hash = 14695981039346656037u;
    uint64_t done = 0;
    unsigned call = 0;
    char text[32];

    if (argc != 2) {
        fputs("usage: c99_render EXPECTED_HASH\n", stderr);
        return 2;
    }
    memset(&settings, 0, sizeof settings);
    settings.pin_tick = 1;
    settings.tick = 1;
    song = veltrane_open(song_data, song_size, &settings, error, sizeof error);
    if (song == NULL) {
        fprintf(stderr, "veltrane_open: %s\n", error);
        return 1;
    }
    veltrane_get_facts(song, &facts);
    while (done < facts.render_frames) {
        /* Sizes cycle 1, 383, 385, 4096, and the last call is cut to the frames left, so
           render_frames need not divide evenly. */
        size_t size = sizes[call++ % 4];
        size_t i;
        if (size > facts.render_frames - done)
            size = (size_t)(facts.render_frames - done);
        if (veltrane_render_int16(song, pcm, size) != size) {
            fputs("veltrane_render_int16 rendered less than asked\n", stderr);
            return 1;
        }
        for (i = 0; i < 2 * size; ++i) {
            /* Reading the sample as uint16_t splits its two bytes the same way whatever its sign. */
            const uint16_t sample = (uint16_t)pcm[i];
            hash = (hash ^ (sample & 0xFFu)) * 1099511628211u;
            hash = (hash ^ (sample >> 8)) * 1099511628211u;
        }
        done += size;
    }
    veltrane_close(song);
    /* The hash is printed as 0x plus 16 lowercase hex digits, and the argument must match that
       text exactly. */
    sprintf(text, "0x%016" PRIx64, hash);
    printf("%s over %" PRIu64 " frames in %u calls\n", text, done, call);
    return strcmp(text, argv[1]) == 0 ? 0 : 1;
}
