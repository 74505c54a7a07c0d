/*
 * Checks sha256_hex against fixed digests, one test per table row: gtest hands a DigestCase to the
 * single test body, which hashes the input and compares hex text. The raw 32-byte sha256 is not
 * called directly here.
 */
#include "mcp/sha256.h"

#include <gtest/gtest.h>

namespace kestry::mcp {
namespace {

struct DigestCase {
    // Becomes the test's name suffix through the lambda below, so it must be unique and hold only
    // letters, digits or underscores.
    std::string name;
    // Padding adds a marker byte and an 8-byte length, so 55 bytes just fill one 64-byte block (55
    // + 1 + 8) and 56 need a second; 119 and 120 repeat that one block later.
    std::string input;
    std::string digest;
};

class Sha256 : public testing::TestWithParam<DigestCase> { };

TEST_P(Sha256, KnownDigests)
{
    EXPECT_EQ(sha256_hex(GetParam().input), GetParam().digest);
}

// The published test vectors, and lengths around the padding's block edges.
INSTANTIATE_TEST_SUITE_P(All, Sha256,
    testing::ValuesIn(std::vector<DigestCase> {
        { "Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "MillionA", std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { "Length55", std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072" },
        { "Length56", std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e" },
        { "Length63", std::string(63, 'x'), "75220b47218278e656f2013bb8f0c455a25eaf01e86c64924e9d48d89776d6f2" },
        { "Length64", std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c" },
        { "Length65", std::string(65, 'x'), "9537c5fdf120482f7d58d25e9ed583f52c02b4e304ea814db1633ad565aed7e9" },
        { "Length119", std::string(119, 'x'), "000b48d4edf0fa7bee3c6236ecd2785baa5db4eeb8bb54341b029e0d9fa5fb0c" },
        { "Length120", std::string(120, 'x'), "13f05a0b594787f5ecd315edc96141bd3243203d1b7d4f0836f37308b276ba98" },
    }),
    [](const auto& info) { return info.param.name; });

}
}
