// The module test support is one header; this name stays for the tests that include it.
#pragma once

#include "tests/arith/fixture.hpp"
