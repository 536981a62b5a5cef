// The one container: plain elements as raw bytes in 16-byte aligned, zero-filled storage.
#include "core/grow_array.h"

#include "core/numeric.h"
#include "platform/platform.h"

void GrowArray::init(uint32_t size, uint32_t initialCount)
{
    data = nullptr;
    count = 0;
    capacity = 0;
    elementSize = size;
    if (initialCount > 0)
        resize(initialCount);
}

void GrowArray::clear()
{
    count = 0;
}

void GrowArray::reserve(uint32_t n)
{
    if (n == 0) {
        count = 0;
        return;
    }
    if (capacity >= n)
        return;
    auto* storage = static_cast<uint8_t*>(alignedAlloc(n * elementSize));
    uint32_t keep = 0;
    if (data != nullptr) {
        keep = minUnsigned(count, n);
        copyBytes(storage, data, keep * elementSize);
        alignedFree(data);
    }
    data = storage;
    count = keep;
    capacity = n;
}

void GrowArray::release()
{
    alignedFree(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

void GrowArray::growWhenFull()
{
    if (count >= capacity)
        reserve(capacity == 0 ? 32 : 2 * capacity);
}

void GrowArray::insert(uint32_t index, const void* element)
{
    growWhenFull();
    moveBytes(data + (index + 1) * elementSize, data + index * elementSize, (count - index) * elementSize);
    copyBytes(data + index * elementSize, element, elementSize);
    count += 1;
}

void GrowArray::append(const void* element)
{
    growWhenFull();
    copyBytes(data + count * elementSize, element, elementSize);
    count += 1;
}

void GrowArray::resize(uint32_t n)
{
    if (n > capacity)
        reserve(n);
    count = n;
}

void GrowArray::copyFrom(const GrowArray& other)
{
    init(other.elementSize, 0);
    reserve(other.capacity);
    count = other.count;
    if (count != 0)
        copyBytes(data, other.data, count * elementSize);
}

void GrowArray::initString()
{
    init(1, 0);
    const uint8_t zero = 0;
    append(&zero);
}

void GrowArray::insertBeforeLast(const void* element)
{
    insert(count - 1, element);
}
