// The reference forms, one step of the routines' algorithms at a time, 16-bit words only.
#include "tests/arith/reference/reference.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include "arith/constants.hpp"

namespace arith::reference {

Machine::Machine(const Module& module)
    : w_(module.words()),
      generator_(static_cast<std::uint16_t>(module.Constants() + constant::kGenerator)),
      multiplier_(static_cast<std::uint16_t>(module.Constants() + constant::kMultiplier)),
      test_a_(module.TestArea(0)),
      test_x_(module.TestArea(1)),
      product_last_(module.ProductEnd()),
      quotient_first_(module.QuotientArea()),
      quotient_last_(module.QuotientEnd()) {
  std::memcpy(bytes_.data(), module.window().data(), bytes_.size());
}

std::uint16_t Machine::Word(std::uint16_t address) const {
  const std::uint16_t next = static_cast<std::uint16_t>(address + 1);
  return static_cast<std::uint16_t>(bytes_[address] + 256 * bytes_[next]);
}

void Machine::SetWord(std::uint16_t address, std::uint16_t value) {
  const std::uint16_t next = static_cast<std::uint16_t>(address + 1);
  bytes_[address] = static_cast<std::uint8_t>(value % 256);
  bytes_[next] = static_cast<std::uint8_t>(value / 256);
}

std::uint16_t Machine::Address(std::uint16_t base, int i) {
  return static_cast<std::uint16_t>(base + 2 * i);
}

std::uint16_t Machine::Get(std::uint16_t base, int i) const { return Word(Address(base, i)); }

void Machine::Put(std::uint16_t base, int i, std::uint16_t value) {
  SetWord(Address(base, i), value);
}

Number Machine::Mult(Number a, Number b) {
  const int n = a.length + b.length;
  // Roles: the longer operand is the long one; operand 1 when the lengths are equal.
  const Number& longer = a.length < b.length ? b : a;
  const Number& shorter = a.length < b.length ? a : b;
  const std::uint16_t p = Address(product_last_, -n);
  for (int i = 0; i <= n; ++i) Put(p, i, 0);
  if (Get(longer.offset, 1) == 0 || Get(shorter.offset, 1) == 0) {
    return {Address(product_last_, -1), 1};
  }
  const int s = shorter.length;
  const int l = longer.length;
  for (int i = s; i >= 1; --i) {
    std::uint32_t carry = 0;
    for (int j = l; j >= 1; --j) {
      const std::uint32_t t =
          std::uint32_t{Get(longer.offset, j)} * Get(shorter.offset, i) + carry + Get(p, i + j);
      Put(p, i + j, static_cast<std::uint16_t>(t % 65536));
      carry = t / 65536;
    }
    Put(p, i, static_cast<std::uint16_t>(carry));
  }
  Put(p, 0, 0);
  Number product{p, static_cast<std::uint16_t>(n)};
  while (product.length > 1 && Get(product.offset, 1) == 0) {
    product.offset = Address(product.offset, 1);
    --product.length;
  }
  return product;
}

Number Machine::Shif(Number number, std::uint16_t multiplier) {
  Put(number.offset, 0, 0);
  for (int i = 1; i <= number.length; ++i) {
    const std::uint32_t t = std::uint32_t{Get(number.offset, i)} * multiplier;
    const std::uint32_t high = t / 65536;
    Put(number.offset, i - 1,
        static_cast<std::uint16_t>((Get(number.offset, i - 1) + high) % 65536));
    Put(number.offset, i, static_cast<std::uint16_t>(t % 65536));
  }
  if (Get(number.offset, 0) != 0) {
    return {Address(number.offset, -1), static_cast<std::uint16_t>(number.length + 1)};
  }
  return number;
}

namespace {

std::uint16_t Single(int bit) { return static_cast<std::uint16_t>(1u << bit); }

}  // namespace

Division Machine::Divi(Number dividend, Number divisor) {
  const int l1 = dividend.length;
  const int l2 = divisor.length;
  const auto strip = [this](Number x) {
    while (x.length > 1 && Get(x.offset, 1) == 0) {
      x.offset = Address(x.offset, 1);
      --x.length;
    }
    return x;
  };

  // 1. Division by zero: the whole quotient area all ones, both results that W-word block.
  if (l2 == 1 && Get(divisor.offset, 1) == 0) {
    for (int i = 0; i < w_; ++i) SetWord(Address(quotient_first_, i), 65535);
    const Number block{Address(quotient_first_, -1), static_cast<std::uint16_t>(w_)};
    return {block, block};
  }
  // 2. Zero dividend: both results are the dividend itself.
  if (l1 == 1 && Get(dividend.offset, 1) == 0) return {dividend, dividend};
  // 3. Dividend smaller than divisor.
  bool smaller = l1 < l2;
  if (l1 == l2) {
    Put(dividend.offset, 0, 0);
    Put(divisor.offset, 0, 0);
    for (int i = 0; i <= l1; ++i) {
      if (Get(dividend.offset, i) != Get(divisor.offset, i)) {
        smaller = Get(dividend.offset, i) < Get(divisor.offset, i);
        break;
      }
    }
  }
  if (smaller) {
    const std::uint16_t zero = Address(quotient_last_, -1);
    Put(zero, 0, 0);
    Put(zero, 1, 0);
    return {{zero, 1}, dividend};
  }
  // 4. One-word divisor: short division from the most significant word.
  if (l2 == 1) {
    const std::uint32_t d = Get(divisor.offset, 1);
    const Number quotient{Address(quotient_last_, -l1), static_cast<std::uint16_t>(l1)};
    std::uint32_t r = 0;
    for (int i = 1; i <= l1; ++i) {
      const std::uint32_t t = r * 65536 + Get(dividend.offset, i);
      Put(quotient.offset, i, static_cast<std::uint16_t>(t / d));
      r = t % d;
    }
    Put(quotient.offset, 0, 0);
    Put(dividend.offset, l1, static_cast<std::uint16_t>(r));
    Put(dividend.offset, l1 - 1, 0);
    return {strip(quotient), {Address(dividend.offset, l1 - 1), 1}};
  }

  // 5. Long division.
  ++counts_.long_divisions;
  // 5.1 Normalisation by the leading zero bits of the divisor's word 1, tested from the top.
  int k = 0;
  while (k < 16 && (Get(divisor.offset, 1) & Single(15 - k)) == 0) ++k;
  Number u = dividend;
  if (k > 0) {
    Shif(divisor, Single(k));
    u = Shif(dividend, Single(k));
  }
  // 5.2 The quotient's m + 1 words, right-aligned in the quotient area.
  const int m = u.length - l2;
  const Number quotient{Address(quotient_last_, -(m + 1)), static_cast<std::uint16_t>(m + 1)};
  Put(quotient.offset, 0, 0);
  // 5.3 Both word 0s cleared; the dividend's is the first window's leading digit.
  Put(divisor.offset, 0, 0);
  Put(u.offset, 0, 0);
  const std::uint32_t d1 = Get(divisor.offset, 1);
  const std::uint32_t d2 = Get(divisor.offset, 2);
  // 5.4 One quotient word for each window of dividend words j .. j + l2.
  for (int j = 0; j <= m; ++j) {
    const std::uint32_t u0 = Get(u.offset, j);
    const std::uint32_t u1 = Get(u.offset, j + 1);
    const std::uint32_t u2 = Get(u.offset, j + 2);
    std::uint32_t q = 0;
    std::uint32_t r = 0;
    bool test = true;
    if (u0 < d1) {
      q = (u0 * 65536 + u1) / d1;
      r = (u0 * 65536 + u1) % d1;
    } else {
      ++counts_.top_equal;
      q = 65535;
      r = u1 + d1;
      test = r < 65536;
    }
    if (test) {
      bool lowered = false;
      while (std::uint64_t{q} * d2 > std::uint64_t{r} * 65536 + u2) {
        --q;
        lowered = true;
        r += d1;
        if (r >= 65536) break;
      }
      if (lowered) ++counts_.corrected;
    }
    // q times divisor words 0..l2 (word 0 being 0), as l2 + 1 words, least significant last.
    std::vector<std::uint16_t> product(static_cast<std::size_t>(l2 + 1), 0);
    std::uint32_t carry = 0;
    for (int i = l2; i >= 0; --i) {
      const std::uint32_t t = q * Get(divisor.offset, i) + carry;
      product[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(t % 65536);
      carry = t / 65536;
    }
    // Window minus product, word by word from the least significant; a borrow out of the top
    // word means the window went negative.
    std::uint32_t borrow = 0;
    for (int i = l2; i >= 0; --i) {
      const std::uint32_t x = Get(u.offset, j + i);
      const std::uint32_t y = product[static_cast<std::size_t>(i)] + borrow;
      borrow = x < y ? 1 : 0;
      Put(u.offset, j + i, static_cast<std::uint16_t>(x + 65536 * borrow - y));
    }
    if (borrow != 0 || carry != 0) {
      ++counts_.add_back;
      --q;
      std::uint32_t add = 0;
      for (int i = l2; i >= 0; --i) {
        const std::uint32_t t = std::uint32_t{Get(u.offset, j + i)} + Get(divisor.offset, i) + add;
        Put(u.offset, j + i, static_cast<std::uint16_t>(t % 65536));
        add = t / 65536;
      }
    }
    Put(quotient.offset, j + 1, static_cast<std::uint16_t>(q));
  }
  // 5.5 Unnormalisation: SHIF by 2^(16 - k), then each word of the result but the least
  // significant one word toward the least significant end.
  if (k > 0) {
    const auto shift_right = [this, k](Number x) {
      const Number shifted = Shif(x, Single(16 - k));
      for (int i = shifted.length - 1; i >= 0; --i) {
        Put(shifted.offset, i + 1, Get(shifted.offset, i));
      }
    };
    shift_right(u);
    shift_right(divisor);
    Put(divisor.offset, 0, 0);
  }
  // 5.6 Both results with their leading zero words skipped.
  return {strip(quotient), strip(u)};
}

Number Machine::Subt(Number minuend, Number subtrahend) {
  Put(subtrahend.offset, 0, 0);
  Put(minuend.offset, 0, 0);
  // Word by word from the least significant, the borrow carried on into the higher words.
  const int shift = minuend.length - subtrahend.length;
  int borrow = 0;
  for (int i = minuend.length; i >= 0 && (i > shift || borrow != 0); --i) {
    const int a = Get(minuend.offset, i);
    const int b = (i > shift ? Get(subtrahend.offset, i - shift) : 0) + borrow;
    borrow = a < b ? 1 : 0;
    Put(minuend.offset, i, static_cast<std::uint16_t>(a + 65536 * borrow - b));
  }
  Number result = minuend;
  while (result.length > 1 && Get(result.offset, 1) == 0) {
    result.offset = Address(result.offset, 1);
    --result.length;
  }
  return result;
}

Number Machine::Adde(Number augend, Number addend) {
  Number sum = augend;
  if (addend.length > sum.length) {
    // The augend extended at its front with zero words to the addend's length.
    const int extra = addend.length - sum.length;
    sum.offset = Address(sum.offset, -extra);
    sum.length = addend.length;
    for (int i = 1; i <= extra; ++i) Put(sum.offset, i, 0);
  }
  Put(sum.offset, 0, 0);
  Put(addend.offset, 0, 0);
  const int shift = sum.length - addend.length;
  int carry = 0;
  for (int i = sum.length; i >= 0 && (i > shift || carry != 0); --i) {
    const int t = Get(sum.offset, i) + (i > shift ? Get(addend.offset, i - shift) : 0) + carry;
    Put(sum.offset, i, static_cast<std::uint16_t>(t % 65536));
    carry = t / 65536;
  }
  if (Get(sum.offset, 0) != 0) {
    sum.offset = Address(sum.offset, -1);
    ++sum.length;
  }
  Put(sum.offset, 0, 0);
  SetWord(scalar::kResultLength, sum.length);
  return sum;
}

// X := a * b mod n, with its word 0, right-aligned in the test area `area`.
Number Machine::MulMod(Number a, Number b, Number n, std::uint16_t area) {
  const Number remainder = Divi(Mult(a, b), n).remainder;
  const Number placed{Address(area, w_ - 1 - remainder.length), remainder.length};
  for (int i = 0; i <= remainder.length; ++i) Put(placed.offset, i, Get(remainder.offset, i));
  return placed;
}

char Machine::Prob(Number n) {
  Put(n.offset, 0, 0);
  // The generator: S := S x 65539, its high word 0x7777 when the product is below 65536.
  Put(multiplier_, 0, 0);
  Put(multiplier_, 1, 1);
  Put(multiplier_, 2, 3);
  const Number next = Mult({generator_, 2}, {multiplier_, 2});
  std::uint16_t high = Word(Address(product_last_, -1));
  const std::uint16_t low = Word(product_last_);
  if (next.length < 2 || high == 0) high = 0x7777;
  Put(generator_, 1, high);
  Put(generator_, 2, low);
  if (n.length == 1 && Get(n.offset, 1) == 0) return 'C';

  // The base: the product N x S without its last two words, or its top word; 0 or 1 is 2.
  const Number product = Mult(n, {generator_, 2});
  const int base_length = product.length >= 3 ? product.length - 2 : 1;
  Number a{Address(test_a_, w_ - 1 - base_length), static_cast<std::uint16_t>(base_length)};
  for (int i = 1; i <= base_length; ++i) Put(a.offset, i, Get(product.offset, i));
  Put(a.offset, 0, 0);
  if (base_length == 1 && Get(a.offset, 1) <= 1) Put(a.offset, 1, 2);

  Number x{Address(test_x_, w_ - 2), 1};
  Put(x.offset, 0, 0);
  Put(x.offset, 1, 1);
  int t = 1;
  bool leading = true;
  // Every bit of N above the lowest, least significant first, up to N's highest set bit.
  for (int word = n.length; word >= 1; --word) {
    const std::uint16_t bits = Get(n.offset, word);
    for (int bit = word == n.length ? 1 : 0; bit < 16; ++bit) {
      if (word == 1 && (bits >> bit) == 0) break;
      if ((bits & Single(bit)) != 0) {
        leading = false;
        x = MulMod(a, x, n, test_x_);
      }
      if (leading) {
        ++t;
      } else {
        a = MulMod(a, a, n, test_a_);
      }
    }
  }
  SetWord(scalar::kProbWord, static_cast<std::uint16_t>(t));
  if (x.length == 1 && Get(x.offset, 1) == 1) return 'P';
  for (int j = 1;; ++j) {
    const Number difference = Subt(n, x);
    const bool minus_one = difference.length == 1 && Get(difference.offset, 1) == 1;
    Adde(difference, x);
    if (minus_one) return 'P';
    if (j == t) return 'C';
    x = MulMod(x, x, n, test_x_);
  }
}

std::uint32_t Machine::ArithCall(FarAddress request_address) {
  const auto request = static_cast<std::uint16_t>(
      16 * (request_address.paragraph - kWindowParagraph) + request_address.offset);
  SetWord(scalar::kRequest, request_address.offset);
  SetWord(scalar::kRequest + 2, request_address.paragraph);
  std::uint16_t displacement[2];
  for (int k = 0; k < 2; ++k) {
    const auto field = static_cast<std::uint16_t>(request + 4 + 4 * k);
    displacement[k] = static_cast<std::uint16_t>(16 * (Word(field + 2) - kWindowParagraph));
    SetWord(field, static_cast<std::uint16_t>(Word(field) + displacement[k]));
    SetWord(static_cast<std::uint16_t>(scalar::kDisplacement1 + 2 * k), displacement[k]);
  }
  std::string_view name(reinterpret_cast<const char*>(bytes_.data() + request), 4);
  const Number one{Word(request + 4), Word(request + 12)};
  const Number two{Word(request + 8), Word(request + 14)};
  const auto in_module = [&](Number result) {
    SetWord(request + 4, result.offset);
    SetWord(request + 6, kWindowParagraph);
    SetWord(request + 12, result.length);
  };
  // A result in operand 1's storage: its offset through operand 1's paragraph as given.
  const auto in_place = [&](Number result) {
    SetWord(request + 4, static_cast<std::uint16_t>(result.offset - displacement[0]));
    SetWord(request + 12, result.length);
  };
  if (name == "ADDE") {
    in_place(Adde(one, two));
  } else if (name == "SUBT") {
    // A subtrahend longer than the minuend (or an empty operand) leaves everything as it is.
    const bool declined = one.length == 0 || two.length == 0 || two.length > one.length;
    in_place(declined ? one : Subt(one, two));
  } else if (name == "SHIF") {
    in_place(Shif(one, Word(two.offset)));
  } else if (name == "MULT") {
    in_module(Mult(one, two));
  } else if (name == "DIVI") {
    const std::uint16_t paragraph = Word(request + 6);
    const bool by_zero = two.length == 1 && Get(two.offset, 1) == 0;
    const Division result = Divi(one, two);
    in_module(result.quotient);
    SetWord(request + 8,
            by_zero ? result.remainder.offset
                    : static_cast<std::uint16_t>(result.remainder.offset - displacement[0]));
    SetWord(request + 10, by_zero ? kWindowParagraph : paragraph);
    SetWord(request + 14, result.remainder.length);
  } else if (name == "PROB") {
    const char verdict = Prob(one);
    return (request_address.Packed() & 0xFFFFFF00u) | static_cast<std::uint8_t>(verdict);
  }
  return request_address.Packed();
}

}  // namespace arith::reference
