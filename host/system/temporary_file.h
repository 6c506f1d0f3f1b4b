// Files written safely into a folder that other users may write to as well.
// The folder is opened once and every name is looked up in it, never through
// its path again; a new file is made under a name no one else holds
// (exclusively, no link followed), written only through its descriptor,
// never opened again by name, and moved to its target's name by a rename
// inside the folder, then checked to be the file that was written. A planted
// link can therefore never make the host write through it. The temporary's
// name tells who made it (host, boot, process), so that the next run in the
// folder removes what a run killed outright (kill -9, a power cut) left.
// temporary_file_posix.cpp or temporary_file_win32.cpp is built; the names
// are made and read in temporary_names.cpp.
//
//   Folder::Open                    open a folder; the leftovers of dead runs in it removed
//   Folder::Inspect                 what a name in the folder is (missing, file, link, other)
//   Folder::Sync                    the folder's entries through to the disk
//   TemporaryFile::Create           a new file in a folder, kept open
//   TemporaryFile::Descriptor / DuplicateDescriptor   where its writers write
//   TemporaryFile::Write / Restart  bytes at the current position; emptied to start again
//   TemporaryFile::TakeAccessOf     the permissions and owner of the file it replaces
//   TemporaryFile::Sync / Close     through to the disk; the descriptor given up
//   TemporaryFile::MoveTo           moved to its name, replacing or not, then checked
//   TemporaryFile::ReleaseDescriptor   the open file handed over once moved
//   TemporaryOwner, MakeTemporaryName, ReadTemporaryName, AbandonedBy   what a name tells
//   RemoveAbandonedTemporaries      the leftovers of dead runs in a folder removed
#pragma once

#include "host/page/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace blankpage::system {

// Every temporary file of the host begins so.
constexpr const char kTemporaryPrefix[] = ".blankpage-";

// What a name in a folder is, its last component itself (a link is not followed).
struct EntryFacts {
    bool exists = false;        // the name is taken, by anything (a dangling link too)
    bool regularFile = false;   // a regular file itself
    bool link = false;          // a symbolic link
    bool linkResolves = false;  // a link whose target exists
};

class Folder {
public:
    // Opens the folder at path ("": the current one). The first time a run
    // opens a folder, the temporary files that runs of this host left in
    // it when they were killed are removed (AbandonedBy). An Output failure
    // (the system's words) when it cannot be opened.
    static page::Result<std::shared_ptr<Folder>> Open(const std::string& path);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& Path() const { return path_; }
    // The path of name in the folder, for messages.
    std::string PathOf(const std::string& name) const;
    // What name (one component, no separator) is in the folder now.
    EntryFacts Inspect(const std::string& name) const;
    // Makes the renames in the folder survive a crash (fsync of the
    // folder). File systems that cannot sync a folder count as success. An
    // Output failure (the system's words) otherwise.
    page::Status Sync() const;
    // Removes name from the folder (a link itself, never its target); for
    // the abrupt end's cleanup (temporary_files.cpp).
    void Remove(const std::string& name) const;

    struct Handle;

private:
    friend class TemporaryFile;
    friend std::size_t RemoveAbandonedTemporaries(const Folder& folder);
    Folder(std::string path, std::unique_ptr<Handle> handle);

    std::string path_;
    std::unique_ptr<Handle> handle_;
};

class TemporaryFile {
public:
    // Makes a new empty file in folder under a name of its own (kTemporaryPrefix
    // and its owner's marks, MakeTemporaryName), never through a link, opened
    // for reading and writing with the usual permissions (0666 less the
    // umask); tracked for the abrupt end (TrackTemporaryFile). An Output
    // failure (the system's words) when it cannot be made.
    static page::Result<std::unique_ptr<TemporaryFile>> Create(std::shared_ptr<Folder> folder);
    // Closes the file, and removes it unless it was moved into place.
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const Folder& folder() const { return *folder_; }
    // Its name in the folder, until moved; and the folder's path with it, for messages.
    const std::string& Name() const { return name_; }
    std::string Path() const { return folder_->PathOf(name_); }

    // The open descriptor (a C runtime descriptor on Windows); -1 once closed.
    int Descriptor() const { return fd_; }
    // A second descriptor of the same open file, which the caller owns and
    // closes (a library that closes what it writes to). An Output failure
    // (the system's words) when none can be made, or once closed.
    page::Result<int> DuplicateDescriptor() const;
    // Writes size bytes at the descriptor's position, continuing a write
    // the system cuts short. An Output failure (the system's words: "File
    // too large", "No space left on device") when it cannot.
    page::Status Write(const char* bytes, std::size_t size);
    // Empties the file and writes from its start again (a write that
    // failed half-way is tried anew). An Output failure when it cannot.
    page::Status Restart();
    // Gives the file the permission bits of the regular file now named
    // target in the folder, and its owner and group as far as this process
    // may; nothing when target is missing or is no regular file (a link is
    // replaced as a name). Through the descriptor only. An Output failure
    // when the permissions cannot be set. Nothing on Windows (MoveTo keeps
    // the replaced file's access rights).
    page::Status TakeAccessOf(const std::string& target);
    // Writes the file's data through to the disk (fsync); an Output failure when it cannot.
    page::Status Sync();
    // Closes the descriptor (the data is complete; the file keeps its name
    // until MoveTo). An Output failure when the system reports a write that
    // failed at the close (a network file system).
    page::Status Close();
    // Renames the file to target in the same folder. With replace false it
    // fails when target is taken, without ever replacing it (OutputTaken,
    // "the file exists (use --force to replace it)"); with replace true a
    // file or a link at target is replaced atomically, a link as a name
    // (its target is never written). Before and after, the names are checked
    // to hold this very file: when another process swapped them meanwhile,
    // an Output failure says so. Other failures: Output, the system's words.
    page::Status MoveTo(const std::string& target, bool replace);
    // After MoveTo: the open descriptor, now the caller's to close; the
    // object no longer has it. -1 when it was closed.
    int ReleaseDescriptor();

    struct Identity {
        std::uint64_t device = 0, inode = 0;
    };

private:
    TemporaryFile(std::shared_ptr<Folder> folder, std::string name, int fd, Identity identity);
    // Whether name in the folder is this file itself.
    bool Holds(const std::string& name) const;

    std::shared_ptr<Folder> folder_;
    std::string name_;
    int fd_;
    Identity identity_;  // the file made, to tell it from one put in its place
    bool moved_ = false;
};

// Who made a temporary file: read back from its name.
struct TemporaryOwner {
    std::string host;       // the host name, as far as a file name may hold it
    std::string boot;       // the boot's identity (Linux: boot_id without dashes), or "0"
    std::string pidSpace;   // the process-id namespace (Linux: its inode number), or "0"
    std::uint64_t pid = 0;  // the process
};

// This process's marks: host name, boot, process-id namespace and pid.
const TemporaryOwner& ThisProcessOwner();
// name as the host part of a temporary's name: letters, digits, '-', '_'
// and '.' kept, any other byte '_', at most 64 of them; "host" for none.
std::string SanitizedHostName(const std::string& name);
// A name for a new temporary file of owner: kTemporaryPrefix, the host,
// boot, namespace and pid separated by dots, then random, a part of letters
// and digits that makes it unique.
std::string MakeTemporaryName(const TemporaryOwner& owner, const std::string& random);
// The owner a name of MakeTemporaryName tells; false for any other name
// (an older run's ".blankpage-XXXXXX" included).
bool ReadTemporaryName(const std::string& name, TemporaryOwner* owner);
// Whether a temporary file of owner was left by a process that is gone,
// seen from me: made on this host (by name) in another boot, or in this
// boot and namespace by a process other than me that no longer exists
// (processGone(pid)). A file of another host, or of another namespace in
// this boot, is never taken for abandoned.
bool AbandonedBy(const TemporaryOwner& owner, const TemporaryOwner& me, bool (*processGone)(std::uint64_t pid));
// Removes from folder the temporary files that are abandoned (AbandonedBy,
// seen from this process), regular files of this process's user only:
// how many. Folder::Open does so the first time a process opens a folder.
std::size_t RemoveAbandonedTemporaries(const Folder& folder);

}  // namespace blankpage::system
