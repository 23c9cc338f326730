// The bytes of one image source as the decoders take them: the first few
// are read to tell the format by its content, and handed on to the chosen
// decoder ahead of the rest, since a pipe cannot be rewound.
#pragma once

#include <cstddef>
#include <cstdio>

#include "input/stream_rest.h"

// A descriptor that whoever opened it left non-blocking (a parent program,
// say) reports "no data yet", which is not the end of the stream: this
// waits until data or the end is there. False when the wait itself failed.
bool wait_for_input(int fd);

class InputStream {
public:
    // With `rest`, the stream's bytes come from there first; what the
    // decoder has not taken goes back there at the end.
    explicit InputStream(std::FILE* file, StreamRest* rest = nullptr);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Makes at least `count` bytes (at most a block) available at head(),
    // fewer only when the stream ends first; returns how many there are.
    std::size_t peek(std::size_t count);
    const unsigned char* head() const { return block_ + next_; }
    std::size_t head_size() const { return end_ - next_; }

    // Moves up to `count` bytes into `to`, waiting for them; fewer only at
    // the end of the stream or on an error.
    std::size_t read(unsigned char* to, std::size_t count);
    // For a decoder that reads the stream itself: what has been read and
    // not taken goes back ahead of the rest, which the decoder takes from
    // there.
    StreamRest* hand_over_rest();

    std::FILE* file() const { return file_; }
    // The stream has reported its end or an error.
    bool ended() const { return ended_; }

    // Bytes read at a time: the block of the JPEG reader, so that what is
    // handed back to it is never more than one of its blocks.
    static constexpr std::size_t block_size = 4096;

private:
    // One read into the block after its `end_`: what has arrived.
    std::size_t fill();

    std::FILE* file_;
    StreamRest* rest_;
    StreamRest own_rest_;  // for a stream that keeps none
    int fd_;  // read directly when there is one: stdio would wait for whole buffers
    bool ended_ = false;
    unsigned char block_[block_size];
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};
