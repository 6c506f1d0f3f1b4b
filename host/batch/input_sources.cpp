// NaturalLess, ExpandFolders and CopyStreams.
#include "host/batch/input_sources.h"

#include "host/decode/scan_file.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace blankpage::batch {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What the listing of the folders given found besides their scan files.
struct Skipped {
    std::size_t files = 0;  // files of no kind blankpage reads
    std::string example;    // the first of them
};

// A folder's entries, hidden ones left out.
struct Entries {
    std::vector<std::string> files;    // regular files of a kind blankpage reads
    std::vector<std::string> folders;  // folders, not reached through a symbolic link
    std::size_t linkedFolders = 0;     // symbolic links to folders
};

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The entries of folder: ok, or why the folder cannot be read.
page::Status ListFolder(const std::string& folder, Entries* entries, Skipped* skipped) {
    namespace fs = std::filesystem;
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    if (failure) return page::Status(page::Failure::Input, "cannot read the folder: " + failure.message());
    for (const fs::directory_iterator end; it != end; it.increment(failure)) {
        if (failure) return page::Status(page::Failure::Input, "cannot read the folder: " + failure.message());
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        const std::string path = Joined(folder, name);
        std::error_code ignored;
        const fs::file_status status = it->status(ignored);
        if (fs::is_directory(status)) {
            if (it->is_symlink(ignored))
                ++entries->linkedFolders;
            else
                entries->folders.push_back(name);
            continue;
        }
        if (fs::is_regular_file(status) && decode::KindOfFile(path) != page::ScanFileKind::Unknown) {
            entries->files.push_back(name);
            continue;
        }
        if (skipped->files++ == 0) skipped->example = path;
    }
    std::sort(entries->files.begin(), entries->files.end(), NaturalLess);
    std::sort(entries->folders.begin(), entries->folders.end(), NaturalLess);
    return {};
}

// Appends folder's scan files to *out (and with recursive its subfolders',
// after its own); a subfolder that cannot be read is appended as an input
// with its failure. Gives how many files were appended.
std::size_t AddFolder(const std::string& folder, bool recursive, std::vector<std::string>* out, InputSources* sources,
                      Skipped* skipped, Entries* top) {
    Entries entries;
    page::Status listed = ListFolder(folder, &entries, skipped);
    if (!listed.ok()) {
        out->push_back(folder);
        sources->refused[folder] = std::move(listed);
        return 1;
    }
    std::size_t added = 0;
    for (const std::string& name : entries.files) {
        out->push_back(Joined(folder, name));
        ++added;
    }
    if (recursive)
        for (const std::string& name : entries.folders)
            added += AddFolder(Joined(folder, name), true, out, sources, skipped, nullptr);
    if (top != nullptr) *top = std::move(entries);
    return added;
}

// Why folder gave no scan file, with what it holds instead; skippedHere:
// its files (and with recursive its subfolders') of other kinds.
page::Status NoFileIn(const Entries& entries, bool recursive, std::size_t skippedHere) {
    const bool folders = !entries.folders.empty();
    std::string why = "the folder holds no scan file";
    if (recursive && folders) why += ", nor do its subfolders";
    if (skippedHere > 0)
        why += " (" + std::to_string(skippedHere) + " file" + (skippedHere == 1 ? "" : "s") +
               " of no kind blankpage reads)";
    else if (!recursive && folders)
        why += ", only folders";
    if (!recursive && folders) why += ": --recursive (-r) reads the files in its folders";
    if (entries.linkedFolders > 0) why += "; symbolic links to folders are not followed";
    return page::Status(page::Failure::Input, why);
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // Compare the numbers: their significant digits' count, then the digits.
            std::size_t startA = i, startB = j;
            while (startA < a.size() && a[startA] == '0') ++startA;
            while (startB < b.size() && b[startB] == '0') ++startB;
            std::size_t endA = startA, endB = startB;
            while (endA < a.size() && IsDigit(a[endA])) ++endA;
            while (endB < b.size() && IsDigit(b[endB])) ++endB;
            if (endA - startA != endB - startB) return endA - startA < endB - startB;
            const int digits = a.compare(startA, endA - startA, b, startB, endB - startB);
            if (digits != 0) return digits < 0;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return j < b.size();  // the one that ends first comes first
    return a < b;
}

void ExpandFolders(std::vector<std::string>* inputs, bool recursive, InputSources* sources) {
    std::vector<std::string> expanded;
    expanded.reserve(inputs->size());
    Skipped skipped;
    for (const std::string& input : *inputs) {
        if (input == "-" || system::EntryKindOf(input) != system::EntryKind::Folder) {
            expanded.push_back(input);
            continue;
        }
        const std::size_t skippedBefore = skipped.files;
        const std::size_t start = expanded.size();
        Entries entries;
        const std::size_t added = AddFolder(input, recursive, &expanded, sources, &skipped, &entries);
        if (added > 0) continue;
        expanded.resize(start);
        expanded.push_back(input);
        if (sources->refused.count(input) == 0)
            sources->refused[input] = NoFileIn(entries, recursive, skipped.files - skippedBefore);
    }
    *inputs = std::move(expanded);
    if (skipped.files > 0)
        sources->notes.push_back(std::to_string(skipped.files) + " file" + (skipped.files == 1 ? "" : "s") +
                                 " in the folders given " + (skipped.files == 1 ? "was" : "were") +
                                 " skipped, being of no kind blankpage reads (e.g. " + skipped.example + ")");
}

page::Status CopyStreams(const std::vector<std::string>& inputs, InputSources* sources) {
    std::set<std::string> seen;
    for (const std::string& input : inputs) {
        if (!seen.insert(input).second || sources->refused.count(input) != 0) continue;
        const bool fromInput = input == "-";
        if (fromInput && system::StandardInputKind() == system::EntryKind::Terminal)
            return page::Status(page::Failure::Usage,
                                "- reads a scan from standard input, which is a terminal: pipe the scan in (e.g. "
                                "scanimage --format=tiff | blankpage -)");
        if (!fromInput) {
            const system::EntryKind kind = system::EntryKindOf(input);
            if (kind == system::EntryKind::Terminal) {
                sources->refused[input] = page::Status(page::Failure::Input, "a terminal, not a scan file");
                continue;
            }
            if (kind != system::EntryKind::Stream &&
                !(kind == system::EntryKind::RegularFile && system::NamesOwnDescriptor(input)))
                continue;
        }
        page::Result<std::unique_ptr<system::StreamCopy>> copy = fromInput ? system::StreamCopy::OfStandardInput()
                                                                           : system::StreamCopy::OfPath(input);
        // A request to stop, or a temporary folder that cannot hold the
        // copy (disk full: worth a retry), ends the run; the stream's own
        // fault (unreadable, too long) is that input's error.
        if (!copy.ok() && (copy.status().Is(page::Failure::Cancelled) || copy.status().Is(page::Failure::Output)))
            return std::move(copy).status();
        if (!copy.ok()) {
            sources->refused[input] = std::move(copy).status();
            continue;
        }
        if (copy.value()->Size() == 0) {
            sources->refused[input] =
                page::Status(page::Failure::Input,
                             fromInput ? "standard input is empty (nothing was piped in)" : "the input is empty");
            continue;
        }
        sources->readFrom[input] = copy.value()->Path();
        sources->copies.push_back(std::move(copy).value());
    }
    return {};
}

}  // namespace blankpage::batch
