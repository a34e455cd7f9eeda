/*
 * Checks token drawing and token comparison. The drawing tests swap the system source for a
 * scripted or seeded generator, so the bytes behind a result are known or can be replayed.
 * Uniformity is judged by a chi-square statistic, and a deliberately skewed draw must fail the
 * same limit, which shows that the limit can tell the two apart.
 */
#include "transfer_server/token.h"

#include <array>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zeph_app::transfer_server {
namespace {

// Pearson's statistic of character counts against the uniform draw over the alphabet.
double chi_square(std::string_view chars) {
  std::array<double, 256> counts{};
  // The cast keeps the index in range where plain char is signed.
  for (const char c : chars) counts[static_cast<unsigned char>(c)] += 1;
  const double expected = static_cast<double>(chars.size()) / kTokenAlphabet.size();
  double sum = 0;
  for (const char c : kTokenAlphabet) {
    const double d = counts[static_cast<unsigned char>(c)] - expected;
    sum += d * d / expected;
  }
  return sum;
}

// 56 degrees of freedom: the chance that a uniform draw exceeds this is about one in a million.
constexpr double kChiSquareLimit = 122.0;
// A multiple of 57, so each character is expected exactly 1000 times.
constexpr std::size_t kDraws = 57 * 1000;

RandomBytes seeded_bytes(std::uint32_t seed) {
  // Copies of the returned function share one engine through the pointer, so the sequence moves on
  // whichever copy is called.
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng](std::span<std::uint8_t> out) {
    for (auto& b : out) b = static_cast<std::uint8_t>((*rng)() & 0xff);
  };
}

TEST(PairingToken, SixteenCharactersOfTheAlphabet) {
  EXPECT_EQ(kTokenAlphabet.size(), 57u);
  for (const char banned : std::string_view("01IOl"))
    EXPECT_EQ(kTokenAlphabet.find(banned), std::string_view::npos) << banned;
  const std::string a = make_pairing_token();
  const std::string b = make_pairing_token();
  EXPECT_EQ(a.size(), kTokenLength);
  for (const char c : a + b) EXPECT_NE(kTokenAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_NE(a, b);
}

TEST(PairingToken, BytesThatWouldSkewTheDrawAreSkipped) {
  // 228 and 255 are skipped; 0 and 57 give index 0, while 56, 113 (57 + 56) and 227 (3 * 57 + 56)
  // give index 56.
  const std::vector<std::uint8_t> script = {228, 255, 0, 56, 57, 227, 113};
  std::size_t next = 0;
  const RandomBytes scripted = [&](std::span<std::uint8_t> out) {
    for (auto& b : out) b = script[next++ % script.size()];
  };
  const std::string expect = {kTokenAlphabet[0], kTokenAlphabet[56], kTokenAlphabet[0],
                              kTokenAlphabet[56], kTokenAlphabet[56]};
  EXPECT_EQ(random_token_chars(scripted, 5), expect);
}

TEST(PairingToken, DrawIsUniformAndTheTestCatchesAModuloBias) {
  const std::uint32_t seed = std::random_device{}();
  // The seed differs between runs, so a failure has to print it to be repeatable.
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  const std::string fair = random_token_chars(seeded_bytes(seed), kDraws);
  ASSERT_EQ(fair.size(), kDraws);
  EXPECT_LT(chi_square(fair), kChiSquareLimit);

  // The naive draw (every byte modulo 57) favours 28 characters by a quarter.
  std::string biased;
  const RandomBytes bytes = seeded_bytes(seed);
  std::array<std::uint8_t, 64> block;
  while (biased.size() < kDraws) {
    bytes(block);
    // 256 is 4 * 57 + 28, so the first 28 characters get five bytes each and the others four:
    // about 1113 and 891 draws against 1000 expected, a statistic near 700.
    for (const auto b : block) biased.push_back(kTokenAlphabet[b % kTokenAlphabet.size()]);
  }
  // Whole blocks of 64 overshoot to 57024; the cut restores the sample size of the fair draw.
  biased.resize(kDraws);
  EXPECT_GT(chi_square(biased), kChiSquareLimit);
}

TEST(TokensMatch, OnlyTheSameBytesAtTheSameLength) {
  struct Case {
    std::string_view offered;
    bool match;
  };
  const Case cases[] = {
      {"AbCdEfGh23456789", true},
      {"AbCdEfGh2345678", false},    // one short
      {"AbCdEfGh234567899", false},  // one long
      {"abCdEfGh23456789", false},   // differs in the first byte
      {"AbCdEfGh23456788", false},   // in the last
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tokens_match(c.offered, "AbCdEfGh23456789"), c.match) << c.offered;
}

}  // namespace
}  // namespace zeph_app::transfer_server
