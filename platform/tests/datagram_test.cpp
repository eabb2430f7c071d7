/*
 * Tests the runtime folder and the datagram slots kept in it. RuntimeDir makes a folder under the
 * temporary home's run folder and narrows it to mode 0700. It throws std::system_error when a
 * symlink or another user's folder is in its place, and RuntimePath joins a name onto it. A
 * DatagramReader binds a named slot there, and Receive returns one whole message or nullopt once
 * its wait ends. PostDatagram returns false at once when no reader is bound or the queue is full.
 * Each test first creates a TempHome, so every run starts from a fresh folder.
 */
#include "platform/datagram.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/runtime_dir.h"
#include "testing/temp_dir.h"

namespace platform {
namespace {

// Converts text into the byte vectors that PostDatagram takes and Receive returns.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(RuntimeDir, IsAPrivateFolderUnderXdgRuntimeDir) {
  testing_support::TempHome home;
  const std::string dir = RuntimeDir();
  EXPECT_EQ(dir, (home.path() / "run" / "HttpLodesSys").string());
  struct stat st;
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  // Only the permission bits are compared: owner read, write and search, nothing for group or
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder of ours left too open is narrowed again.
  chmod(dir.c_str(), 0755);
  // The call itself repairs the mode; its returned path is not needed here.
  RuntimeDir();
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(RuntimePath("x"), dir + "/x");
}

TEST(RuntimeDir, RefusesALinkInItsPlace) {
  testing_support::TempHome home;
  std::filesystem::create_directories(home.path() / "elsewhere");
  std::filesystem::create_directory_symlink(home.path() / "elsewhere",
                                            home.path() / "run" / "HttpLodesSys");
  // The link to a real folder is refused with an exception rather than followed.
  EXPECT_THROW(RuntimeDir(), std::system_error);
}

TEST(Datagram, MessagesArriveWholeAndInOrder) {
  testing_support::TempHome home;
  DatagramReader reader("Slot_A");
  EXPECT_TRUE(PostDatagram("Slot_A", Bytes("first")));
  // An empty message still arrives, as an empty vector, which differs from nullopt for no message.
  EXPECT_TRUE(PostDatagram("Slot_A", Bytes("")));
  EXPECT_TRUE(PostDatagram("Slot_A", Bytes(std::string(436, 'x'))));
  EXPECT_EQ(reader.Receive(1000), Bytes("first"));
  EXPECT_EQ(reader.Receive(1000), Bytes(""));
  EXPECT_EQ(reader.Receive(1000), Bytes(std::string(436, 'x')));
  // With the queue drained, both a zero wait and a short wait end with nullopt.
  EXPECT_EQ(reader.Receive(0), std::nullopt);
  EXPECT_EQ(reader.Receive(30), std::nullopt);
}

TEST(Datagram, ALookWithoutWaitingFindsEveryWaitingMessage) {
  testing_support::TempHome home;
  DatagramReader reader("Slot_A");
  // Many rounds, so a look that starts on a millisecond's edge is met.
  for (int round = 0; round < 300; ++round) {
    ASSERT_TRUE(PostDatagram("Slot_A", Bytes("x")));
    // The message was posted just before, so even a zero wait must find it on every round.
    ASSERT_EQ(reader.Receive(0), Bytes("x")) << round;
  }
}

TEST(Datagram, LongMessageIsCutToTheReadersSize) {
  testing_support::TempHome home;
  DatagramReader reader("Slot_A");
  ASSERT_TRUE(PostDatagram("Slot_A", Bytes("abcdef")));
  // The second argument caps the size read, so only the first three bytes of the six come back.
  EXPECT_EQ(reader.Receive(1000, 3), Bytes("abc"));
}

TEST(Datagram, PostWithoutReaderFailsAtOnce) {
  testing_support::TempHome home;
  // No reader was ever bound under this name, so the post fails without waiting.
  EXPECT_FALSE(PostDatagram("Nobody", Bytes("x")));
  {
    DatagramReader reader("Gone");
  }
  // Destroying the reader makes its name unreachable again.
  EXPECT_FALSE(PostDatagram("Gone", Bytes("x")));
}

TEST(Datagram, PostToAFullQueueFailsInsteadOfBlocking) {
  testing_support::TempHome home;
  DatagramReader reader("Full");
  const std::vector<uint8_t> record(436, 1);
  int sent = 0;
  // Posting stops at the first false. The cap of 100000 ends the test should the queue never fill.
  while (PostDatagram("Full", record)) {
    ASSERT_LT(++sent, 100000) << "the queue never filled";
  }
  EXPECT_GT(sent, 0);
  // Reading one frees room for one more.
  ASSERT_TRUE(reader.Receive(1000).has_value());
  EXPECT_TRUE(PostDatagram("Full", record));
}

TEST(Datagram, SecondLiveReaderIsRefusedButAStaleNameIsTakenOver) {
  testing_support::TempHome home;
  {
    DatagramReader first("Slot_B");
    // A name held by a live reader cannot be bound a second time.
    EXPECT_THROW(DatagramReader("Slot_B"), std::system_error);
  }
  // A reader that died leaves its socket file behind.
  const std::string path = RuntimePath("Slot_B");
  // Binds and closes a socket, leaving a socket file that nobody reads, as a dead reader would.
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  close(fd);
  ASSERT_TRUE(std::filesystem::exists(path));
  // The stale file does not block a new reader, which takes the name over and receives on it.
  DatagramReader second("Slot_B");
  EXPECT_TRUE(PostDatagram("Slot_B", Bytes("y")));
  EXPECT_EQ(second.Receive(1000), Bytes("y"));
}

// Only root can act as another user here, so these run only as root.
TEST(RuntimeDir, RefusesAFolderOfAnotherUser) {
  // Changing a folder's owner to another user needs root, so the test skips otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  testing_support::TempHome home;
  const auto dir = home.path() / "run" / "HttpLodesSys";
  std::filesystem::create_directory(dir);
  ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_THROW(RuntimeDir(), std::system_error);
  // Once RuntimeDir refuses the folder, PostDatagram reports false instead of throwing.
  EXPECT_FALSE(PostDatagram("Slot", Bytes("x")));
}

TEST(Datagram, ReaderDropsMessagesOfOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
  testing_support::TempHome home;
  // Skips, giving the reason, when another user could not run in the temporary home at all.
  if (const auto why = testing_support::WhyAnotherUserCannotRunIn(home.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  DatagramReader reader("Slot_C");
  // Let another user reach the socket at all, so only the uid check stands.
  chmod(home.path().c_str(), 0711);
  chmod((home.path() / "run").c_str(), 0711);
  chmod(RuntimeDir().c_str(), 0711);
  chmod(reader.path().c_str(), 0777);
  // The child sends as another user. setgid comes before setuid, since a process that has dropped
  // root can no longer change its group. Exit code 2 means the switch failed, 1 means the send
  // failed.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, reader.path().c_str());
    const char msg[] = "forged";
    const ssize_t n = sendto(fd, msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    _exit(n == sizeof(msg) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The socket accepted the forged message, so only the reader can have dropped it.
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not send";
  ASSERT_TRUE(PostDatagram("Slot_C", Bytes("ours")));
  EXPECT_EQ(reader.Receive(1000), Bytes("ours"));  // the forged one was dropped
  // Nothing is left behind ours: the forged message was not queued after it either.
  EXPECT_EQ(reader.Receive(0), std::nullopt);
}

}  // namespace
}  // namespace platform
