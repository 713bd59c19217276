// Values of the window's program that live for the whole process, zero at its start.
#pragma once

#include <cstdint>

#include "common/package_reading.h"

// The loaded package, from its first byte.
extern uint8_t package_buffer[zpk::kPackageBufferSize];

// Package summary of the package last opened.
extern uint32_t code_length;
extern uint32_t const_offset;
extern uint32_t const_length;
extern uint8_t encrypt_byte;     // 0 no code data, 0xFF not encrypted, other encrypted
extern uint8_t version_word[4];  // as stored in the package, file order

// Whether the device watch counts a normal-mode (sdk) or boot-mode device as present: 0 or 1.
extern int32_t sdk_linked;
extern int32_t boot_linked;
