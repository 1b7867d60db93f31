// MdlMain: the whole control flow of a run.
#pragma once

#include <brenvik/brenvik.h>

#include <string>
#include <vector>

namespace brenvik::MdlMain {

// Reads the dropped items, then extracts or compresses them.
void Main();

// The argument text cut into items as a drop passes them.
std::vector<std::wstring> CutArgumentText(const std::wstring &text);

// The branch of Main taken when no item is an archive.
void CompressionRun(std::vector<std::wstring> &items, Brenvik &arc);

// Whether the path is a folder, by the directory bit of its attribute word.
bool IsFolderItem(const std::wstring &item);

} // namespace brenvik::MdlMain
