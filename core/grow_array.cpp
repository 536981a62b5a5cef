// The one container: plain elements as raw bytes in 16-byte aligned, zero-filled storage.
#include "core/grow_array.h"

#include "core/numeric.h"
#include "platform/platform.h"

// With initialCount 0 nothing is allocated and the call returns true. Otherwise resize reserves
// exactly initialCount elements.
bool GrowArray::init(uint32_t size, uint32_t initialCount)
{
    data = nullptr;
    count = 0;
    capacity = 0;
    elementSize = size;
    return initialCount == 0 || resize(initialCount);
}

void GrowArray::clear()
{
    count = 0;
}

bool GrowArray::reserve(uint32_t n)
{
    // Asking for zero empties the array but keeps its storage.
    if (n == 0) {
        count = 0;
        return true;
    }
    if (capacity >= n)
        return true;
    // A byte count past 4 GiB would wrap and hand out less than asked for.
    if (elementSize != 0 && n > UINT32_MAX / elementSize)
        return false;
    // With elementSize 16 the check lets n up to 268435455 through, which is 4294967280 bytes and
    // still fits.
    auto* storage = static_cast<uint8_t*>(alignedAlloc(n * elementSize));
    if (storage == nullptr)
        return false;
    uint32_t keep = 0;
    if (data != nullptr) {
        // Copies only the first min(count, n) elements. Without earlier storage the count starts
        // at 0.
        keep = minUnsigned(count, n);
        copyBytes(storage, data, keep * elementSize);
        alignedFree(data);
    }
    data = storage;
    count = keep;
    capacity = n;
    return true;
}

void GrowArray::release()
{
    alignedFree(data);
    data = nullptr;
    count = 0;
    capacity = 0;
}

bool GrowArray::growWhenFull()
{
    // Capacity goes 0, 32, 64, 128 and so on, doubling each time the array is full.
    return count < capacity || reserve(capacity == 0 ? 32 : 2 * capacity);
}

bool GrowArray::insert(uint32_t index, const void* element)
{
    if (!growWhenFull())
        return false;
    // Shifts the tail up one slot. With count 3 and index 1, elements 1 and 2 move to 2 and 3.
    // index must not exceed count.
    moveBytes(data + (index + 1) * elementSize, data + index * elementSize, (count - index) * elementSize);
    copyBytes(data + index * elementSize, element, elementSize);
    count += 1;
    return true;
}

bool GrowArray::append(const void* element)
{
    if (!growWhenFull())
        return false;
    copyBytes(data + count * elementSize, element, elementSize);
    count += 1;
    return true;
}

bool GrowArray::resize(uint32_t n)
{
    if (n > capacity && !reserve(n))
        return false;
    // Shrinking only lowers count. The capacity and the bytes past it stay.
    count = n;
    return true;
}

bool GrowArray::copyFrom(const GrowArray& other)
{
    init(other.elementSize, 0);
    // Reserves the other array's capacity, not just its count.
    if (!reserve(other.capacity))
        return false;
    count = other.count;
    if (count != 0)
        copyBytes(data, other.data, count * elementSize);
    return true;
}

bool GrowArray::initString()
{
    init(1, 0);
    const uint8_t zero = 0;
    // A string starts as one zero byte, so count is 1.
    return append(&zero);
}

bool GrowArray::insertBeforeLast(const void* element)
{
    // Inserting before the last element keeps the zero byte last. count must be at least 1.
    return insert(count - 1, element);
}
