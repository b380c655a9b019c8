#include "core/primitives/simple/simple_lanes.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/primitives/simple/simple_primitives.h"
#include "core/primitives/word16_lanes.h"

namespace avalanche {
namespace {

struct BatchForm {
  const char* name;
  uint16_t (*encrypt)(uint16_t block, uint16_t key, uint8_t rounds);
  Word16Lanes lanes;
};
constexpr std::array<BatchForm, 2> kBatchForms = {{
    {"IDEA", IdeaEncrypt16, IdeaEncrypt16Lanes},
    {"RC5", Rc5Encrypt16, Rc5Encrypt16Lanes},
}};

// Counts around the lane widths (16 and 32) and the chunks of up to four
// vectors, so that every tail length of a path is met.
constexpr std::array<size_t, 14> kCounts = {0, 1, 2, 15, 16, 17, 31, 33, 47, 63, 65, 127, 129, 300};

class Word16LanesTest : public ::testing::TestWithParam<Isa> {
 protected:
  void SetUp() override {
    if (!IsaSupported(GetParam())) GTEST_SKIP() << "not supported by this processor";
  }
  Isa isa() const { return GetParam(); }

  std::vector<uint16_t> RandomWords(size_t n) {
    std::vector<uint16_t> words(n);
    for (auto& word : words) word = static_cast<uint16_t>(random_());
    return words;
  }

  std::mt19937 random_{20261226};
};

// Random words and keys at every round count the primitives take (and 255,
// which the scalar functions accept too): the scalar results, and nothing
// written past the n words.
TEST_P(Word16LanesTest, GivesTheScalarEncryptionOfEveryWord) {
  constexpr uint16_t kUntouched = 0xA55A;
  for (const BatchForm& form : kBatchForms) {
    for (int rounds = 0; rounds <= 129; ++rounds) {
      const auto r = static_cast<uint8_t>(rounds == 129 ? 255 : rounds);
      const size_t n = kCounts[static_cast<size_t>(rounds) % kCounts.size()];
      const std::vector<uint16_t> blocks = RandomWords(n);
      const std::vector<uint16_t> keys = RandomWords(n);
      std::vector<uint16_t> out(n + 40, kUntouched);
      form.lanes(isa(), blocks.data(), keys.data(), out.data(), n, r);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[i], form.encrypt(blocks[i], keys[i], r))
            << form.name << " word " << i << " of " << n << ", " << rounds << " rounds";
      }
      for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], kUntouched) << form.name << n;
    }
  }
}

// Every count at a few round counts, and the words where the byte halves
// take their extreme values (0 stands for 256 in IDEA's multiplication, a
// multiple of 8 rotates RC5's halves by nothing).
TEST_P(Word16LanesTest, EveryCountAndExtremeHalves) {
  const std::array<uint16_t, 8> extremes = {0x0000, 0x00FF, 0xFF00, 0xFFFF,
                                            0x0100, 0x0001, 0x8080, 0x1008};
  for (const BatchForm& form : kBatchForms) {
    for (const size_t n : kCounts) {
      std::vector<uint16_t> blocks = RandomWords(n);
      std::vector<uint16_t> keys = RandomWords(n);
      for (size_t i = 0; i < n; i += 3) {
        blocks[i] = extremes[i % extremes.size()];
        keys[i] = extremes[(i / 3) % extremes.size()];
      }
      for (const uint8_t rounds : {uint8_t{1}, uint8_t{2}, uint8_t{7}, uint8_t{32}}) {
        std::vector<uint16_t> out(n);
        form.lanes(isa(), blocks.data(), keys.data(), out.data(), n, rounds);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(out[i], form.encrypt(blocks[i], keys[i], rounds))
              << form.name << " " << std::hex << blocks[i] << " " << keys[i] << std::dec << " word "
              << i << " of " << n << ", " << int{rounds} << " rounds";
        }
      }
    }
  }
}

// The results may replace the blocks or the keys.
TEST_P(Word16LanesTest, WritesOverItsInputs) {
  for (const BatchForm& form : kBatchForms) {
    for (const size_t n : {size_t{33}, size_t{129}}) {
      const std::vector<uint16_t> blocks = RandomWords(n);
      const std::vector<uint16_t> keys = RandomWords(n);
      std::vector<uint16_t> expected(n);
      for (size_t i = 0; i < n; ++i) expected[i] = form.encrypt(blocks[i], keys[i], 5);
      std::vector<uint16_t> over_blocks = blocks;
      form.lanes(isa(), over_blocks.data(), keys.data(), over_blocks.data(), n, 5);
      EXPECT_EQ(over_blocks, expected) << form.name;
      std::vector<uint16_t> over_keys = keys;
      form.lanes(isa(), blocks.data(), over_keys.data(), over_keys.data(), n, 5);
      EXPECT_EQ(over_keys, expected) << form.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryIsa, Word16LanesTest, ::testing::ValuesIn(kEveryIsa),
                         [](const ::testing::TestParamInfo<Isa>& param_info) {
                           return std::string(IsaName(param_info.param));
                         });

}  // namespace
}  // namespace avalanche
