/*
 * Defines the package buffer, summary fields and link flags the header declares.
 */
#include "front_end/process_values.h"

uint8_t package_buffer[zpk::kPackageBufferSize];

uint32_t code_length;
uint32_t const_offset;
uint32_t const_length;
uint8_t encrypt_byte;
uint8_t version_word[4];

int32_t sdk_linked;
int32_t boot_linked;
