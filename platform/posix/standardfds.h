// The standard descriptors of a launcher started with some of them closed.
//
// A descriptor that the process opens takes the lowest free number: with 0, 1 or 2 closed, the
// first pipe or file opened becomes "standard input" or "output", and whatever writes there, or
// the programs started with it, reads or writes the wrong thing (the pipe to the bus daemon
// taken as its output, so the bus never starts).
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that is closed. Call it first, before anything opens a
// descriptor. False when one of them could not be opened.
bool XOpenMissingStandardDescriptors();
