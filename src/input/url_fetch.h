#pragma once

// 1 when the text starts with one of the supported URL schemes.
int looks_like_url(const char* text);
