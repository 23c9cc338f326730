// Collects the many small writes of a picture into few large ones.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>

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

// Lines formatted straight into one block, which goes out whole when the
// next line might not fit: no copy of a line on its way out, and a line
// written again is copied only within the block.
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
        last_ = used_;
        last_size_ = static_cast<std::size_t>(end - buffer_.get()) - used_;
        used_ += last_size_;
    }
    // The line ended last, once more.
    void repeat_line()
    {
        if (capacity_ - used_ < last_size_) {
            flush();
            // The block went out but still holds the line.
            std::memmove(buffer_.get(), buffer_.get() + last_, last_size_);
        } else {
            std::memcpy(buffer_.get() + used_, buffer_.get() + last_, last_size_);
        }
        last_ = used_;
        used_ += last_size_;
    }
    void flush()
    {
        if (used_ > 0)
            std::fwrite(buffer_.get(), 1, used_, out_);
        used_ = 0;
    }

private:
    static constexpr std::size_t block = std::size_t{1} << 17;
    std::FILE* out_;
    std::size_t line_capacity_;
    std::size_t capacity_;
    // Not zeroed: a small picture touches only the pages it fills.
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t last_ = 0;
    std::size_t last_size_ = 0;
};
