/* sync_view: the song embedded in a small SDL2 program through libveltrane, with pictures that move
 * with it: a flash on every kick, each instrument's level and envelope, the bar and the beat.
 *
 *   sync_view                          plays the song and draws it in a window until it is closed
 *   sync_view --seconds S              ... and quits after S seconds
 *   sync_view --shot FRAME OUT.bmp     draws the picture as it stands after FRAME frames into a
 *                                      BMP file, without sound or window (the tick pinned to 1)
 *   sync_view --kicks N                prints the frames of the first N kicks
 */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <veltrane.h>

#include "song.h"

#define WIDTH 640
#define HEIGHT 360
#define FLASH_HEIGHT 90
/* How long a kick's flash takes to fade, in frames. */
#define FLASH_FRAMES (VELTRANE_SAMPLE_RATE / 6)

typedef struct View {
    veltrane_song* song;
    uint32_t kick_slot;
    uint64_t last_kick; /* frame of the last kick seen, or UINT64_MAX before the first */
} View;

static uint32_t find_kick_slot(void)
{
    uint32_t slot;
    for (slot = 0; slot < VELTRANE_SLOTS; ++slot)
        if (song_instrument_names[slot] != NULL && strcmp(song_instrument_names[slot], "kick") == 0)
            return slot;
    return 0;
}

/* Takes the notes the song has started so far; remembers the last kick. */
static void take_notes(View* view)
{
    veltrane_note_event note;
    while (veltrane_next_note(view->song, &note))
        if (note.slot == view->kick_slot)
            view->last_kick = note.frame;
}

/* A digit as seven segments of rectangles, w wide and 2w high. */
static void draw_digit(SDL_Renderer* renderer, int digit, int x, int y, int w)
{
    static const unsigned char segments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};
    const int t = w / 5 > 1 ? w / 5 : 2;
    const SDL_Rect parts[7] = {
        {x, y, w, t},                 /* top */
        {x + w - t, y, t, w},         /* upper right */
        {x + w - t, y + w, t, w},     /* lower right */
        {x, y + 2 * w - t, w, t},     /* bottom */
        {x, y + w, t, w},             /* lower left */
        {x, y, t, w},                 /* upper left */
        {x, y + w - t / 2, w, t},     /* middle */
    };
    int i;
    for (i = 0; i < 7; ++i)
        if (segments[digit % 10] >> i & 1)
            SDL_RenderFillRect(renderer, &parts[i]);
}

static void draw_number(SDL_Renderer* renderer, unsigned number, int x, int y, int w)
{
    char text[12];
    int i;
    sprintf(text, "%u", number);
    for (i = 0; text[i] != '\0'; ++i)
        draw_digit(renderer, text[i] - '0', x + i * (w + w / 2), y, w);
}

static void draw(SDL_Renderer* renderer, View* view)
{
    veltrane_position position;
    veltrane_facts facts;
    uint32_t slot, shown = 0, count = 0;
    int flash = 0, beat;

    veltrane_get_position(view->song, &position);
    veltrane_get_facts(view->song, &facts);
    take_notes(view);
    if (view->last_kick != UINT64_MAX && position.frame >= view->last_kick &&
        position.frame - view->last_kick < FLASH_FRAMES)
        flash = (int)(255 * (FLASH_FRAMES - (position.frame - view->last_kick)) / FLASH_FRAMES);

    SDL_SetRenderDrawColor(renderer, 12, 14, 24, 255);
    SDL_RenderClear(renderer);
    /* The flash: the band at the top lights up on the kick and fades. */
    {
        const SDL_Rect band = {0, 0, WIDTH, FLASH_HEIGHT};
        SDL_SetRenderDrawColor(renderer, (Uint8)(12 + flash * 243 / 255), (Uint8)(14 + flash * 226 / 255),
                               (Uint8)(24 + flash * 176 / 255), 255);
        SDL_RenderFillRect(renderer, &band);
    }
    /* Each instrument's level as a bar, its envelope as a line across it. */
    for (slot = 0; slot < VELTRANE_SLOTS; ++slot)
        count += facts.slot_mask >> slot & 1;
    for (slot = 0; slot < VELTRANE_SLOTS && count != 0; ++slot) {
        veltrane_slot_state state;
        const int left = 10 + (int)shown * (WIDTH - 20) / (int)count;
        const int width = (WIDTH - 20) / (int)count - 4;
        const int bottom = 320;
        const int tall = 200;
        float level;
        int height, envelope;
        if (!(facts.slot_mask >> slot & 1) || !veltrane_get_slot(view->song, slot, &state))
            continue;
        ++shown;
        level = state.level > 1.0f ? 1.0f : state.level;
        height = (int)(level * tall);
        envelope = (int)((state.envelope > 1.0f ? 1.0f : state.envelope) * tall);
        {
            const SDL_Rect frame = {left, bottom - tall, width, tall};
            const SDL_Rect bar = {left, bottom - height, width, height};
            const SDL_Rect line = {left, bottom - envelope - 1, width, 3};
            SDL_SetRenderDrawColor(renderer, 30, 34, 52, 255);
            SDL_RenderFillRect(renderer, &frame);
            SDL_SetRenderDrawColor(renderer, (Uint8)(80 + slot * 5), (Uint8)(200 - slot * 4), 160, 255);
            SDL_RenderFillRect(renderer, &bar);
            SDL_SetRenderDrawColor(renderer, 250, 200, 60, 255);
            SDL_RenderFillRect(renderer, &line);
        }
    }
    /* The bar as a number, the beat as the lit one of four boxes. */
    SDL_SetRenderDrawColor(renderer, 220, 220, 230, 255);
    draw_number(renderer, position.bar, 10, 328, 12);
    for (beat = 1; beat <= 4; ++beat) {
        const SDL_Rect box = {WIDTH - 10 - (5 - beat) * 30, 332, 24, 20};
        if ((uint32_t)beat == position.beat)
            SDL_RenderFillRect(renderer, &box);
        else
            SDL_RenderDrawRect(renderer, &box);
    }
}

static veltrane_song* open_song(int pinned)
{
    char error[VELTRANE_ERROR_SIZE];
    veltrane_settings settings;
    veltrane_song* song;
    memset(&settings, 0, sizeof settings);
    settings.pin_tick = pinned;
    settings.tick = 1;
    song = veltrane_open(song_data, song_size, &settings, error, sizeof error);
    if (song == NULL)
        fprintf(stderr, "sync_view: %s\n", error);
    else
        veltrane_set_instrument_names(song, song_instrument_names);
    return song;
}

/* Renders up to `frames` frames unheard, taking the notes as they come. */
static void render_to(View* view, uint64_t frames)
{
    static float scratch[2 * 4096];
    veltrane_position position;
    veltrane_get_position(view->song, &position);
    while (position.frame < frames) {
        const uint64_t left = frames - position.frame;
        veltrane_render_float(view->song, scratch, left < 4096 ? (size_t)left : 4096);
        take_notes(view);
        veltrane_get_position(view->song, &position);
    }
}

static int shot(uint64_t frame, const char* path)
{
    View view;
    SDL_Surface* surface;
    SDL_Renderer* renderer;
    int ok;
    view.song = open_song(1);
    if (view.song == NULL)
        return 1;
    view.kick_slot = find_kick_slot();
    view.last_kick = UINT64_MAX;
    render_to(&view, frame);
    surface = SDL_CreateRGBSurfaceWithFormat(0, WIDTH, HEIGHT, 32, SDL_PIXELFORMAT_RGBA32);
    renderer = surface != NULL ? SDL_CreateSoftwareRenderer(surface) : NULL;
    if (renderer == NULL) {
        fprintf(stderr, "sync_view: %s\n", SDL_GetError());
        return 1;
    }
    draw(renderer, &view);
    SDL_RenderPresent(renderer);
    ok = SDL_SaveBMP(surface, path) == 0;
    if (!ok)
        fprintf(stderr, "sync_view: %s: %s\n", path, SDL_GetError());
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    veltrane_close(view.song);
    return ok ? 0 : 1;
}

static int list_kicks(unsigned count)
{
    static float scratch[2 * VELTRANE_BLOCK_FRAMES];
    veltrane_note_event note;
    uint32_t kick = find_kick_slot();
    veltrane_facts facts;
    veltrane_song* song = open_song(1);
    uint64_t done = 0;
    if (song == NULL)
        return 1;
    veltrane_get_facts(song, &facts);
    while (count != 0 && done < facts.render_frames) {
        done += veltrane_render_float(song, scratch, VELTRANE_BLOCK_FRAMES);
        while (count != 0 && veltrane_next_note(song, &note))
            if (note.slot == kick) {
                printf("%llu\n", (unsigned long long)note.frame);
                --count;
            }
    }
    veltrane_close(song);
    return 0;
}

static int play(double seconds)
{
    char error[VELTRANE_ERROR_SIZE];
    SDL_Window* window;
    SDL_Renderer* renderer;
    View view;
    Uint32 started;
    int running = 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "sync_view: %s\n", SDL_GetError());
        return 1;
    }
    window = SDL_CreateWindow("Veltrane 3 - sync view", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, WIDTH, HEIGHT, 0);
    renderer = window != NULL ? SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC) : NULL;
    if (renderer == NULL) {
        fprintf(stderr, "sync_view: %s\n", SDL_GetError());
        return 1;
    }
    view.song = open_song(0);
    if (view.song == NULL)
        return 1;
    view.kick_slot = find_kick_slot();
    view.last_kick = UINT64_MAX;
    if (!veltrane_play(view.song, error, sizeof error)) {
        fprintf(stderr, "sync_view: %s\n", error);
        return 1;
    }
    started = SDL_GetTicks();
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE))
                running = 0;
        if (seconds > 0 && SDL_GetTicks() - started >= (Uint32)(seconds * 1000))
            running = 0;
        draw(renderer, &view);
        SDL_RenderPresent(renderer);
        SDL_Delay(10);
    }
    veltrane_close(view.song);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && strcmp(argv[1], "--shot") == 0)
        return shot(strtoull(argv[2], NULL, 10), argv[3]);
    if (argc == 3 && strcmp(argv[1], "--kicks") == 0)
        return list_kicks((unsigned)strtoul(argv[2], NULL, 10));
    if (argc == 3 && strcmp(argv[1], "--seconds") == 0)
        return play(strtod(argv[2], NULL));
    if (argc == 1)
        return play(0);
    fputs("usage: sync_view [--seconds S | --shot FRAME OUT.bmp | --kicks N]\n", stderr);
    return 2;
}
