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
