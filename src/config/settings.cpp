/*
 * Defines the single copy of the settings, lookup tables and identification texts that the whole
 * program shares.
 */
#include "config/settings.h"

#include "config/identification.h"

Settings settings;

// All zero until fill_lookup_tables runs.
float red_lut[256];
float green_lut[256];
float blue_lut[256];
float gray_lut[256];

const char* const version_text = identification::version;
const char* const copyright_text = identification::copyright;
const char* const licence_text = "This is free software under the MIT License; there is NO warranty.";
const char* const homepage_url = identification::homepage;
const char* const maintainer_address = identification::bug_address;
