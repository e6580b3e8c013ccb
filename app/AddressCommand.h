#pragma once
#include <cstdio>

// Brivane --parse-address: each line of `in` (UTF-8) parsed as a recipient
// written as free text, one line of JSON per line to `out`. Returns the
// exit code.
int RunParseAddress(std::FILE *in, std::FILE *out);
