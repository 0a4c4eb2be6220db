// WriteFileAtomically against the targets a save meets: long names, read-only files,
// devices, FIFOs, descriptors under /proc and the leftovers of a killed save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "tests/objfile/objtest.h"
#include "tests/objfile/sync_probe.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The save as an unprivileged user: root may write any file, so a refusal by the
// file's mode shows only without root's rights. Runs in a child when we are root.
std::string SaveAsUser(const std::string& path, const std::string& bytes) {
  if (::geteuid() != 0) return WriteFileAtomically(path, bytes.data(), bytes.size());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "test: no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    std::string why = "test: cannot drop root";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) why = WriteFileAtomically(path, bytes.data(), bytes.size());
    if (why.empty()) why = "saved";
    (void)!::write(pipeFds[1], why.data(), why.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string why;
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) why.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return why == "saved" ? "" : why;
}

// A power cut must leave the old file or the whole new one: the new bytes are on the
// disk before they take the file's name, and the new name lasts once the folder is.
TEST(Saves, TheBytesAreSyncedBeforeTheRenameAndTheFolderAfterIt) {
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing a file" : "a new file");
    TempDir dir;
    const std::string folder = fs::canonical(dir.dir()).string();
    const std::string target = folder + "/out.bin";
    if (replacing) WriteFile(target, "old");
    StartRecordingDiskCalls();
    ASSERT_EQ(WriteFileAtomically(target, "new bytes", 9), "");
    const std::vector<DiskCall> calls = StopRecordingDiskCalls();
    EXPECT_EQ(ReadFile(target), "new bytes");

    const auto renamed =
        std::find_if(calls.begin(), calls.end(), [&](const DiskCall& c) { return c.call == "rename" && c.to == target; });
    ASSERT_NE(renamed, calls.end()) << "no rename onto the target";
    const std::string temp = renamed->path;
    EXPECT_EQ(fs::path(temp).parent_path().string(), folder);
    EXPECT_TRUE(std::any_of(calls.begin(), renamed, [&](const DiskCall& c) { return c.isSync() && c.path == temp; }))
        << "the temporary was not synced before it was renamed";
    EXPECT_TRUE(std::any_of(renamed, calls.end(), [&](const DiskCall& c) { return c.isSync() && c.path == folder; }))
        << "the folder was not synced after the rename";
  }
}

TEST(Saves, NamesAsLongAsTheFileSystemTakes) {
  TempDir dir;
  for (const std::size_t length : {200u, 216u, 250u, 255u}) {
    SCOPED_TRACE(length);
    // Multi-byte characters near the cut: a shortened temporary name must stay valid.
    std::string name = std::string(length - 8, 'a') + "\xC3\xA9\xC3\xA9.bin";
    ASSERT_EQ(name.size(), length);
    const std::string path = dir.Path(name);
    ASSERT_EQ(WriteFileAtomically(path, "first", 5), "");
    ASSERT_EQ(WriteFileAtomically(path, "second", 6), "");
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(Entries(dir.dir()), std::vector<std::string>{name});
    fs::remove(path);
  }
  // One byte more than a name may have is the file system's refusal, told as such.
  const std::string tooLong = dir.Path(std::string(256, 'b'));
  EXPECT_NE(WriteFileAtomically(tooLong, "x", 1).find("File name too long"), std::string::npos);
}

TEST(Saves, ReadOnlyTargetIsRefusedAndKept) {
  TempDir dir;
  fs::permissions(dir.dir(), fs::perms::all);  // the folder is writable for the user
  const std::string path = dir.Path("job.prj");
  WriteFile(path, "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const std::string why = SaveAsUser(path, "new");
  EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(Entries(dir.dir()), std::vector<std::string>{"job.prj"});

  // The same user may replace a file that is writable to it.
  fs::permissions(path, fs::perms::all);
  EXPECT_EQ(SaveAsUser(path, "new"), "");
  EXPECT_EQ(ReadFile(path), "new");
}

TEST(Saves, DevicesAndDescriptorsAreWrittenInPlace) {
  TempDir dir;
  // A device node of our own where we may make one (the null device's numbers), else
  // the system's: replacing it by a regular file is exactly the fault.
  std::string device = dir.Path("null");
  if (::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) device = "/dev/null";
  // A regular file reached through an open descriptor, as /dev/stdout is when the
  // output is redirected to a file.
  const std::string redirected = dir.Path("stdout.txt");
  WriteFile(redirected, "earlier output\n");
  const int fd = ::open(redirected.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string viaProc = "/proc/self/fd/" + std::to_string(fd);

  struct Case {
    std::string path;
    bool regular;
  };
  for (const Case& c : {Case{device, false}, Case{viaProc, true}}) {
    SCOPED_TRACE(c.path);
    struct stat before{}, after{};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
    EXPECT_EQ(WriteFileAtomically(c.path, "report\n", 7), "");
    ASSERT_EQ(::stat(c.path.c_str(), &after), 0);
    EXPECT_EQ(S_ISREG(after.st_mode), c.regular);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a new one
  }
  // What the stream held stays; the bytes follow it, and its descriptor still writes.
  ASSERT_EQ(::write(fd, "later\n", 6), 6);
  ::close(fd);
  EXPECT_EQ(ReadFile(redirected), "earlier output\nreport\nlater\n");
  EXPECT_EQ(Entries(dir.dir()).size(), device == "/dev/null" ? 1u : 2u);
}

TEST(Saves, FifoReceivesTheBytes) {
  TempDir dir;
  const std::string fifo = dir.Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto bytes = RandomBytes(200 * 1024, 3);  // more than a pipe buffer holds
  std::string received;
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) received.append(buf, static_cast<std::size_t>(n));
    if (fd >= 0) ::close(fd);
  });
  EXPECT_EQ(WriteFileAtomically(fifo, bytes.data(), bytes.size()), "");
  reader.join();
  EXPECT_EQ(received, std::string(bytes.begin(), bytes.end()));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Entries(dir.dir()), std::vector<std::string>{"pipe"});
}

// A save killed half-way (here by the file size limit, whose signal ends the process)
// leaves its temporary file; the next save of the same target removes it, unless a
// running save holds it, and leaves every other file alone.
TEST(Saves, StaleTemporaryOfAKilledSaveIsRemoved) {
  TempDir dir;
  const std::string path = dir.Path("image.bin");
  WriteFile(path, "old contents");
  WriteFile(dir.Path(".image.bin.tmp"), "not ours");
  WriteFile(dir.Path("other.bin"), "another target");
  const auto image = RandomBytes(64 * 1024, 7);

  const pid_t child = ::fork();
  if (child == 0) {
    rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::signal(SIGXFSZ, SIG_DFL);
    WriteFileAtomically(path, image.data(), image.size());
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  EXPECT_EQ(ReadFile(path), "old contents");
  std::vector<std::string> left = Entries(dir.dir());
  ASSERT_EQ(left.size(), 4u);
  std::string stale;
  for (const std::string& n : left) {
    if (n != "image.bin" && n != ".image.bin.tmp" && n != "other.bin") stale = n;
  }
  ASSERT_FALSE(stale.empty());

  // Held by a save that is still running (its lock): kept.
  const int held = ::open(dir.Path(stale).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(WriteFileAtomically(path, "second", 6), "");
  EXPECT_TRUE(fs::exists(dir.Path(stale)));
  ::close(held);

  ASSERT_EQ(WriteFileAtomically(path, "third", 5), "");
  EXPECT_EQ(ReadFile(path), "third");
  EXPECT_EQ(Entries(dir.dir()), (std::vector<std::string>{".image.bin.tmp", "image.bin", "other.bin"}));
}

}  // namespace
}  // namespace vx::test
