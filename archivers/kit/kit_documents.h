// Files built on ZIP that are documents, not archives: a user who drops report.docx wants it
// packed, not opened up into XML parts.
#pragma once
#include <string>

namespace kit {

// True when the ZIP file at `path` is an office or e-book document: an OOXML package (a
// `[Content_Types].xml` member: .docx, .xlsx, .pptx ...) or an OpenDocument / EPUB file (first
// member `mimetype`). JAR and APK files are neither. False for anything unreadable.
bool IsZipDocument(const std::string &path);

} // namespace kit
