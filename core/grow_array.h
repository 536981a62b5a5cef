// The one container: plain elements as raw bytes in 16-byte aligned, zero-filled storage.
#pragma once

#include <cstdint>

struct GrowArray {
    uint8_t* data;
    uint32_t count;
    uint32_t capacity;
    uint32_t elementSize;

    void init(uint32_t elementSize, uint32_t initialCount);
    void clear();
    void reserve(uint32_t n);
    void release();
    void insert(uint32_t index, const void* element);
    void append(const void* element);
    void resize(uint32_t n);
    void copyFrom(const GrowArray& other);
    void initString();
    void insertBeforeLast(const void* element);

    void* at(uint32_t index) const { return data + index * elementSize; }
    template <typename T>
    T& as(uint32_t index) const { return *reinterpret_cast<T*>(data + index * elementSize); }

private:
    void growWhenFull();
};
