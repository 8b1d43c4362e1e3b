/*
 * Tests for open_regular_file and refuse_special_file, each in a fresh temporary folder dir_ from
 * TempDirTest. Regular files must open through links, with O_NONBLOCK cleared and close-on-exec
 * set. Named pipes, folders, devices and sockets must be refused with an error that names the
 * path. The read_text_file and read_binary_file calls check that those readers refuse special
 * files the same way.
 */
#include "common/regular_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>

#include "common/errors.hpp"
#include "common/test_support.hpp"
#include "common/text_file.hpp"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

using RegularFileTest = TempDirTest;

// The message of the SpecialFileError that `call` throws, or "no SpecialFileError".
std::string special_file_error(auto&& call) {
  // Only SpecialFileError is caught, so an OsError or any other exception escapes and fails the
  // test instead of passing for a message.
  try {
    call();
  } catch (const SpecialFileError& e) {
    return e.what();
  }
  return "no SpecialFileError";
}

TEST_F(RegularFileTest, RegularFilesOpenForReadingAndWritingThroughLinks) {
  write(dir_ / "p", "pressure");
  fs::create_symlink("p", dir_ / "alias");
  {
    const UniqueFd fd = open_regular_file((dir_ / "alias").string(), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(fd.valid());
    EXPECT_EQ(::write(fd.get(), "U", 1), 1);
    // The open itself added O_NONBLOCK so as not to wait on a pipe; the descriptor handed back
    // must be blocking again.
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(read_binary_file((dir_ / "p").string()), "U");
  EXPECT_TRUE(open_regular_file((dir_ / "new").string(), O_WRONLY | O_CREAT, 0600).valid());
  EXPECT_EQ(::access((dir_ / "new").c_str(), F_OK), 0);
}

TEST_F(RegularFileTest, NamedPipesAreRefusedWithoutWaitingForEitherEnd) {
  const std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  fs::create_symlink("pipe", dir_ / "alias");
  const std::string expected = "`" + pipe + "` is a named pipe";
  // With O_WRONLY and no reader the open fails with ENXIO before any fstat, so that case is
  // refused through the stat taken after the failed open.
  for (int flags : {O_RDONLY, O_WRONLY, O_WRONLY | O_TRUNC | O_CREAT, O_RDWR}) {
    EXPECT_EQ(special_file_error([&] { open_regular_file(pipe, flags); }), expected) << flags;
  }
  EXPECT_EQ(special_file_error([&] { read_text_file(pipe); }), expected);
  EXPECT_EQ(special_file_error([&] { refuse_special_file(pipe); }), expected);
  const std::string alias = (dir_ / "alias").string();
  // The message names the path as given, the link, not the pipe it leads to.
  EXPECT_EQ(special_file_error([&] { read_binary_file(alias); }), "`" + alias + "` is a named pipe");
}

TEST_F(RegularFileTest, FoldersDevicesAndSocketsAreRefused) {
  // A folder opens for reading, so the refusal comes from fstat, and it is an OsError with EISDIR,
  // not a SpecialFileError.
  try {
    open_regular_file(dir_.string(), O_RDONLY);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), EISDIR);
    EXPECT_EQ(e.path(), dir_.string());
  }
  EXPECT_EQ(special_file_error([] { read_binary_file("/dev/zero"); }),
            "`/dev/zero` is not a regular file");
  const std::string socket_path = (dir_ / "s").string();
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket entry at socket_path, which refuse_special_file then finds with
  // stat.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(special_file_error([&] { refuse_special_file(socket_path); }),
            "`" + socket_path + "` is not a regular file");
  ::close(s);
}

TEST_F(RegularFileTest, FailedOpensNameThePath) {
  const std::string missing = (dir_ / "missing").string();
  try {
    // A missing file fails in the open itself with ENOENT, reported as an OsError naming the path.
    open_regular_file(missing, O_RDONLY);
    FAIL() << "no error";
  } catch (const OsError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), missing);
  }
  refuse_special_file(missing);  // nothing there yet: nothing to refuse
}

}  // namespace
}  // namespace kelvane
