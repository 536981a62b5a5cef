// The one read of the modulation that sources and filters make.
#include "params/mod_state.h"

float modProduct(const ModState& mod, int32_t target)
{
    float product = 1.0f;
    for (const ModSlot& slot : mod.slots)
        if (slot.target == target)
            product *= slot.value;
    return product;
}
