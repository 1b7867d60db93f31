// Writing and updating cabinets (our own MSZIP writer), and reading the members of an existing
// cabinet back for an update. Free of the entry points, so that the tests can drive it directly;
// failures throw kit::KitError with a code of the shared table.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "archiver_kit.h"

namespace brenvik::cab {

// One member of the cabinet to write.
struct Member {
    std::string name;                 // UTF-8, '\' between folders, as stored in the cabinet
    std::string disk_path;            // regular file whose bytes become the member
    std::optional<std::time_t> mtime; // unset: the file's own modification time
    bool read_only = false;
    bool executable = false;
    // An old member of an updated cabinet: its bytes are `size` bytes at `offset` of this open
    // file instead (ExistingMembers), and disk_path only names it in messages. -1: disk_path.
    int data_fd = -1;
    std::uint64_t offset = 0, size = 0;
};

// Limits of the format as we write it: folders of at most 65535 data blocks of 32 KiB (a member
// lies in one folder), 16-bit member and folder counts, 32-bit sizes (the whole cabinet
// included), names of at most 255 bytes.
inline constexpr std::uint64_t kMaxMemberSize = 0xFFFFFFFFull;
inline constexpr std::size_t kMaxFolders = 0xFFFD; // folder numbers from 0xFFFD up are marks
inline constexpr std::size_t kMaxMembers = 65535;
inline constexpr std::size_t kMaxNameBytes = 255;

// What the writer holds to. The format's own limits; tests set smaller ones, so that the folder
// cut and the cabinet size are tried without gigabytes of data.
struct WriteLimits {
    std::size_t folder_blocks = 65535;           // data blocks (32 KiB each) in one folder
    std::uint64_t cabinet_bytes = 0xFFFFFFFFull; // the whole cabinet file
};

// The members for the items of a selection (kit::CollectPackItems): one per regular file,
// folders give none of their own. Symlinks, devices, FIFOs and sockets are refused, never
// followed (a cabinet has no place for them), as are unreadable files and names that are not
// UTF-8 or hold a backslash. Every problem goes into `problems`, one line each, so the caller
// can name them all at once.
std::vector<Member> MembersFrom(const std::vector<kit::PackItem> &items,
                                std::vector<std::string> &problems);

// An existing cabinet's members, unpacked one after the other into a scratch file that has no
// name (kit::OpenScratch), so that nothing of them is left on disk however the process ends.
class ExistingMembers {
public:
    // Reads `cabinet`'s members into a scratch file in the folder `work_parent`. The members'
    // data_fd is that file's, open while this object lives.
    void Load(const std::string &cabinet, const std::string &work_parent);
    const std::vector<Member> &members() const { return members_; }

private:
    kit::UniqueFd data_;
    std::vector<Member> members_;
};

// Is this file a cabinet (by its structure, not its name)? A plain cabinet needs a sane header
// (layout.h: ReadHeader); one behind a program stub (MZ) is left to libarchive's search. Either
// way libarchive must read the first member header.
bool LooksLikeCabinet(const std::string &path);

// Writes `members` as an MSZIP cabinet to `archive`, in member order: one folder while they fit
// in it, the next where a member would not (the cut depends only on the sizes), the blocks coded
// on kit::WorkerCount() threads (the bytes do not depend on the count), atomically: into a
// temporary file in the same folder, flushed and renamed into place only when complete. On
// failure nothing is left behind and an existing `archive` is as it was. Later members replace
// earlier ones of the same name, so `existing + new` is an update.
void WriteCabinet(const std::string &archive, const std::vector<Member> &members,
                  const WriteLimits &limits = {});

// Creates the target's archive from `add`, keeping the members of an existing one whose names
// `add` does not replace; a new archive never replaces a file that appeared meanwhile.
void CreateOrUpdate(const kit::ArchiveTarget &target, const std::vector<Member> &add);
void CreateOrUpdate(const std::string &archive, const std::vector<Member> &add);

// A member name with '/' between folders to the form stored in a cabinet.
std::string ToCabName(const std::string &relative);

// A member name as libarchive's cab reader gives it without a charset option: names carrying
// the UTF-8 attribute arrive converted, others as their raw bytes. Those are read as UTF-8
// when valid, otherwise as code page 932. Returns the name with '/' between folders, or
// nullopt when neither reading works.
std::optional<std::string> DecodeMemberName(const std::string &raw);

} // namespace brenvik::cab
