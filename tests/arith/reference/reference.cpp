// The reference forms, one step of the routines' algorithms at a time, 16-bit words only.
#include "tests/arith/reference/reference.hpp"

#include <cstring>
#include <vector>

namespace arith::reference {

Machine::Machine(const Module& module)
    : w_(module.words()),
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

}  // namespace arith::reference
