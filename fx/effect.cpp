// PLACEHOLDER until the effects land.
#include "fx/effect.h"
Effect* createEffect(Effect*, float) { return nullptr; }
void destroyEffect(Effect*) {}
