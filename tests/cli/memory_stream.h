#pragma once
// A FILE* that collects what is written to it, to read back the program's output.

#include <QString>
#include <cstdio>
#include <cstdlib>

class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
    ~MemoryStream() {
        std::fclose(file_);
        std::free(buffer_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* file() const { return file_; }
    QString text() {
        std::fflush(file_);
        return QString::fromUtf8(buffer_, qsizetype(size_));
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* file_;
};
