// The bytes of one image source as the decoders take them: the first few
// are read to tell the format by its content, and handed on to the chosen
// decoder ahead of the rest, since a pipe cannot be rewound.
#pragma once

#include <cstddef>
#include <cstdio>

#include "input/stream_rest.h"

class InputStream {
public:
    // With `rest`, the stream's bytes come from there first; what the
    // decoder has not taken goes back there at the end.
    explicit InputStream(std::FILE* file, StreamRest* rest = nullptr);
    ~InputStream();
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;

    // Makes at least `count` bytes of the head available, fewer only when
    // the stream ends first; returns how many there are.
    std::size_t peek(std::size_t count);
    const unsigned char* head() const { return head_ + head_used_; }
    std::size_t head_size() const { return head_size_ - head_used_; }

    // Moves up to `count` bytes into `to`, the unread head first, waiting
    // for them; fewer only at the end of the stream or on an error.
    std::size_t read(unsigned char* to, std::size_t count);
    // What one read of the underlying stream gives: whatever has arrived,
    // at most `count` bytes; 0 at the end or on an error.
    std::size_t read_some(unsigned char* to, std::size_t count);
    // Takes the unread head, as a decoder that reads the stream itself does
    // before it starts.
    std::size_t take_head(unsigned char* to, std::size_t room);
    // For a decoder that reads the stream itself: the unread head goes back
    // ahead of the rest, which the decoder takes from there.
    StreamRest* hand_over_rest();

    std::FILE* file() const { return file_; }
    // The stream has reported its end or an error.
    bool ended() const { return ended_; }

    // Enough to tell every format apart.
    static constexpr std::size_t head_capacity = 32;

private:
    std::FILE* file_;
    StreamRest* rest_;
    StreamRest own_rest_;  // for a stream that keeps none
    int fd_;  // read directly when there is one: stdio would wait for whole buffers
    bool ended_ = false;
    unsigned char head_[head_capacity];
    std::size_t head_size_ = 0;
    std::size_t head_used_ = 0;
};
