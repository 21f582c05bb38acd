// The multi-precision arithmetic module: numbers, requests, the window and ArithCall.
//
// Global rules, stated once for every routine of the module:
//
// * A word is 16 bits, stored low byte first. Every length counts words.
// * A BigNum of length n occupies n + 1 consecutive words: word 0 is a scratch word that
//   routines overwrite (as a rule with 0), words 1..n hold the magnitude, most significant
//   first. It is designated by the address of word 0 and by n.
// * Normal form: word 1 is non-zero, except for zero, which is n = 1 with word 1 = 0.
//   Operands handed to the module are in normal form; nothing checks this.
// * Growth: a routine that works in place lengthens its result toward lower addresses (the
//   new most significant word takes the old word 0's place). Callers keep free words in front
//   of a number; a right-aligned NumBuffer provides them. The least significant word of an
//   in-place result never moves.
// * Results in the module's work area (MULT's product, DIVI's quotient) are valid until the
//   next ArithCall only; copy them out with PlaceRight first.
// * Lengths, normal form, growth room and operand order are the caller's obligations. The
//   module ends the process with one of its two fatal messages when a request names no
//   routine or designates an operand it cannot address, and also (the one rule of this
//   toolkit beyond those) when a result could not fit the fixed area it must be built in.
//
// Every operand, result and request record lies in the module's window, a 64 KB arena that
// holds the module's work area, a copy of its constants and the static storage of the program
// that links it; every far address designates a byte of it. Beside the window the module keeps,
// out of every request's reach, its own copies of the constants (which it computes and writes
// its fatal texts from) and its limb working storage. A request outside a routine's
// preconditions may give a meaningless result, but it never touches program memory outside the
// arena, never ends the process by a signal and never runs without end: it returns, or ends
// with one of the two fatal messages. Routines read the operands they compute with before they
// write.
//
// The interface is in four headers, all included here: arith/window.hpp (the window and far
// addresses), arith/request.hpp (the request record and NumBuffer), arith/build.hpp (the three
// builds) and arith/module.hpp (the module copy and its routines).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "arith/build.hpp"
#include "arith/module.hpp"
#include "arith/request.hpp"
#include "arith/window.hpp"
