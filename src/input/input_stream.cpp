/*
 * Buffers a stream in one block, where the bytes from next_ up to end_ have been read but not
 * taken. New bytes are appended after end_, from the rest first and from the file only once that
 * is empty. What is left over returns to the front of the rest, so that a later stream sharing it
 * continues there.
 */
#include "input/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

bool wait_for_input(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    // An interrupting signal counts as success, as the caller then simply tries its read again.
    return poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

InputStream::InputStream(std::FILE* file, StreamRest* rest)
    : file_(file), rest_(rest ? rest : &own_rest_), fd_(fileno(file))
{
}

InputStream::~InputStream()
{
    hand_over_rest();
}

StreamRest* InputStream::hand_over_rest()
{
    rest_->insert(rest_->begin(), head(), head() + head_size());
    // Emptying the head keeps a second call, the destructor's included, from putting the same
    // bytes back twice.
    next_ = end_;
    return rest_;
}

std::size_t InputStream::fill()
{
    const std::size_t room = block_size - end_;
    if (room == 0)
        return 0;
    if (!rest_->empty()) {
        const std::size_t n = std::min(room, rest_->size());
        std::copy_n(rest_->begin(), n, block_ + end_);
        rest_->erase(rest_->begin(), rest_->begin() + static_cast<std::ptrdiff_t>(n));
        end_ += n;
        return n;
    }
    if (ended_)
        return 0;
    ssize_t got;
    if (fd_ < 0)  // a stream without a descriptor, in memory, say
        got = static_cast<ssize_t>(std::fread(block_ + end_, 1, room, file_));
    else
        while ((got = ::read(fd_, block_ + end_, room)) < 0 &&
               (errno == EINTR || ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for_input(fd_)))) {
        }
    if (got <= 0) {
        ended_ = true;  // end of stream or an error, as for fread
        return 0;
    }
    end_ += static_cast<std::size_t>(got);
    return static_cast<std::size_t>(got);
}

std::size_t InputStream::peek(std::size_t count)
{
    count = std::min(count, block_size);
    // Makes room behind the head: with next_ at 4090 and end_ at 4096, peek(12) moves 6 bytes to
    // the front and frees 4090. Pointers taken from head() before are then stale.
    if (head_size() < count && next_ > 0) {
        std::memmove(block_, head(), head_size());
        end_ -= next_;
        next_ = 0;
    }
    while (head_size() < count && fill() > 0) {
    }
    return std::min(head_size(), count);
}

std::size_t InputStream::read(unsigned char* to, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        if (head_size() == 0) {
            // Starting over at 0 gives fill the whole block; with no room left it would return 0,
            // just as at the end of the stream.
            next_ = end_ = 0;
            if (fill() == 0)
                break;
        }
        const std::size_t n = std::min(count - done, head_size());
        std::memcpy(to + done, head(), n);
        next_ += n;
        done += n;
    }
    return done;
}
