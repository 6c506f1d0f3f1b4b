// blankpage::system::StreamingFile, which the PDF writer writes its file through:
// every byte arrives in order whatever the sizes of the writes, a failing
// write (a full device) is reported by Close, and a file that cannot be made
// is refused at once.
#include "host/system/streaming_file.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

TEST(StreamingFile, WritesOfEverySizeArriveInOrder) {
    if (!blankpage::system::StreamingFile::kAvailable) GTEST_SKIP() << "no streaming file on this system";
    TempFolder folder;
    const std::string path = folder.Path("out.bin");
    WriteWholeFile(path, std::string(100, 'x'));  // an existing file is emptied first
    auto created = blankpage::system::StreamingFile::Create(path);
    ASSERT_TRUE(created.ok()) << created.status().message();
    auto file = std::move(created).value();
    // Writes from one byte to several of the thread's blocks, some while
    // blocks wait for it: over 12 MiB in all.
    std::mt19937 random(3);
    std::string expected;
    static const std::size_t kSizes[] = {1, 7, 4096, 65535, 65536, 65537, 1 << 20, (1 << 20) + 1, 3 << 20};
    for (int i = 0; i < 60; ++i) {
        std::string piece(kSizes[random() % 9], '\0');
        for (char& c : piece) c = static_cast<char>(random());
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), file->Stream()), piece.size());
        expected += piece;
    }
    const blankpage::page::Status closed = file->Close();
    ASSERT_TRUE(closed.ok()) << closed.message();
    EXPECT_TRUE(ReadWholeFile(path) == expected) << "the file differs from the bytes written";
}

TEST(StreamingFile, FailuresAreReported) {
    if (!blankpage::system::StreamingFile::kAvailable) GTEST_SKIP() << "no streaming file on this system";
    auto created = blankpage::system::StreamingFile::Create("/dev/full");
    ASSERT_TRUE(created.ok()) << created.status().message();
    auto full = std::move(created).value();
    const std::string block(3 << 20, 'p');
    std::fwrite(block.data(), 1, block.size(), full->Stream());  // may already fail, or not yet
    const blankpage::page::Status closed = full->Close();
    EXPECT_FALSE(closed.ok());
    EXPECT_EQ(closed.message(), std::strerror(ENOSPC));

    TempFolder folder;
    const auto missing = blankpage::system::StreamingFile::Create(folder.Path("no/such/folder.bin"));
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status().message(), std::strerror(ENOENT));
}
