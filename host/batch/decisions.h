// --decisions FILE.jsonl: the verdicts of a run made before this one, by a
// person in the review report (its "Save decisions" button) or by
// blankpage itself (the JSON Lines of --json and --resume), read back so
// that the outputs are written from them without judging again.
//
//   Decisions::Parse / Read   the records of a decisions file, checked one by one and among themselves
//   Decisions::Check          every input is the file decided (pages, size, SHA-256) and every page decided
//   Decisions::Find           the decision of one page
//
// One format for both: JSON Lines, one record per file and page, each an
// object with "file" (the path as given to the run; "file_bytes", its
// exact bytes as hex, when that was no UTF-8), "page" (from 1), "pages"
// (the file's page count), "file_size" (bytes), "file_sha256" (64 hex
// digits) and "blank" (the decision: true takes the page out of
// --remove-blank and into --blank-pages); "uncertain" (true sends the page
// to --review) is read when present, every other field ignored. Empty
// lines are skipped, and so are the records of pages that could not be
// judged ("error" and no "blank"). A file's records must agree on its
// pages, size and hash; a page decided twice must be decided alike. Any
// other line makes the file refused (a usage error naming the line).
#pragma once

#include "host/batch/page_tasks.h"
#include "host/judge/decided_page.h"
#include "host/page/status.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace blankpage::batch {

class Decisions {
public:
    // The records of text (the contents of the file named name, for the
    // messages); a Usage failure naming the first line that is refused.
    static page::Result<Decisions> Parse(const std::string& text, const std::string& name);
    // Reads the file at path and parses it; a Usage failure when it cannot
    // be read, or as Parse.
    static page::Result<Decisions> Read(const std::string& path);

    // The failures, each in the user's words, of tasks' files against the
    // decisions (none when they agree): a file that is no input of the run
    // and a page that has no decision are Usage failures, an input whose
    // page count, size or SHA-256 is not the one decided (it changed since)
    // an Input failure. Files that could not be opened are left to the run
    // (their error is reported as usual).
    std::vector<page::Status> Check(const PageTasks& tasks) const;
    // The decision of page (from 1) of file; null when there is none.
    const judge::PageDecision* Find(const page::FileFacts& file, std::uint32_t page) const;

    // The files the decisions name.
    std::size_t FileCount() const { return files_.size(); }

private:
    struct FileDecisions {
        std::uint32_t pages = 0;
        std::uint64_t sizeBytes = 0;
        std::string sha256;
        std::uint64_t firstLine = 0;  // the line of its first record
        std::unordered_map<std::uint32_t, judge::PageDecision> decided;
        std::unordered_map<std::uint32_t, std::uint64_t> lineOf;  // page -> the line that decided it
    };

    std::string name_;
    std::unordered_map<std::string, FileDecisions> files_;  // by the path as given
};

}  // namespace blankpage::batch
