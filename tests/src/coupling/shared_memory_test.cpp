// Named shared-memory objects and semaphores that someone else made first,
// and the removal of what a run made when it ends without its teardown.
#include "zorvan_internal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A name that no other run on the machine uses.
std::string unique_name(const char *what) {
  return "/vexa-test-" + std::to_string(getpid()) + "-" + what;
}

// The user that "another user" stands for: root can give an object away;
// anyone else can only test the mode.
constexpr uid_t other_uid = 65534;

// An object made first, as someone else would: 8 bytes holding "original",
// with that mode and, when the test runs as root, that owner.
void pre_create_object(const std::string &name, mode_t mode, uid_t owner) {
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(write(fd, "original", 8), 8);
  ASSERT_EQ(fchmod(fd, mode), 0);
  if (owner != geteuid()) {
    ASSERT_EQ(fchown(fd, owner, static_cast<gid_t>(-1)), 0) << std::strerror(errno);
  }
  close(fd);
}

std::string object_contents(const std::string &name) {
  std::ifstream in("/dev/shm" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct foreign_case {
  const char *label;
  mode_t mode;
  bool other_owner;
  const char *message;
};

// A refused object is left as it was: its values are not read nor
// overwritten, and it is not removed.
TEST(SharedMemory, AnObjectOfAnotherUserOrOpenToOthersIsRefusedAndKept) {
  const foreign_case cases[] = {
      {"mine_0666", 0666, false, "mode 0666"},
      {"mine_0640", 0640, false, "mode 0640"},
      {"mine_0604", 0604, false, "mode 0604"},
      {"other_0600", 0600, true, "owned by uid 65534 with mode 0600"},
      {"other_0666", 0666, true, "owned by uid 65534 with mode 0666"},
  };
  // The child of the death test must meet the object the parent made, not
  // run the test again from its start.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const foreign_case &c : cases) {
    if (c.other_owner && geteuid() != 0)
      continue;  // only root can make an object of another user here
    const std::string name = unique_name(c.label);
    pre_create_object(name, c.mode, c.other_owner ? other_uid : geteuid());
    EXPECT_EXIT(zorvan_get_shared_pointer(name.c_str(), 8), ::testing::ExitedWithCode(255),
                "error: shared memory object '" + name + "' exists already, .*" + c.message)
        << c.label;
    EXPECT_EQ(object_contents(name), "original") << c.label;
    shm_unlink(name.c_str());
  }
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(SharedMemory, AnObjectOfTheSameUserClosedToOthersIsUsedAndRemovedAtTheEnd) {
  const std::string name = unique_name("mine_0600");
  pre_create_object(name, 0600, geteuid());
  auto *values = static_cast<char *>(zorvan_get_shared_pointer(name.c_str(), 8));
  ASSERT_NE(values, nullptr);
  EXPECT_EQ(std::string(values, 8), "original");
  zorvan_free_shm();
  EXPECT_FALSE(fs::exists("/dev/shm" + name));
}

TEST(SharedMemory, ANewObjectIsItsOwnersAlone) {
  const std::string name = unique_name("new");
  ASSERT_NE(zorvan_get_shared_pointer(name.c_str(), 16), nullptr);
  struct stat status = {};
  ASSERT_EQ(stat(("/dev/shm" + name).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(status.st_size, 16);
  zorvan_free_shm();
  EXPECT_FALSE(fs::exists("/dev/shm" + name));
}

TEST(Semaphores, OneOfAnotherUserOrOpenToOthersIsRefusedAndKept) {
  const foreign_case cases[] = {
      {"sem_mine_0666", 0666, false, "mode 0666"},
      {"sem_other_0600", 0600, true, "owned by uid 65534 with mode 0600"},
  };
  for (const foreign_case &c : cases) {
    if (c.other_owner && geteuid() != 0)
      continue;
    const std::string name = unique_name(c.label);
    sem_t *theirs = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 3);
    ASSERT_NE(theirs, SEM_FAILED) << std::strerror(errno);
    const std::string path = "/dev/shm/sem." + name.substr(1);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(chown(path.c_str(), other_uid, static_cast<gid_t>(-1)), 0);
    }

    zorvan.error.clear();
    EXPECT_EQ(zorvan_get_semaphore(name.c_str()), nullptr) << c.label;
    ASSERT_EQ(zorvan.error.size(), 1u) << c.label;
    EXPECT_NE(zorvan.error[0].find(c.message), std::string::npos) << zorvan.error[0];
    zorvan.error.clear();
    zorvan_free_shm();
    // Still there, with its count.
    int value = -1;
    EXPECT_TRUE(fs::exists(path)) << c.label;
    EXPECT_EQ(sem_getvalue(theirs, &value), 0);
    EXPECT_EQ(value, 3) << c.label;
    sem_close(theirs);
    sem_unlink(name.c_str());
  }
}

TEST(Semaphores, OneOfTheSameUserClosedToOthersKeepsItsCount) {
  const std::string name = unique_name("sem_mine_0600");
  sem_t *first = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 2);
  ASSERT_NE(first, SEM_FAILED);
  sem_t *opened = zorvan_get_semaphore(name.c_str());
  ASSERT_NE(opened, nullptr);
  int value = -1;
  EXPECT_EQ(sem_getvalue(opened, &value), 0);
  EXPECT_EQ(value, 2);
  zorvan_free_shm();
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + name.substr(1)));
  sem_close(first);
}

// What a run made goes when it ends at once; a daughter forked from it
// leaves its parent's alone, and what the orderly path removed is not
// looked for again.
TEST(Leftovers, AreRemovedByTheProcessThatMadeThemOnly) {
  const std::string object = unique_name("leftover");
  const std::string semaphore = unique_name("leftover-sem");
  const fs::path directory = fs::temp_directory_path() / ("vexa-test-leftover-" + std::to_string(getpid()));
  fs::create_directories(directory / "a" / "b" / "c");
  for (int k = 0; k < 200; k++)  // more entries than one read of the directory returns
    std::ofstream(directory / "a" / ("file-with-a-long-name-" + std::to_string(k)));
  std::ofstream(directory / "a" / "b" / "c" / "deep");
  fs::create_symlink("/nonexistent", directory / "a" / "link");

  ASSERT_NE(zorvan_get_shared_pointer(object.c_str(), 8), nullptr);
  ASSERT_NE(zorvan_get_semaphore(semaphore.c_str()), nullptr);
  zorvan_track_leftover(ZORVAN_LEFTOVER_DIRECTORY, directory.c_str());

  pid_t daughter = fork();
  if (daughter == 0) {
    zorvan_remove_leftovers();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(daughter, &status, 0), daughter);
  EXPECT_TRUE(fs::exists("/dev/shm" + object));
  EXPECT_TRUE(fs::exists(directory / "a" / "b" / "c" / "deep"));

  zorvan_remove_leftovers();
  EXPECT_FALSE(fs::exists("/dev/shm" + object));
  EXPECT_FALSE(fs::exists("/dev/shm/sem." + semaphore.substr(1)));
  EXPECT_FALSE(fs::exists(directory));

  // Made again under the same name by someone else after the orderly
  // removal: not ours any more.
  zorvan_free_shm();
  pre_create_object(object, 0600, geteuid());
  zorvan_remove_leftovers();
  EXPECT_TRUE(fs::exists("/dev/shm" + object));
  shm_unlink(object.c_str());
}

}  // namespace
