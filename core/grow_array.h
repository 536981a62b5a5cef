// The one container: plain elements as raw bytes in 16-byte aligned, zero-filled storage.
#pragma once

#include <cstdint>

struct GrowArray {
    uint8_t* data;
    uint32_t count;
    uint32_t capacity;
    uint32_t elementSize;

    // The operations that may grow the storage report false when the memory was not there; the
    // array is then exactly as it was before the call.
    bool init(uint32_t elementSize, uint32_t initialCount);
    void clear();
    bool reserve(uint32_t n);
    void release();
    bool insert(uint32_t index, const void* element);
    bool append(const void* element);
    bool resize(uint32_t n);
    bool copyFrom(const GrowArray& other);
    bool initString();
    bool insertBeforeLast(const void* element);

    void* at(uint32_t index) const { return data + index * elementSize; }
    template <typename T>
    T& as(uint32_t index) const { return *reinterpret_cast<T*>(data + index * elementSize); }

private:
    bool growWhenFull();
};
