// Collects the many small writes of a picture into few large ones.
#pragma once

#include <cstdio>
#include <cstring>
#include <cerrno>
#include <climits>
#include <memory>

#include <sys/uio.h>

class BlockWriter {
public:
    explicit BlockWriter(std::FILE* out) : out_(out) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    void write(const char* data, std::size_t size)
    {
        if (size > capacity - used_) {
            flush();
            if (size >= capacity) {
                std::fwrite(data, 1, size, out_);
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, data, size);
        used_ += size;
    }

    void flush()
    {
        if (used_ > 0)
            std::fwrite(buffer_.get(), 1, used_, out_);
        used_ = 0;
    }

private:
    static constexpr std::size_t capacity = std::size_t{1} << 17;
    std::FILE* out_;
    // Not zeroed: a small picture touches only the pages it fills.
    std::unique_ptr<char[]> buffer_{new char[capacity]};
    std::size_t used_ = 0;
};

// Lines formatted straight into one block, which goes out in one write
// when the next line might not fit. A line written again is not copied:
// the write takes its bytes once more where they stand (writev), so a
// picture enlarged many times over costs its bytes once in this process.
class LineBlock {
public:
    // Every line takes at most line_capacity bytes.
    LineBlock(std::FILE* out, std::size_t line_capacity)
        : out_(out), line_capacity_(line_capacity), capacity_(block + line_capacity),
          buffer_(new char[capacity_])
    {
    }
    LineBlock(const LineBlock&) = delete;
    LineBlock& operator=(const LineBlock&) = delete;

    // Where the next line goes; end it with end_line.
    char* start_line()
    {
        if (capacity_ - used_ < line_capacity_)
            flush();
        return buffer_.get() + used_;
    }
    void end_line(const char* end)
    {
        char* const line = buffer_.get() + used_;
        const auto size = static_cast<std::size_t>(end - line);
        used_ += size;
        last_ = {line, size};
        // The piece before, a line or the last line again, ends where this
        // one starts: the same piece, longer.
        if (pieces_ > 0)
            piece_[pieces_ - 1].iov_len += size;
        else
            add(last_);
    }
    // The line ended last, once more.
    void repeat_line() { add(last_); }
    void flush()
    {
        send();
        used_ = 0;
    }

private:
    void add(iovec piece)
    {
        if (pieces_ == max_pieces)
            send();
        piece_[pieces_++] = piece;
    }
    // Writes the pieces, keeping the block and so the last line.
    void send();

    static constexpr std::size_t block = std::size_t{1} << 17;
#ifdef IOV_MAX
    static constexpr int max_pieces = IOV_MAX;
#else
    static constexpr int max_pieces = _XOPEN_IOV_MAX;
#endif
    std::FILE* out_;
    std::size_t line_capacity_;
    std::size_t capacity_;
    // Not zeroed: a small picture touches only the pages it fills.
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    iovec last_{};
    std::unique_ptr<iovec[]> piece_{new iovec[max_pieces]};
    int pieces_ = 0;
};

inline void LineBlock::send()
{
    int sent = 0;
    const int fd = fileno(out_);
    // What the stream holds goes first. Whatever a write leaves undone,
    // the stream writes after it, so a fault is the stream's to report as
    // for any other output.
    if (fd >= 0 && std::fflush(out_) == 0) {
        while (sent < pieces_) {
            const ssize_t n = writev(fd, piece_.get() + sent, pieces_ - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            auto done = static_cast<std::size_t>(n);
            while (sent < pieces_ && done >= piece_[sent].iov_len)
                done -= piece_[sent++].iov_len;
            if (done > 0) {
                piece_[sent].iov_base = static_cast<char*>(piece_[sent].iov_base) + done;
                piece_[sent].iov_len -= done;
            }
        }
    }
    for (; sent < pieces_; ++sent)
        std::fwrite(piece_[sent].iov_base, 1, piece_[sent].iov_len, out_);
    pieces_ = 0;
}
