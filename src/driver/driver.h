#pragma once

// The whole program behind main: parse, open the output, convert every
// source in order. Returns the exit status.
int run_grix(int argc, char** argv);
