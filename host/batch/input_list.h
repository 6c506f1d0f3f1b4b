// The input files of a run beyond the command line: lists of paths
// (--files-from) and the share of one machine among several (--shard K/N).
//
//   ReadInputList     the paths of a list file ("-": standard input), one per line
//   ParseShard        "K/N" to a shard, or a user's error
//   PathHash          the 64-bit FNV-1a hash of a path's bytes
//   ShardOfPath       the shard (1 to N) a path belongs to
//   KeepShard         leaves in a list only the paths of one shard
//   CompleteInputs    the lists read, the folders listed, the shard applied, standard input copied
//
// The shard rule, for other tools to reproduce: a path belongs to shard
// (FNV-1a-64(bytes of the path exactly as given) mod N) + 1, where
// FNV-1a-64 starts from 0xcbf29ce484222325 and for every byte b takes
// hash = (hash XOR b) * 0x100000001b3 modulo 2^64. It depends on nothing
// but the path's bytes and N, so every machine given the same list splits
// it alike, whatever the order of the list.
#pragma once

#include <cstdint>
#include "host/page/status.h"

#include <cstdio>
#include <string>
#include <vector>

namespace blankpage::batch {

struct InputPlan;     // host/batch/run_plan.h
struct InputSources;  // host/batch/input_sources.h

// Reads the list of paths at listPath ("-": from input, which should then
// be standard input) and appends them to paths, in their order. One path
// per line, taken byte for byte (no quoting, spaces kept), except that a
// carriage return ending a line is dropped (lists written with CRLF line
// ends); empty lines are skipped; the last line needs no newline. A
// failure in the user's words when the list cannot be opened or read
// (ListUnreadable), or when a line holds a NUL byte (Usage: no path can);
// paths is then left as it was.
page::Status ReadInputList(const std::string& listPath, std::FILE* input, std::vector<std::string>* paths);

// One of count shards, numbered 1 to count.
struct Shard {
    std::uint32_t index = 0;  // 1..count; 0: no sharding
    std::uint32_t count = 0;
};

// The largest shard count --shard takes.
constexpr std::uint32_t kMostShards = 1000000;

// Reads "K/N": two decimal numbers without sign or spaces, 1 <= K <= N <=
// kMostShards. A Usage failure (why, in the user's words) otherwise.
page::Status ParseShard(const std::string& text, Shard* shard);

// FNV-1a, 64 bits, over path's bytes.
std::uint64_t PathHash(const std::string& path);
// The shard (1..count) of path; count at least 1.
std::uint32_t ShardOfPath(const std::string& path, std::uint32_t count);
// Removes from paths every path not in shard (shard.count 0: keeps all),
// keeping the order of the others.
void KeepShard(const Shard& shard, std::vector<std::string>* paths);

// Appends the paths of plan->filesFrom's lists to plan->inputs (the
// command line's first, then each list in the order given), replaces the
// folders among them by their scan files (ExpandFolders, plan->recursive),
// keeps only the inputs of plan->shard, and copies standard input and the
// streams among those (CopyStreams), noting in *sources where each input is
// read from. A failure: a list that cannot be read (ReadInputList's), "-"
// named twice, as an input and a list at once, or from a terminal, or no
// input at all before sharding (Usage; an empty shard is no error).
// input: what "--files-from -" reads.
page::Status CompleteInputs(InputPlan* plan, std::FILE* input, InputSources* sources);

}  // namespace blankpage::batch
