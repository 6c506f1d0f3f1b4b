// The host's file services against a hostile folder and a faulty machine:
// a temporary file whose name another process swaps for a link (the link's
// target never written, the swap reported), an output name taken or a link
// (never written through), the names of temporary files and the owner they
// tell, the leftovers of dead processes removed and nobody else's, and
// input files whose descriptors are closed while idle and checked on
// reopening.
#include "host/system/input_file.h"
#include "host/system/temporary_file.h"
#include "host_test_support.h"
#include "status_testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace blankpage::page;
using namespace blankpage::system;

namespace {

std::shared_ptr<Folder> OpenFolder(const std::string& path) {
    std::string error;
    std::shared_ptr<Folder> folder = ValueOf(Folder::Open(path), &error);
    EXPECT_NE(folder, nullptr) << error;
    return folder;
}

std::unique_ptr<TemporaryFile> NewTemporary(std::shared_ptr<Folder> folder) {
    std::string error;
    std::unique_ptr<TemporaryFile> file = ValueOf(TemporaryFile::Create(std::move(folder)), &error);
    EXPECT_NE(file, nullptr) << error;
    return file;
}

// The pid of a process that has ended and been reaped.
std::uint64_t DeadPid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return static_cast<std::uint64_t>(child);
}

// MostOpenInputFiles() set to most while alive.
struct MostOpenInputFilesForTest {
    explicit MostOpenInputFilesForTest(std::size_t most) { blankpage::system::testing::SetMostOpenInputFiles(most); }
    ~MostOpenInputFilesForTest() { blankpage::system::testing::SetMostOpenInputFiles(0); }
};

std::vector<std::string> Temporaries(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : FilesIn(folder))
        if (name.rfind(kTemporaryPrefix, 0) == 0) found.push_back(name);
    return found;
}

}  // namespace

TEST(TemporaryNames, TellTheirOwnerAndNothingElseReadsAsOne) {
    const TemporaryOwner owner{"scan-host.example.org", "3ffb7d719dc745feb503ea513f3306a6", "4026531836", 4242};
    const std::string name = MakeTemporaryName(owner, "Ab3dE6gH9k");
    EXPECT_EQ(name, ".blankpage-scan-host.example.org.3ffb7d719dc745feb503ea513f3306a6.4026531836.4242.Ab3dE6gH9k");
    TemporaryOwner read;
    ASSERT_TRUE(ReadTemporaryName(name, &read));
    EXPECT_EQ(read.host, owner.host);
    EXPECT_EQ(read.boot, owner.boot);
    EXPECT_EQ(read.pidSpace, owner.pidSpace);
    EXPECT_EQ(read.pid, owner.pid);
    // This process's own name reads back as itself.
    ASSERT_TRUE(ReadTemporaryName(MakeTemporaryName(ThisProcessOwner(), "x1"), &read));
    EXPECT_EQ(read.pid, static_cast<std::uint64_t>(getpid()));
    EXPECT_EQ(read.host, ThisProcessOwner().host);
    for (const char* other :
         {".blankpage-AbC123",  // an older run's: no owner told
          ".blankpage-host.boot.ns.12x.random", ".blankpage-.boot.ns.12.random", ".blankpage-host.boot.ns.12.",
          ".blankpage-host.boot.ns..random", "blankpage-host.b.n.1.r", ".blankpage-ho/st.boot.ns.12.random",
          ".blankpage-host.bo-ot.ns.12.random", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(ReadTemporaryName(other, &read));
    }
    EXPECT_EQ(SanitizedHostName("a b/c~d.e-f_g"), "a_b_c_d.e-f_g");
    EXPECT_EQ(SanitizedHostName(""), "host");
    EXPECT_EQ(SanitizedHostName(std::string(100, 'h')).size(), 64u);
}

TEST(TemporaryNames, OnlyAProcessOfThisHostThatIsGoneLeftAnAbandonedFile) {
    const TemporaryOwner me{"here", "boot1", "ns1", 100};
    const auto gone = [](std::uint64_t) { return true; };
    const auto alive = [](std::uint64_t) { return false; };
    struct Case {
        const char* name;
        TemporaryOwner owner;
        bool processGone;
        bool abandoned;
    };
    const Case cases[] = {
        {"another host's, its process unknown here", {"there", "boot1", "ns1", 7}, true, false},
        {"this host's in an earlier boot", {"here", "boot0", "ns1", 7}, false, true},
        {"a boot not told", {"here", "0", "ns1", 7}, true, false},
        {"another pid namespace of this boot (a container)", {"here", "boot1", "ns2", 7}, true, false},
        {"a process gone", {"here", "boot1", "ns1", 7}, true, true},
        {"a process alive", {"here", "boot1", "ns1", 7}, false, false},
        {"this very process", {"here", "boot1", "ns1", 100}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AbandonedBy(c.owner, me, c.processGone ? +gone : +alive), c.abandoned);
    }
}

TEST(TemporaryFile, IsWrittenThroughItsDescriptorAndMovedIntoPlaceNeverThroughALink) {
    TempFolder folder;
    TempFolder elsewhere;
    const std::string victim = elsewhere.Path("victim");
    WriteWholeFile(victim, "precious");
    std::shared_ptr<Folder> opened = OpenFolder(folder.Path());
    std::string error;

    // Made under a name of its own, which tells this process as its owner.
    std::unique_ptr<TemporaryFile> file = NewTemporary(opened);
    TemporaryOwner owner;
    ASSERT_TRUE(ReadTemporaryName(file->Name(), &owner)) << file->Name();
    EXPECT_EQ(owner.pid, static_cast<std::uint64_t>(getpid()));
    ASSERT_TRUE(IsOk(file->Write("new data", 8), &error)) << error;
    // A taken name is never replaced without replace, a link included.
    WriteWholeFile(folder.Path("taken"), "old");
    ASSERT_EQ(symlink(victim.c_str(), folder.Path("link").c_str()), 0);
    Status refused = file->MoveTo("taken", false);
    EXPECT_TRUE(refused.Is(Failure::OutputTaken)) << refused.message();
    EXPECT_TRUE(file->MoveTo("link", false).Is(Failure::OutputTaken));
    EXPECT_EQ(ReadWholeFile(folder.Path("taken")), "old");
    // With replace, a link is replaced as a name: its target stays as it was.
    ASSERT_TRUE(IsOk(file->Sync(), &error)) << error;
    ASSERT_TRUE(IsOk(file->MoveTo("link", true), &error)) << error;
    EXPECT_FALSE(std::filesystem::is_symlink(folder.Path("link")));
    EXPECT_EQ(ReadWholeFile(folder.Path("link")), "new data");
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    file.reset();
    EXPECT_TRUE(Temporaries(folder.Path()).empty());

    // Permissions come from the regular file replaced, through the descriptor.
    chmod(folder.Path("taken").c_str(), 0640);
    file = NewTemporary(opened);
    ASSERT_TRUE(IsOk(file->TakeAccessOf("taken"), &error)) << error;
    ASSERT_TRUE(IsOk(file->MoveTo("taken", true), &error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(folder.Path("taken").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    file.reset();

    // A temporary file whose name another process took over, for a link to
    // the victim: the data went only to the descriptor's file, the move is
    // refused, and the victim is untouched.
    file = NewTemporary(opened);
    ASSERT_TRUE(IsOk(file->Write("data", 4), &error)) << error;
    const std::string swap = folder.Path("swap");
    ASSERT_EQ(symlink(victim.c_str(), swap.c_str()), 0);
    ASSERT_EQ(std::rename(swap.c_str(), file->Path().c_str()), 0);
    ASSERT_TRUE(IsOk(file->Write("more", 4), &error)) << error;
    const Status swapped = file->MoveTo("out", true);
    EXPECT_TRUE(swapped.Is(Failure::Output));
    EXPECT_TRUE(Contains(swapped.message(), "another process")) << swapped.message();
    EXPECT_FALSE(std::filesystem::exists(folder.Path("out")));
    EXPECT_EQ(ReadWholeFile(victim), "precious");
    file.reset();  // its name goes (the link itself, never what it leads to)
    EXPECT_TRUE(Temporaries(folder.Path()).empty());
    EXPECT_EQ(ReadWholeFile(victim), "precious");
}

TEST(TemporaryFile, TheLeftoversOfDeadRunsOfThisHostGoAndNothingElse) {
    TempFolder folder;
    const TemporaryOwner me = ThisProcessOwner();
    TemporaryOwner dead = me, otherHost = me, olderName = me;
    dead.pid = DeadPid();
    otherHost.host = "another-host";
    otherHost.pid = dead.pid;
    const std::string deadName = MakeTemporaryName(dead, "dead000001");
    const std::string otherHostName = MakeTemporaryName(otherHost, "other00001");
    const std::string aliveName = MakeTemporaryName(me, "alive00001");  // this process: alive
    const std::string linkName = MakeTemporaryName(dead, "link000001");
    for (const std::string& name : {deadName, otherHostName, aliveName}) WriteWholeFile(folder.Path(name), "left");
    WriteWholeFile(folder.Path(".blankpage-AbC123"), "an older run's");
    WriteWholeFile(folder.Path("scan.tif"), "not ours");
    ASSERT_EQ(symlink(folder.Path("scan.tif").c_str(), folder.Path(linkName).c_str()), 0);

    // The first Folder::Open of a process in a folder (the next run's)
    // removes them; called again, as here where this test process may have
    // opened a folder of the same identity before, it finds none left.
    const std::shared_ptr<Folder> opened = OpenFolder(folder.Path());
    RemoveAbandonedTemporaries(*opened);
    EXPECT_EQ(RemoveAbandonedTemporaries(*opened), 0u);
    std::vector<std::string> left = FilesIn(folder.Path());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {otherHostName, aliveName, linkName, ".blankpage-AbC123", "scan.tif"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);  // the dead process's file went; its name on a link did not
    EXPECT_EQ(ReadWholeFile(folder.Path("scan.tif")), "not ours");
}

TEST(InputFile, FewDescriptorsAreHeldAndAFileChangedMeanwhileIsRefused) {
    TempFolder folder;
    const MostOpenInputFilesForTest fewOpen(3);
    std::vector<std::unique_ptr<InputFile>> files;
    std::string error;
    for (int i = 0; i < 12; ++i) {
        const std::string path = folder.Path("in" + std::to_string(i));
        WriteWholeFile(path, "file " + std::to_string(i) + " bytes");
        files.push_back(ValueOf(InputFile::Open(path), &error));
        ASSERT_NE(files.back(), nullptr) << error;
        EXPECT_LE(blankpage::system::testing::OpenInputFiles(), 3u);
    }
    // Every one reads its own bytes, opened again as needed, in any order.
    for (int round = 0; round < 2; ++round)
        for (int i = round == 0 ? 0 : 11; round == 0 ? i < 12 : i >= 0; i += round == 0 ? 1 : -1) {
            char bytes[64] = {};
            const std::size_t got = ValueOf(files[i]->ReadAt(5, bytes, sizeof bytes), &error);
            EXPECT_EQ(std::string(bytes, got), std::to_string(i) + " bytes") << error;
            EXPECT_LE(blankpage::system::testing::OpenInputFiles(), 3u);
        }
    // A file replaced while its descriptor was closed (another inode, size
    // and time) is refused, naming it; so is one rewritten in place.
    for (int i = 3; i < 12; ++i) {  // 0 and 1 are closed once others were read since
        char byte = 0;
        EXPECT_EQ(ValueOf(files[i]->ReadAt(0, &byte, 1), &error), 1u) << error;
    }
    const std::string replaced = files[0]->Path(), rewritten = files[1]->Path();
    WriteWholeFile(replaced + ".new", "something else entirely");
    ASSERT_EQ(std::rename((replaced + ".new").c_str(), replaced.c_str()), 0);
    WriteWholeFile(rewritten, "file 1 bytes, and more");
    for (const std::string& path : {replaced, rewritten}) {
        SCOPED_TRACE(path);
        InputFile& file = path == replaced ? *files[0] : *files[1];
        char bytes[8] = {};
        const Result<std::size_t> got = file.ReadAt(0, bytes, sizeof bytes);
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.status().Is(Failure::Input));
        EXPECT_EQ(got.status().message().rfind(path + " changed during the run", 0), 0u) << got.status().message();
        EXPECT_TRUE(file.Changed());
    }
    files.clear();
    EXPECT_EQ(blankpage::system::testing::OpenInputFiles(), 0u);
}
