#pragma once


// Both write to standard error only; the caller picks the exit status.
void show_version();
void print_usage();
