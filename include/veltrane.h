/* veltrane.h: the Veltrane 3 synthesizer as a C library, for programs that play a song and move with it.
 *
 * Plain C99 (and C++): one opaque handle per song, no global state, so any number of songs can be
 * open and render at once, each from its own thread (one thread at a time per song). The first
 * song opened in a process builds tables the engine shares; open it before others are opened on
 * other threads. Every function that takes a song handle accepts NULL and then does nothing
 * (returning 0, or a zeroed record).
 *
 *   char error[VELTRANE_ERROR_SIZE];
 *   veltrane_song* song = veltrane_open(bytes, size, NULL, error, sizeof error);
 *   if (!song) { puts(error); return 1; }
 *   float pcm[2 * 1024];
 *   veltrane_render_float(song, pcm, 1024);        (interleaved left, right)
 *   veltrane_note_event note;
 *   while (veltrane_next_note(song, &note)) { ... note.frame, note.slot ... }
 *   veltrane_close(song);
 *
 * The sound is 44100 Hz stereo. The engine renders blocks of VELTRANE_BLOCK_FRAMES frames; the
 * library keeps the block it is handing out, so the samples are the same whatever sizes the render
 * calls ask for, and equal `songrender --tick T` when the tick is pinned to T.
 *
 * Frames count from the start of the song (a jump sets the count to the first frame of its row);
 * the song repeats at its end, as the players play it, while the count goes on.
 */
#ifndef VELTRANE_H
#define VELTRANE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELTRANE_VERSION_MAJOR 1
#define VELTRANE_VERSION_MINOR 0

#define VELTRANE_SAMPLE_RATE 44100
/* The engine's block; rows begin on block boundaries. */
#define VELTRANE_BLOCK_FRAMES 384
/* Instrument slots, and tracks of the playlist. */
#define VELTRANE_SLOTS 32
#define VELTRANE_TRACKS 16
/* Room for any error text the library writes, with its terminator. */
#define VELTRANE_ERROR_SIZE 160

typedef struct veltrane_song veltrane_song;

/* How a song is opened; a NULL settings pointer means all zero. Zero the whole record before
 * setting fields (later versions add fields at its end, which then keep their defaults). */
typedef struct veltrane_settings {
    /* Nonzero: every per-note random value is seeded from `tick` instead of the millisecond clock,
     * so a render repeats bit for bit (what `songrender --tick` does). The process-wide table of
     * random phases is seeded once, by the first song opened in the process. */
    int pin_tick;
    uint32_t tick;
    /* Above 1: the instruments of each block render on this many threads (the calling one
     * included; at most VELTRANE_MAX_THREADS), which the library starts and ends with the song.
     * The samples are the same for any number. 0 or 1: the calling thread alone, as always in
     * the Windows library, which is built for size. */
    uint32_t threads;
} veltrane_settings;
#define VELTRANE_MAX_THREADS 64

/* Opens a song from a stream in memory: the compiled form (`songtool compile`) or the packed one
 * (`songtool compile --packed`, or the array of `songtool compile --c-header`). The bytes are
 * copied; the caller may free them at once. On failure returns NULL and writes one line (without
 * a newline) into `error` when it is not NULL: a bad stream, a cut one ("song stream truncated at
 * byte N (instrument section)" or "(song section)", counted in the compiled stream), or memory
 * that ran out. */
veltrane_song* veltrane_open(const void* data, size_t size, const veltrane_settings* settings, char* error,
                             size_t error_size);
/* Stops the player if it plays and frees everything the song holds. */
void veltrane_close(veltrane_song* song);

/* Renders the next `frames` frames, interleaved left and right, on the calling thread; returns the
 * frames written (all of them, or 0 while the player plays). The float form holds the samples before
 * their rounding to 16 bits, at 1.0 for 32768, clipped to -1 .. 32767/32768. */
size_t veltrane_render_float(veltrane_song* song, float* out, size_t frames);
size_t veltrane_render_int16(veltrane_song* song, int16_t* out, size_t frames);

/* The threads rendering the song: those asked for, or 1 when the helper threads could not start
 * (the samples are the same either way, only slower). */
uint32_t veltrane_render_threads(const veltrane_song* song);

/* Mixes only one instrument slot from the next block on (-1: all of them again); the others still
 * play their notes, so the slot sounds as it does in the whole mix. Returns 0 and changes nothing
 * for a slot that holds no instrument, or while the player plays. */
int veltrane_solo(veltrane_song* song, int32_t slot);

/* Where the song is: the next frame a render call hands out (while the player plays, the frame
 * the engine renders next). Row, bar and beat are those the block of that frame plays. */
typedef struct veltrane_position {
    uint64_t frame;
    double seconds;
    uint32_t row;  /* within the song, 0 .. rows - 1 */
    uint32_t bar;  /* from 1; 16 rows */
    uint32_t beat; /* 1 .. 4; 4 rows */
    /* The pattern number each track plays at that row, -1 where the track is silent. */
    int32_t patterns[VELTRANE_TRACKS];
} veltrane_position;
void veltrane_get_position(const veltrane_song* song, veltrane_position* position);

/* Goes to the first frame of a row, with every sound as playing from the start makes it (the part
 * before is rendered without output, like `songtool play --from`). Note events of that part are
 * not reported; waiting ones are dropped. Returns 0 and writes `error` when the row lies past the
 * song's end or memory ran out (the song is then back at its start), or while the player plays. */
int veltrane_jump_to_row(veltrane_song* song, uint32_t row, char* error, size_t error_size);

/* Releases every note and stops the song's sequencing, as a player's Stop does: the blocks rendered
 * after it hold the tails ringing out, then silence, and no note starts. The frame count goes on;
 * a jump to a row plays the song again from there. */
void veltrane_release_notes(veltrane_song* song);

/* Sync for pictures: one instrument slot as of the block of the last frame handed out. */
typedef struct veltrane_slot_state {
    int present;         /* the song has an instrument in this slot */
    float level;         /* the block's peak magnitude before the master gain, as the meters show */
    float envelope;      /* envelope 1, the highest among the slot's sounding voices, 0 .. 1 */
    int32_t last_note;   /* the last note started (MIDI number), -1 before the first */
    int32_t last_velocity;
    uint64_t last_note_frame; /* the frame it started on */
} veltrane_slot_state;
/* Returns 0 for a slot past VELTRANE_SLOTS. */
int veltrane_get_slot(const veltrane_song* song, uint32_t slot, veltrane_slot_state* state);

/* A note started by the song, with the frame it sounds from: the first frame of its row. */
typedef struct veltrane_note_event {
    uint64_t frame;
    uint32_t slot;
    int32_t note; /* MIDI number */
    int32_t velocity; /* 1 .. 128 */
    uint32_t row;
} veltrane_note_event;
/* Takes the oldest waiting note event: 1 when one was written. A note waits once a render call
 * has handed out its first frame. The queue holds VELTRANE_NOTE_QUEUE notes; beyond that new ones
 * are dropped and counted. While the player plays, a note waits once the engine has rendered its
 * block, a little before it is heard (the engine keeps about 64 ms queued for the device). */
#define VELTRANE_NOTE_QUEUE 4096
int veltrane_next_note(veltrane_song* song, veltrane_note_event* event);
uint32_t veltrane_notes_dropped(const veltrane_song* song);

/* The song's facts. */
typedef struct veltrane_facts {
    uint32_t tempo;          /* beats a minute; a row is a quarter beat */
    uint32_t rows;           /* the song's length in rows */
    uint32_t tracks;
    double seconds;          /* rows at the tempo */
    uint64_t frames;         /* the same in frames, rounded up */
    uint64_t render_frames;  /* whole blocks covering it: what `songrender` renders */
    uint32_t slot_mask;      /* bit n set: slot n holds an instrument */
} veltrane_facts;
void veltrane_get_facts(const veltrane_song* song, veltrane_facts* facts);

/* A song stream carries no names; `songtool compile --c-header` writes them beside the stream,
 * and this hands them to the song (an array of VELTRANE_SLOTS pointers, NULL for none; the strings
 * must outlive the song). */
void veltrane_set_instrument_names(veltrane_song* song, const char* const* names);
/* The slot's name, or "" when none was given. */
const char* veltrane_instrument_name(const veltrane_song* song, uint32_t slot);

/* The optional player: the engine's own render thread feeds the default sound device from the
 * current position. Render calls and jumps are refused until veltrane_stop. Returns 0 and writes
 * `error` when the thread could not start. A device that cannot open is reported as the players
 * report it (a message box "Veltrane 3 - Error" where there is a display, which waits to be
 * confirmed, else a line on standard error), and the song then waits silently. */
int veltrane_play(veltrane_song* song, char* error, size_t error_size);
void veltrane_stop(veltrane_song* song);
int veltrane_playing(const veltrane_song* song);

#ifdef __cplusplus
}
#endif

#endif
