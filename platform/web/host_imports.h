// What the page's JavaScript gives the WebAssembly module: a clock and a place to say an error.
#pragma once

#include <cstdint>

extern "C" {
// Milliseconds from an arbitrary origin, with a fraction where the scope has a fine clock.
__attribute__((import_module("env"), import_name("nowMs"))) double hostNowMs();
__attribute__((import_module("env"), import_name("reportError"))) void hostReportError(const char* text, uint32_t length);
}
