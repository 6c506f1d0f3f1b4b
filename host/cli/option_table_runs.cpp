// The options of where the inputs come from, of runs over many machines,
// and of the run itself (a part of the option table).
#include "host/cli/option_parts.h"

#include "host/batch/input_list.h"

#include <limits>

namespace blankpage::cli::option_parts {

// Builds the descriptions of the options that say where the inputs come from, how a job is split
// over machines and joined again, and how the run behaves. Each entry ties its texts to a setter
// that writes to Options; the caller gets a new vector on each call. Setters with a rule of their
// own check the syntax or range of one value and open no file themselves. Some of them store
// before they check and some after, so the fields count only when the returned page::Status is a
// success.
std::vector<OptionDefinition> RunOptions() {
    // The setter of --shard returns the status of ParseShard unchanged, so the wording of its
    // errors is kept there and not in this table. K counts from 1 but a remainder from 0: with N =
    // 4, a path whose hash leaves the remainder 2 belongs to shard 3. The hash is taken of the
    // path, so machines have to name a file in the same way to agree on its shard. Sequences such
    // as \(<= and \(lq in the manual texts are roff escapes and need the doubled backslash in a
    // C++ string.
    return {
        Option("--files-from")
            .Takes("LIST")
            .Help("judge the files LIST names too, one path per line (\"-\": standard input), after those of the "
                  "command line; may be given more than once")
            .Manual("Judge the files that {LIST} names too, one path per line, taken byte for byte (`-`: standard "
                    "input), after those of the command line. "
                    "May be given more than once: the lists are read in their order. "
                    "The guide's \"Beyond one machine\" tells more.")
            .Completes({CompletionKind::AnyFile, "-"})
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // Appends, where a plain text setter would keep one name: --files-from a.txt
                // --files-from - leaves a.txt and then - in the vector, and that order is the
                // order in which the lists are read. The dash is stored like any name and gets its
                // meaning, standard input, when the lists are read.
                options->filesFrom.push_back(use.value);
                // Nothing is opened here, so a list that does not exist still gives success at
                // this point.
                return {};
            }),
        Option("--recursive", "-r")
            .Help("read the scan files in the subfolders of the folders given too, each folder's own files first; "
                  "without it a folder gives only its own")
            .Manual("Read the scan files in the subfolders of the folders given too, and theirs: a folder's own "
                    "files first, then each subfolder's, each in natural order (`page2` before `page10`). "
                    "Without it a folder given gives only its own files. "
                    "Hidden files and folders (a name beginning with `.`) are left out, and a symbolic link to "
                    "a folder is not followed.")
            .Sets(SetFlag<&Options::recursive>),
        Option("--shard")
            .Takes("K/N")
            .Help("judge only shard K of N (1 <= K <= N): the files whose path's FNV-1a-64 hash modulo N is K - 1, "
                  "the same split on every machine")
            .Manual("Judge only shard {K} of {N} (1 \\(<= {K} \\(<= {N} \\(<= 1000000): the files whose path's "
                    "FNV-1a 64-bit hash modulo {N} is {K}\\-1, the same split on every machine. "
                    "A file's pages stay together.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) { return batch::ParseShard(use.value, &options->shard); }),
        Option("--join")
            .Help("the files named are the logs of a job's shards (--resume or --json): check them against the list "
                  "of --files-from, every page once, and write them to stdout as one run in list order")
            .Manual("The files named are the logs of a job's shards (their `--resume` logs, or saved `--json` "
                    "outputs): nothing is judged; the logs are checked against the job's list (`--files-from`, "
                    "required) and their records written to standard output as one run of the whole list would "
                    "have written them, in the order of the list and its pages, each record as its log holds it. "
                    "Every page of every listed file needs a judged record; each page or file that could not be "
                    "read, each page or file without a record, each pair of records that contradict each other, "
                    "each record of a file the list does not name and each line that is no record is told on "
                    "standard error, then a summary. "
                    "Memory stays the same however many records the logs hold (about 150 bytes per listed "
                    "file). "
                    "Exit status: 0 every page judged once; 1 some page or file could not be read, or the logs "
                    "contradict themselves or the list (records that disagree on a file's page count are 1, "
                    "not 7); 7 some page or file has no record yet (run its shard again, then the join); 2 a "
                    "usage error, or a log that cannot be opened or is a folder; 130 cancelled (Ctrl-C, "
                    "SIGTERM). "
                    "The guide's \"Beyond one machine\" tells more.")
            .Sets(SetFlag<&Options::join>),
        Option("--shards")
            .Takes("N")
            .Help("with --join: the N of the shards' --shard K/N; the files without a record are told by shard")
            .Manual("With `--join`: the {N} of the shards' `--shard` {K}/{N}. "
                    "The shard of each file without a record is computed by the rule of `--shard`, and the shards "
                    "that have no record at all and those that did not finish are listed by number.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // A 64-bit local takes the number first, so that Options::shards is written only
                // after the range has been checked.
                std::uint64_t count = 0;
                // The limit given to the parser is also the one printed in the refusal, so the two
                // cannot drift apart when batch::kMostShards changes.
                if (!ParseCount(use.value, batch::kMostShards, &count))
                    return Refused("--shards needs a whole number of shards from 1 to " +
                                   std::to_string(batch::kMostShards) + ", not '" + use.value + "'");
                // The cast loses nothing as long as kMostShards fits in 32 bits, because a larger
                // count has been refused above. Without that limit 4294967297 would wrap to 1 and
                // each file would be counted to a single shard.
                options->shards = static_cast<std::uint32_t>(count);
                return {};
            }),
        Option("--resume")
            .Takes("FILE.jsonl")
            .Help("skip the pages FILE.jsonl already holds judged and append the lines of the pages judged now to it "
                  "(implies --json; made when missing); no page outputs, --explain or --report with it")
            .Manual("Skip the pages that {FILE.jsonl} already holds judged, try its failed pages again, and append "
                    "the lines of the pages judged now to it (made when missing; a torn last line of a killed run is "
                    "cut off). "
                    "A record counts only while its page count and size agree with the file as it is now; records "
                    "that disagree, or that judge a page both blank and not blank, are dropped with a note and their "
                    "pages judged again. The log must be a regular file. "
                    "Implies `--json`. "
                    "Not with `--remove-blank`, `--blank-pages`, `--review`, `--explain` or `--report` (a usage "
                    "error).")
            .Completes(Endings("jsonl"))
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // Stored before the test below, so after a refusal the field holds the dash; the
                // returned status must be looked at before the field is used. The setter does not
                // touch Options::json, although the option implies it, whereas
                // --remove-blank-backs sets its implied flag itself.
                options->resume = use.value;
                // The log is read for the pages already judged and then appended to, which
                // standard output cannot offer. The test is for the bare dash; ./- names a file
                // and passes.
                if (use.value == "-")
                    return Refused("--resume needs the name of a file to append to, not standard output ('-')");
                // Success means that the name is usable as text. That the log is a regular file,
                // or is held by another run, shows when it is opened.
                return {};
            }),
        Option("--decisions")
            .Takes("FILE")
            .Help("write the outputs from the verdicts in FILE (saved by the --report page, or the JSON Lines of "
                  "--json and --resume), judging nothing; refused when an input changed since")
            .Manual("Write the outputs (`--remove-blank`, `--blank-pages`, `--review`) and the results from the "
                    "verdicts in {FILE} instead of judging: the decisions saved by the review report's "
                    "\\(lqSave decisions\\(rq button, or the JSON Lines that `--json` and `--resume` write "
                    "(one record per file and page, with the file's size and SHA-256). "
                    "The module is not loaded and no page is judged; each page is read only to be written. "
                    "Every input must be the file decided: one whose page count, size or SHA-256 differs "
                    "(it changed since) is refused with exit status 1; a page without a decision, a file the "
                    "decisions do not name or name without being an input, and a record that is no decision "
                    "(or decides a page both blank and not blank) are usage errors (2). Nothing is read or written "
                    "then. "
                    "Not with `--resume`, `--report`, `--explain` or `--script` (a usage error); `--prepare` and "
                    "`--sensitive` change nothing.")
            .Completes(Endings("jsonl|json"))
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // The name alone is kept. Whether its records match the inputs can be told only
                // once the inputs are listed, which is later than this setter runs.
                options->decisions = use.value;
                // The dash stands for standard input here and for standard output with --resume,
                // so each refusal names its own stream. --files-from is the option in this table
                // that does take a dash.
                if (use.value == "-") return Refused("--decisions needs the name of a file, not standard input ('-')");
                // Conflicts with --resume, --report, --explain or --script are not looked for
                // here, since those options may still follow.
                return {};
            }),
        Option("--lock-timeout")
            .Takes("SEC")
            .Help("wait at most SEC seconds (default 30; 0: not at all) for a --resume log that another run holds; "
                  "then exit status 6")
            .Manual("Wait at most {SEC} seconds (decimals allowed, from 0 to 86400; default 30) for a `--resume` log "
                    "that another `blankpage` run holds locked, such as a requeued task's own orphan that is still "
                    "ending; the lock is tried again every tenth of a second. "
                    "Still held after that, the run ends with exit status 6 (retry later), having read no page. "
                    "A request to stop (Ctrl-C, SIGTERM) ends the wait as a cancelled run (130). "
                    "Needs `--resume`.")
            .Completes(kNumber)
            .Sets([](const OptionUse& use, Options* options) -> page::Status {
                // Starts at 0 because that is the result for the value 0, which never reaches the
                // parser.
                double seconds = 0;
                // The order of the two tests matters: for the exact text 0 the first is false,
                // ParseSeconds is not called and seconds stays 0, meaning no wait at all. Anything
                // else, such as 2.5 or 0.0, goes to the parser and is accepted or refused by its
                // rules.
                if (use.value != "0" && !ParseSeconds(use.value, &seconds))
                    return Refused("--lock-timeout needs a number of seconds from 0 to 86400, not '" + use.value + "'");
                // Written after the check, so a refused value leaves the earlier timeout in place.
                options->lockTimeoutSeconds = seconds;
                // The number alone cannot show that the option was used: --lock-timeout 30 stores
                // the same value as the default. This flag tells the two apart, which the rule
                // that the option needs --resume depends on.
                options->lockTimeoutGiven = true;
                // Both fields are set together on this path, so lockTimeoutGiven is never set here
                // without a checked number of seconds beside it.
                return {};
            }),
        Option("--force", "-f")
            .Help("replace output files that exist (keeping their permissions); a symbolic link is replaced itself, "
                  "never written through")
            .Manual("Replace output files that exist; the new file keeps the permissions (and, as far as allowed, "
                    "the owner) of the one it replaces. "
                    "A symbolic link is replaced itself, its target never written. "
                    "A folder or device is never replaced.")
            .Sets(SetFlag<&Options::force>),
        Option("--quiet", "-q")
            .Help("no progress line (and no module announcement, even with --verbose)")
            .Manual("No progress line on standard error, and no module announcement even with `--verbose`.")
            .Sets(SetFlag<&Options::quiet>),
        Option("--verbose")
            .Help("show the module's announcement (\"registered - ...\") on standard error")
            .Manual("Show the line the module prints when it is registered (`registered - Blank page detection "
                    "plug-in`) on standard error; without `--verbose` it is not shown. `--quiet` wins.")
            .Sets(SetFlag<&Options::verbose>),
        Option("--help", "-h")
            .Help("show this text")
            .Manual("Show the usage text and exit.")
            .Sets(SetFlag<&Options::help>),
        Option("--version")
            .Help("show the versions of blankpage and of the module")
            .Manual("Show the versions of `blankpage` and of the module it finds (its `kto_module_version`, and its "
                    "path), and exit.")
            .Sets(SetFlag<&Options::version>),
    };
}

}  // namespace blankpage::cli::option_parts
