#pragma once

// For the fuzz targets only: stops on a broken property and says which one
// first, as libFuzzer's report of an abort does not.

#include <cstdio>
#include <cstdlib>

#define check(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                                       \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
