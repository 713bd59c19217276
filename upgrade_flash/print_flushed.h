// The writer's output channel. Standard output is fully buffered; print_flushed() formats one
// text, writes it and flushes at once, so that every flushed text leaves in one write together
// with the plain texts printed since the last flush.
#pragma once

// Makes standard output fully buffered (also on a terminal) and flushes it; a closed pipe
// makes writes fail instead of ending the process.
void start_output();

// Formats one text (at most 1,023 characters) into print_buffer, writes it and flushes.
void print_flushed(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text that stays in the stream's buffer until the next flush or the process end.
void print_plain(const char* format, ...) __attribute__((format(printf, 1, 2)));
