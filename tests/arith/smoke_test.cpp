/*
 * Checks Prob, Divi, Cond and Conb against fixed answers, calling them directly instead of through
 * request records. Operands are placed in a module's window and results are read back from it. The
 * generator state carries over between calls on one module, so the expected states depend on call
 * order.
 */
#include "tests/arith/fixture.hpp"

namespace arith::testing {
namespace {

TEST(Smoke, ProbFirstRequests) {
  auto m = FreshModule();
  Window& w = m->window();
  Num n = Place(w, kScratch, {50001});
  EXPECT_EQ(m->Prob(n), 'C');
  // Each of these calls takes one generator step, state times 65539 mod 2^32: 505924155 leads to
  // 615669425, then to 3435666451.
  EXPECT_EQ(m->GeneratorState(), 505924155u);
  EXPECT_EQ(m->Prob(n), 'C');
  EXPECT_EQ(m->GeneratorState(), 615669425u);
  EXPECT_EQ(m->Prob(n), 'C');
  EXPECT_EQ(m->GeneratorState(), 3435666451u);
  EXPECT_EQ(Read(w, n), Words{50001});
  auto m2 = FreshModule();
  Num three = Place(m2->window(), kScratch, {3});
  EXPECT_EQ(m2->Prob(three), 'P');
  auto m3 = FreshModule();
  // 561 = 3 * 11 * 17 is a Carmichael number, which a plain Fermat test passes for every base
  // coprime to it.
  Num c = Place(m3->window(), kScratch, {561});
  EXPECT_EQ(m3->Prob(c), 'C');
  auto m4 = FreshModule();
  // 2^61 - 1, a prime that fills four words.
  Mpz p("2305843009213693951");
  Num mp = Place(m4->window(), kScratch, p.words());
  EXPECT_EQ(m4->Prob(mp), 'P');
  EXPECT_EQ(Read(m4->window(), mp), p.words());
}

TEST(Smoke, Division) {
  auto m = FreshModule();
  Window& w = m->window();
  // The top two dividend words over the divisor's top word give 33209, one more than the true
  // quotient.
  Mpz a("8662262856134533990"), b("260840821992027");
  Num x = Place(w, kScratch, a.words());
  Num y = Place(w, kScratch + 200, b.words());
  DivResult r = m->Divi(x, y);
  EXPECT_EQ(Mpz(Read(w, r.quotient)).str(), "33208");
  EXPECT_EQ(Mpz(Read(w, r.remainder)).str(), "260839423301374");
  // 0xFFFF0000FFFF by 0x00010001: the divisor's top word is only 1, and the divisor must still
  // read back unchanged.
  Mpz c("281470681808895"), d("65537");
  x = Place(w, kScratch, c.words());
  y = Place(w, kScratch + 200, d.words());
  r = m->Divi(x, y);
  EXPECT_EQ(Mpz(Read(w, r.quotient)).str(), "4294836226");
  EXPECT_EQ(Mpz(Read(w, r.remainder)).str(), "65533");
  EXPECT_EQ(Read(w, y), d.words());
}

TEST(Smoke, Conversion) {
  auto m = FreshModule();
  Window& w = m->window();
  // The blanks and the comma must be skipped, so the final 0 becomes the thirtieth digit.
  const char text[] = "  12345678901234567890123456789,0 ";
  for (std::size_t i = 0; i < sizeof(text); ++i)
    w.SetByte(static_cast<std::uint16_t>(kScratch + i), static_cast<std::uint8_t>(text[i]));
  Num n = m->Cond(kScratch + 100, kScratch);
  EXPECT_EQ(Mpz(Read(w, n)).str(), "123456789012345678901234567890");
  Num t = m->Conb(kScratch + 400, n);
  std::string out;
  // Conb's length counts one character beyond the 30 digits, which is left out here.
  for (int i = 0; i < t.length - 1; ++i)
    out += static_cast<char>(w.Byte(static_cast<std::uint16_t>(t.offset + i)));
  EXPECT_EQ(out, "123456789012345678901234567890");
}

}  // namespace
}  // namespace arith::testing
