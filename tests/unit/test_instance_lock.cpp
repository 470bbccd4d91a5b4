// One program per configuration root: the lock another process holds, and lets go when it ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/instance_lock.h"
#include "support/temp_dir.h"

namespace hq {
namespace {

using State = InstanceLock::State;

// A child process that takes the lock of `root`, reports through a pipe, and holds it until the
// parent closes the other pipe.
struct LockHolder {
  explicit LockHolder(const std::filesystem::path& root) {
    int taken[2], release[2];
    EXPECT_EQ(::pipe(taken), 0);
    EXPECT_EQ(::pipe(release), 0);
    pid = ::fork();
    if (pid == 0) {
      ::close(taken[0]);
      ::close(release[1]);  // or the read below would never see the parent close it
      const char state = static_cast<char>(lock_instance(root).state);
      (void)!::write(taken[1], &state, 1);
      char byte;
      (void)!::read(release[0], &byte, 1);
      ::_exit(0);
    }
    ::close(taken[1]);
    ::close(release[0]);
    char state = -1;
    EXPECT_EQ(::read(taken[0], &state, 1), 1);
    ::close(taken[0]);
    child_state = static_cast<State>(state);
    release_fd = release[1];
  }
  void end() {
    ::close(release_fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  pid_t pid = -1;
  State child_state = State::Unavailable;
  int release_fd = -1;
};

TEST(InstanceLock, HeldByAnotherProcessUntilItEnds) {
  testing::TempDir root;
  LockHolder holder(root.path());
  ASSERT_EQ(holder.child_state, State::Held);

  const InstanceLock second = lock_instance(root.path());
  EXPECT_EQ(second.state, State::HeldElsewhere);
  EXPECT_EQ(second.holder_pid, holder.pid);
  struct stat info {};
  ASSERT_EQ(::stat((root.path() / "instance.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // However the holder ends, the lock goes with it (the file stays behind).
  holder.end();
  const InstanceLock after = lock_instance(root.path());
  EXPECT_EQ(after.state, State::Held);
  // Held by this process now: a child of it is a second program like any other.
  LockHolder child(root.path());
  EXPECT_EQ(child.child_state, State::HeldElsewhere);
  child.end();
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileLeavesTheProgramUnguarded) {
  testing::TempDir root;
  std::filesystem::create_directory(root.path() / "instance.lock");
  const InstanceLock lock = lock_instance(root.path());
  EXPECT_EQ(lock.state, State::Unavailable);
  EXPECT_FALSE(lock.problem.empty());
}

}  // namespace
}  // namespace hq
