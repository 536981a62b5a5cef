// The effect factory: which stored selector builds which effect, and when a slot keeps its effect.
#include "fx/effect_factory.h"

#include <gtest/gtest.h>

#include "params/parameters.h"

namespace {

// The type a stored selector byte must build, 0 for an empty slot.
int32_t expectedType(int stored)
{
    if (stored >= 6 && stored <= 15)
        return 1;
    if (stored >= 16 && stored <= 25)
        return 2;
    if (stored >= 26 && stored <= 34)
        return 3;
    if (stored >= 46 && stored <= 54)
        return 5;
    if (stored >= 66 && stored <= 74)
        return 7;
    return 0;
}

} // namespace

TEST(EffectFactory, StoredSelectorsBuildTheirTypes)
{
    for (int stored = 0; stored <= 255; ++stored) {
        Effect* effect = createEffect(nullptr, parameterFromByte(static_cast<uint8_t>(stored)));
        const int32_t type = effect == nullptr ? 0 : static_cast<int32_t>(effect->type());
        EXPECT_EQ(type, expectedType(stored)) << "stored selector " << stored;
        destroyEffect(effect);
    }
}

TEST(EffectFactory, HalfwaySelectorsRoundToEven)
{
    struct Case {
        uint8_t stored;
        int32_t type;
    };
    // 0.25, 0.35, 0.45, 0.55, 0.65, 0.75 times ten sit exactly halfway after single-precision rounding.
    const Case cases[] = {{5, 0}, {15, 1}, {25, 2}, {35, 4}, {45, 4}, {55, 6}, {65, 6}, {75, 8}, {6, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(effectTypeFor(parameterFromByte(c.stored)), c.type) << int(c.stored);
}

TEST(EffectFactory, SameTypeKeepsTheObjectAndAnotherReplacesIt)
{
    Effect* delay = createEffect(nullptr, parameterFromByte(20));
    ASSERT_NE(delay, nullptr);
    // 16 and 25 ask for the same type as 20: the very same object comes back.
    EXPECT_EQ(createEffect(delay, parameterFromByte(16)), delay);
    EXPECT_EQ(createEffect(delay, parameterFromByte(25)), delay);

    Effect* reverb = createEffect(delay, parameterFromByte(50));
    ASSERT_NE(reverb, nullptr);
    EXPECT_EQ(reverb->type(), EffectType::Reverb);

    EXPECT_EQ(createEffect(reverb, parameterFromByte(40)), nullptr) << "no type 4: the slot empties";
    EXPECT_EQ(createEffect(nullptr, parameterFromByte(0)), nullptr);
}
