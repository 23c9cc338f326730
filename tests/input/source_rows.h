// An image's rows as grix's own reader of its format hands them, through
// detection: what the rule tests compare with their references.
#pragma once

#include <cstdio>
#include <vector>

#include "input/convert.h"
#include "input/input_stream.h"
#include "support/temp_dir.h"

struct SourceRows {
    int width = 0, height = 0, samples = 0, orientation = 1;
    std::vector<unsigned char> data;
};

inline SourceRows rows_of(const Bytes& file)
{
    Bytes copy = file;
    std::FILE* f = fmemopen(copy.data(), copy.size(), "rb");
    SourceRows r;
    {
        InputStream in(f);
        const auto source = open_source(in);
        source->start();
        r = {source->width, source->height, source->samples, source->orientation, {}};
        r.data.resize(static_cast<std::size_t>(r.width) * r.height * r.samples);
        for (int y = 0; y < r.height; ++y)
            source->read_row(r.data.data() + static_cast<std::size_t>(y) * r.width * r.samples);
        source->finish();
    }
    std::fclose(f);
    return r;
}
