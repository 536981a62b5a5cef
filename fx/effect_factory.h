// The effect factory: keeps a slot's effect while its type is asked for, else replaces or empties it.
#pragma once

#include <cstdint>

#include "fx/effect.h"

// The type id a selector asks for: selector x 10, rounded to nearest with ties to even.
int32_t effectTypeFor(float selector);
// Whether the selector names an effect (else the slot stays empty).
bool namesEffect(float selector);
// Keeps current while the selector names its type, else replaces it with a new effect or none.
Effect* createEffect(Effect* current, float selector);
// Releases the effect and everything it owns; null is ignored.
void destroyEffect(Effect* effect);
