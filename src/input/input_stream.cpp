#include "input/input_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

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
    head_used_ = head_size_;
    return rest_;
}

std::size_t InputStream::read_some(unsigned char* to, std::size_t count)
{
    if (count == 0)
        return 0;
    if (!rest_->empty()) {
        const std::size_t n = std::min(count, rest_->size());
        std::copy_n(rest_->begin(), n, to);
        rest_->erase(rest_->begin(), rest_->begin() + static_cast<std::ptrdiff_t>(n));
        return n;
    }
    if (ended_)
        return 0;
    ssize_t got;
    if (fd_ < 0)  // a stream without a descriptor, in memory, say
        got = static_cast<ssize_t>(std::fread(to, 1, count, file_));
    else
        while ((got = ::read(fd_, to, count)) < 0 && errno == EINTR) {
        }
    if (got <= 0) {
        ended_ = true;  // end of stream or an error, as for fread
        return 0;
    }
    return static_cast<std::size_t>(got);
}

std::size_t InputStream::peek(std::size_t count)
{
    count = std::min(count, head_capacity);
    while (head_size_ < count) {
        const std::size_t got = read_some(head_ + head_size_, count - head_size_);
        if (got == 0)
            break;
        head_size_ += got;
    }
    return head_size();
}

std::size_t InputStream::take_head(unsigned char* to, std::size_t room)
{
    const std::size_t n = std::min(room, head_size());
    std::memcpy(to, head(), n);
    head_used_ += n;
    return n;
}

std::size_t InputStream::read(unsigned char* to, std::size_t count)
{
    std::size_t done = take_head(to, count);
    while (done < count) {
        const std::size_t got = read_some(to + done, count - done);
        if (got == 0)
            break;
        done += got;
    }
    return done;
}
