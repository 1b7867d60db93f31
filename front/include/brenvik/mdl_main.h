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

// The composed command lines and the list file cannot carry a path that holds a
// double quote or a control character, nor tell a name that ends in a blank from
// the same name without it: such a path would name another file or folder.
bool IsUnsafeItem(const std::wstring &item);
// Names every unsafe item in one error message; true when there was one.
bool ReportUnsafeItems(const std::vector<std::wstring> &items);

// Whether the path is a folder, by the directory bit of its attribute word.
bool IsFolderItem(const std::wstring &item);

} // namespace brenvik::MdlMain
