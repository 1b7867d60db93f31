// Listing and testing over any member reader: the `l` and `t` commands of every library.
#pragma once
#include <string>

#include "kit_extract.h"
#include "kit_reader.h"

namespace kit {

// One line per member, in archive order: size (blank for folders and links), modification
// time (local, "YYYY-MM-DD HH:MM"), name ("/" after a folder, " -> target" after a link).
// Names are shown escaped (EscapeForTerminal). Reader errors throw as from Next.
std::string ListMembers(MemberReader &reader);

// Reads the data of every member `req.patterns` selects, as extraction would, writing
// nothing: a damaged member (data error, length other than declared) is noted with its code,
// an encrypted or otherwise unreadable one with its problem, and the rest goes on. Ends with
// a count ("<n> members tested, <m> with errors"); kNothingSelected when the selection
// matched nothing. Only req.patterns and req.ignoreCase are used.
void TestMembers(MemberReader &reader, const ExtractRequest &req, Reporter &rep);

} // namespace kit
