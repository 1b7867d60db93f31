// Writing GZA/BZA records to an archive being built: new members compressed on workers and
// written in order (a member that does not shrink is stored), kept members copied byte for
// byte from the old archive.
#pragma once

#include "bga_record.h"

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kit {
class OrderedBlocks;
}

namespace brenvik::bga {

class RecordWriter {
public:
    // `out` is the new archive, written from offset 0; `archive` names it in messages.
    // Members are compressed on `threads` workers; the archive is the same bytes whatever
    // their number.
    RecordWriter(int out, Method method, std::string archive, unsigned threads);
    ~RecordWriter();
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    // `name` is the '/'-separated UTF-8 member name; `st` the item's lstat.
    void AddFolder(const std::string &name, const struct stat &st);
    // Packs the file at `path`: its st.st_size bytes, what it held when it was listed. Throws
    // KitError(kInputNotFound) when it cannot be read, reaches 4 GiB or has shrunk; the throw
    // may come from a later call (or Finish), once the members before it are written.
    void AddFile(const std::string &name, const std::string &path, const struct stat &st);
    // Copies `size` bytes at `offset` of `from` (a whole record of the old archive).
    void CopyRaw(int from, uint64_t offset, uint64_t size);
    // Writes out everything added.
    void Finish();

private:
    struct Small {
        RecordHeader header;
        std::string path;
        uint64_t size = 0;
        bool folder = false;
    };
    struct Large;
    RecordHeader MakeHeader(const std::string &name, bool folder, const struct stat &st) const;
    void AddLarge(RecordHeader h, const std::string &path, uint64_t size);
    void SubmitBatch();
    void EndLarge(Large &m);
    void Put(const void *p, size_t n);
    void Flush();
    // Writes `bytes` at `offset` of the archive, in the buffer or the file.
    void Patch(uint64_t offset, const std::string &bytes);
    // Drops everything written from `offset` on.
    void CutBack(uint64_t offset);
    void CopyStored(int in, uint64_t size, const std::string &path);
    int out_;
    Method method_;
    std::string archive_;
    std::vector<char> buf_;
    size_t fill_ = 0;
    uint64_t written_ = 0; // bytes of the archive so far, buffered ones included
    std::vector<char> inBuf_;
    std::unique_ptr<kit::OrderedBlocks> blocks_;
    std::vector<Small> batch_;
    uint64_t batchBytes_ = 0;
};

} // namespace brenvik::bga
