// Packing the selected items into a new LZH archive: file data coded on worker threads, part by
// part, and written in order by the calling thread.
#pragma once

#include "archiver_kit.h"
#include "lzh_writer.h"

#include <functional>
#include <string>
#include <vector>

namespace brenvik::lzh {

// Runs one step of the writer, turning its exceptions into the kit's codes: `subject` is the
// file being packed, `archive` the archive written.
void Guarded(const std::string &subject, const std::string &archive,
             const std::function<void()> &step);

// Writes `items` in order with `threads` worker threads (kit::WorkerCount() in use). Throws
// KitError as Guarded does; on failure nothing waits behind, the caller drops the output.
void PackItems(LzhWriter &writer, const std::vector<kit::PackItem> &items,
               const std::string &archive, int threads);

} // namespace brenvik::lzh
