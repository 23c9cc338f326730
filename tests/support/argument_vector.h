// An argument vector for parse_command_line, made from words.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Settings may point into the arguments, so the words live as long as the
// object; it is neither copied nor moved, which would move their bytes.
class ArgumentVector {
public:
    explicit ArgumentVector(std::vector<std::string> words) : words_(std::move(words))
    {
        for (std::string& w : words_)
            pointers_.push_back(w.data());
        pointers_.push_back(nullptr);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    // The count parse_command_line takes: the words, without the closing null.
    int count() const { return static_cast<int>(words_.size()); }
    char** data() { return pointers_.data(); }
    char* operator[](int index) const { return pointers_[index]; }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};
