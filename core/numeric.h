// Numeric helpers and the Park-Miller random source whose exact results the sound depends on.
#pragma once

#include <cstdint>

uint32_t randomNext(uint32_t& seed);
float randomFloat(uint32_t& seed);
uint32_t globalRandom();
void resetGlobalSeed();

float power(float a, float b);
double powerExact(double a, double b);
float exponential(float x);
double exponentialExact(double x);
float hyperbolicSine(float x);

uint32_t minUnsigned(uint32_t a, uint32_t b);
uint32_t maxUnsigned(uint32_t a, uint32_t b);
float maxFloat(float a, float b);
float clampFloat(float x, float lo, float hi);
float lerp(float a, float b, float t);
uint32_t testBit(uint8_t byte, uint32_t bit);

// Nearest integer with an exact half going to the even neighbour; a NaN gives INT32_MIN.
int32_t roundToEven(float x);
int32_t roundToEven(double x);

void enableFlushToZero();

void copyBytes(void* destination, const void* source, uint32_t n);
void moveBytes(void* destination, const void* source, uint32_t n);
void copyName64(uint8_t* destination, const uint8_t* source);
