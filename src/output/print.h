// What PRINT and PRINT_VECTOR share: number formats and the stream they
// write to.
#pragma once

#include "zorvan_internal.h"

// A number format written in the input ("%.3e", FORMAT "%g"): validated by
// zorvan_check_format ("%d" becomes "%g") and holding exactly one conversion,
// since it receives one double. 0, or -1 with a message.
int zorvan_print_check_number_format(std::string &format);

// The stream of an output file, opened first when it has none; null with a
// message when it cannot be opened.
FILE *zorvan_print_stream(file_t *file);

// printf of one number with a validated format; a failure (printf's own
// memory, a write error) is an error, never a short line: -1 with a message.
int zorvan_print_number(file_t *file, const std::string &format, double value);

// Flushes after a line or block; -1 with a message when the data could not
// be written (a full disk, a closed descriptor).
int zorvan_print_flush(file_t *file);
