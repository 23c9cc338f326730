#pragma once

// Applies the options to `settings`, sizes from the terminal where asked,
// checks the result and fills the lookup tables. Returns only on success;
// every fault, "-h" and "-V" end the process.
void parse_command_line(int argc, char** argv);

void fill_lookup_tables(float red, float green, float blue);
