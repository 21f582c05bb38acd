// Modules in threads: a module keeps all of its working storage, so modules that run at once in
// different threads give, request for request, the windows that each gives when it runs alone.
#include <thread>

#include "tests/arith/fixture.hpp"

namespace arith::testing {
namespace {

// FNV-1a over the whole window: one fingerprint per request keeps the comparison of every
// window small.
std::uint64_t Fingerprint(const Window& w) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (std::size_t i = 0; i < Window::kSize; ++i) {
    hash = (hash ^ w.data()[i]) * 0x100000001B3ull;
  }
  return hash;
}

struct Stream {
  Build build;
  std::uint64_t seed;
  int requests;
};

struct Outcome {
  std::vector<std::uint64_t> prints;  // the window after each request
  std::vector<unsigned char> last;    // the window after the last one, byte for byte
};

// A length from 1 to `most`, short ones (the requests programs repeat most) half the time.
int Length(std::mt19937_64& rng, int most) {
  const int bound = rng() % 2 == 0 ? std::min(most, 4) : most;
  return 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(bound));
}

// A stream of requests drawn from the stream's seed, each within its routine's preconditions,
// on a fresh module of the stream's build: MULT, DIVI (by one word and long), ADDE, SUBT, SHIF
// and PROB, with operands in the bench's three slots.
Outcome RunStream(const Stream& stream) {
  Bench bench(stream.build);
  std::mt19937_64 rng(stream.seed);
  const int w = bench.W();
  Outcome out;
  for (int i = 0; i < stream.requests; ++i) {
    switch (rng() % 6) {
      case 0: {
        const Num a = bench.Put(0, RandomWords(rng, Length(rng, w / 2 - 1)));
        const Num b = bench.Put(1, RandomWords(rng, Length(rng, w / 2 - 1)));
        bench.Call("MULT", a, rng() % 4 == 0 ? a : b);
        break;
      }
      case 1: {
        const int divisor_length = Length(rng, w - 2);
        const int most = std::min(w - 2, divisor_length + w - 3) - divisor_length + 1;
        const int dividend_length = divisor_length - 1 + Length(rng, most);
        const Num u = bench.Put(0, RandomWords(rng, dividend_length));
        const Num v = bench.Put(1, RandomWords(rng, divisor_length));
        bench.Call("DIVI", u, v);
        break;
      }
      case 2: {
        const Num a = bench.Put(0, RandomWords(rng, Length(rng, w - 3)));
        const Num b = bench.Put(1, RandomWords(rng, Length(rng, w - 3)));
        bench.Call("ADDE", a, b);
        break;
      }
      case 3: {
        const Words minuend = RandomWords(rng, Length(rng, w - 2));
        Words subtrahend;
        if (minuend.size() == 1) {
          subtrahend = {static_cast<std::uint16_t>(rng() % (minuend[0] + 1u))};
        } else {
          subtrahend = RandomWords(rng, Length(rng, static_cast<int>(minuend.size()) - 1));
        }
        const Num a = bench.Put(0, minuend);
        const Num b = bench.Put(1, subtrahend);
        bench.Call("SUBT", a, b);
        break;
      }
      case 4: {
        const Num a = bench.Put(0, RandomWords(rng, Length(rng, w - 2)));
        const Num m = bench.Put(2, {static_cast<std::uint16_t>(1u << (rng() % 16))});
        bench.CallAt("SHIF", FarOf(a.offset), FarOf(Window::At(m.offset, 1)), a.length, 1);
        break;
      }
      default: {
        Words n = RandomWords(rng, Length(rng, std::min(w - 2, 12)));
        n.back() |= 1;
        const Num a = bench.Put(0, n);
        // PROB returns its verdict, not the record's reference: no record is read back.
        SetRequest(bench.request(), FarOf(a.offset), FarOf(a.offset), a.length, a.length,
                   MakeName("PROB"));
        bench.Call();
        break;
      }
    }
    out.prints.push_back(Fingerprint(bench.window()));
  }
  const unsigned char* bytes = bench.window().data();
  out.last.assign(bytes, bytes + Window::kSize);
  return out;
}

TEST(ModulesInThreads, EachWindowIsTheOneItHasAlone) {
  SeededRandom random("arith.ModulesInThreads");
  std::vector<Stream> streams;
  const int requests = Iterations(300);
  for (int i = 0; i < 4; ++i) streams.push_back({kStandardBuild, random.rng(), requests});
  for (int i = 0; i < 2; ++i) streams.push_back({kWideBuild, random.rng(), requests / 3});
  streams.push_back({kRepdemoBuild, random.rng(), requests});

  std::vector<Outcome> together(streams.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      threads.emplace_back([&, i] { together[i] = RunStream(streams[i]); });
    }
  }
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Outcome alone = RunStream(streams[i]);
    SCOPED_TRACE("stream " + std::to_string(i) + ", " + random.Trace());
    ASSERT_EQ(together[i].prints.size(), alone.prints.size());
    for (std::size_t r = 0; r < alone.prints.size(); ++r) {
      ASSERT_EQ(together[i].prints[r], alone.prints[r]) << "window after request " << r;
    }
    EXPECT_TRUE(together[i].last == alone.last);
  }
}

}  // namespace
}  // namespace arith::testing
