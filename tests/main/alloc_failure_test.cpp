// An allocation that cannot be served ends the process with an abort after a one-line report
// that names the size asked for.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "support/process.hpp"
#include "support/sanitizers.hpp"

namespace {

std::string g_self;

TEST(AllocationFailure, ReportsTheSizeAndAborts) {
#if defined(TESTSUPPORT_SANITIZED)
  GTEST_SKIP() << "the sanitizers' allocators report an impossible request themselves";
#endif
  testsupport::Process child({g_self, "--allocate"});
  auto status = child.wait(std::chrono::seconds(30));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFSIGNALED(*status)) << child.stderr_text();
  EXPECT_EQ(WTERMSIG(*status), SIGABRT);
  EXPECT_EQ(child.stderr_text(), "memory allocation of 3221225472 bytes failed\n");
}

TEST(AllocationFailure, OrdinaryAllocationsWork) {
  std::vector<std::string> many(10000, std::string(100, 'x'));
  EXPECT_EQ(many.back().size(), 100u);
#if !defined(TESTSUPPORT_SANITIZED)
  auto* nothrow = new (std::nothrow) char[1ull << 46];
  std::printf("%p\n", static_cast<void*>(nothrow));
  EXPECT_EQ(nothrow, nullptr) << "the nothrow form answers null instead of ending the process";
#endif
}

}  // namespace

int main(int argc, char** argv) {
  g_self = argv[0];
  if (argc > 1 && std::strcmp(argv[1], "--allocate") == 0) {
    // The address space is capped, so the request fails whatever the kernel's overcommit policy.
    rlimit limit{1ull << 30, 1ull << 30};
    setrlimit(RLIMIT_AS, &limit);
    volatile std::size_t size = 3ull << 30;
    char* p = new char[size];
    std::printf("allocated at %p\n", static_cast<void*>(p));  // keeps the allocation from being elided
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
