// isNewerVersion: numeric, part-by-part comparison of dotted versions.
#include <gtest/gtest.h>

#include "update/check.h"

namespace {

struct Case {
    const char* latest;
    const char* current;
    bool newer;
};

TEST(IsNewerVersion, ComparesPartsAsNumbers) {
    const Case cases[] = {
        {"1.7", "1.7", false},
        {"1.6", "1.7", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.7.1", "1.7", true},
        {"1.7.0", "1.7", false},
        {"1.7", "1.7.0", false},
        {"2", "1.7", true},
        {"v1.8", "1.7", false},           // "v1" is not a number: 0
        {" 1 . 8 ", "1.7", true},         // blanks around the numbers are ignored
        {"\t2\n", "1.7", true},
        {"+2.0", "1.7", true},
        {"-1", "0", false},
        {"1.-1", "1", false},
        {"1..8", "1.0.7", true},          // an empty part counts as 0
        {"", "0", false},
        {"", "1", false},
        {"1.8", "", true},
        {"1.8x", "1.7", false},           // "8x" counts as 0
        {"1.+-8", "1.7", false},
        {"1.99999999999999999999", "1.9223372036854775807", false},   // beyond 64 bits: the limit itself
        {"1.99999999999999999999", "1.9223372036854775806", true},
        {"1.-99999999999999999999", "1.-9223372036854775808", false},
        {"1.-9223372036854775807", "1.-99999999999999999999", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tarnovel::update::isNewerVersion(c.latest, c.current), c.newer)
            << '"' << c.latest << "\" vs \"" << c.current << '"';
}

}  // namespace
