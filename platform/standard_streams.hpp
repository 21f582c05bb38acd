// The three standard streams a program starts with: input (descriptor 0), output (1) and
// error (2).
#pragma once

namespace platform {

// Keeps a standard stream that the program was started without from lending its descriptor to
// a file. The host gives a new file the lowest free descriptor, so with standard output closed
// the first file created would take descriptor 1 and receive every console line, and with
// standard error closed the run-time error report would land in a file.
//
// Each closed stream gets a stand-in: the null device opened the other way round (standard
// input for writing, standard output and standard error for reading). The files the program
// opens later get descriptors above the three, while reading standard input or writing
// standard output or standard error still fails with "Bad file descriptor", as on a closed
// stream, and is reported as such. A stream that is open is left as it is. A stand-in that
// cannot be opened is a run-time error.
//
// HandleArguments calls it first of all, before the program does anything else.
void HoldClosedStandardStreams();

}  // namespace platform
