// InputOutputs: the outputs of --output-dir and --in-place, one input at a
// time; their names and the checks of them before the run.
#include "host/batch/input_outputs.h"

#include "host/batch/book_words.h"
#include "host/system/host_system.h"

#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <system_error>

namespace blankpage::batch {

namespace {

bool IsPdfOrTiff(page::ScanFileKind kind) {
    return kind == page::ScanFileKind::Pdf || kind == page::ScanFileKind::Tiff;
}

bool SamePath(const std::string& a, const std::string& b) { return a == b || system::SameFile(a, b); }

// Where the inputs are, to tell whether an output lands on one: their
// files (device and inode) and where their names land (a folder's real
// path and the name), each input looked at once.
class InputPlaces {
public:
    // Nothing is looked at unless wanted.
    InputPlaces(const std::vector<std::shared_ptr<const page::FileFacts>>& files, bool wanted) {
        if (!wanted) return;
        for (const std::shared_ptr<const page::FileFacts>& file : files) {
            system::FileIdentity identity;
            if (system::IdentityOf(file->path, &identity)) files_.emplace(identity.device, identity.inode);
            names_.insert(system::ResolvedPath(file->path));
        }
    }
    bool Holds(const std::string& path) const {
        system::FileIdentity identity;
        if (system::IdentityOf(path, &identity) && files_.count({identity.device, identity.inode}) != 0) return true;
        const std::string resolved = system::ResolvedPath(path);
        return !resolved.empty() && names_.count(resolved) != 0;
    }

private:
    std::set<std::pair<std::uint64_t, std::uint64_t>> files_;
    std::set<std::string> names_;
};

// Whether the run replaces its inputs (--in-place) rather than writing to a folder.
bool InPlace(const RunPlan& plan) { return plan.judge.outputs.perInput.kind == judge::PerInputKind::InPlace; }

}  // namespace

std::string PerInputTarget(const judge::PerInputPlan& plan, const page::FileFacts& file) {
    if (plan.kind == judge::PerInputKind::InPlace) return file.path;
    std::string name = system::NameOf(file.path);
    if (!IsPdfOrTiff(file.kind)) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot != 0) name.erase(dot);
        name += plan.otherInputs == encode::OutputFormat::Tiff ? ".tif" : ".pdf";
    }
    const std::string& folder = plan.folder;
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

page::Status CheckPerInputTargets(const RunPlan& plan,
                                  const std::vector<std::shared_ptr<const page::FileFacts>>& files) {
    const judge::PerInputPlan& perInput = plan.judge.outputs.perInput;
    if (!perInput.Given()) return {};
    const auto refused = [](const std::string& message) { return page::Status(page::Failure::Usage, message); };
    const auto taken = [](const std::string& message) { return page::Status(page::Failure::OutputTaken, message); };
    const bool inPlace = perInput.kind == judge::PerInputKind::InPlace;
    std::map<std::string, const page::FileFacts*> targets;  // the inputs by target
    const InputPlaces inputs(files, !inPlace);              // --in-place writes to the inputs themselves
    std::map<std::pair<std::uint64_t, std::uint64_t>, const page::FileFacts*> replaced;  // --in-place: by file
    page::Status exists;  // names taken: refused unless a usage error comes first
    for (const std::shared_ptr<const page::FileFacts>& file : files) {
        const std::string& input = file->path;
        if (!file->status.ok()) continue;  // an error of the run, in no output
        const std::string target = PerInputTarget(perInput, *file);
        const auto [place, fresh] = targets.emplace(target, file.get());
        if (!fresh && !inPlace)
            return refused(place->second->path + " and " + input + " would both be written to " + target +
                           " (--output-dir): rename one, or run them apart");
        if (inPlace) {
            // One file under two names (a.pdf and ./a.pdf, two hard links) is replaced once or not at all.
            system::FileIdentity identity;
            if (system::IdentityOf(input, &identity)) {
                const auto [first, once] =
                    replaced.emplace(std::make_pair(identity.device, identity.inode), file.get());
                if (!once || !fresh)
                    return refused(input +
                                   (first->second->path == input ? std::string(" is given twice")
                                                                 : " and " + first->second->path + " are one file") +
                                   "; --in-place replaces each input once");
            }
            if (system::IsSymbolicLink(input) || !system::IsRegularFile(input))
                return refused(input + " is not a regular file; --in-place replaces only regular files (a symbolic "
                                       "link is not followed)");
            // A file of several images in a format no output is written in
            // (a PNM stream) could be rewritten only if nothing is removed.
            if (perInput.FormatFor(file->kind) == encode::OutputFormat::Unknown && file->pages > 1)
                return refused(input + " holds " + std::to_string(file->pages) +
                               " images in a format blankpage does not write; --in-place cannot replace it "
                               "(--output-dir writes its pages that are not blank to a PDF or TIFF file)");
            if (!perInput.backupSuffix.empty()) {
                const std::string backup = input + perInput.backupSuffix;
                if (system::EntryExists(backup) && !plan.force)
                    exists.With(taken(backup + " exists (use --force to replace the backup)"));
            }
            continue;
        }
        const judge::OutputsPlan& outputs = plan.judge.outputs;
        for (const std::string* single : {&outputs.blanks.target, &outputs.review.target, &plan.pictures.report})
            if (!single->empty() && SamePath(target, *single))
                return refused(target + " is the output of " + input +
                               " (--output-dir) and given for another output too");
        if (inputs.Holds(target))
            return refused(target + " is also an input file; outputs never replace inputs (--in-place "
                                    "replaces them)");
        if (!system::EntryExists(target)) continue;
        if (!plan.force) {
            exists.With(taken(target + (system::PathExists(target)
                                            ? " exists (use --force to replace it)"
                                            : " is a symbolic link to a missing file (use --force to replace the "
                                              "link)")));
            continue;
        }
        if (!system::IsSymbolicLink(target) && !system::IsRegularFile(target))
            return refused(target + " is not a regular file; it cannot be replaced");
    }
    // The backups are names of their own too.
    if (inPlace && !perInput.backupSuffix.empty())
        for (const auto& named : targets)
            if (targets.count(named.first + perInput.backupSuffix) != 0)
                return refused(named.first + perInput.backupSuffix + " is an input and the backup of " + named.first +
                               " (--backup)");
    return exists;
}

InputOutputs::~InputOutputs() = default;

page::Status InputOutputs::Open() {
    const judge::PerInputPlan& perInput = plan_.judge.outputs.perInput;
    if (perInput.kind != judge::PerInputKind::Folder) return {};
    std::error_code failure;
    std::filesystem::create_directories(perInput.folder, failure);
    if (!failure) return {};
    const std::string message = perInput.folder + ": cannot make the folder (--output-dir): " + failure.message();
    console_.Tell(message);
    return page::Status(page::Failure::Setup, message);
}

void InputOutputs::Reach(const std::shared_ptr<const page::FileFacts>& file) {
    if (file == file_) return;
    FinishInput();
    file_ = file;
    target_ = file_ != nullptr ? PerInputTarget(plan_.judge.outputs.perInput, *file_) : std::string();
    kept_ = removed_ = missing_ = 0;
    inputFailed_ = false;
}

void InputOutputs::Error(const std::string& target, const std::string& error, page::Failure kind) {
    problems_.With(page::Status(kind, target + ": " + error));
    console_.Tell(target + ": " + error);
}

bool InputOutputs::Withheld() const {
    // --in-place never drops a page it could not read from the original,
    // even with --skip-unreadable: the page would be lost for good.
    return missing_ != 0 && (!plan_.skipUnreadable || InPlace(plan_));
}

void InputOutputs::Missing(std::uint64_t pages) {
    missing_ += pages;
    if (output_ != nullptr && Withheld()) output_->Abandon();  // no output for this input: stop feeding it
}

void InputOutputs::Add(const judge::JudgedPage& page, const std::string& name) {
    ++kept_;
    const page::FileFacts& file = *page.id.file;
    const encode::OutputFormat format = plan_.judge.outputs.KeptFormatFor(file.kind);
    if (format == encode::OutputFormat::Unknown) return;  // --in-place of a kind rewritten only when all is kept
    if (page.recordGone && encode::OutputNeedsRecord(format, file.kind)) {
        Error(target_, "the engine script deleted the image of " + name, page::Failure::Input);
        Missing(1);
        return;
    }
    if (inputFailed_ || Withheld()) return;  // the input will not be written anyway
    if (output_ == nullptr) {
        page::Result<std::unique_ptr<encode::PageOutput>> opened = encode::PageOutput::Create(
            target_, plan_.force || InPlace(plan_),
            encode::PdfOutputSettings{plan_.decode.limits.password, plan_.judge.outputs.linearize,
                                      page::MemoryLimitOf(plan_.decode.limits)},
            format);
        if (!opened.ok()) {
            inputFailed_ = true;
            Error(target_, opened.status().message() + (InPlace(plan_) ? "; left as it was" : "; not written"));
            return;
        }
        output_ = std::move(opened).value();
    }
    const encode::OutputPageData& data = format == encode::OutputFormat::Pdf ? page.forPdf : page.forTiff;
    encode::OutputPage added;
    added.file = &file.ReadPath();
    added.index = page.id.number - 1;
    added.kind = file.kind;
    added.data = &data;
    const page::Status written = output_->Add(added, name);
    if (!written.ok() && !output_->Failed()) return;  // abandoned
    if (!written.ok()) {
        inputFailed_ = true;
        if (!written.message().empty())
            Error(target_, written.message() + (InPlace(plan_) ? "; left as it was" : "; not written"));
    }
}

void InputOutputs::FinishInput() {
    if (file_ == nullptr) return;
    const std::unique_ptr<encode::PageOutput> output = std::move(output_);
    if (inputFailed_) return;  // told as it failed
    const std::string& input = file_->path;
    const bool inPlace = InPlace(plan_);
    const std::string unchanged = inPlace ? input + " left as it was" : target_ + " not written";
    if (Withheld()) {
        console_.Tell(unchanged + ": " + PageCount(missing_) + " of it could not be read and would be missing" +
                      (inPlace ? "" : " (--skip-unreadable writes it without them)"));
        problems_.With(page::Status(page::Failure::Input, unchanged));
        return;
    }
    if (kept_ == 0) {
        // An empty document is no result: the name is left as it was, so a
        // script never takes a file of an earlier run (or none) for this one's.
        console_.Tell(unchanged + ": there is no page that is not blank in " + input +
                      (!inPlace && system::EntryExists(target_) ? "; the existing file is left as it was" : ""));
        problems_.With(page::Status(page::Failure::NothingToWrite, target_ + " would hold no page"));
        return;
    }
    if (inPlace && removed_ == 0) {
        console_.Tell(unchanged + ": no blank page");
        return;
    }
    if (output == nullptr) {
        // --in-place of an input of a kind no output has (a PNG, a JPEG, ...) that has pages of both.
        Error(input, std::to_string(removed_) + " of its " + PageCount(kept_ + removed_) +
                         " blank, but a file of its kind is not written; left as it was (--output-dir writes the "
                         "pages that are not blank to a PDF or TIFF file)");
        return;
    }
    if (inPlace && !plan_.judge.outputs.perInput.backupSuffix.empty())
        output->KeepBackup(input + plan_.judge.outputs.perInput.backupSuffix, plan_.force);
    const page::Status committed = output->Commit();
    if (!committed.ok()) {
        Error(target_, committed.message() + (inPlace ? "; left as it was" : "; the file is not written"));
        return;
    }
    ++written_;
    const std::vector<std::string>& pages = output->Pages();
    console_.Tell((inPlace ? "replaced " : "wrote ") + target_ + ": " + PageCount(pages.size()) + " (" +
                  JoinNames(pages) + "), " +
                  (removed_ == 0 ? std::string("no blank page removed") : std::to_string(removed_) + " blank removed"));
    std::string line;
    for (const std::string& part : output->LeftOut()) line += (line.empty() ? "" : "; ") + part;
    if (!line.empty()) console_.Tell(target_ + ": not kept from the input: " + line);
}

}  // namespace blankpage::batch
