// Test main for the tests that need a screen: a private Xvfb of 1440x900x24,
// so that the screen size is known and no other test's windows overlap ours.
#import <AppKit/AppKit.h>

#include "application.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Starts Xvfb on a free display (its -displayfd picks the number without
// races) and sets DISPLAY. A small keeper process stands between us and the
// server: it ends the server as soon as we are gone, however we end, since
// its end of `life` then reads end-of-file. Returns false without a server.
bool startXvfb() {
  int number[2], life[2];
  if (pipe(number) != 0) return false;
  if (pipe2(life, O_CLOEXEC) != 0) return false;
  pid_t keeper = fork();
  if (keeper < 0) return false;
  if (keeper == 0) {
    close(number[0]);
    close(life[1]);
    // Neither the keeper nor the server holds the test's output open, so
    // whoever reads it (ctest) sees its end when the test ends.
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    pid_t server = fork();
    if (server == 0) {
      // Should the keeper itself be killed, the server goes with it.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::string fd = std::to_string(number[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten",
             "tcp", (char *)nullptr);
      _exit(127);
    }
    close(number[1]);
    char c;
    while (read(life[0], &c, 1) > 0) {
    }
    if (server > 0) {
      kill(server, SIGTERM);
      // A server that has not ended within seconds is killed outright
      // (only while it is unreaped, so the number is still its own).
      bool ended = false;
      for (int i = 0; i < 50 && !ended; ++i) {
        ended = waitpid(server, nullptr, WNOHANG) != 0;
        if (!ended) usleep(100000);
      }
      if (!ended) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
      }
    }
    _exit(0);
  }
  close(number[1]);
  close(life[0]);  // life[1] stays open, unwritten, for as long as we live
  // A server that never names its display (or ends first) gives no display;
  // a generous wait, so that a loaded machine still gets its server.
  std::string display;
  bool named = false;
  while (!named) {
    pollfd ready{number[0], POLLIN, 0};
    int n = poll(&ready, 1, 60000);
    if (n < 0 && errno == EINTR) continue;
    char c;
    if (n <= 0 || read(number[0], &c, 1) != 1) break;
    if (c == '\n')
      named = true;
    else
      display += c;
  }
  close(number[0]);
  if (!named || display.empty()) return false;
  setenv("DISPLAY", (":" + display).c_str(), 1);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!startXvfb() && getenv("DISPLAY") == nullptr) {
    std::fprintf(stderr, "no X display: Xvfb did not start and DISPLAY is unset\n");
    return 1;
  }
  int rc;
  {
    NSAutoreleasePool *pool = [[NSAutoreleasePool alloc] init];
    mnapp::startApplication();  // as the application that loads libvaskel
    rc = RUN_ALL_TESTS();
    [pool drain];
  }
  // Leave without the exit handlers, which would still talk to the server;
  // the keeper ends Xvfb once we are gone.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(rc);
}
