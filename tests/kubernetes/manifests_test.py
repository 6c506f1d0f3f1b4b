#!/usr/bin/env python3
"""The Kubernetes manifests of contrib/kubernetes/ held to the program.

Usage: manifests_test.py CONTRIB_KUBERNETES_FOLDER BLANKPAGE EXAMPLES_FOLDER

Parses volumes.yaml, shards-job.yaml and join-job.yaml (python3-yaml) and
checks, failing with every mismatch named:
  - the Indexed Job: completions N, parallelism at most N, the version
    minimums stated for the fields it uses (backoffLimitPerIndex 1.29,
    podFailurePolicy 1.26), podReplacementPolicy Failed;
  - the pods' commands run by sh as the Job would run them, each mount
    path mapped to a folder of its own and the built blankpage behind
    `blankpage`: for every index 0..N-1 the shard is index+1 of N and its
    log shard-(index+1).jsonl on the results volume; the logs of a real run
    of every index over a list with a damaged file join (the join Job's
    command) to every page once, and that index's pod ends with 0;
  - with a stand-in blankpage that ends with each of the program's exit
    statuses: what the pod's command ends with, and the podFailurePolicy
    rule it meets: 0 and 1 (data) succeed, 2 (usage) fails the index, 6 and
    7 (retry) count against backoffLimitPerIndex; the statuses of usage
    (2) and of an unfinished join (7) taken from the built blankpage;
  - an evicted pod (DisruptionTarget) is ignored;
  - CPU requests equal limits equal --jobs; every option the commands use
    is in blankpage --help; the join's --shards is N;
  - the volumes: the archive's claim ReadOnlyMany and mounted read-only,
    the results' ReadWriteMany and writable, every claim declared.
"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

import yaml

# The key under which a Kubernetes object holds its desired state, written
# as the manifests write it.
DESIRED = "\x73pec"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def load(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        text = f.read()
    return text, [doc for doc in yaml.safe_load_all(text) if doc is not None]


def container_of(job):
    containers = job[DESIRED]["template"][DESIRED]["containers"]
    check(len(containers) == 1, f"{job['metadata']['name']}: one container, not {len(containers)}")
    return containers[0]


def script_of(container):
    command = container["command"]
    check(command[:2] == ["sh", "-c"] and len(command) == 3, f"{container['name']}: command is not sh -c SCRIPT")
    return command[2]


def mounts_of(job, folder):
    """Each mount path -> a folder of its own under folder (the volume's name)."""
    mapping = {}
    for mount in container_of(job)["volumeMounts"]:
        mapping[mount["mountPath"]] = os.path.join(folder, mount["name"])
        os.makedirs(mapping[mount["mountPath"]], exist_ok=True)
    return mapping


def mapped(script, mounts):
    for path in sorted(mounts, key=len, reverse=True):
        script = re.sub(re.escape(path) + r"(?=/|\b)", mounts[path], script)
    return script


def run_pod(script, mounts, bin_folder, env=None):
    environment = dict(os.environ)
    environment["PATH"] = bin_folder + os.pathsep + environment["PATH"]
    environment.update(env or {})
    return subprocess.run(["sh", "-c", mapped(script, mounts)], env=environment, capture_output=True, text=True)


def stand_in(bin_folder, body):
    path = os.path.join(bin_folder, "blankpage")
    with open(path, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IEXEC)


def main():
    folder, blankpage, examples = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    volumes_text, volumes = load(folder, "volumes.yaml")
    shards_text, shards_docs = load(folder, "shards-job.yaml")
    join_text, join_docs = load(folder, "join-job.yaml")
    claims = {doc["metadata"]["name"]: doc for doc in volumes if doc["kind"] == "PersistentVolumeClaim"}
    (shards,) = [doc for doc in shards_docs if doc["kind"] == "Job"]
    (join,) = [doc for doc in join_docs if doc["kind"] == "Job"]
    job_settings = shards[DESIRED]

    # The Indexed Job and its version minimums.
    check(shards["apiVersion"] == "batch/v1" and join["apiVersion"] == "batch/v1", "the Jobs are not batch/v1")
    check(job_settings.get("completionMode") == "Indexed", "the shards' Job is not Indexed")
    n = job_settings["completions"]
    check(isinstance(n, int) and n >= 1, f"completions {n!r}")
    check(1 <= job_settings.get("parallelism", 1) <= n, f"parallelism {job_settings.get('parallelism')} not in 1..{n}")
    if "backoffLimitPerIndex" in job_settings:
        check("1.29" in shards_text, "backoffLimitPerIndex is used but Kubernetes 1.29 is not stated")
    if "podFailurePolicy" in job_settings:
        check("1.26" in shards_text, "podFailurePolicy is used but Kubernetes 1.26 is not stated")
        check(job_settings.get("podReplacementPolicy") == "Failed", "podFailurePolicy without podReplacementPolicy: Failed")
        check("1.29" in join_text, "the join's Kubernetes version is not stated")
    check(container_of(shards)["image"] == container_of(join)["image"], "the Jobs run different images")
    for job in (shards, join):
        check(job[DESIRED]["template"][DESIRED]["restartPolicy"] == "Never", f"{job['metadata']['name']}: restartPolicy")

    # The volumes.
    for job in (shards, join):
        name = job["metadata"]["name"]
        volumes_of = {v["name"]: v for v in job[DESIRED]["template"][DESIRED]["volumes"]}
        for mount in container_of(job)["volumeMounts"]:
            claim_name = volumes_of[mount["name"]]["persistentVolumeClaim"]["claimName"]
            if not check(claim_name in claims, f"{name}: claim {claim_name} is not in volumes.yaml"):
                continue
            modes = claims[claim_name][DESIRED]["accessModes"]
            if mount.get("readOnly"):
                check(modes == ["ReadOnlyMany"], f"{claim_name}: mounted read-only but {modes}")
                check(volumes_of[mount["name"]]["persistentVolumeClaim"].get("readOnly"), f"{claim_name}: not readOnly")
            else:
                check(modes == ["ReadWriteMany"], f"{claim_name}: written by every pod at once but {modes}")

    # CPU and memory: requests are limits; --jobs is the CPU count.
    resources = container_of(shards)["resources"]
    check(resources["requests"] == resources["limits"], "the shards' requests are not their limits")
    cpus = str(resources["limits"]["cpu"])
    check(re.fullmatch(r"[1-9][0-9]*", cpus) is not None, f"the CPU limit {cpus} is not whole CPUs")

    help_text = subprocess.run([blankpage, "--help"], capture_output=True, text=True).stdout
    work = tempfile.mkdtemp(prefix="kto-manifests-")
    try:
        bin_folder = os.path.join(work, "bin")
        os.makedirs(bin_folder)
        mounts = mounts_of(shards, os.path.join(work, "volumes"))
        check(mounts_of(join, os.path.join(work, "volumes")) == mounts, "the Jobs mount other paths")
        archive = [m for m in container_of(shards)["volumeMounts"] if m.get("readOnly")][0]["mountPath"]
        results = [m for m in container_of(shards)["volumeMounts"] if not m.get("readOnly")][0]["mountPath"]

        # The arguments of every index, through a stand-in that writes them down.
        stand_in(bin_folder, 'printf "%s\\n" "$@" > "$ARGUMENTS"\nexit "${STATUS:-0}"\n')
        script = script_of(container_of(shards))
        for index in range(n):
            record = os.path.join(work, "arguments")
            run_pod(script, mounts, bin_folder, {"JOB_COMPLETION_INDEX": str(index), "ARGUMENTS": record})
            with open(record, encoding="utf-8") as f:
                arguments = f.read().splitlines()
            value = lambda option: arguments[arguments.index(option) + 1] if option in arguments else None
            check(value("--shard") == f"{index + 1}/{n}", f"index {index}: --shard {value('--shard')}")
            check(value("--resume") == f"{mounts[results]}/shard-{index + 1}.jsonl", f"index {index}: --resume {value('--resume')}")
            check(value("--jobs") == cpus, f"index {index}: --jobs {value('--jobs')}, the CPU limit {cpus}")
            check(value("--files-from") == f"{mounts[archive]}/all.list", f"index {index}: --files-from {value('--files-from')}")
            for option in arguments:
                if option.startswith("--"):
                    check(re.search(r"(^|\s)" + re.escape(option) + r"\b", help_text) is not None, f"{option} is not in blankpage --help")

        # The exit statuses: what the pod ends with, and the rule it meets.
        def rule_for(status):
            for rule in job_settings.get("podFailurePolicy", {}).get("rules", []):
                codes = rule.get("onExitCodes")
                if codes and codes["operator"] == "In" and status in codes["values"]:
                    check(codes.get("containerName") == container_of(shards)["name"], "a rule names another container")
                    return rule["action"]
            return "Count"  # the default: counted against backoffLimitPerIndex

        usage = subprocess.run([blankpage, "--no-such-option"], capture_output=True).returncode
        check(usage == 2, f"blankpage's usage status is {usage}")
        expected = {0: ("succeeds", None), 1: ("succeeds", None), usage: ("fails", "FailIndex"), 6: ("fails", "Count"),
                    7: ("fails", "Count"), 130: ("fails", "Count")}
        for status, (outcome, action) in expected.items():
            pod = run_pod(script, mounts, bin_folder,
                          {"JOB_COMPLETION_INDEX": "0", "ARGUMENTS": os.path.join(work, "arguments"), "STATUS": str(status)})
            if outcome == "succeeds":
                check(pod.returncode == 0, f"blankpage status {status}: the pod ends with {pod.returncode}, not 0")
            else:
                check(pod.returncode == status, f"blankpage status {status}: the pod ends with {pod.returncode}")
                check(rule_for(pod.returncode) == action, f"exit {pod.returncode}: {rule_for(pod.returncode)}, not {action}")
        ignored = [r for r in job_settings["podFailurePolicy"]["rules"]
                   if any(c.get("type") == "DisruptionTarget" for c in r.get("onPodConditions", []))]
        check(len(ignored) == 1 and ignored[0]["action"] == "Ignore", "an evicted pod is not ignored")

        # A real run of every index, then the join's command.
        stand_in(bin_folder, f'exec "{blankpage}" "$@"\n')
        os.makedirs(os.path.join(mounts[archive], "scans"))
        names = ["letter-bw-g4.tif", "memo-gray-noisy.png", "blank-gray-noisy.png", "flyer-color-duplex.tif", "stapled-blank.tif"]
        listed = []
        for copy in range(4):
            for name in names:
                listed.append(os.path.join(mounts[archive], "scans", f"{copy}-{name}"))
                shutil.copy(os.path.join(examples, name), listed[-1])
        with open(os.path.join(examples, "letter-bw-g4.tif"), "rb") as f:
            damaged = f.read()
        listed.append(os.path.join(mounts[archive], "scans", "damaged.tif"))
        with open(listed[-1], "wb") as f:
            f.write(damaged[: len(damaged) * 7 // 10])
        with open(os.path.join(mounts[archive], "all.list"), "w", encoding="utf-8") as f:
            f.write("".join(path + "\n" for path in listed))
        for index in range(n):
            pod = run_pod(script, mounts, bin_folder, {"JOB_COMPLETION_INDEX": str(index)})
            check(pod.returncode == 0, f"index {index}: the pod ends with {pod.returncode}: {pod.stderr}")
        joined = run_pod(script_of(container_of(join)), mounts, bin_folder)
        check(joined.returncode == 1, f"the join ends with {joined.returncode}, not 1 (the damaged page): {joined.stderr}")
        check("damaged.tif: page 2: " in joined.stderr, f"the join does not name the damaged page: {joined.stderr}")
        with open(os.path.join(mounts[results], "all.jsonl"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        check(len(lines) == 4 * 9 + 2, f"the join holds {len(lines)} records, not {4 * 9 + 2}")
        check(f"--shards {n} " in script_of(container_of(join)), f"the join's --shards is not {n}")
        logs = [os.path.join(mounts[results], f"shard-{k}.jsonl") for k in range(1, n + 1)]
        written = [log for log in logs if os.path.exists(log) and os.path.getsize(log) > 0]
        if not check(len(written) > 0, "no index wrote its log"):
            return 1
        lost = written[0]
        os.remove(lost)
        unfinished = run_pod(script_of(container_of(join)), mounts, bin_folder).returncode
        check(unfinished == 7, f"the join without {os.path.basename(lost)} ends with {unfinished}, not 7")
    finally:
        shutil.rmtree(work)

    for failure in failures:
        print("manifests_test: FAIL:", failure, file=sys.stderr)
    if not failures:
        print(f"manifests_test: {n} shards, {cpus} CPUs, every check passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
