#include "config/settings.h"

Settings settings;

float red_lut[256];
float green_lut[256];
float blue_lut[256];
float gray_lut[256];

const char* const version_text = "grix 1.0.6";
const char* const copyright_text = "Copyright (C) 2026 The grix developers";
const char* const licence_text = "This is free software under the MIT License; there is NO warranty.";
const char* const homepage_url = "https://github.com/grix/grix";
const char* const maintainer_address = "grix-bugs@users.noreply.github.com";
