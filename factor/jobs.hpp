// The factoring program on several cores: the run with N jobs is the one-job run, only sooner.
//
// A reader thread reads the input list ahead; each number line becomes an item that a worker
// takes, in input order, and factors on module copies of its own; a worker that finds no
// number to take helps the stages of the numbers in progress, the earliest first
// (factor/pipeline.hpp). Every item keeps its lines in a log of sink operations, and the
// program's own thread writes the logs to the screen and the output file in input order: the
// item at the head as its lines come, the others when they reach the head. So at every moment
// what has been written is a prefix of the one-job run's output. A failed operation of a
// worker's file (the prime list) or of the input list is kept in its item's log and reported
// when the writing reaches it, which ends the run where the one-job run ends.
//
// The one state that passes from number to number is the probable-prime generator, which
// every number line moves by exactly six requests: a worker's module is moved on by six
// requests on the value 1 for every earlier number line it did not work on itself.
#pragma once

#include <cstddef>

#include "factor/driver.hpp"

namespace factor {

// The number lines a run with `jobs` workers holds at most, from the one being written on: the
// reader reads no further number line until the writing has taken one of them. So many, and so
// many more per worker.
constexpr std::size_t ReadAheadNumbers(unsigned jobs) { return 64 + 4 * std::size_t{jobs}; }

// Runs the program with options.jobs workers; returns the exit status of a normal end.
int RunFactorJobs(const RunOptions& options);

}  // namespace factor
