// statusName against the values of the OpenCL headers, the
// instruction-set description for every feature combination that matters,
// and the file reader's limits on regular files and streams.
#include "cl_helpers.h"
#include "file_reader.h"
#include "target.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

#define STATUS(code) {code, #code}
const struct {
  cl_int code;
  const char *name;
} KnownStatuses[] = {
    STATUS(CL_SUCCESS),
    STATUS(CL_DEVICE_NOT_FOUND),
    STATUS(CL_DEVICE_NOT_AVAILABLE),
    STATUS(CL_COMPILER_NOT_AVAILABLE),
    STATUS(CL_MEM_OBJECT_ALLOCATION_FAILURE),
    STATUS(CL_OUT_OF_RESOURCES),
    STATUS(CL_OUT_OF_HOST_MEMORY),
    STATUS(CL_PROFILING_INFO_NOT_AVAILABLE),
    STATUS(CL_MEM_COPY_OVERLAP),
    STATUS(CL_IMAGE_FORMAT_MISMATCH),
    STATUS(CL_IMAGE_FORMAT_NOT_SUPPORTED),
    STATUS(CL_BUILD_PROGRAM_FAILURE),
    STATUS(CL_MAP_FAILURE),
    STATUS(CL_MISALIGNED_SUB_BUFFER_OFFSET),
    STATUS(CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST),
    STATUS(CL_COMPILE_PROGRAM_FAILURE),
    STATUS(CL_LINKER_NOT_AVAILABLE),
    STATUS(CL_LINK_PROGRAM_FAILURE),
    STATUS(CL_DEVICE_PARTITION_FAILED),
    STATUS(CL_KERNEL_ARG_INFO_NOT_AVAILABLE),
    STATUS(CL_INVALID_VALUE),
    STATUS(CL_INVALID_DEVICE_TYPE),
    STATUS(CL_INVALID_PLATFORM),
    STATUS(CL_INVALID_DEVICE),
    STATUS(CL_INVALID_CONTEXT),
    STATUS(CL_INVALID_QUEUE_PROPERTIES),
    STATUS(CL_INVALID_COMMAND_QUEUE),
    STATUS(CL_INVALID_HOST_PTR),
    STATUS(CL_INVALID_MEM_OBJECT),
    STATUS(CL_INVALID_IMAGE_FORMAT_DESCRIPTOR),
    STATUS(CL_INVALID_IMAGE_SIZE),
    STATUS(CL_INVALID_SAMPLER),
    STATUS(CL_INVALID_BINARY),
    STATUS(CL_INVALID_BUILD_OPTIONS),
    STATUS(CL_INVALID_PROGRAM),
    STATUS(CL_INVALID_PROGRAM_EXECUTABLE),
    STATUS(CL_INVALID_KERNEL_NAME),
    STATUS(CL_INVALID_KERNEL_DEFINITION),
    STATUS(CL_INVALID_KERNEL),
    STATUS(CL_INVALID_ARG_INDEX),
    STATUS(CL_INVALID_ARG_VALUE),
    STATUS(CL_INVALID_ARG_SIZE),
    STATUS(CL_INVALID_KERNEL_ARGS),
    STATUS(CL_INVALID_WORK_DIMENSION),
    STATUS(CL_INVALID_WORK_GROUP_SIZE),
    STATUS(CL_INVALID_WORK_ITEM_SIZE),
    STATUS(CL_INVALID_GLOBAL_OFFSET),
    STATUS(CL_INVALID_EVENT_WAIT_LIST),
    STATUS(CL_INVALID_EVENT),
    STATUS(CL_INVALID_OPERATION),
    STATUS(CL_INVALID_GL_OBJECT),
    STATUS(CL_INVALID_BUFFER_SIZE),
    STATUS(CL_INVALID_MIP_LEVEL),
    STATUS(CL_INVALID_GLOBAL_WORK_SIZE),
    STATUS(CL_INVALID_PROPERTY),
    STATUS(CL_INVALID_IMAGE_DESCRIPTOR),
    STATUS(CL_INVALID_COMPILER_OPTIONS),
    STATUS(CL_INVALID_LINKER_OPTIONS),
    STATUS(CL_INVALID_DEVICE_PARTITION_COUNT),
};
#undef STATUS

TEST(StatusName, EveryOpenCL12CodeHasItsHeaderName) {
  for (const auto &s : KnownStatuses)
    EXPECT_STREQ(kerncc::statusName(s.code), s.name) << "code " << s.code;
}

TEST(StatusName, EveryOtherCodeIsUnknown) {
  const cl_int unknown[] = {-20, -25, -29, -69, -70, -1001, 1, 2, 100, INT32_MIN, INT32_MAX};
  for (cl_int code : unknown)
    EXPECT_STREQ(kerncc::statusName(code), "Unknown Error Code") << "code " << code;
  // Exactly the 59 codes above have names in -68..0.
  int named = 0;
  for (cl_int code = -68; code <= 0; ++code)
    named += std::string(kerncc::statusName(code)) != "Unknown Error Code";
  EXPECT_EQ(named, 59);
}

TEST(DescribeInstructionSet, FirstTrueFeatureInOrderWins) {
  const char *avx2 = "Orvel(R) Advanced Vector Extensions 2 (Orvel(R) AVX2)";
  const char *avx = "Orvel(R) Advanced Vector Extensions (Orvel(R) AVX)";
  const char *sse42 = "Orvel(R) Streaming SIMD Extensions 4.2 (Orvel(R) SSE4.2)";
  const char *ssse3 = "Supplemental Streaming SIMD Extensions 3 (SSSE3)";
  const char *none = "Unknown SIMD";
  const struct {
    std::vector<std::pair<const char *, bool>> features;
    const char *expected;
  } cases[] = {
      {{{"avx2", true}, {"avx", true}, {"sse4.2", true}, {"sse3", true}, {"avx512f", true}}, avx2},
      {{{"avx2", true}}, avx2},
      {{{"avx2", false}, {"avx", true}, {"sse4.2", true}}, avx},
      {{{"avx", true}}, avx},
      {{{"avx2", false}, {"avx", false}, {"sse4.2", true}, {"sse3", true}}, sse42},
      {{{"sse3", true}, {"ssse3", true}}, ssse3},
      {{{"sse3", true}, {"sse4.2", false}, {"avx", false}, {"avx2", false}}, ssse3},
      {{{"sse3", false}, {"sse2", true}, {"ssse3", true}, {"sse4.1", true}}, none},
      {{{"avx512f", true}}, none},
      {{}, none},
  };
  for (const auto &c : cases) {
    llvm::StringMap<bool> features;
    std::string shown;
    for (const auto &f : c.features) {
      features[f.first] = f.second;
      shown += std::string(f.first) + "=" + (f.second ? "1 " : "0 ");
    }
    EXPECT_STREQ(kerncc::describeInstructionSet(features), c.expected) << shown;
  }
}

// A scratch directory, removed with what it holds.
class ReadFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    char name[] = "/tmp/kerncc-read-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string path(const char *name) const { return dir_ + "/" + name; }
  std::string write(const char *name, const std::string &bytes) const {
    FILE *f = std::fopen(path(name).c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path(name);
  }

  std::string dir_;
};

TEST_F(ReadFileTest, RegularFilesUpToTheLimitAreReadWhole) {
  const std::string bytes("\0ab\xff", 4);
  std::string out = "stale";
  for (bool regularOnly : {false, true}) {
    kerncc::ReadResult r = kerncc::readFile(write("f", bytes), out, 4, regularOnly);
    EXPECT_TRUE(r);
    EXPECT_EQ(out, bytes);
  }
  kerncc::ReadResult r = kerncc::readFile(write("g", bytes + "c"), out, 4, false);
  EXPECT_EQ(r.failure, kerncc::ReadFailure::TooLarge);
  EXPECT_EQ(r.size, 5u) << "a regular file's size is known before reading";
  EXPECT_TRUE(kerncc::readFile(write("e", ""), out, 4, true));
  EXPECT_EQ(out, "");
}

TEST_F(ReadFileTest, StreamsAreReadToTheirEndOrTheLimit) {
  // One byte over the limit at most: the reader takes all there is before it
  // stops, so the writer never meets a closed pipe.
  for (size_t size : {size_t(0), size_t(70000), size_t(200000), size_t(200001)}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
      std::string bytes(size, 'x');
      for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fds[1], bytes.data() + done, size - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      close(fds[1]);
    });
    std::string out;
    kerncc::ReadResult r =
        kerncc::readFile("/dev/fd/" + std::to_string(fds[0]), out, 200000, false);
    close(fds[0]);
    writer.join();
    if (size <= 200000) {
      EXPECT_TRUE(r) << size;
      EXPECT_EQ(out.size(), size);
    } else {
      EXPECT_EQ(r.failure, kerncc::ReadFailure::TooLarge) << size;
      EXPECT_EQ(r.size, 0u) << "a stream's size is not known";
    }
  }
}

TEST_F(ReadFileTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0); // no writer: a blocking open would hang
  ASSERT_EQ(mkdir(path("dir").c_str(), 0700), 0);
  std::string out;
  for (const char *name : {"fifo", "dir"})
    EXPECT_EQ(kerncc::readFile(path(name), out, 100, true).failure,
              kerncc::ReadFailure::NotRegular)
        << name;
  EXPECT_EQ(kerncc::readFile("/dev/null", out, 100, true).failure,
            kerncc::ReadFailure::NotRegular);

  kerncc::ReadResult r = kerncc::readFile(path("dir"), out, 100, false);
  EXPECT_EQ(r.failure, kerncc::ReadFailure::Read);
  EXPECT_EQ(r.error, EISDIR);
  r = kerncc::readFile(path("none"), out, 100, false);
  EXPECT_EQ(r.failure, kerncc::ReadFailure::Open);
  EXPECT_EQ(kerncc::readFailureText(r), "No such file or directory");
}

} // namespace
