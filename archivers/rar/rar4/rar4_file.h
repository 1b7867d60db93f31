// One volume file, read by offset.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace rar4 {

class VolumeFile {
public:
    // Throws kit::KitError(kArchiveNotFound) when the file cannot be opened.
    explicit VolumeFile(const std::string &path);
    ~VolumeFile();
    VolumeFile(const VolumeFile &) = delete;
    VolumeFile &operator=(const VolumeFile &) = delete;

    const std::string &Path() const { return path_; }
    uint64_t Size() const { return size_; }
    // Reads up to `n` bytes at `offset`; fewer only at the end of the file. Throws
    // kit::KitError(kArchiveNotFound) on a read error.
    size_t ReadAt(uint64_t offset, void *buf, size_t n) const;

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

} // namespace rar4
