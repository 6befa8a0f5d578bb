// Tests that read the sample data set (the ks_data target writes it into
// data/ beside the test programs) skip, saying why, when there is no such
// folder at all; a folder with a file missing still fails the test.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>

namespace ks_test {

inline bool NoSampleData() { return !std::filesystem::is_directory("data"); }

}  // namespace ks_test

// Ends the calling SetUp or test body as skipped when the folder is missing.
#define KS_SKIP_WITHOUT_SAMPLE_DATA()                                                              \
    do {                                                                                           \
        if (ks_test::NoSampleData())                                                               \
            GTEST_SKIP() << "no sample data folder data/ beside the test program (build ks_data)"; \
    } while (0)
