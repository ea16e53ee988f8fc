// Runs part of a test in a child process: so that a call that blocks fails
// the test instead of hanging it, and so that the child may become another
// user or get a small file system of its own without touching the test.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Exit code of a child that found its setting unusable (see below).
constexpr int kChildCannot = 77;

// Runs `body` in a forked child and returns what it returned (its exit
// code, 0 to 255); -1 when the child was killed, or still ran after
// `seconds` and was killed then. The child ends with _exit: no destructor
// and no test framework code runs in it.
int RunInChild(const std::function<int()>& body, unsigned seconds = 30);

// In a child: becomes uid and gid 65534 (no supplementary groups). False
// when that is impossible (not root, or no such id in this user namespace).
bool BecomeNobody();

// Why a test that needs another user cannot run here, or "" when it can
// (the tests run as root and a child can become uid 65534).
std::string WhyNoOtherUser();

// In a child: mounts a tmpfs of `bytes` on the existing folder `dir` in a
// mount namespace of its own (nothing outside the child sees it). False
// when that is impossible (no privilege to make mount namespaces).
bool MountSmallTmpfs(const std::string& dir, unsigned long bytes);

// Why a test that needs a small tmpfs cannot run here, or "" when it can.
std::string WhyNoSmallTmpfs();

}  // namespace testsupport
