// The helpers both readers' tests use (pnm_reader_test.cpp,
// scan_input_test.cpp): a file's one page, and random samples to write.
//
//   OnlyPage        the one page of a file, read as a run reads it
//   RandomSamples   an image of random samples of a depth
#pragma once

#include "fixtures/sample_writers.h"
#include "host/decode/scan_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>

// The one page of the file at path (the test fails when there is none).
inline blankpage::page::PageRecord OnlyPage(const std::string& path, const blankpage::page::DecodeLimits& limits = {}) {
    blankpage::decode::OpenResult opened = blankpage::decode::OpenScanFile(path, limits);
    EXPECT_NE(opened.file, nullptr) << opened.status.message();
    if (opened.file == nullptr) return nullptr;
    EXPECT_EQ(opened.file->PageCount(), 1u);
    blankpage::page::PageResult page = opened.file->ReadPage(0);
    EXPECT_NE(page.record, nullptr) << page.status.message();
    return std::move(page.record);
}

// Random samples below 2^bits, channels a pixel; an alpha channel (the
// last) spans the whole range from transparent to opaque.
inline SampleImage RandomSamples(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t bits,
                                 std::uint32_t seed) {
    SampleImage image(width, height, channels, bits);
    std::mt19937 random(seed);
    const std::uint32_t top = (1u << bits) - 1;
    for (std::uint16_t& sample : image.samples) sample = static_cast<std::uint16_t>(random() % (top + 1));
    return image;
}
