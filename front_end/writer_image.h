// The flash writer's executable file, embedded byte for byte when the window's program is built.
#pragma once

extern "C" {
extern const unsigned char writer_image[];
extern const unsigned long long writer_image_size;
}
